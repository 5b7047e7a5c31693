#include "exportfile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

QString ExportFile::failure(const QString& target, const QString& why)
{
    return tr("Не удалось сохранить файл «%1»: %2.").arg(QDir::toNativeSeparators(target), why);
}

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

bool ExportFile::open(QSaveFile& file, QString* error)
{
    const QString target = QFileInfo(file.fileName()).absoluteFilePath();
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
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) {
        const int systemError = errno;
        *error = failure(target,
            !folder.isWritable() ? tr("нет прав на запись в папку «%1»")
                                       .arg(QDir::toNativeSeparators(folder.absoluteFilePath()))
                                 : writeFailure(systemError, file.errorString()));
        return false;
    }
    return true;
}

bool ExportFile::commit(QSaveFile& file, QString* error)
{
    errno = 0;
    if (file.commit())
        return true;
    const int systemError = errno;
    *error = failure(
        QFileInfo(file.fileName()).absoluteFilePath(), writeFailure(systemError, file.errorString()));
    return false;
}
