#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// What one status reply says of a register, read once: the warnings, the registers page's
// columns, the monitor's numbers and the status page's caption all take it from here. Pure: no
// clock, no file, no network.
//
// A field the reply lacks, or holds in a form that is not what it stands for (a truth value, a
// whole number, a date), stays empty: nothing is made up from a damaged reply. Whole numbers may
// come as JSON numbers or as their digits; truth values as true/false or as 1/0.
//
// The register writes its dates on its own clock, mostly with no zone; they are kept as it wrote
// them (its digits, in Qt::UTC). clockAt() takes its zone from what the register says of itself
// (an offset after its time, "dt") or else from the zone the register is set to keep, finds its
// clock's error for the moment the reply came, and turns those dates into moments. The zone is
// never guessed from the clock: a register an hour fast is an hour fast, not in the next zone.
struct CashboxStatus {
    // The register's clock at the moment a reply came.
    struct Clock {
        // The status said its time ("dt"); without it the register is taken to keep the zone given.
        bool known = false;
        // Seconds the register's digits run ahead of UTC: its zone, as it says or as it is set.
        qint64 zoneOffset = 0;
        // The zone came from the register's own time ("dt" with an offset), not from its settings.
        bool zoneSaid = false;
        // The register ahead of the computer when positive, its zone apart; 0 while not known.
        qint64 skew = 0;
        // The register's own time then, as its digits (Qt::UTC).
        QDateTime now;

        // The moment (UTC) a date the register wrote stands for; null for a null one.
        QDateTime moment(const QDateTime& wall) const;
    };

    // A status object with something in it was there.
    bool valid = false;
    // The register's own numbers as it gave them (a number as its digits).
    QString serial;
    QString regNumber;
    // "cycleOpened", or the storage's own flag where that is missing.
    std::optional<bool> shiftOpen;
    std::optional<qint64> shiftNumber;
    QDateTime clock; // "dt"
    // The offset from UTC that "dt" carries after its time ("Z", "+03:00", "+0300", "-05"), in
    // seconds; none where it carries none.
    std::optional<qint64> clockZone;
    std::optional<qint64> fsPhase; // as sent: only its low eight bits carry the phase
    QDateTime fsExpiry; // may come as a date alone: midnight of that day
    std::optional<qint64> unsentCount; // never negative
    std::optional<qint64> firstUnsentNumber;
    QDateTime firstUnsent; // only while unsentCount > 0: a date left behind once all went is no one's
    std::optional<qint64> lastDocNumber;
    QDateTime lastDoc;

    // The storage closed for good: its last two phases.
    bool fsClosed() const;
    // The register's zone is the offset its "dt" carries, else |zone|'s (the zone the register is
    // set to keep: the computer's where nobody said otherwise) at |receivedAt|; any difference
    // between its clock and |receivedAt| beyond that is its clock's error.
    Clock clockAt(const QDateTime& receivedAt, const QTimeZone& zone) const;

    // |reply| is the whole status answer, the status under "cashboxStatus".
    static CashboxStatus fromReply(const QVariantMap& reply);
    // A register's time as written ("2026-12-18T09:30:00", a blank for the "T", seconds optional)
    // read as its digits, in Qt::UTC; what follows them (fractions, an offset) is left out: the
    // zone is the register's (clockAt()). Null when it is not one, or before 1970 (a clock never
    // set).
    static QDateTime registerTime(const QString& text);
    // The offset from UTC written after such a time, in seconds; none where there is none or it
    // is not one (more than 14 h, minutes past 59).
    static std::optional<qint64> zoneOfTime(const QString& text);
    // The same, where a date alone ("2026-12-18") is midnight of that day.
    static QDateTime registerDay(const QString& text);
};
