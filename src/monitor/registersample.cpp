/*
 * Reads a decoded status reply into a RegisterSample field by field. fromStatus() walks the nested
 * maps with at() and hands what it finds to strict converters, which give an empty value rather
 * than a guess. The register's clock is read before the other dates, since it settles the zone
 * offset that moment() subtracts from them.
 */
#include "registersample.h"

#include <cmath>

namespace {

// A missing key, or a step into something that is not a map, gives an invalid QVariant, which
// every converter here reads as empty.
QVariant at(const QVariantMap& map, std::initializer_list<const char*> path)
{
    QVariant value = map;
    for (const char* key : path) {
        if (value.userType() != QMetaType::QVariantMap)
            return {};
        value = value.toMap().value(QLatin1String(key));
    }
    return value;
}

// A whole number sent as a JSON number or as digits; a truth value, a fraction or anything
// else is not one.
std::optional<qint64> wholeNumber(const QVariant& value)
{
    bool ok = false;
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const qint64 n = value.toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    case QMetaType::Double: {
        const double d = value.toDouble();
        // The range is tested before the cast, as converting a double too large for qint64 is
        // undefined; NaN fails the first test. Within 9.0e15, which is below 2^53, whole numbers
        // are exact: 3.0 gives 3, 3.5 gives nothing.
        if (d != d || d < -9.0e15 || d > 9.0e15 || d != static_cast<double>(static_cast<qint64>(d)))
            return std::nullopt;
        return static_cast<qint64>(d);
    }
    case QMetaType::QString: {
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<bool> truth(const QVariant& value)
{
    if (value.userType() == QMetaType::Bool)
        return value.toBool();
    const auto n = wholeNumber(value);
    if (n && (*n == 0 || *n == 1))
        return *n == 1;
    return std::nullopt;
}

QString text(const QVariant& value)
{
    return value.userType() == QMetaType::QString ? value.toString() : QString();
}

} // namespace

std::optional<qint64> RegisterSample::digitsOf(const QVariant& value)
{
    if (value.userType() != QMetaType::QString)
        return std::nullopt;
    // "yyyy-MM-ddTHH:mm:ss", maybe with fractions or an offset after it, which are left out.
    const QString text = value.toString().trimmed().left(19);
    QDateTime when = QDateTime::fromString(text, QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // A bare date counts as its midnight.
    if (!when.isValid())
        when = QDateTime::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!when.isValid() || when.date().year() < 1970)
        return std::nullopt;
    // Relabels the digits as UTC without shifting them. Left as local time, the seconds would
    // depend on the zone of the computer running this.
    when.setTimeSpec(Qt::UTC);
    return when.toSecsSinceEpoch();
}

RegisterSample RegisterSample::fromStatus(
    const QVariantMap& reply, const QDateTime& receivedAt, const QTimeZone& fallbackZone)
{
    RegisterSample s;
    const QVariant status = reply.value(QStringLiteral("cashboxStatus"));
    if (status.userType() != QMetaType::QVariantMap)
        return s;
    const QVariantMap st = status.toMap();
    s.serial = text(st.value(QStringLiteral("serial")));
    s.regNumber = text(st.value(QStringLiteral("regNumber")));
    s.shiftOpen = truth(st.value(QStringLiteral("cycleOpened")));
    // Tried only when the first key held no readable value; a readable false is kept.
    if (!s.shiftOpen)
        s.shiftOpen = truth(at(st, { "fsStatus", "cycleIsOpen" }));

    const qint64 now = receivedAt.toSecsSinceEpoch();
    // Seconds the register's digits run ahead of UTC: its zone.
    qint64 zoneOffset = fallbackZone.offsetFromUtc(receivedAt);
    if (const auto clock = digitsOf(st.value(QStringLiteral("dt")))) {
        const qint64 ahead = *clock - now;
        // Rounding to the nearest hour splits the zone from the clock's error. Digits of 10:02:00
        // received at 07:00:00 UTC are 10920 ahead: 3.03 rounds to 3, so the zone is 10800, the
        // error 120 and registerClock 07:02:00 UTC.
        zoneOffset = static_cast<qint64>(std::llround(ahead / 3600.0)) * 3600;
        s.registerClock = *clock - zoneOffset;
        s.clockOffset = ahead - zoneOffset;
    }
    s.zoneOffset = zoneOffset;
    const auto moment = [zoneOffset](const QVariant& value) {
        const auto digits = digitsOf(value);
        return digits ? std::optional<qint64>(*digits - zoneOffset) : std::nullopt;
    };
    s.fnExpiry = moment(at(st, { "fsStatus", "lifeTime", "expirationDt" }));
    s.unsentDocuments = wholeNumber(at(st, { "fsStatus", "transport", "offlineDocsCount" }));
    // Dropping a negative count also keeps firstUnsentTime empty.
    if (s.unsentDocuments && *s.unsentDocuments < 0)
        s.unsentDocuments.reset();
    // The first unsent document's date means something only while there is one.
    if (s.unsentDocuments && *s.unsentDocuments > 0)
        s.firstUnsentTime = moment(at(st, { "fsStatus", "transport", "firstDocDt" }));
    s.lastDocumentNumber = wholeNumber(at(st, { "fsStatus", "lastDocNumber" }));
    s.lastDocumentTime = moment(at(st, { "fsStatus", "lastDocDt" }));
    s.fnPhase = wholeNumber(at(st, { "fsStatus", "phase" }));
    return s;
}
