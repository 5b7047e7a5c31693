/*
 * Keeps a process-wide map from names to version records, with one mutex guarding both
 * registration and reading.
 */
#include "auxkitcore.h"

#include <QMutex>

namespace auxkit {

namespace {
QMutex registryMutex;
// Call with registryMutex held; the map has no locking of its own.
QMap<QString, AppVersion>& registry()
{
    static QMap<QString, AppVersion> versions;
    return versions;
}
} // namespace

AppVersion::AppVersion()
    : version_(QStringLiteral("0.0.0"))
{
}

AppVersion::AppVersion(const QString& version, const QString& buildStamp)
    : version_(version)
    , buildStamp_(buildStamp)
{
}

QString AppVersion::version() const
{
    return version_;
}

QString AppVersion::buildStamp() const
{
    return buildStamp_;
}

bool AppVersion::operator==(const AppVersion& other) const
{
    return version_ == other.version_ && buildStamp_ == other.buildStamp_;
}

bool AppVersionManager::addVersion(const QString& name, const AppVersion& version)
{
    QMutexLocker lock(&registryMutex);
    // Asked before the insert, after which contains() would always be true.
    const bool fresh = !registry().contains(name);
    registry().insert(name, version);
    return fresh;
}

QMap<QString, AppVersion> AppVersionManager::getVersions()
{
    QMutexLocker lock(&registryMutex);
    // Copied while the lock is held, so the caller gets its own snapshot.
    return registry();
}

} // namespace auxkit
