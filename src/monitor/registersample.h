#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <QVariantMap>

#include <optional>

// What one status answer tells of a register, as numbers a monitoring system keeps: moments as
// seconds since the epoch (so that ages are computed where the history is), counts as counts.
// A field the answer lacks, or holds in a form that is not a number or a date, stays empty:
// nothing is made up from a damaged answer.
struct RegisterSample {
    std::optional<bool> shiftOpen;
    std::optional<qint64> registerClock;
    // The register's clock minus the monitor's at the answer, in seconds.
    std::optional<qint64> clockOffset;
    std::optional<qint64> fnExpiry;
    std::optional<qint64> unsentDocuments;
    std::optional<qint64> firstUnsentTime;
    std::optional<qint64> lastDocumentNumber;
    std::optional<qint64> lastDocumentTime;
    std::optional<qint64> fnPhase;
    // Seconds the register's clock runs ahead of UTC: its zone.
    qint64 zoneOffset = 0;
    // The register's own numbers, as it gave them.
    QString serial;
    QString regNumber;

    // |reply| is the whole status answer (the status under "cashboxStatus"), read as the window
    // reads it (CashboxStatus): the register's zone is the one its clock ("dt") says, else
    // |fallbackZone| (the configuration's timezone=), and any other difference between its clock
    // and |receivedAt| is the clock's error.
    static RegisterSample fromStatus(
        const QVariantMap& reply, const QDateTime& receivedAt, const QTimeZone& fallbackZone);
};
