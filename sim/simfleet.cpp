/*
 * Spreads a fixed set of register states over a fleet and builds the history that makes a register
 * show its state. The position in the fleet decides the state through conditionOf(), and nameOf()
 * gives the word for it. SimRegister::makeHistory() starts each state from the ordinary history,
 * shifted back in time where needed, and then changes one field or adds documents. That order
 * matters, since the changes are laid over what the ordinary history has set.
 */
#include "simfleet.h"

namespace SimFleet {

namespace {

// The place in this table is the register's index, so reordering changes which register shows
// what. A fleet of fewer than nine gets only the first states.
const SimRegister::Condition conditions[] = {
    SimRegister::Condition::Healthy,
    SimRegister::Condition::ShiftOpenLong,
    SimRegister::Condition::FsEndsSoon,
    SimRegister::Condition::FsEndsVerySoon,
    SimRegister::Condition::FsExpired,
    SimRegister::Condition::UnsentLong,
    SimRegister::Condition::ClockOff,
    SimRegister::Condition::FsClosed,
    SimRegister::Condition::Slow,
};

} // namespace

QDateTime atMidnight(const QDate& date)
{
    return QDateTime(date, QTime(0, 0));
}

// The first register keeps its identity unchanged and is returned even for a count below 1. The
// others copy it and differ in their numbers and place.
std::vector<SimRegister::Identity> identities(int count, const SimRegister::Identity& first)
{
    std::vector<SimRegister::Identity> result;
    result.push_back(first);
    for (int i = 1; i < count; ++i) {
        SimRegister::Identity id = first;
        // Padded with zeros to a fixed width: i = 7 gives 0491000000000007. The registration and
        // storage numbers also come to 16 digits.
        id.serial = QStringLiteral("0491%1").arg(i, 12, 10, QLatin1Char('0'));
        id.regNumber = QStringLiteral("77%1").arg(i, 14, 10, QLatin1Char('0'));
        id.fsNumber = QStringLiteral("99990789%1").arg(i, 8, 10, QLatin1Char('0'));
        // Counts from 1, so the register at index 1 is till 2.
        id.place = QStringLiteral("Магазин \"Ромашка\", касса %1").arg(i + 1);
        result.push_back(id);
    }
    return result;
}

SimRegister::Condition conditionOf(int index)
{
    const int known = int(sizeof conditions / sizeof conditions[0]);
    return index >= 0 && index < known ? conditions[index] : SimRegister::Condition::Healthy;
}

QString nameOf(SimRegister::Condition condition)
{
    // No default case, so a compiler that checks enums can warn when a new state has no name.
    switch (condition) {
    case SimRegister::Condition::Healthy:
        return QStringLiteral("healthy");
    case SimRegister::Condition::ShiftOpenLong:
        return QStringLiteral("shift-open-30h");
    case SimRegister::Condition::FsEndsSoon:
        return QStringLiteral("fs-ends-in-10-days");
    case SimRegister::Condition::FsEndsVerySoon:
        return QStringLiteral("fs-ends-in-2-days");
    case SimRegister::Condition::FsExpired:
        return QStringLiteral("fs-expired");
    case SimRegister::Condition::UnsentLong:
        return QStringLiteral("unsent-27-days");
    case SimRegister::Condition::ClockOff:
        return QStringLiteral("clock-10-min-ahead");
    case SimRegister::Condition::FsClosed:
        return QStringLiteral("fs-closed");
    case SimRegister::Condition::Slow:
        return QStringLiteral("slow");
    }
    return QString();
}

} // namespace SimFleet

void SimRegister::makeHistory(const QDateTime& now, Condition condition)
{
    using C = Condition;
    using SimFleet::atMidnight;
    switch (condition) {
    case C::Healthy:
        makeHistory(now);
        break;
    case C::ShiftOpenLong: {
        // The usual history a day and a half earlier, then a shift opened 30 h ago and left open.
        makeHistory(now.addSecs(-32 * 3600));
        // Two hours after the time the history was built for, so the new shift follows it.
        const QDateTime opened = now.addSecs(-30 * 3600);
        openShiftAt(opened);
        const int taxSystem = id.taxes & 1 ? 1 : (id.taxes & ~(id.taxes - 1));
        receiptAt(opened.addSecs(40 * 60), 3, 1,
            { { QStringLiteral("Батон нарезной"), 5290, 1, QStringLiteral("шт."), 2, 1, 4, -1 } }, -1, 0,
            taxSystem);
        receiptAt(opened.addSecs(3 * 3600), 3, 1,
            { { QStringLiteral("Кефир 1 л"), 9490, 2, QStringLiteral("шт."), 2, 1, 4, -1 } }, 0, -1,
            taxSystem);
        // Set after the receipts are added, so that none of them counts as unsent.
        firstUnsent = 0;
        break;
    }
    case C::FsEndsSoon:
        makeHistory(now);
        // Midnight at the start of that day, so less than ten full days remain: at 15:00 there are
        // 9 days and 9 hours left.
        fsExpiry = atMidnight(now.date().addDays(10));
        break;
    case C::FsEndsVerySoon:
        makeHistory(now);
        fsExpiry = atMidnight(now.date().addDays(2));
        break;
    case C::FsExpired:
        makeHistory(now);
        fsExpiry = atMidnight(now.date().addDays(-3));
        break;
    case C::UnsentLong: {
        // The history 24 days earlier: its change of registration, 27 days ago, is the first
        // document the operator has not confirmed; a shift today follows.
        makeHistory(now.addDays(-24));
        firstUnsent = 2;
        const QDateTime opened = now.addSecs(-4 * 3600);
        openShiftAt(opened);
        const int taxSystem = id.taxes & 1 ? 1 : (id.taxes & ~(id.taxes - 1));
        receiptAt(opened.addSecs(30 * 60), 3, 1,
            { { QStringLiteral("Сок яблочный 1 л"), 11990, 1, QStringLiteral("шт."), 2, 1, 4, -1 } }, -1, 0,
            taxSystem);
        // Opened 4 hours ago and closed half an hour ago, so this register does not also show a
        // shift left open.
        closeShiftAt(now.addSecs(-1800));
        break;
    }
    case C::ClockOff:
        makeHistory(now);
        // In seconds, 600 ahead. The history was made before this, from the true time.
        clockOffset = 10 * 60;
        break;
    case C::FsClosed:
        makeHistory(now);
        // Comes after the history, as closing the storage adds a report of its own at the end.
        closeFs();
        // Its closing report went to the operator like the rest.
        firstUnsent = 0;
        break;
    case C::Slow:
        makeHistory(now);
        // The documents are those of a healthy register; only this flag differs.
        slow = true;
        break;
    }
}
