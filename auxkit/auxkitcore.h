#pragma once

#include <QDebug>
#include <QFile>
#include <QFlags>
#include <QLocale>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTextStream>
#include <QVariant>

#include <memory>

class QSettings;

namespace auxkit {

// A settings file in INI format. Every write reaches the disk at once, so another object
// opened on the same file (in this process or a later one) reads it back. The file is kept
// owner-only and is not written in a folder that other users can change (see setValue).
//
// |carryOverFrom| names a second file that may be read but not written (one left where the
// program cannot save, say). While |fileName| does not exist, values are read from that file;
// the first write copies all of its values into |fileName| before the new one.
class FileConfigHelper {
public:
    FileConfigHelper(const QString& fileName, bool readOnly, const QString& carryOverFrom = QString());
    virtual ~FileConfigHelper();

    FileConfigHelper(const FileConfigHelper&) = delete;
    FileConfigHelper& operator=(const FileConfigHelper&) = delete;

    virtual QString settingsFileName() const;
    virtual QVariant value(QString group, const QString& key, const QVariant& def = QVariant()) const;
    virtual void setValue(QString group, const QString& key, const QVariant& value);

    // Whether this process can create a file in |folder| and, when |fileName| (in that folder)
    // exists, open it for writing; found out by doing so, since permission bits and attributes
    // do not tell (on NTFS, for one, the access lists decide and QFileInfo::isWritable() does not
    // look at them). The file is opened but never changed; the probe file is removed.
    static bool canWriteIn(const QString& folder, const QString& fileName = QString());

private:
    QSettings& readFrom() const;

    QString fileName_;
    bool readOnly_;
    bool refusalReported_ = false;
    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<QSettings> carryOver_;
};

// Program-wide configuration: where the program works and logs, and how it keeps its logs.
// Every value has a default and can be overridden in the group "LOGGER" of the same file.
class InitConfig : public FileConfigHelper {
public:
    InitConfig(const QString& fileName, bool readOnly, const QString& carryOverFrom = QString());
    ~InitConfig() override;

    static void setAppWorkDir(const QString& name);
    static QString appWorkDir();

    virtual QString workDir() const;
    virtual QString loggerPath() const;
    virtual QString runPath() const;
    virtual unsigned int keepLogs() const;
    virtual bool rotateLogs() const;
    virtual bool keepLogsHandlers() const;
    virtual bool cleanAnyOldLogs() const;
    virtual QString versionsPath() const;
    virtual QString translationsPath() const;
    virtual QLocale locale() const;
    virtual void setlocale(const QLocale& locale);

    static constexpr unsigned int DefaultKeepLogs = 10;
};

// Files and folders that only this user can read or change, made so that there is no moment
// when another local user could read them or slip a link in under their names. On systems
// without POSIX file modes the calls fall back on Qt's plain file operations.
class PrivateFiles {
public:
    // Makes |path| and any missing folder above it with mode 0700 (existing ones are left as they
    // are). True when |path| is a folder afterwards.
    static bool makeFolder(const QString& path);
    // Cuts a folder of this user's down to mode 0700. False when it is someone else's.
    static bool restrictFolder(const QString& path);
    // True when someone other than this user and the administrator can create, rename or remove
    // entries in |path| (for a missing path: in the nearest folder above it that exists), or can
    // move |path| itself away: a file there could be swapped or a link planted at its name.
    static bool isShared(const QString& path);
    // True when |fileName| is a plain file (not a link) that nobody but this user and the
    // administrator can have written: it is theirs and open to no other writer, and so are its
    // folder and the folder above, which decide who may swap it or move the folder away (a
    // group or world writable folder passes only when it is sticky and theirs, since the owner
    // of a sticky folder may still remove anything in it). Otherwise false, and |why| tells.
    // Where there are no POSIX owners (Windows), any plain file passes.
    static bool isTrustworthy(const QString& fileName, QString* why = nullptr);
    // Creates |fileName|, which must not exist in any form (not even as a dangling link),
    // readable and writable by its owner only from the first byte, and opens |file| on it (on
    // its descriptor: file.fileName() is then empty).
    static bool createNew(QFile& file, const QString& fileName, QIODevice::OpenMode mode);
    // Readies |fileName| to be replaced by a rewrite: a link there is removed (its target is not
    // touched), a missing file is made empty and owner-only, a file of this user's is cut down to
    // owner-only. False (and |why| tells) when the name holds anything else, such as a folder
    // or another user's file, which the caller must then leave alone.
    static bool prepareRewrite(const QString& fileName, QString* why = nullptr);
};

class AppVersion {
public:
    AppVersion();
    AppVersion(const QString& version, const QString& buildStamp);

    QString version() const;
    QString buildStamp() const;

    bool operator==(const AppVersion& other) const;
    bool operator!=(const AppVersion& other) const { return !(*this == other); }

private:
    QString version_;
    QString buildStamp_;
};

// The versions of the program and its parts, registered by name at start-up.
class AppVersionManager {
public:
    // Returns false when a record was already registered under the name; the new one replaces it.
    static bool addVersion(const QString& name, const AppVersion& version);
    static QMap<QString, AppVersion> getVersions();
};

class GzipStreamWrapper {
public:
    enum class Status {
        Ok,
        Corrupt, // not a gzip stream, or damaged
        Truncated, // the stream ends before its last member does
        TooLarge, // refused: the inflated size passed the bounds below
    };

    // The bound on the inflated size, checked as it inflates so that a decompression bomb is
    // refused before it takes more memory than that: never past MaxSize (or the caller's own
    // smaller cap), whatever the ratio. The ratio only limits what a stream's own size claim
    // reserves up front: up to FreeSize, or MaxRatio times the compressed bytes.
    static constexpr qint64 FreeSize = 10 * 1024 * 1024;
    static constexpr qint64 MaxRatio = 40;
    static constexpr qint64 MaxSize = 64 * 1024 * 1024;

    // Inflates a gzip stream (RFC 1952), one member or several in a row; zero padding after
    // the last member is ignored, other trailing bytes make the stream corrupt. On failure the
    // result is empty and *status (when given) tells why, so a refusal is told apart from an
    // empty member; an empty input inflates to empty data with status Ok.
    static QByteArray gzuncompress(
        const QByteArray& data, Status* status = nullptr, qint64 maxSize = MaxSize);
};

class SysUtils {
public:
    // A SHA-256 digest (32 bytes) that is stable on one machine and differs between machines.
    static QByteArray hardwareHash();
};

class FixNumber {
public:
    FixNumber(unsigned int scale, long long value);

    unsigned int scale() const { return scale_; }
    long long value() const { return value_; }
    // The value divided by the scale: FixNumber(100, -5) gives "-0.05". As many decimals as
    // the scale needs (2 for 100, 3 for 1000 or 250), the last one rounded half up where the
    // scale is not a power of ten; scale 0 counts as 1.
    QString toString() const;

private:
    unsigned int scale_;
    long long value_;
};

// Base of the program's background workers.
class AbstractWorker : public QObject {
    Q_OBJECT
public:
    explicit AbstractWorker(QObject* parent = nullptr);
    ~AbstractWorker() override;

    virtual void start() = 0;
    virtual void stop() = 0;
};

} // namespace auxkit

// Routes Qt's messages to a log file (and the console), one line per message with its time,
// level, category, source file:line and function.
class LoggerManager {
public:
    enum EQtDebugOut {
        DebugOutFile = 0x1,
        DebugOutConsole = 0x2,
    };
    Q_DECLARE_FLAGS(QtDebugOuts, EQtDebugOut)

    // Also hand every message to the handler that was installed before initLog.
    static void setKeepLogHandlers(bool keep);
    static void setDebugOuts(const QFlags<EQtDebugOut>& outs);
    // A log that reaches |bytes| is closed and a new one opened beside it, the oldest beyond
    // initLog's |keep| removed: a program that runs for months keeps a bounded folder. 0 (the
    // default): one log per run, however long.
    static void setMaxLogSize(qint64 bytes);
    // Opens a new log file in the folder |path| (made owner-only when missing), removes the
    // oldest log files there beyond |keep| and installs the message handler. Messages below
    // |minLevel| are dropped; |withContext| adds file:line and function to every line.
    // The file is new and owner-only from its first byte; a name already taken (by a link, or
    // by another copy started in the same millisecond) gets a suffix. A folder that other users
    // can change is not used: the log goes to the user's own data folder instead, and its
    // first line says so. Rotation counts only logs that hold lines and never removes the log
    // of a copy that is still running (each copy holds a lock on its own log).
    static bool initLog(const QString& path, unsigned int keep, bool withContext, QtMsgType minLevel);
    // Flushes and closes the log and restores the handler that was installed before.
    static void releaseLog();
    // The file that is being written, empty when logging is not active.
    static QString logFileName();
};
Q_DECLARE_OPERATORS_FOR_FLAGS(LoggerManager::QtDebugOuts)

// Writes any QVariant readably on one line: maps as {key: value, ...}, lists as [a, b],
// strings quoted: qWarning() << logvariant(map).
class logvariant {
public:
    explicit logvariant(const QVariant& value)
        : value_(value)
    {
    }
    const QVariant& value() const { return value_; }
    QString toString() const;

private:
    QVariant value_;
};

QDebug operator<<(QDebug debug, const logvariant& value);

// Field separator in log lines: qWarning() << code << logtab << url.
QTextStream& logtab(QTextStream& stream);
