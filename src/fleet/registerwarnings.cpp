/*
 * Turns a register's status answer into warnings in two steps. factsOf() reads the raw map into
 * Facts, working out the register's zone and clock error so that ages are measured on the
 * register's own clock and moments are kept in UTC. of() then holds those facts against the
 * thresholds, words each warning in the given zone and sorts the worst first. The overload taking
 * a status map runs both steps, and worst() reduces a list to one severity.
 */
#include "registerwarnings.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>

namespace {

const qint64 Hour = 3600;
const qint64 Day = 24 * Hour;
// The farthest any zone is from UTC.
const qint64 MaxZoneOffset = 14 * Hour;

QVariantMap statusObject(const QVariantMap& status)
{
    // The answer may come wrapped in "cashboxStatus" or bare; both are read alike from here on.
    const auto inner = status.constFind(QStringLiteral("cashboxStatus"));
    if (inner != status.constEnd())
        return inner->toMap();
    return status;
}

// Walks nested maps along a dotted path. A missing step gives an invalid value whose toMap() is
// empty, so the walk goes on harmlessly and the caller reads 0 or an empty string.
QVariant at(const QVariantMap& map, const QString& path)
{
    QVariant value = map;
    for (const QString& part : path.split(QLatin1Char('.')))
        value = value.toMap().value(part);
    return value;
}

QString tr(const char* text)
{
    return QCoreApplication::translate("RegisterWarnings", text);
}

} // namespace

QString RegisterWarnings::counted(qint64 n, const char* one, const char* few, const char* many)
{
    // Russian plural forms go by the last two digits: 21 takes |one|, 22 takes |few|, while 11, 12
    // and 0 take |many|. The sign is dropped for the choice but kept in the printed number.
    const qint64 a = n < 0 ? -n : n;
    const char* word = many;
    if (a % 10 == 1 && a % 100 != 11)
        word = one;
    else if (a % 10 >= 2 && a % 10 <= 4 && (a % 100 < 10 || a % 100 >= 20))
        word = few;
    return QString::number(n) + QLatin1Char(' ') + tr(word);
}

QDateTime RegisterWarnings::readRegisterTime(const QString& text)
{
    // Read digit by digit: Qt's date parser takes a good part of a millisecond for each.
    const QString t = text.trimmed();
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
    // Sixteen characters, as in "2024-03-05T14:30", are the least accepted; this check also keeps
    // every fixed index below inside the string.
    if (t.size() < 16 || t.at(4) != QLatin1Char('-') || t.at(7) != QLatin1Char('-')
        || (t.at(10) != QLatin1Char('T') && t.at(10) != QLatin1Char(' ')) || t.at(13) != QLatin1Char(':'))
        return {};
    // Shared by all the reads and never set back to true, so one bad digit anywhere rejects the
    // whole text.
    bool ok = true;
    const QDate date(number(0, 4, &ok), number(5, 2, &ok), number(8, 2, &ok));
    const int hour = number(11, 2, &ok);
    const int minute = number(14, 2, &ok);
    const bool withSeconds = t.size() >= 19 && t.at(16) == QLatin1Char(':');
    const int second = withSeconds ? number(17, 2, &ok) : 0;
    const QTime time(hour, minute, second);
    if (!ok || !date.isValid() || !time.isValid())
        return {};
    // UTC here is only a label: the value is the register's wall clock as written. It keeps the
    // computer's zone and its summer time out of the arithmetic; factsOf() takes the real offset
    // off later.
    return QDateTime(date, time, Qt::UTC);
}

RegisterWarnings::Facts RegisterWarnings::factsOf(
    const QVariantMap& status, const QDateTime& shiftOpened, const QDateTime& now, const QTimeZone& zone)
{
    Facts f;
    const QVariantMap s = statusObject(status);
    if (s.isEmpty())
        return f;
    f.valid = true;
    const QDateTime nowUtc = now.toUTC();
    f.serial = s.value(QStringLiteral("serial")).toString();
    f.regNumber = s.value(QStringLiteral("regNumber")).toString();

    // The register's clock against the computer's: whole hours are its zone, the rest its error.
    qint64 offset = 0;
    QDateTime registerNow;
    const QDateTime dt = readRegisterTime(s.value(QStringLiteral("dt")).toString());
    if (dt.isValid()) {
        const qint64 ahead = nowUtc.secsTo(dt);
        // With 09:00 UTC here and 12:04 on the register, |ahead| is 11040 s, which rounds to 3
        // hours: offset 10800, skew 240 s. Beyond 14 hours the offset stops growing and the rest
        // counts as skew.
        offset = qBound(-MaxZoneOffset, qint64(qRound64(double(ahead) / Hour)) * Hour, MaxZoneOffset);
        f.clockKnown = true;
        f.clockSkewSeconds = ahead - offset;
        registerNow = dt;
    } else {
        // No clock reading: the register is taken to keep the computer's time.
        offset = zone.offsetFromUtc(nowUtc);
        // Wall time labelled UTC, as readRegisterTime() gives it, so the differences below work
        // the same in both branches.
        registerNow = QDateTime::fromSecsSinceEpoch(nowUtc.toSecsSinceEpoch() + offset, Qt::UTC);
    }
    // Takes a wall time to true UTC: 12:00 at an offset of 3 hours becomes 09:00. Only the zone is
    // removed; the clock's own error stays in the result.
    const auto moment = [offset](const QDateTime& wall) {
        return wall.isValid() ? QDateTime::fromSecsSinceEpoch(wall.toSecsSinceEpoch() - offset, Qt::UTC)
                              : QDateTime();
    };

    f.shiftOpen = s.value(QStringLiteral("cycleOpened")).toBool();
    f.shiftNumber = s.value(QStringLiteral("cycleNumber")).toInt();
    if (shiftOpened.isValid()) {
        // The opening time's date and clock digits are relabelled as wall time whatever zone it
        // carries, because subtracting |registerNow| needs both on the same footing.
        const QDateTime wall(shiftOpened.date(), shiftOpened.time(), Qt::UTC);
        f.shiftOpened = moment(wall);
        f.shiftSeconds = wall.secsTo(registerNow);
    }

    const QVariantMap fs = s.value(QStringLiteral("fsStatus")).toMap();
    // Only the low byte of the phase counts, so higher bits cannot hide a closed state.
    const int phase = int(fs.value(QStringLiteral("phase")).toLongLong() & 0xff);
    f.fsClosed = phase == 7 || phase == 15;

    const QDateTime expiry = readRegisterTime(at(fs, QStringLiteral("lifeTime.expirationDt")).toString());
    if (expiry.isValid()) {
        f.fsExpiry = moment(expiry);
        // Calendar days, not spans of 24 hours: at 23:50 an expiry on the next date is 1 day left.
        // Whether it has expired is judged to the second on the next line.
        f.fsDaysLeft = int(registerNow.date().daysTo(expiry.date()));
        f.fsExpired = registerNow >= expiry;
    }

    f.unsentCount = at(fs, QStringLiteral("transport.offlineDocsCount")).toInt();
    f.firstUnsentNumber = at(fs, QStringLiteral("transport.firstDocNumber")).toInt();
    const QDateTime first = readRegisterTime(at(fs, QStringLiteral("transport.firstDocDt")).toString());
    // The first document's date is used only while something is unsent; otherwise it starts no
    // count of days.
    if (f.unsentCount > 0 && first.isValid()) {
        f.firstUnsent = moment(first);
        f.unsentDays = int(first.date().daysTo(registerNow.date()));
    }

    f.lastDocNumber = fs.value(QStringLiteral("lastDocNumber")).toInt();
    const QDateTime last = readRegisterTime(fs.value(QStringLiteral("lastDocDt")).toString());
    if (last.isValid()) {
        f.lastDoc = moment(last);
        f.lastDocSeconds = last.secsTo(registerNow);
    }
    return f;
}

QList<RegisterWarnings::Warning> RegisterWarnings::of(
    const Facts& f, const Thresholds& t, const QTimeZone& zone)
{
    QList<Warning> list;
    if (!f.valid)
        return list;
    const auto date
        = [&zone](const QDateTime& m) { return m.toTimeZone(zone).toString(QStringLiteral("dd.MM.yyyy")); };
    const auto dateTime = [&zone](const QDateTime& m) {
        return m.toTimeZone(zone).toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    };
    const auto add = [&list](Severity severity, Kind kind, const QString& text) {
        list.append(Warning { severity, kind, text });
    };

    if (f.fsClosed)
        add(Severity::Critical, Kind::FsClosed, tr("ФН закрыт"));

    // A closed ФН silences the shift and expiry warnings, as its own warning stands for them.
    // Unsent documents and the clock are still reported.
    if (f.shiftOpen && !f.fsClosed) {
        if (f.shiftSeconds >= 0) {
            // Whole hours, rounded down, for the text only; the limits are compared in seconds. At
            // 23 h 59 min the text says 23.
            const qint64 hours = f.shiftSeconds / Hour;
            if (f.shiftSeconds >= t.shiftLimitHours * Hour)
                add(Severity::Critical, Kind::ShiftTooLong,
                    tr("Смена открыта %1 ч: закройте смену, чеки не пробиваются").arg(hours));
            else if (f.shiftSeconds >= t.shiftWarnHours * Hour)
                add(Severity::Warning, Kind::ShiftTooLong,
                    tr("Смена открыта %1 ч: закройте смену до %2, потом чеки не пробиваются")
                        .arg(hours)
                        .arg(dateTime(f.shiftOpened.addSecs(t.shiftLimitHours * Hour))));
        } else if (f.lastDocSeconds >= t.shiftLimitHours * Hour) {
            // The opening report is a document too: the shift is at least as old as the last one.
            add(Severity::Critical, Kind::ShiftOpenUnknown,
                tr("Смена открыта с неизвестного времени, последний документ — %1 ч назад: закройте смену, "
                   "чеки не пробиваются")
                    .arg(f.lastDocSeconds / Hour));
        }
    }

    if (f.fsExpiry.isValid() && !f.fsClosed) {
        const QString until = date(f.fsExpiry);
        if (f.fsExpired)
            add(Severity::Critical, Kind::FsExpiry,
                tr("ФН действует до %1: срок ФН истёк, замените ФН, чеки пробивать нельзя").arg(until));
        else if (f.fsDaysLeft <= t.fsWarnDays) {
            // Reached only before the expiry moment and within fsWarnDays; fsUrgentDays only
            // raises the severity, so it has an effect only up to fsWarnDays.
            const Severity severity = f.fsDaysLeft <= t.fsUrgentDays ? Severity::Critical : Severity::Warning;
            // The verb agrees with the number: "остался 21 день", but "осталось 11 дней". Zero
            // days has its own words, since the expiry comes later that same day.
            const QString left = f.fsDaysLeft == 0
                ? tr("последний день")
                : (f.fsDaysLeft % 10 == 1 && f.fsDaysLeft % 100 != 11 ? tr("остался ") : tr("осталось "))
                    + counted(f.fsDaysLeft, "день", "дня", "дней");
            add(severity, Kind::FsExpiry, tr("ФН действует до %1: %2, закажите замену").arg(until, left));
        }
    }

    if (f.unsentCount > 0 && f.firstUnsent.isValid() && f.unsentDays >= t.unsentWarnDays) {
        const Severity severity = f.unsentDays >= t.unsentUrgentDays ? Severity::Critical : Severity::Warning;
        const QString count = f.unsentCount % 10 == 1 && f.unsentCount % 100 != 11
            ? counted(f.unsentCount, "документ", "документа", "документов") + tr(" не передан в ОФД")
            : counted(f.unsentCount, "документ", "документа", "документов") + tr(" не переданы в ОФД");
        // With a block limit of 30 days and a first document 27 days old, 3 days are left. At 0 or
        // below, the text says the ФН is blocked already.
        const int left = t.unsentBlockDays - f.unsentDays;
        const QString then = left > 0
            ? tr("через %1 ФН заблокируется").arg(counted(left, "день", "дня", "дней"))
            : tr("ФН заблокирован, пока документы не переданы");
        add(severity, Kind::Unsent,
            tr("%1, первый от %2 (%3): %4")
                .arg(count, date(f.firstUnsent), counted(f.unsentDays, "день", "дня", "дней"), then));
    }

    // Exactly clockMinutes is still accepted: with 5 minutes allowed, 300 s passes and 301 s
    // warns. Without a clock reading there is no skew to judge. The text gives the size of the
    // difference, not its direction.
    if (f.clockKnown && std::llabs(f.clockSkewSeconds) > t.clockMinutes * 60)
        add(Severity::Warning, Kind::ClockOff,
            tr("Часы кассы расходятся с компьютером на %1 мин")
                .arg(qRound64(std::llabs(f.clockSkewSeconds) / 60.0)));

    // Depends on the order of the enumerators: a higher Severity is worse, and within one severity
    // the lower Kind comes first. Reordering either enum changes what the user sees at the top.
    std::stable_sort(list.begin(), list.end(), [](const Warning& a, const Warning& b) {
        if (a.severity != b.severity)
            return a.severity > b.severity;
        return a.kind < b.kind;
    });
    return list;
}

QList<RegisterWarnings::Warning> RegisterWarnings::of(const QVariantMap& status, const QDateTime& shiftOpened,
    const QDateTime& now, const Thresholds& thresholds, const QTimeZone& zone)
{
    return of(factsOf(status, shiftOpened, now, zone), thresholds, zone);
}

RegisterWarnings::Severity RegisterWarnings::worst(const QList<Warning>& warnings)
{
    // An empty list yields None; the maximum below needs None to be the lowest enumerator.
    Severity s = Severity::None;
    for (const Warning& w : warnings)
        s = std::max(s, w.severity);
    return s;
}
