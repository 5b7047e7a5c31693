#include "pvconfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString Group = QStringLiteral("UTILS");
const QString HostKey = QStringLiteral("host");
const QString PortKey = QStringLiteral("port");
const QString AuthKey = QStringLiteral("auth");
const QString ListSuffix = QStringLiteral("list");
const QString ListSeparator = QStringLiteral("#!#");

QString& overrideFileName()
{
    static QString name;
    return name;
}

} // namespace

PvConfig::PvConfig()
    : InitConfig(defaultFileName(), false)
{
}

PvConfig::~PvConfig() = default;

QString PvConfig::defaultFileName()
{
    if (!overrideFileName().isEmpty())
        return overrideFileName();
    return settingsFileFor(QCoreApplication::applicationDirPath());
}

QString PvConfig::settingsFileFor(const QString& appDir)
{
    const QString beside = QDir::fromNativeSeparators(QStringLiteral("%1/.config/pv.conf").arg(appDir));

    // The settings are written through a temporary file renamed over the old one, so both the
    // folder (or, while it is missing, the folder it will be made in) and an existing file must
    // be writable. Otherwise every save would be dropped without a word.
    const auto writable = [](const QString& fileName) {
        const QFileInfo file(fileName);
        if (file.exists() && !(file.isFile() && file.isWritable()))
            return false;
        const QFileInfo folder(file.absolutePath());
        if (folder.exists())
            return folder.isDir() && folder.isWritable();
        const QFileInfo parent(folder.absolutePath());
        return parent.isDir() && parent.isWritable();
    };
    if (writable(beside))
        return beside;

    // An installed copy: its folder belongs to the system, so the user's own configuration
    // folder holds the same file instead.
    const QString userDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (userDir.isEmpty())
        return beside;
    return QDir::fromNativeSeparators(userDir + QStringLiteral("/pv.conf"));
}

void PvConfig::setDefaultFileName(const QString& fileName)
{
    overrideFileName() = fileName;
}

QString PvConfig::host() const
{
    return stringValue(HostKey);
}

quint16 PvConfig::port() const
{
    return static_cast<quint16>(stringValue(PortKey).toUInt(nullptr, 10));
}

QStringList PvConfig::hostList() const
{
    return listValue(HostKey);
}

QStringList PvConfig::portList() const
{
    return listValue(PortKey);
}

void PvConfig::setHost(const QString& host)
{
    saveWithList(HostKey, host);
}

void PvConfig::setPort(quint16 port)
{
    saveWithList(PortKey, QString::number(port, 10));
}

FsAuth PvConfig::auth() const
{
    const QString encoded = stringValue(AuthKey);
    return encoded.isEmpty() ? FsAuth() : FsAuth(encoded);
}

QList<FsAuth> PvConfig::authList() const
{
    QList<FsAuth> result;
    for (const QString& encoded : listValue(AuthKey)) {
        const FsAuth auth(encoded);
        if (auth.isValid())
            result.append(auth);
    }
    return result;
}

void PvConfig::setAuth(const FsAuth& auth)
{
    saveWithList(AuthKey, auth.encode());
}

QString PvConfig::stringValue(const QString& key) const
{
    return value(Group, key, QString()).toString();
}

QStringList PvConfig::listValue(const QString& key) const
{
    return stringValue(key + ListSuffix).split(ListSeparator, Qt::KeepEmptyParts, Qt::CaseSensitive);
}

void PvConfig::saveWithList(const QString& key, const QString& value)
{
    setValue(Group, key, value);
    // Each value once; kept sorted so that the lists the form offers stay in one order.
    QStringList entries = listValue(key);
    entries.append(value);
    entries.sort(Qt::CaseSensitive);
    entries.removeDuplicates();
    setValue(Group, key + ListSuffix, entries.join(ListSeparator));
}
