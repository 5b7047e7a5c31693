#include "pvconfig.h"

#include "fsrequest.h"
#include "secretstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QUrl>
#include <QtDebug>

#include <atomic>
#include <utility>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

const QString Group = QStringLiteral("UTILS");
const QString HostKey = QStringLiteral("host");
const QString PortKey = QStringLiteral("port");
const QString AuthKey = QStringLiteral("auth");
const QString ListSuffix = QStringLiteral("list");
const QString ListSeparator = QStringLiteral("#!#");
// Groups and keys added after the first release; the ones above stay as they were.
const QString RegisterGroup = QStringLiteral("REGISTERS");
// How each host is reached, and the certificates the user has chosen to trust, by host:port.
const QString TlsGroup = QStringLiteral("TLS");
const QString SchemeKey = QStringLiteral("scheme");
const QString FingerprintKey = QStringLiteral("sha256");
const QString SerialKey = QStringLiteral("serial");
const QString RegNumberKey = QStringLiteral("regnumber");
const QString InnKey = QStringLiteral("inn");
const QString WindowGroup = QStringLiteral("WINDOW");
const QString GeometryKey = QStringLiteral("geometry");
const QString NetworkGroup = QStringLiteral("NETWORK");
const QString DeadlineKey = QStringLiteral("deadline");
const QString PasswordsGroup = QStringLiteral("PASSWORDS");
const QString KeepKey = QStringLiteral("keep");
const QString KeepInStore = QStringLiteral("store");
const QString KeepInStoreOrFile = QStringLiteral("file");
const QString KeepNowhere = QStringLiteral("none");
const QString JournalGroup = QStringLiteral("JOURNAL");
const QString DatabaseKey = QStringLiteral("database");
const QString PasswordFileKey = QStringLiteral("password-file");
const QString PasswordEnvKey = QStringLiteral("password-env");
// Beside the settings file; not QSettings' own "<file>.lock", which it takes inside each write.
const QString ListLockSuffix = QStringLiteral(".lists-lock");

// A host may hold any character, "/" (a group separator to the settings) included.
QString hostKey(const QString& host, const QString& key)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(host)) + QLatin1Char('/') + key;
}

bool sameCashier(const FsAuth& a, const FsAuth& b)
{
    return a.cashier() == b.cashier() && a.client() == b.client();
}

QString& overrideFileName()
{
    static QString name;
    return name;
}

using Location = PvConfig::Location;

Location defaultLocation()
{
    if (!overrideFileName().isEmpty())
        return { overrideFileName(), QString() };
    return PvConfig::locationFor(QCoreApplication::applicationDirPath());
}

// Folders the system installs programs into: whoever may write there (root, an elevated
// administrator), settings written beside the program would be shared by every user and lost on
// the next update.
bool isSystemFolder(const QString& folder)
{
    const QString path = QDir::fromNativeSeparators(QFileInfo(folder).canonicalFilePath());
    if (path.isEmpty())
        return false;
#ifdef Q_OS_WIN
    const char* const variables[] = { "ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "SystemRoot" };
    for (const char* variable : variables) {
        const QString base
            = QDir::fromNativeSeparators(QFileInfo(qEnvironmentVariable(variable)).canonicalFilePath());
        if (!base.isEmpty()
            && (path.compare(base, Qt::CaseInsensitive) == 0
                || path.startsWith(base + u'/', Qt::CaseInsensitive)))
            return true;
    }
    return false;
#else
    const QLatin1String prefixes[] = { QLatin1String("/usr"), QLatin1String("/bin"), QLatin1String("/sbin"),
        QLatin1String("/lib"), QLatin1String("/lib32"), QLatin1String("/lib64"), QLatin1String("/libx32"),
        QLatin1String("/opt"), QLatin1String("/snap"), QLatin1String("/etc") };
    for (const QLatin1String& prefix : prefixes) {
        if (path == prefix || path.startsWith(prefix + u'/'))
            return true;
    }
    return false;
#endif
}

// Whether the settings may live in the program's folder at all: it must belong to this user
// (on Windows, where owners are not cheaply known, the probe alone decides) and not be one of
// the system's program folders.
bool isUsersOwnFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.isDir() || isSystemFolder(folder))
        return false;
#ifdef Q_OS_UNIX
    return info.ownerId() == ::geteuid();
#else
    return true;
#endif
}

} // namespace

PvConfig::PvConfig()
    : PvConfig(defaultLocation())
{
}

PvConfig::PvConfig(const Location& location)
    : InitConfig(location.fileName, false, location.carryOverFrom)
{
}

PvConfig::~PvConfig() = default;

QString PvConfig::defaultFileName()
{
    return defaultLocation().fileName;
}

namespace {

struct Notes {
    QMutex lock;
    QList<QPair<QtMsgType, QString>> said;
};

Notes& locationNotes()
{
    static Notes notes;
    return notes;
}

// Said at once, and kept for the log, which starts only after the settings have told where it goes.
void note(QtMsgType type, const QString& text)
{
    if (type == QtWarningMsg)
        qWarning().noquote() << text;
    else
        qInfo().noquote() << text;
    Notes& notes = locationNotes();
    const QMutexLocker locked(&notes.lock);
    notes.said.append({ type, text });
}

} // namespace

QList<QPair<QtMsgType, QString>> PvConfig::takeLocationNotes()
{
    Notes& notes = locationNotes();
    const QMutexLocker locked(&notes.lock);
    return std::exchange(notes.said, {});
}

PvConfig::Location PvConfig::locationFor(const QString& appDir)
{
    const QString folder = QDir::fromNativeSeparators(appDir + QStringLiteral("/.config"));
    const QString beside = folder + QStringLiteral("/pv.conf");

    // The settings are written through a temporary file renamed over the old one, so the folder
    // (or, while it is missing, the program's folder it will be made in) must take a new file and
    // an existing settings file must open for writing. Only trying tells: otherwise every save
    // would be dropped without a word.
    // Other users who may change the folder could plant a link at the file's name, swap the
    // file for their own (with their server as the host) or read it while it is rewritten: the
    // settings neither go there nor are taken over from there.
    const bool shared = isUsersOwnFolder(appDir) && auxkit::PrivateFiles::isShared(folder);
    if (shared) {
        static bool told = false;
        if (!told)
            note(QtWarningMsg,
                QStringLiteral("other users can change %1 so the settings are kept in the user's own folder")
                    .arg(folder));
        told = true;
        const QString userDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        if (!userDir.isEmpty())
            return { QDir::fromNativeSeparators(userDir + QStringLiteral("/pv.conf")), QString() };
    }
    // A file beside the program is read (and, below, carried over) only when nobody but this
    // user and the administrator can have put it there or changed it: in a folder others may
    // write, anyone could leave one naming their server, pinning their certificate and keeping
    // no logs, and it would become this user's settings.
    const QFileInfo besideInfo(beside);
    const bool present = (besideInfo.exists() && !besideInfo.isDir()) || besideInfo.isSymLink();
    QString untrusted;
    if (present && !auxkit::PrivateFiles::isTrustworthy(beside, &untrusted)) {
        static std::atomic_bool told { false };
        if (!told.exchange(true))
            note(QtWarningMsg, QStringLiteral("settings in %1 ignored: %2").arg(beside, untrusted));
    }
    if (!shared && untrusted.isEmpty() && isUsersOwnFolder(appDir)) {
        const QFileInfo folderInfo(folder);
        const bool writable = folderInfo.exists() ? auxkit::FileConfigHelper::canWriteIn(folder, beside)
                                                  : auxkit::FileConfigHelper::canWriteIn(appDir);
        if (writable)
            return { beside, QString() };
    }

    // An installed copy: its folder belongs to the system, so the user's own configuration
    // folder holds the file instead, starting from what a readable file beside the program says.
    const QString userDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (userDir.isEmpty())
        return { beside, QString() };
    static std::atomic_bool toldMoved { false };
    if (!toldMoved.exchange(true))
        note(QtInfoMsg,
            QStringLiteral("settings cannot be kept in %1 so they are kept in the user's own folder %2")
                .arg(folder, QDir::toNativeSeparators(userDir)));
    QFile besideFile(beside);
    const bool readable = untrusted.isEmpty() && besideInfo.isFile() && besideFile.open(QIODevice::ReadOnly);
    return { QDir::fromNativeSeparators(userDir + QStringLiteral("/pv.conf")),
        readable ? beside : QString() };
}

void PvConfig::setDefaultFileName(const QString& fileName)
{
    overrideFileName() = fileName;
}

QString PvConfig::host() const
{
    return stringValue(HostKey).trimmed();
}

quint16 PvConfig::port() const
{
    return static_cast<quint16>(stringValue(PortKey).toUInt(nullptr, 10));
}

QStringList PvConfig::hostList() const
{
    QStringList hosts;
    for (const QString& host : listValue(HostKey))
        hosts << host.trimmed();
    hosts.sort(Qt::CaseSensitive);
    hosts.removeDuplicates();
    return hosts;
}

QStringList PvConfig::blankedTwins(const QString& host) const
{
    QStringList twins;
    for (const QString& saved : listValue(HostKey) + QStringList { stringValue(HostKey) }) {
        if (saved != host && saved.trimmed() == host && !twins.contains(saved))
            twins << saved;
    }
    return twins;
}

QStringList PvConfig::portList() const
{
    return listValue(PortKey);
}

void PvConfig::setHost(const QString& host)
{
    // The blanks a pasted address brings are no part of it; the list loses them too, so that
    // a host an older file saved with blanks is offered once.
    const QString trimmed = host.trimmed();
    setValue(Group, HostKey, trimmed);
    updateList(HostKey, [&](QStringList& entries) {
        for (QString& saved : entries)
            saved = saved.trimmed();
        entries.append(trimmed);
    });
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
        if (auth.isValid() || isHeldInStore(auth))
            result.append(auth);
    }
    return result;
}

bool PvConfig::isHeldInStore(const FsAuth& auth)
{
    return auth.password().isEmpty() && !auth.cashier().isEmpty() && !auth.client().isEmpty();
}

QString PvConfig::serverOf(const QString& host, quint16 port)
{
    return FsRequest::serverOf(host, port);
}

QString PvConfig::server() const
{
    return serverOf(host(), port());
}

void PvConfig::moveToStore(const FsAuth& auth) const
{
    if (auth.password().isEmpty() || SecretStore::instance().state() == SecretStore::Unavailable)
        return;
    // The record keeps its password until the store has it: a store that fails, or a program
    // that ends in between, loses nothing.
    const Location here { settingsFileName(), QString() };
    SecretStore::instance().store(server(), auth, [here, auth](bool ok) {
        if (ok)
            PvConfig(here).dropPassword(auth);
    });
}

void PvConfig::movePasswordsToStore() const
{
    QList<FsAuth> records;
    for (const QString& encoded : listValue(AuthKey) + QStringList { stringValue(AuthKey) }) {
        const FsAuth auth(encoded);
        if (!encoded.isEmpty() && !auth.password().isEmpty() && !records.contains(auth))
            records << auth;
    }
    for (const FsAuth& auth : qAsConst(records))
        moveToStore(auth);
}

void PvConfig::dropPassword(const FsAuth& auth)
{
    FsAuth held = auth;
    held.setPassword(QString());
    const QString full = auth.encode();
    updateList(AuthKey, [&](QStringList& entries) {
        const int at = entries.indexOf(full);
        if (at >= 0)
            entries[at] = held.encode();
    });
    if (stringValue(AuthKey) == full)
        setValue(Group, AuthKey, held.encode());
}

PvConfig::PasswordKeeping PvConfig::passwordKeeping() const
{
    const QString keep = value(PasswordsGroup, KeepKey, QString()).toString();
    if (keep == KeepInStoreOrFile)
        return PasswordKeeping::InStoreOrFile;
    if (keep == KeepNowhere)
        return PasswordKeeping::Nowhere;
    return PasswordKeeping::InStore;
}

void PvConfig::setPasswordKeeping(PasswordKeeping keeping)
{
    const QString keep = keeping == PasswordKeeping::InStoreOrFile ? KeepInStoreOrFile
        : keeping == PasswordKeeping::Nowhere                      ? KeepNowhere
                                                                   : KeepInStore;
    setValue(PasswordsGroup, KeepKey, keep);
}

void PvConfig::setAuth(const FsAuth& auth, PasswordKeeping keeping, std::function<void(bool)> inStore)
{
    // Only where the cashier agreed does the file get the password, and then only until the
    // store has it: a store that fails, or a program that ends in between, loses nothing.
    FsAuth written = auth;
    if (keeping != PasswordKeeping::InStoreOrFile)
        written.setPassword(QString());
    const QString encoded = written.encode();
    setValue(Group, AuthKey, encoded);
    // The old entry of the same cashier would offer, and send, the old password.
    updateList(AuthKey, [&](QStringList& entries) {
        QStringList kept;
        for (const QString& entry : qAsConst(entries)) {
            if (entry.isEmpty() || !sameCashier(FsAuth(entry), auth))
                kept << entry;
        }
        kept << encoded;
        entries = kept;
    });

    switch (keeping) {
    case PasswordKeeping::InStoreOrFile:
        moveToStore(auth);
        break;
    case PasswordKeeping::InStore:
        if (auth.password().isEmpty() || SecretStore::instance().state() == SecretStore::Unavailable) {
            if (inStore)
                inStore(auth.password().isEmpty());
            break;
        }
        SecretStore::instance().store(server(), auth, inStore);
        break;
    case PasswordKeeping::Nowhere:
        removeFromStore(auth);
        break;
    }
}

bool PvConfig::removeAuth(const FsAuth& auth)
{
    bool removed = false;
    updateList(AuthKey, [&](QStringList& entries) {
        QStringList kept;
        for (const QString& encoded : qAsConst(entries)) {
            const bool match = !encoded.isEmpty() && sameCashier(FsAuth(encoded), auth);
            removed = removed || match;
            if (!match)
                kept << encoded;
        }
        entries = kept;
    });
    if (!removed)
        return false;
    if (sameCashier(this->auth(), auth))
        setValue(Group, AuthKey, QString());
    removeFromStore(auth);
    return true;
}

void PvConfig::removeFromStore(const FsAuth& auth) const
{
    // The password went to the store under the server saved at that time, which a later answer
    // from another server has replaced since.
    QStringList servers { server() };
    for (const QString& host : hostList()) {
        for (const QString& port : portList()) {
            const QString one = serverOf(host, static_cast<quint16>(port.toUInt(nullptr, 10)));
            if (!servers.contains(one))
                servers << one;
        }
    }
    for (const QString& one : qAsConst(servers))
        SecretStore::instance().remove(one, auth);
}

PvConfig::Register PvConfig::registerFor(const QString& host) const
{
    for (const QString& saved : QStringList { host } + blankedTwins(host)) {
        const auto read = [&](const QString& key) {
            return value(RegisterGroup, hostKey(saved, key), QString()).toString();
        };
        const Register ids { read(SerialKey), read(RegNumberKey), read(InnKey) };
        if (!ids.isEmpty())
            return ids;
    }
    return {};
}

namespace {

QString schemeNamed(const QString& text)
{
    if (text == PvConfig::HttpsScheme)
        return PvConfig::HttpsScheme;
    return text == PvConfig::HttpScheme ? PvConfig::HttpScheme : QString();
}

} // namespace

QString PvConfig::schemeFor(const QString& host, quint16 port) const
{
    return schemeNamed(value(TlsGroup, hostKey(serverOf(host, port), SchemeKey), QString()).toString());
}

void PvConfig::setSchemeFor(const QString& host, quint16 port, const QString& scheme)
{
    // Kept by host and port: one host may serve HTTPS on one port and HTTP on another.
    setValue(
        TlsGroup, hostKey(serverOf(host, port), SchemeKey), scheme == HttpsScheme ? HttpsScheme : HttpScheme);
}

QString PvConfig::schemeOfHost(const QString& host) const
{
    for (const QString& saved : QStringList { host } + blankedTwins(host)) {
        const QString scheme = schemeNamed(value(TlsGroup, hostKey(saved, SchemeKey), QString()).toString());
        if (!scheme.isEmpty())
            return scheme;
    }
    return QString();
}

QByteArray PvConfig::trustedFingerprint(const QString& server) const
{
    return QByteArray::fromHex(
        value(TlsGroup, hostKey(server, FingerprintKey), QString()).toString().toLatin1());
}

void PvConfig::setTrustedFingerprint(const QString& server, const QByteArray& sha256)
{
    setValue(TlsGroup, hostKey(server, FingerprintKey), QString::fromLatin1(sha256.toHex()));
}

void PvConfig::setRegisterFor(const QString& host, const Register& ids)
{
    setValue(RegisterGroup, hostKey(host, SerialKey), ids.serial);
    setValue(RegisterGroup, hostKey(host, RegNumberKey), ids.regNumber);
    setValue(RegisterGroup, hostKey(host, InnKey), ids.inn);
}

QByteArray PvConfig::windowGeometry() const
{
    return value(WindowGroup, GeometryKey, QByteArray()).toByteArray();
}

void PvConfig::setWindowGeometry(const QByteArray& geometry)
{
    setValue(WindowGroup, GeometryKey, geometry);
}

int PvConfig::requestDeadline() const
{
    bool ok = false;
    const int seconds = value(NetworkGroup, DeadlineKey, QString()).toString().trimmed().toInt(&ok, 10);
    return ok && seconds >= 1 && seconds <= 86400 ? seconds : 0;
}

PvConfig::ChainJournal PvConfig::chainJournal() const
{
    const auto text
        = [this](const QString& key) { return value(JournalGroup, key, QString()).toString().trimmed(); };
    return { text(DatabaseKey), text(PasswordFileKey), text(PasswordEnvKey) };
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
    updateList(key, [&](QStringList& entries) { entries.append(value); });
}

void PvConfig::withListsLocked(const std::function<void(bool locked)>& change) const
{
    withListsLocked(settingsFileName(), change);
}

void PvConfig::withListsLocked(const QString& settingsFile, const std::function<void(bool locked)>& change)
{
    QLockFile lock(settingsFile + ListLockSuffix);
    const bool locked = QFileInfo(settingsFile).absoluteDir().exists() && lock.lock();
    if (!locked)
        qDebug().noquote() << "settings lists changed without a lock:" << lock.error();
    change(locked);
}

void PvConfig::updateList(const QString& key, const std::function<void(QStringList&)>& change)
{
    // Several copies of the program may save at once: each reads the list, adds its value and
    // writes the whole list back, so without the lock one copy's write drops what another added
    // a moment before.
    withListsLocked([&](bool locked) {
        // Read from the file as it is now, not as this object last saw it.
        QStringList entries = locked ? auxkit::FileConfigHelper(settingsFileName(), true)
                                           .value(Group, key + ListSuffix, stringValue(key + ListSuffix))
                                           .toString()
                                           .split(ListSeparator, Qt::KeepEmptyParts, Qt::CaseSensitive)
                                     : listValue(key);
        change(entries);
        // Each value once; kept sorted so that the lists the form offers stay in one order.
        entries.sort(Qt::CaseSensitive);
        entries.removeDuplicates();
        setValue(Group, key + ListSuffix, entries.join(ListSeparator));
    });
}
