/*
 * Turns a status reply into a CashboxStatus and works out how the register's clock stands to real
 * time. fromReply() steps through the nested maps with at() and hands each date, count and flag to
 * a strict reader (truth(), wholeNumber(), timeOf()), which gives an empty value for a wrong form.
 * Dates stay the register's own digits, merely labelled UTC, so they must not be compared with
 * real moments directly. clockAt() first finds the register's offset, and the Clock it returns
 * then turns such digits into moments through moment().
 */
#include "cashboxstatus.h"

#include <QMetaType>

#include <initializer_list>

namespace {

const qint64 Hour = 3600;
// The farthest any zone is from UTC.
const qint64 MaxZoneOffset = 14 * Hour;

// The type is checked before each step down, so a missing key or a plain value midway ends in an
// invalid QVariant. The last value comes back unchecked: judging its type is left to the reader it
// is passed to.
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
        // d != d catches NaN. The range test must stand before the cast, since casting a double
        // that qint64 cannot hold is undefined; within 9.0e15 a double still holds each whole
        // number exactly. So 5.0 gives 5 and 5.5 gives nothing.
        if (d != d || d < -9.0e15 || d > 9.0e15 || d != static_cast<double>(static_cast<qint64>(d)))
            return std::nullopt;
        return static_cast<qint64>(d);
    }
    case QMetaType::QString: {
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    // Booleans land here too, so true is not taken for the number 1.
    default:
        return std::nullopt;
    }
}

// Booleans are tried first because wholeNumber() refuses them. A number other than 0 or 1 gives
// nothing rather than true.
std::optional<bool> truth(const QVariant& value)
{
    if (value.userType() == QMetaType::Bool)
        return value.toBool();
    const auto n = wholeNumber(value);
    if (n && (*n == 0 || *n == 1))
        return *n == 1;
    return std::nullopt;
}

// Digit by digit: Qt's date parser takes a good part of a millisecond for each, and a page of
// registers reads thousands.
QDateTime readDigits(const QString& text, bool dayAlone)
{
    const QString t = text.trimmed();
    // Reads |width| digits from |at|; the caller must have checked the length. |ok| is only ever
    // cleared here, so one flag gathers the failures of all the fields and is tested once at the
    // end.
    const auto number = [&t](int at, int width, bool* ok) {
        int value = 0;
        for (int i = at; i < at + width; ++i) {
            const QChar c = t.at(i);
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                *ok = false;
                return 0;
            }
            value = value * 10 + (c.unicode() - '0');
        }
        return value;
    };
    if (t.size() < 10 || t.at(4) != QLatin1Char('-') || t.at(7) != QLatin1Char('-'))
        return {};
    bool ok = true;
    const QDate date(number(0, 4, &ok), number(5, 2, &ok), number(8, 2, &ok));
    QTime time(0, 0);
    // Ten characters are a date with no time, good only where the caller allows it; a longer text
    // must have a time in either case.
    if (t.size() == 10) {
        if (!dayAlone)
            return {};
    } else {
        if (t.size() < 16 || (t.at(10) != QLatin1Char('T') && t.at(10) != QLatin1Char(' '))
            || t.at(13) != QLatin1Char(':'))
            return {};
        const int hour = number(11, 2, &ok);
        const int minute = number(14, 2, &ok);
        // Seconds count only when both digits are there: "2026-12-18T09:30:5" is read as 09:30:00.
        const bool withSeconds = t.size() >= 19 && t.at(16) == QLatin1Char(':');
        const int second = withSeconds ? number(17, 2, &ok) : 0;
        time = QTime(hour, minute, second);
    }
    // |ok| has to be tested beside the validity of date and time: a field with a wrong character
    // reads as 0, and an hour or minute of 0 is a valid one.
    if (!ok || !date.isValid() || !time.isValid() || date.year() < 1970)
        return {};
    return QDateTime(date, time, Qt::UTC);
}

QDateTime timeOf(const QVariant& value, bool dayAlone = false)
{
    return value.userType() == QMetaType::QString ? readDigits(value.toString(), dayAlone) : QDateTime();
}

} // namespace

std::optional<qint64> CashboxStatus::zoneOfTime(const QString& text)
{
    const QString t = text.trimmed();
    // Success here also guarantees at least 16 characters, which the fixed positions below rely
    // on.
    if (!readDigits(t, false).isValid())
        return std::nullopt;
    // After "yyyy-MM-ddTHH:mm", seconds and a fraction may come before the offset.
    int at = 16;
    if (t.size() >= 19 && t.at(16) == QLatin1Char(':'))
        at = 19;
    if (at < t.size() && (t.at(at) == QLatin1Char('.') || t.at(at) == QLatin1Char(','))) {
        ++at;
        while (at < t.size() && t.at(at).isDigit())
            ++at;
    }
    const QStringRef rest = t.midRef(at).trimmed();
    // No offset is not the same as an offset of 0: clockAt() falls back to the zone it is given
    // only when there is none.
    if (rest.isEmpty())
        return std::nullopt;
    if (rest == QLatin1String("Z") || rest == QLatin1String("z"))
        return qint64(0);
    const QChar sign = rest.at(0);
    if (sign != QLatin1Char('+') && sign != QLatin1Char('-'))
        return std::nullopt;
    // "+HH", "+HHMM" or "+HH:MM".
    QString digits = rest.mid(1).toString();
    // "+03:00" leaves "03:00" here and becomes "0300", so both spellings go the same way from here
    // on.
    if (digits.size() == 5 && digits.at(2) == QLatin1Char(':'))
        digits.remove(2, 1);
    if (digits.size() != 2 && digits.size() != 4)
        return std::nullopt;
    // toInt() would accept a sign, so "+-3" would pass as a number without this check.
    for (const QChar c : qAsConst(digits)) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    const qint64 hours = digits.leftRef(2).toInt();
    const qint64 minutes = digits.size() == 4 ? digits.midRef(2).toInt() : 0;
    const qint64 offset = hours * Hour + minutes * 60;
    // The limit is on the size of the offset, before the sign is applied, so it holds both ways.
    // "+0530" gives 5 * 3600 + 30 * 60 = 19800, "-05" gives -18000, and "+14:30" is refused.
    if (minutes > 59 || offset > MaxZoneOffset)
        return std::nullopt;
    return sign == QLatin1Char('-') ? -offset : offset;
}

QDateTime CashboxStatus::registerTime(const QString& text)
{
    return readDigits(text, false);
}

QDateTime CashboxStatus::registerDay(const QString& text)
{
    return readDigits(text, true);
}

CashboxStatus CashboxStatus::fromReply(const QVariantMap& reply)
{
    CashboxStatus s;
    const QVariant object = reply.value(QStringLiteral("cashboxStatus"));
    if (object.userType() != QMetaType::QVariantMap)
        return s;
    const QVariantMap st = object.toMap();
    if (st.isEmpty())
        return s;
    s.valid = true;
    s.serial = st.value(QStringLiteral("serial")).toString();
    s.regNumber = st.value(QStringLiteral("regNumber")).toString();
    s.shiftOpen = truth(st.value(QStringLiteral("cycleOpened")));
    // Tests whether a value was read, not what it is: a readable "cycleOpened" of false stands and
    // is not overruled by the storage's flag.
    if (!s.shiftOpen)
        s.shiftOpen = truth(at(st, { "fsStatus", "cycleIsOpen" }));
    s.shiftNumber = wholeNumber(st.value(QStringLiteral("cycleNumber")));
    s.clock = timeOf(st.value(QStringLiteral("dt")));
    if (s.clock.isValid())
        s.clockZone = zoneOfTime(st.value(QStringLiteral("dt")).toString());

    s.fsPhase = wholeNumber(at(st, { "fsStatus", "phase" }));
    s.fsExpiry = timeOf(at(st, { "fsStatus", "lifeTime", "expirationDt" }), true);
    s.unsentCount = wholeNumber(at(st, { "fsStatus", "transport", "offlineDocsCount" }));
    // Must come before the count decides below whether the date of the first unsent document is
    // read.
    if (s.unsentCount && *s.unsentCount < 0)
        s.unsentCount.reset();
    s.firstUnsentNumber = wholeNumber(at(st, { "fsStatus", "transport", "firstDocNumber" }));
    if (s.unsentCount && *s.unsentCount > 0)
        s.firstUnsent = timeOf(at(st, { "fsStatus", "transport", "firstDocDt" }));
    s.lastDocNumber = wholeNumber(at(st, { "fsStatus", "lastDocNumber" }));
    s.lastDoc = timeOf(at(st, { "fsStatus", "lastDocDt" }));
    return s;
}

bool CashboxStatus::fsClosed() const
{
    // A missing phase counts as 0, so as not closed. With higher bits set, 263 & 0xff is 7, which
    // is closed.
    const qint64 phase = fsPhase.value_or(0) & 0xff;
    return phase == 7 || phase == 15;
}

CashboxStatus::Clock CashboxStatus::clockAt(const QDateTime& receivedAt, const QTimeZone& zone) const
{
    Clock c;
    const QDateTime utc = receivedAt.toUTC();
    if (clock.isValid()) {
        // Its digits against the computer's clock read in the register's zone.
        c.known = true;
        c.zoneSaid = clockZone.has_value();
        c.zoneOffset = clockZone ? *clockZone : zone.offsetFromUtc(utc);
        // Both times are in UTC terms, so the difference holds zone and error together. With a
        // reply at 06:30:00 UTC and a "dt" of 09:31:00+03:00 it is 10860 s; less the offset of
        // 10800 the register is 60 s ahead.
        c.skew = utc.secsTo(clock) - c.zoneOffset;
        c.now = clock;
    } else {
        // With no register time the computer's clock stands in, shifted to the digits the zone
        // would show: 06:30 UTC at +3 h becomes 09:30. The skew stays 0.
        c.zoneOffset = zone.offsetFromUtc(utc);
        c.now = QDateTime::fromSecsSinceEpoch(utc.toSecsSinceEpoch() + c.zoneOffset, Qt::UTC);
    }
    return c;
}

// Takes off the zone only, not the skew: 09:30 at an offset of 10800 is 06:30 UTC by the
// register's own clock, error included. The check keeps a null date from turning into a
// real-looking moment.
QDateTime CashboxStatus::Clock::moment(const QDateTime& wall) const
{
    return wall.isValid() ? QDateTime::fromSecsSinceEpoch(wall.toSecsSinceEpoch() - zoneOffset, Qt::UTC)
                          : QDateTime();
}
