#pragma once

#include <QString>
#include <QStringList>

// What parvelin-monitor's command line asks for.
struct MonitorCommandLine {
    // Exit statuses: a command line not understood, and a configuration that cannot be used
    // (the one a service manager is told not to restart on).
    static constexpr int UsageError = 2;
    static constexpr int ConfigError = 78;

    QString configFile;
    // Empty: as the configuration says, else the default.
    QString listen;
    bool check = false;
    // Make or bring up to date the chain's journal of [journal], then exit.
    bool migrate = false;
    bool fromSettings = false;
    // Set when the command line is answered without running (help, version, an error): the
    // text to print and the status to exit with.
    bool answered = false;
    int status = 0;
    QString output;
    bool toError = false;

    static MonitorCommandLine parse(const QStringList& arguments);
};
