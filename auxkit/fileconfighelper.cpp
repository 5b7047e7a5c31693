#include "auxkitcore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <QTemporaryFile>

#ifdef Q_OS_WIN
#include <QThread>
#endif

#include <atomic>

namespace auxkit {

namespace {

// Keys of the library's own values, kept in the same file as the program's.
const QString LoggerGroup = QStringLiteral("LOGGER");
const QString LocaleGroup = QStringLiteral("LOCALE");
const QString PathKey = QStringLiteral("path");
const QString KeepKey = QStringLiteral("keep");
const QString RotateKey = QStringLiteral("rotate");
const QString KeepHandlersKey = QStringLiteral("keepHandlers");
const QString CleanAnyKey = QStringLiteral("cleanAnyOldLogs");
const QString LocaleKey = QStringLiteral("name");

QMutex workDirMutex;
QString workDirName;

} // namespace

FileConfigHelper::FileConfigHelper(const QString& fileName, bool readOnly, const QString& carryOverFrom)
    : fileName_(fileName)
    , readOnly_(readOnly)
    , settings_(std::make_unique<QSettings>(fileName, QSettings::IniFormat))
{
    settings_->setIniCodec("UTF-8");
    if (carryOverFrom.isEmpty() || carryOverFrom == fileName || !QFileInfo(carryOverFrom).isFile())
        return;
    // What is carried over ends up in the user's own file: hosts, trusted certificates, how long
    // logs are kept. A file someone else could have written is no place to take them from.
    QString why;
    if (!PrivateFiles::isTrustworthy(carryOverFrom, &why)) {
        static std::atomic_bool told { false };
        if (!told.exchange(true))
            qWarning().noquote() << "settings not taken over from" << carryOverFrom << logtab << why;
        return;
    }
    carryOver_ = std::make_unique<QSettings>(carryOverFrom, QSettings::IniFormat);
    carryOver_->setIniCodec("UTF-8");
}

FileConfigHelper::~FileConfigHelper() = default;

QString FileConfigHelper::settingsFileName() const
{
    return fileName_;
}

QSettings& FileConfigHelper::readFrom() const
{
    if (carryOver_ && !QFileInfo::exists(fileName_))
        return *carryOver_;
    return *settings_;
}

QVariant FileConfigHelper::value(QString group, const QString& key, const QVariant& def) const
{
    QSettings& from = readFrom();
    from.beginGroup(group);
    const QVariant result = from.value(key, def);
    from.endGroup();
    return result;
}

void FileConfigHelper::setValue(QString group, const QString& key, const QVariant& value)
{
    if (readOnly_)
        return;
    // The file holds the cashiers' records: it is written only in a folder nobody else can
    // change, never through a link and never onto another user's file. Made owner-only before
    // the first byte, it stays so: the rewrite (a new file renamed over the old one) takes over
    // the old file's mode.
    const QString folder = QFileInfo(fileName_).absolutePath();
    const bool carry = carryOver_ && !QFileInfo::exists(fileName_);
    QString why;
    if (PrivateFiles::isShared(folder))
        why = QStringLiteral("other users can change the folder");
    else if (!PrivateFiles::makeFolder(folder))
        why = QStringLiteral("the folder cannot be made");
    else
        PrivateFiles::prepareRewrite(fileName_, &why);
    if (!why.isEmpty()) {
        if (!refusalReported_)
            qWarning().noquote() << "settings not saved to" << fileName_ << logtab << why;
        refusalReported_ = true;
        return;
    }
    if (carry) {
        for (const QString& carried : carryOver_->allKeys())
            settings_->setValue(carried, carryOver_->value(carried));
    }
    carryOver_.reset();
    settings_->beginGroup(group);
    settings_->setValue(key, value);
    settings_->endGroup();
    settings_->sync();
    // The file is rewritten as a new one renamed over it. On Windows that rename fails while
    // anyone else has the file open, as another copy of the program reading its settings does
    // for a moment: the write is tried again rather than lost. A fresh QSettings starts with no
    // error (the old one's status stays), and the value set again goes with any still unwritten.
#ifdef Q_OS_WIN
    int pause = 1;
    for (int attempt = 0; settings_->status() == QSettings::AccessError && attempt < 20; ++attempt) {
        QThread::msleep(static_cast<unsigned long>(pause));
        pause = qMin(pause * 2, 50);
        auto again = std::make_unique<QSettings>(fileName_, QSettings::IniFormat);
        again->setIniCodec("UTF-8");
        settings_ = std::move(again);
        settings_->beginGroup(group);
        settings_->setValue(key, value);
        settings_->endGroup();
        settings_->sync();
    }
#endif
}

bool FileConfigHelper::canWriteIn(const QString& folder, const QString& fileName)
{
    if (!QFileInfo(folder).isDir())
        return false;
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".write-check-XXXXXX")));
    if (!probe.open())
        return false;
    probe.close();
    probe.remove();
    if (fileName.isEmpty() || !QFileInfo::exists(fileName))
        return true;
    QFile existing(fileName);
    return QFileInfo(fileName).isFile() && existing.open(QIODevice::ReadWrite);
}

InitConfig::InitConfig(const QString& fileName, bool readOnly, const QString& carryOverFrom)
    : FileConfigHelper(fileName, readOnly, carryOverFrom)
{
}

InitConfig::~InitConfig() = default;

void InitConfig::setAppWorkDir(const QString& name)
{
    QMutexLocker lock(&workDirMutex);
    workDirName = name;
}

QString InitConfig::appWorkDir()
{
    QMutexLocker lock(&workDirMutex);
    return workDirName;
}

QString InitConfig::workDir() const
{
    const QString base = QFileInfo(settingsFileName()).absolutePath();
    const QString name = appWorkDir();
    return name.isEmpty() ? base : QDir(base).filePath(name);
}

QString InitConfig::loggerPath() const
{
    const QString path = value(LoggerGroup, PathKey).toString();
    return path.isEmpty() ? QDir(workDir()).filePath(QStringLiteral("logs")) : path;
}

QString InitConfig::runPath() const
{
    return QCoreApplication::applicationDirPath();
}

unsigned int InitConfig::keepLogs() const
{
    bool ok = false;
    const unsigned int keep = value(LoggerGroup, KeepKey).toUInt(&ok);
    return ok ? keep : DefaultKeepLogs;
}

bool InitConfig::rotateLogs() const
{
    return value(LoggerGroup, RotateKey, true).toBool();
}

bool InitConfig::keepLogsHandlers() const
{
    return value(LoggerGroup, KeepHandlersKey, false).toBool();
}

bool InitConfig::cleanAnyOldLogs() const
{
    return value(LoggerGroup, CleanAnyKey, false).toBool();
}

QString InitConfig::versionsPath() const
{
    return QDir(workDir()).filePath(QStringLiteral("versions"));
}

QString InitConfig::translationsPath() const
{
    return QDir(runPath()).filePath(QStringLiteral("translations"));
}

QLocale InitConfig::locale() const
{
    const QString name = value(LocaleGroup, LocaleKey).toString();
    return name.isEmpty() ? QLocale::system() : QLocale(name);
}

void InitConfig::setlocale(const QLocale& locale)
{
    setValue(LocaleGroup, LocaleKey, locale.name());
}

} // namespace auxkit
