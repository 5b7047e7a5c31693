/*
 * Turns a status reply into a RegisterSample, converting all its dates through the one clock
 * worked out from the reply, the time of receipt and the fallback zone. A reply that is not valid
 * gives a sample with every field empty.
 */
#include "registersample.h"

#include "cashboxstatus.h"

RegisterSample RegisterSample::fromStatus(
    const QVariantMap& reply, const QDateTime& receivedAt, const QTimeZone& fallbackZone)
{
    RegisterSample s;
    const CashboxStatus status = CashboxStatus::fromReply(reply);
    if (!status.valid)
        return s;
    s.serial = status.serial;
    s.regNumber = status.regNumber;
    s.shiftOpen = status.shiftOpen;

    const CashboxStatus::Clock clock = status.clockAt(receivedAt, fallbackZone);
    // Taken even when the clock is not known: RegisterMetrics::setShiftOpened() needs it.
    s.zoneOffset = clock.zoneOffset;
    if (clock.known) {
        s.registerClock = clock.moment(status.clock).toSecsSinceEpoch();
        s.clockOffset = clock.skew;
    }
    const auto seconds = [&clock](const QDateTime& wall) {
        return wall.isValid() ? std::optional<qint64>(clock.moment(wall).toSecsSinceEpoch()) : std::nullopt;
    };
    s.fnExpiry = seconds(status.fsExpiry);
    s.unsentDocuments = status.unsentCount;
    s.firstUnsentTime = seconds(status.firstUnsent);
    s.lastDocumentNumber = status.lastDocNumber;
    s.lastDocumentTime = seconds(status.lastDoc);
    s.fnPhase = status.fsPhase;
    return s;
}
