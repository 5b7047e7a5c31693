#include "simulatorfixture.h"

#include "pvconfig.h"

#include <QFile>
#include <QtDebug>

SimulatorFixture::~SimulatorFixture()
{
    stop();
}

bool SimulatorFixture::start(const QStringList& simArgs)
{
    if (!useFreshSettings())
        return false;
    process = std::make_unique<SimulatorProcess>();
    return process->start(simArgs);
}

void SimulatorFixture::stop()
{
    process.reset();
    // The next test must not write into a folder that is gone.
    PvConfig::setDefaultFileName(QString());
    if (settingsDir)
        setDataHome(suiteDataHome);
    settingsDir.reset();
}

bool SimulatorFixture::useFreshSettings()
{
    settingsDir = std::make_unique<QTemporaryDir>();
    if (!settingsDir->isValid()) {
        qWarning() << "no temporary settings folder:" << settingsDir->errorString();
        return false;
    }
    PvConfig::setDefaultFileName(settingsFile());
    // The program's data folder (the journal) in the same place: no test writes the user's own.
    if (!suiteDataHomeKept) {
        suiteDataHome = dataHome();
        suiteDataHomeKept = true;
    }
    useDataHome(settingsDir->filePath(QStringLiteral("data")));
    return true;
}

QString SimulatorFixture::settingsFile() const
{
    return settingsDir ? settingsDir->filePath(QStringLiteral(".config/pv.conf")) : QString();
}
