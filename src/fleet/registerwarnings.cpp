/*
 * Judges a register's status reply in two steps. factsOf() reduces the reply, the shift's opening
 * time and the current moment to plain counts and dates, and of() compares those with the
 * thresholds to make the warning texts, the worst first. Ages are worked out only in the first
 * step, so the second needs no clock and can be run on facts made by hand. worst() reduces a
 * finished list to one severity.
 */
#include "registerwarnings.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>

#include "cashboxstatus.h"

namespace {

const qint64 Hour = 3600;

// The context is fixed, as these are not QObject methods; a text with no translation comes back as
// it is.
QString tr(const char* text)
{
    return QCoreApplication::translate("RegisterWarnings", text);
}

} // namespace

// Picks the Russian plural form from the last two digits: 1 and 21 take |one|, 2 to 4 and 22 to 24
// take |few|, while 5, 11, 12 and 111 take |many|. The form goes by the absolute value, but the
// number is printed with its sign.
QString RegisterWarnings::counted(qint64 n, const char* one, const char* few, const char* many)
{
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
    return CashboxStatus::registerTime(text);
}

RegisterWarnings::Facts RegisterWarnings::factsOf(
    const QVariantMap& status, const QDateTime& shiftOpened, const QDateTime& now, const QTimeZone& zone)
{
    Facts f;
    const CashboxStatus s = CashboxStatus::fromReply(status);
    if (!s.valid)
        return f;
    f.valid = true;
    f.serial = s.serial;
    f.regNumber = s.regNumber;

    // Durations and days are counted on the register's clock, as its storage counts them.
    const CashboxStatus::Clock clock = s.clockAt(now, zone);
    f.clockKnown = clock.known;
    f.clockSkewSeconds = clock.skew;

    // A field the reply lacks counts as closed or zero, so it raises no shift warning.
    f.shiftOpen = s.shiftOpen.value_or(false);
    f.shiftNumber = int(s.shiftNumber.value_or(0));
    if (shiftOpened.isValid()) {
        // Keeps the date and time as written and only relabels them UTC, whatever zone
        // |shiftOpened| carries: this is the register's wall time, which both lines below start
        // from.
        const QDateTime wall(shiftOpened.date(), shiftOpened.time(), Qt::UTC);
        f.shiftOpened = clock.moment(wall);
        f.shiftSeconds = wall.secsTo(clock.now);
    }

    f.fsClosed = s.fsClosed();
    if (s.fsExpiry.isValid()) {
        f.fsExpiry = clock.moment(s.fsExpiry);
        // Calendar days, not spans of 24 hours: at 23:00 an expiry at any time tomorrow is 1 day
        // off. The expired flag compares full times instead, and the very moment of expiry already
        // counts as expired.
        f.fsDaysLeft = int(clock.now.date().daysTo(s.fsExpiry.date()));
        f.fsExpired = clock.now >= s.fsExpiry;
    }

    f.unsentCount = int(s.unsentCount.value_or(0));
    f.firstUnsentNumber = int(s.firstUnsentNumber.value_or(0));
    if (s.firstUnsent.isValid()) {
        f.firstUnsent = clock.moment(s.firstUnsent);
        // Counted from the document to now, the other way round from the expiry, so that age is
        // positive: 23:50 yesterday seen at 00:10 is 1 day.
        f.unsentDays = int(s.firstUnsent.date().daysTo(clock.now.date()));
    }

    f.lastDocNumber = int(s.lastDocNumber.value_or(0));
    if (s.lastDoc.isValid()) {
        f.lastDoc = clock.moment(s.lastDoc);
        f.lastDocSeconds = s.lastDoc.secsTo(clock.now);
    }
    return f;
}

// Each group of facts adds at most one warning. |zone| affects only how dates are written, not
// which warnings are raised.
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

    // A closed ФН silences the shift and expiry warnings; unsent documents and the clock are still
    // checked.
    if (f.shiftOpen && !f.fsClosed) {
        // A negative age means the opening is not known, or lies ahead of the register's clock;
        // the last document's age is then tried instead.
        if (f.shiftSeconds >= 0) {
            // Rounded down for the text only; the tests use seconds. With limits of 22 and 24
            // hours, 23 h 59 min shows 23 and is still a warning, and 24 h is critical.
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
            // Not being expired, the ФН has zero or more days left here.
            const Severity severity = f.fsDaysLeft <= t.fsUrgentDays ? Severity::Critical : Severity::Warning;
            // The verb agrees with the number: "остался 21 день", but "осталось 11 дней".
            const QString left = f.fsDaysLeft == 0
                ? tr("последний день")
                : (f.fsDaysLeft % 10 == 1 && f.fsDaysLeft % 100 != 11 ? tr("остался ") : tr("осталось "))
                    + counted(f.fsDaysLeft, "день", "дня", "дней");
            add(severity, Kind::FsExpiry, tr("ФН действует до %1: %2, закажите замену").arg(until, left));
        }
    }

    // A count with no date for the first document raises nothing, as its age cannot be judged.
    if (f.unsentCount > 0 && f.firstUnsent.isValid() && f.unsentDays >= t.unsentWarnDays) {
        const Severity severity = f.unsentDays >= t.unsentUrgentDays ? Severity::Critical : Severity::Warning;
        const QString count = f.unsentCount % 10 == 1 && f.unsentCount % 100 != 11
            ? counted(f.unsentCount, "документ", "документа", "документов") + tr(" не передан в ОФД")
            : counted(f.unsentCount, "документ", "документа", "документов") + tr(" не переданы в ОФД");
        // With unsentBlockDays at 30, documents 28 days old leave "2 дня"; from 30 days on the
        // text says the ФН is blocked.
        const int left = t.unsentBlockDays - f.unsentDays;
        const QString then = left > 0
            ? tr("через %1 ФН заблокируется").arg(counted(left, "день", "дня", "дней"))
            : tr("ФН заблокирован, пока документы не переданы");
        add(severity, Kind::Unsent,
            tr("%1, первый от %2 (%3): %4")
                .arg(count, date(f.firstUnsent), counted(f.unsentDays, "день", "дня", "дней"), then));
    }

    // Off in either direction counts, but only beyond the threshold: at 5 minutes, 300 seconds
    // pass and 301 warn. The text rounds, so 330 seconds show as 6.
    if (f.clockKnown && std::llabs(f.clockSkewSeconds) > t.clockMinutes * 60)
        add(Severity::Warning, Kind::ClockOff,
            tr("Часы кассы расходятся с компьютером на %1 мин")
                .arg(qRound64(std::llabs(f.clockSkewSeconds) / 60.0)));

    // Both comparisons go by the order in which the enums declare their values, so reordering
    // Severity or Kind changes the order of the list.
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

// An empty list gives None; like the sort above, this needs the severities declared from mildest
// to worst.
RegisterWarnings::Severity RegisterWarnings::worst(const QList<Warning>& warnings)
{
    Severity s = Severity::None;
    for (const Warning& w : warnings)
        s = std::max(s, w.severity);
    return s;
}
