#pragma once

#include "registerwarnings.h"

class PvConfig;

// The registers page's own settings, group [FLEET] of the settings file: where the warnings turn
// yellow and red, and how often every register is asked for its status. Only read here (the file
// is the place to change them); a missing or unusable value gives the default.
class FleetSettings {
public:
    static inline const QString Group = QStringLiteral("FLEET");
    static constexpr int DefaultPollSeconds = 120;

    static RegisterWarnings::Thresholds thresholds(const PvConfig& config);
    // Seconds between two rounds of polls, 10 to 86400.
    static int pollSeconds(const PvConfig& config);
};
