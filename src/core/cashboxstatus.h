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
// The register writes its dates on its own clock, with no zone; they are kept as it wrote them
// (its digits, in Qt::UTC). clockAt() finds its zone and its clock's error for the moment the
// reply came, and turns those dates into moments.
struct CashboxStatus {
    // The register's clock at the moment a reply came.
    struct Clock {
        // The status said its time ("dt"); without it the register is taken to keep the zone given.
        bool known = false;
        // Seconds the register's digits run ahead of UTC, whole hours: its zone.
        qint64 zoneOffset = 0;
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
    std::optional<qint64> fsPhase; // as sent: only its low eight bits carry the phase
    QDateTime fsExpiry; // may come as a date alone: midnight of that day
    std::optional<qint64> unsentCount; // never negative
    std::optional<qint64> firstUnsentNumber;
    QDateTime firstUnsent; // only while unsentCount > 0: a date left behind once all went is no one's
    std::optional<qint64> lastDocNumber;
    QDateTime lastDoc;

    // The storage closed for good: its last two phases.
    bool fsClosed() const;
    // The zone is the whole number of hours between the register's clock and |receivedAt|
    // (within the 14 h any zone is from UTC), what is left over its error; a status without "dt"
    // is taken to come from a register that keeps |zone|'s time.
    Clock clockAt(const QDateTime& receivedAt, const QTimeZone& zone) const;

    // |reply| is the whole status answer, the status under "cashboxStatus".
    static CashboxStatus fromReply(const QVariantMap& reply);
    // A register's time as written ("2026-12-18T09:30:00", a blank for the "T", seconds optional)
    // read as its digits, in Qt::UTC; what follows them (fractions, an offset) is left out: the
    // zone is found from "dt". Null when it is not one, or before 1970 (a clock never set).
    static QDateTime registerTime(const QString& text);
    // The same, where a date alone ("2026-12-18") is midnight of that day.
    static QDateTime registerDay(const QString& text);
};
