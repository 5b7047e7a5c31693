#include "auxkitcore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QStandardPaths>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

struct LoggerState {
    QMutex mutex;
    bool keepHandlers = false;
    LoggerManager::QtDebugOuts outs = LoggerManager::DebugOutFile;
    bool withContext = true;
    QtMsgType minLevel = QtDebugMsg;
    QFile file;
    // A file opened on a descriptor has no name of its own.
    QString fileName;
    bool active = false;
    QtMessageHandler previous = nullptr;
    // Rotation by size: where the log is, what its names begin with, how many are kept.
    qint64 maxBytes = 0;
    QString folder;
    QString prefix;
    unsigned int keep = 10;
};

LoggerState& state()
{
    static LoggerState s;
    return s;
}

// Qt's message types do not sort by severity (QtInfoMsg comes last), so rank them.
int severity(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 0;
    case QtInfoMsg:
        return 1;
    case QtWarningMsg:
        return 2;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 4;
    }
    return 2;
}

const char* levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "DEBUG";
    case QtInfoMsg:
        return "INFO";
    case QtWarningMsg:
        return "WARN";
    case QtCriticalMsg:
        return "CRIT";
    case QtFatalMsg:
        return "FATAL";
    }
    return "?";
}

QByteArray formatLine(
    QtMsgType type, const QMessageLogContext& context, const QString& message, bool withContext)
{
    QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8();
    line += ' ';
    line += levelName(type);
    line += ' ';
    line += context.category ? context.category : "default";
    if (withContext) {
        line += ' ';
        line += context.file ? context.file : "?";
        line += ':';
        line += QByteArray::number(context.line);
        line += ' ';
        line += context.function ? context.function : "?";
    }
    line += " | ";
    // One message, one line: line breaks inside a message are written as \n and \r.
    QByteArray text = message.toUtf8();
    text.replace('\n', "\\n").replace('\r', "\\r");
    line += text;
    line += '\n';
    return line;
}

void rotateLog(LoggerState& s);

// Set while this thread is inside the handler: a message raised from there (by Qt's own file
// or date code) must not take the lock again.
thread_local bool inHandler = false;

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (inHandler) {
        const QByteArray text = message.toUtf8() + '\n';
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
        return;
    }
    LoggerState& s = state();
    QtMessageHandler chained = nullptr;
    {
        inHandler = true;
        QMutexLocker lock(&s.mutex);
        if (severity(type) >= severity(s.minLevel)) {
            const QByteArray line = formatLine(type, context, message, s.withContext);
            if ((s.outs & LoggerManager::DebugOutFile) && s.file.isOpen()) {
                s.file.write(line);
                s.file.flush();
                if (s.maxBytes > 0 && s.file.size() >= s.maxBytes)
                    rotateLog(s);
            }
            if (s.outs & LoggerManager::DebugOutConsole) {
                std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
                std::fflush(stderr);
            }
        }
        if (s.keepHandlers)
            chained = s.previous;
        inHandler = false;
    }
    if (chained)
        chained(type, context, message);
}

#ifdef Q_OS_UNIX
// A running copy holds a lock on its own log for as long as it writes it. flock() locks belong
// to the open file, so they go with the process, however it ends.
bool lockLog(const QFile& file)
{
    return ::flock(file.handle(), LOCK_EX | LOCK_NB) == 0;
}

// Removes |fileName| unless a running copy holds its lock.
bool removeUnlessInUse(const QString& fileName)
{
    const QByteArray name = QFile::encodeName(fileName);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        removed = ::unlink(name.constData()) == 0;
    ::close(fd);
    return removed;
}

bool inUse(const QString& fileName)
{
    const int fd
        = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}
#else
// Windows keeps an open file from being removed: the running copy's open log is its lock.
bool lockLog(const QFile&)
{
    return true;
}

bool removeUnlessInUse(const QString& fileName)
{
    return QFile::remove(fileName);
}

bool inUse(const QString&)
{
    return false;
}
#endif

// Keeps the newest |keep| logs that hold lines, counting the new one, and every log that a
// running copy still writes; an empty log left by an earlier run goes whatever its age.
void removeOldLogs(const QDir& dir, const QString& prefix, const QString& current, unsigned int keep)
{
    // Names carry the time they were opened, so the name order is the age order.
    const QFileInfoList logs = dir.entryInfoList({ prefix + QStringLiteral("*.log") },
        QDir::Files | QDir::System | QDir::Hidden, QDir::Name | QDir::Reversed);
    unsigned int kept = 1;
    const unsigned int wanted = qMax(keep, 1u);
    for (const QFileInfo& log : logs) {
        if (log.fileName() == current)
            continue;
        if (log.isSymLink()) {
            // Not one the logger made; the link goes, whatever it points at stays.
            QFile::remove(log.filePath());
            continue;
        }
        const bool holdsLines = log.size() > 0;
        if (inUse(log.filePath())) {
            kept += holdsLines ? 1 : 0;
            continue;
        }
        if (holdsLines && kept < wanted) {
            ++kept;
            continue;
        }
        removeUnlessInUse(log.filePath());
    }
}

// The user's own folder for logs, for when the one asked for is not safe to write in.
QString fallbackFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return base.isEmpty() ? QString() : QDir(base).filePath(QStringLiteral("logs"));
}

// Opens a new log in |dir|: the time stamp, and a counter when a name is taken already.
bool openNewLog(QFile& file, QString& fileName, const QDir& dir, const QString& prefix)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss_zzz"));
    for (int n = 0; n < 1000; ++n) {
        // "_1" sorts after the bare name ('.' < '_'), so the name order stays the age order.
        const QString suffix = n == 0 ? QString() : QStringLiteral("_%1").arg(n);
        const QString name = dir.filePath(prefix + stamp + suffix + QStringLiteral(".log"));
        if (auxkit::PrivateFiles::createNew(file, name, QIODevice::WriteOnly | QIODevice::Append)) {
            if (lockLog(file)) {
                fileName = name;
                return true;
            }
            file.close();
            continue;
        }
#ifdef Q_OS_UNIX
        if (errno != EEXIST)
            return false;
#endif
    }
    return false;
}

// Under the state's lock: the full log is closed and the next one opened in the same folder.
void rotateLog(LoggerState& s)
{
    const QDir dir(s.folder);
    const QString full = s.fileName;
    s.file.close();
    if (!openNewLog(s.file, s.fileName, dir, s.prefix)) {
        // Better a long log than none: the full one is written on.
        s.fileName = full;
        s.file.setFileName(full);
        if (s.file.open(QIODevice::WriteOnly | QIODevice::Append))
            lockLog(s.file);
        return;
    }
    removeOldLogs(dir, s.prefix, QFileInfo(s.fileName).fileName(), s.keep);
}

} // namespace

void LoggerManager::setMaxLogSize(qint64 bytes)
{
    QMutexLocker lock(&state().mutex);
    state().maxBytes = bytes;
}

void LoggerManager::setKeepLogHandlers(bool keep)
{
    QMutexLocker lock(&state().mutex);
    state().keepHandlers = keep;
}

void LoggerManager::setDebugOuts(const QFlags<EQtDebugOut>& outs)
{
    QMutexLocker lock(&state().mutex);
    state().outs = outs;
}

bool LoggerManager::initLog(const QString& path, unsigned int keep, bool withContext, QtMsgType minLevel)
{
    releaseLog();

    LoggerState& s = state();
    QString prefix = QCoreApplication::applicationName();
    if (prefix.isEmpty())
        prefix = QStringLiteral("log");
    prefix += QLatin1Char('_');

    // The log holds server replies: only a folder that nobody else can change will do.
    // A folder of our own that others may write in is closed to them (an earlier version left
    // it open); one that is merely readable is left as it is, the files in it are owner-only.
    QString folder = path;
    QString refused;
    if (!folder.isEmpty()) {
        if (auxkit::PrivateFiles::isShared(folder))
            auxkit::PrivateFiles::restrictFolder(folder);
        if (auxkit::PrivateFiles::isShared(folder)) {
            refused = folder;
            folder = fallbackFolder();
        }
    }

    bool opened = false;
    {
        QMutexLocker lock(&s.mutex);
        s.withContext = withContext;
        s.minLevel = minLevel;
        const QDir dir(folder);
        s.folder = folder;
        s.prefix = prefix;
        s.keep = keep;
        if (!folder.isEmpty() && auxkit::PrivateFiles::makeFolder(folder)) {
            opened = openNewLog(s.file, s.fileName, dir, prefix);
            if (opened)
                removeOldLogs(dir, prefix, QFileInfo(s.fileName).fileName(), keep);
        }
        s.active = true;
    }
    // Installed outside the lock: installing returns the previous handler only.
    QtMessageHandler previous = qInstallMessageHandler(messageHandler);
    {
        QMutexLocker lock(&s.mutex);
        s.previous = previous;
    }
    if (!refused.isEmpty()) {
        qWarning().noquote() << "other users can change the log folder" << refused << "so the log is kept in"
                             << folder << "instead";
    }
    return opened;
}

void LoggerManager::releaseLog()
{
    LoggerState& s = state();
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker lock(&s.mutex);
        if (!s.active)
            return;
        s.active = false;
        previous = s.previous;
        s.previous = nullptr;
    }
    qInstallMessageHandler(previous);
    QMutexLocker lock(&s.mutex);
    if (s.file.isOpen()) {
        s.file.flush();
        s.file.close();
    }
    s.fileName.clear();
}

QString LoggerManager::logFileName()
{
    QMutexLocker lock(&state().mutex);
    return state().file.isOpen() ? state().fileName : QString();
}

namespace {

void writeVariant(QString& out, const QVariant& value, int depth)
{
    // Deep structures from outside (a JSON reply nested thousands deep) are cut, not recursed.
    if (depth > 64) {
        out += QStringLiteral("...");
        return;
    }
    switch (value.userType()) {
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        out += QLatin1Char('{');
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (it != map.cbegin())
                out += QStringLiteral(", ");
            out += it.key() + QStringLiteral(": ");
            writeVariant(out, it.value(), depth + 1);
        }
        out += QLatin1Char('}');
        break;
    }
    case QMetaType::QVariantHash: {
        const QVariantHash hash = value.toHash();
        QVariantMap sorted;
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            sorted.insert(it.key(), it.value());
        writeVariant(out, sorted, depth);
        break;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        out += QLatin1Char('[');
        for (int i = 0; i < list.size(); ++i) {
            if (i)
                out += QStringLiteral(", ");
            writeVariant(out, list.at(i), depth + 1);
        }
        out += QLatin1Char(']');
        break;
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        QString text = value.toString();
        text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
            .replace(QLatin1Char('"'), QStringLiteral("\\\""))
            .replace(QLatin1Char('\n'), QStringLiteral("\\n"))
            .replace(QLatin1Char('\r'), QStringLiteral("\\r"))
            .replace(QLatin1Char('\t'), QStringLiteral("\\t"));
        out += QLatin1Char('"') + text + QLatin1Char('"');
        break;
    }
    case QMetaType::QJsonValue:
        writeVariant(out, value.value<QJsonValue>().toVariant(), depth);
        break;
    case QMetaType::QJsonObject:
        writeVariant(out, value.value<QJsonObject>().toVariantMap(), depth);
        break;
    case QMetaType::QJsonArray:
        writeVariant(out, value.value<QJsonArray>().toVariantList(), depth);
        break;
    case QMetaType::QJsonDocument: {
        const QJsonDocument document = value.value<QJsonDocument>();
        writeVariant(out,
            document.isArray() ? QVariant(document.array().toVariantList())
                               : QVariant(document.object().toVariantMap()),
            depth);
        break;
    }
    case QMetaType::UnknownType:
        out += QStringLiteral("null");
        break;
    case QMetaType::Nullptr:
        out += QStringLiteral("null");
        break;
    default:
        if (value.canConvert<QString>())
            out += value.toString();
        else
            out += QStringLiteral("<%1>").arg(QString::fromLatin1(value.typeName()));
        break;
    }
}

} // namespace

QString logvariant::toString() const
{
    QString out;
    writeVariant(out, value_, 0);
    return out;
}

QDebug operator<<(QDebug debug, const logvariant& value)
{
    QDebugStateSaver saver(debug);
    debug.noquote() << value.toString();
    return debug;
}

QTextStream& logtab(QTextStream& stream)
{
    return stream << '\t';
}
