/*
 * Reads the warning thresholds and the poll interval from the settings, passing each key through
 * one range check, so that callers get usable numbers whatever the file holds.
 */
#include "fleetsettings.h"

#include "pvconfig.h"

namespace {

// A value out of range is not clamped: it counts as unusable, like a missing key or text that is
// no number. fsWarnDays = 5000 is over its limit of 3650, so the caller's fallback comes back, not
// 3650.
int number(const PvConfig& config, const QString& key, int fallback, int low, int high)
{
    bool ok = false;
    const int value = config.value(FleetSettings::Group, key, QString()).toString().trimmed().toInt(&ok, 10);
    return ok && value >= low && value <= high ? value : fallback;
}

} // namespace

RegisterWarnings::Thresholds FleetSettings::thresholds(const PvConfig& config)
{
    RegisterWarnings::Thresholds t;
    t.shiftWarnHours = number(config, QStringLiteral("shiftWarnHours"), t.shiftWarnHours, 1, 1000);
    t.shiftLimitHours = number(config, QStringLiteral("shiftLimitHours"), t.shiftLimitHours, 1, 1000);
    t.fsWarnDays = number(config, QStringLiteral("fsWarnDays"), t.fsWarnDays, 0, 3650);
    t.fsUrgentDays = number(config, QStringLiteral("fsUrgentDays"), t.fsUrgentDays, 0, 3650);
    t.unsentWarnDays = number(config, QStringLiteral("unsentWarnDays"), t.unsentWarnDays, 0, 3650);
    t.unsentUrgentDays = number(config, QStringLiteral("unsentUrgentDays"), t.unsentUrgentDays, 0, 3650);
    t.unsentBlockDays = number(config, QStringLiteral("unsentBlockDays"), t.unsentBlockDays, 1, 3650);
    t.clockMinutes = number(config, QStringLiteral("clockMinutes"), t.clockMinutes, 1, 1440);
    return t;
}

int FleetSettings::pollSeconds(const PvConfig& config)
{
    return number(config, QStringLiteral("pollSeconds"), DefaultPollSeconds, 10, 86400);
}
