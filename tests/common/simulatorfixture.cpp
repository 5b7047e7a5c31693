#include "simulatorfixture.h"

#include "pvconfig.h"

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
    return true;
}

QString SimulatorFixture::settingsFile() const
{
    return settingsDir ? settingsDir->filePath(QStringLiteral(".config/pv.conf")) : QString();
}
