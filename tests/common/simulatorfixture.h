#pragma once

#include "datahome.h"
#include "simulatorprocess.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// What a test of the whole program starts from: a settings file of its own in a temporary
// folder, made the program's default (and its data folder, see datahome.h, beside it), and the
// fiscal-server simulator on a free loopback port.
// Stands for the simulator itself (sim->host(), *sim), so a test reads as if it held one.
class SimulatorFixture {
public:
    SimulatorFixture() = default;
    ~SimulatorFixture();
    SimulatorFixture(const SimulatorFixture&) = delete;
    SimulatorFixture& operator=(const SimulatorFixture&) = delete;

    // Fresh settings, then the simulator with the extra arguments; false (with a warning) when
    // either cannot be had.
    bool start(const QStringList& simArgs = {});
    // Ends the simulator and forgets the settings folder and the default file name.
    void stop();
    // An empty settings folder in place of the one in use, as at a first start.
    bool useFreshSettings();
    // The settings file the program reads and writes (it need not exist yet).
    QString settingsFile() const;

    SimulatorProcess* operator->() const { return process.get(); }
    SimulatorProcess& operator*() const { return *process; }

private:
    std::unique_ptr<QTemporaryDir> settingsDir;
    std::unique_ptr<SimulatorProcess> process;
    // The data folders the suite set, given back at stop().
    DataHome suiteDataHome;
    bool suiteDataHomeKept = false;
};
