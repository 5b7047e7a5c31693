#pragma once

#include <QString>

// The build's date and time in ISO form (2019-07-28T11:01:07) from the compiler's __DATE__
// ("Jul 28 2019", a day below 10 padded with a blank) and __TIME__ ("11:01:07"). Parsed in
// English whatever the system's locale; text that does not parse gives an empty stamp.
QString buildStamp(const QString& compilerDate, const QString& compilerTime);
