#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QTimeZone>
#include <QVariantMap>

// The three things that stop a till (a shift left open past 24 h, the fiscal storage reaching its
// end, documents the operator has not confirmed), a clock that is off and a closed storage, read
// from one status reply. Pure: the same status, opening time, moment and thresholds give the same
// warnings; nothing here reads a clock, a file or the network.
//
// The status is read by CashboxStatus, which finds the register's zone and its clock's error.
// Durations and ages are counted on the register's clock (as the fiscal storage counts them);
// dates and times in the words are shown in |zone|, the user's.
class RegisterWarnings {
public:
    enum class Severity { None = 0, Warning = 1, Critical = 2 };
    // In the order the banner lists warnings of one severity.
    enum class Kind { FsClosed, ShiftTooLong, ShiftOpenUnknown, FsExpiry, Unsent, ClockOff };

    struct Warning {
        Severity severity = Severity::None;
        Kind kind = Kind::FsClosed;
        QString text; // the cashier's words
        bool operator==(const Warning& o) const
        {
            return severity == o.severity && kind == o.kind && text == o.text;
        }
    };

    // Where yellow and red begin. Defaults are the program's; the settings may change them
    // (FleetSettings).
    struct Thresholds {
        int shiftWarnHours = 22;
        int shiftLimitHours = 24;
        int fsWarnDays = 30;
        int fsUrgentDays = 3;
        int unsentWarnDays = 3;
        int unsentUrgentDays = 25;
        int unsentBlockDays = 30;
        int clockMinutes = 5;
    };

    // What a status says about those deadlines, as the registers page shows it in its columns.
    // Times are moments (UTC); invalid where the status does not tell.
    struct Facts {
        bool valid = false; // a status object was there at all
        QString serial;
        QString regNumber;
        bool shiftOpen = false;
        int shiftNumber = 0;
        QDateTime shiftOpened; // known only from the opening report
        qint64 shiftSeconds = -1; // on the register's clock; -1 when unknown
        QDateTime fsExpiry;
        int fsDaysLeft = 0; // calendar days on the register's clock, negative once past
        bool fsExpired = false;
        int unsentCount = 0;
        QDateTime firstUnsent;
        int firstUnsentNumber = 0;
        int unsentDays = 0; // calendar days since the first unsent document
        int lastDocNumber = 0;
        QDateTime lastDoc;
        qint64 lastDocSeconds = -1; // since the last document, on the register's clock
        bool clockKnown = false;
        qint64 clockSkewSeconds = 0; // the register ahead of the computer when positive
        bool fsClosed = false;
    };

    // |status| is a status reply ({"cashboxStatus": {...}}); what it lacks or holds in another
    // form counts as zero, false or not known. |shiftOpened| is the opening report's date and time (tag 1012)
    // as the register wrote it, for the shift the status names; null when not known. |zone| is the zone the
    // register is set to keep, for a status whose "dt" says none (CashboxStatus::clockAt()).
    static Facts factsOf(const QVariantMap& status, const QDateTime& shiftOpened, const QDateTime& now,
        const QTimeZone& zone = QTimeZone::systemTimeZone());
    // Worst first; empty when all is well.
    static QList<Warning> of(const Facts& facts, const Thresholds& thresholds,
        const QTimeZone& zone = QTimeZone::systemTimeZone());
    static QList<Warning> of(const QVariantMap& status, const QDateTime& shiftOpened, const QDateTime& now,
        const Thresholds& thresholds, const QTimeZone& zone = QTimeZone::systemTimeZone());

    static Severity worst(const QList<Warning>& warnings);
    // A register time as written ("2026-12-18T09:30:00") read as its digits, in Qt::UTC (an
    // offset after them is left out: the zone is the register's). Null when unreadable. As
    // CashboxStatus::registerTime() reads it.
    static QDateTime readRegisterTime(const QString& text);

    // "1 день", "2 дня", "5 дней": the count and the word of the three Russian forms that fits it.
    static QString counted(qint64 n, const char* one, const char* few, const char* many);
};

Q_DECLARE_METATYPE(RegisterWarnings::Warning)
