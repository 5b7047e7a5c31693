/*
 * Gives a writer that works by file name a temporary path and swaps the result in at the end. The
 * order is create(), writing to temporaryPath() and closing that file, then commit(); the
 * committed flag tells the destructor whether the temporary file is still to be removed. The
 * static helpers only build messages and need no object, so the CSV export uses them too.
 */
#include "exportfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

// Absolute from the start, so a later change of the working directory does not move the target.
ExportFile::ExportFile(const QString& target)
    : target(QFileInfo(target).absoluteFilePath())
{
}

ExportFile::~ExportFile()
{
    // The pointer is null when create() was not called or failed. After a commit the file already
    // bears the target's name.
    if (temporary && !committed)
        temporary->remove();
}

// The reason lands mid-sentence, so it should have no full stop of its own. Both values go into
// one arg() call, so a "%2" in a path is not taken for a placeholder.
QString ExportFile::failure(const QString& target, const QString& why)
{
    return tr("Не удалось сохранить файл «%1»: %2.").arg(QDir::toNativeSeparators(target), why);
}

// Covers the errors a user can act on; 0 and other numbers give the fallback.
QString ExportFile::writeFailure(int systemError, const QString& fallback)
{
    switch (systemError) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return tr("на диске не хватило места");
    case EFBIG:
        return tr("файл больше, чем позволено на этом диске");
    case EACCES:
    case EPERM:
        return tr("нет прав на запись");
#ifdef EROFS
    case EROFS:
        return tr("диск только для чтения");
#endif
    case EIO:
        return tr("ошибка ввода-вывода диска");
    default:
        return fallback;
    }
}

bool ExportFile::create(QString* error)
{
    const QFileInfo info(target);
    const QFileInfo folder(info.absolutePath());
    if (info.isDir()) {
        *error = failure(target, tr("под этим именем уже есть папка"));
        return false;
    }
    if (!folder.isDir()) {
        *error
            = failure(target, tr("папки «%1» нет").arg(QDir::toNativeSeparators(folder.absoluteFilePath())));
        return false;
    }
    // In the target's own folder, which keeps the rename within one file system. The X's become
    // random characters, as in report.xlsx.aB3dE9.part.
    temporary = std::make_unique<QTemporaryFile>(target + QStringLiteral(".XXXXXX.part"));
    // Removal is left to the destructor here, which knows whether the file was committed.
    temporary->setAutoRemove(false);
    errno = 0;
    if (!temporary->open()) {
        const int systemError = errno;
        const QString why = !folder.isWritable()
            ? tr("нет прав на запись в папку «%1»").arg(QDir::toNativeSeparators(folder.absoluteFilePath()))
            : writeFailure(systemError, temporary->errorString());
        // Back to null, so temporaryPath() is empty and commit() refuses after a failed create().
        temporary.reset();
        *error = failure(target, why);
        return false;
    }
    // The library opens the file by its name; an open handle here would keep Windows from
    // renaming it later.
    temporary->close();
    return true;
}

QString ExportFile::temporaryPath() const
{
    return temporary ? temporary->fileName() : QString();
}

bool ExportFile::commit(QString* error)
{
    if (!temporary) {
        *error = failure(target, tr("временный файл не создан"));
        return false;
    }
    const QString from = temporary->fileName();
    {
        // On the disk before it takes the target's name, so that a crash after the rename
        // cannot leave an empty file there.
        QFile written(from);
        // ReadWrite keeps the content, where WriteOnly alone would truncate it. The enclosing
        // block closes this handle before the rename.
        if (!written.open(QIODevice::ReadWrite)) {
            *error = failure(target, written.errorString());
            return false;
        }
#ifdef Q_OS_WIN
        const bool synced = FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(written.handle())));
        // FlushFileBuffers() does not report through errno, so a failure is passed on as a disk
        // error.
        const int systemError = synced ? 0 : EIO;
#else
        const bool synced = ::fsync(written.handle()) == 0;
        const int systemError = synced ? 0 : errno;
#endif
        if (!synced) {
            *error = failure(target, writeFailure(systemError, tr("файл не записан на диск")));
            return false;
        }
    }
#ifdef Q_OS_WIN
    // Without the replace flag the move fails when the target exists; write-through makes the call
    // wait until the move is on the disk.
    const bool renamed = MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
        reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(target).utf16()),
        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    const QString renameError = renamed
        ? QString()
        : tr("файл «%1» занят или защищён от записи").arg(QDir::toNativeSeparators(target));
#else
    // POSIX rename() replaces an existing target in one step.
    const bool renamed
        = std::rename(QFile::encodeName(from).constData(), QFile::encodeName(target).constData()) == 0;
    const QString renameError
        = renamed ? QString() : writeFailure(errno, QString::fromLocal8Bit(std::strerror(errno)));
#endif
    if (!renamed) {
        *error = failure(target, renameError);
        return false;
    }
    // Set only after the rename, so a failure above still leaves the temporary file to the
    // destructor.
    committed = true;
    return true;
}
