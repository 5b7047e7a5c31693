/*
 * Data gathers in a QSaveFile's temporary file and replaces the target only on commit. The order
 * is open(), then write() or painting on device(), then commit() or cancel(). The file pointer
 * doubles as state: it is null once commit() or cancel() has ended the save, and the committed
 * flag tells which way it ended. On failure errno is copied at once, turned into a reason and
 * wrapped with the path. commitAway() moves the last step to a pool thread and brings the answer
 * back through a future watcher.
 */
#include "savedfile.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QObject>
#include <QPair>
#include <QSaveFile>
#include <QThreadPool>

#include <cerrno>

namespace auxkit {

SavedFile::SavedFile(const QString& target)
    : path(QFileInfo(target).absoluteFilePath())
    , file(std::make_unique<QSaveFile>(path))
{
}

// QSaveFile removes its temporary file when it is not committed.
SavedFile::~SavedFile() = default;

QString SavedFile::failure(const QString& target, const QString& why)
{
    return tr("Не удалось сохранить файл «%1»: %2.").arg(QDir::toNativeSeparators(target), why);
}

QString SavedFile::writeFailure(int systemError, const QString& fallback)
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

bool SavedFile::open(QString* error)
{
    const QFileInfo info(path);
    const QFileInfo folder(info.absolutePath());
    if (info.isDir()) {
        *error = failure(path, tr("под этим именем уже есть папка"));
        return false;
    }
    if (!folder.isDir()) {
        *error = failure(path, tr("папки «%1» нет").arg(QDir::toNativeSeparators(folder.absoluteFilePath())));
        return false;
    }
    // Cleared so that a value left by an earlier call is not blamed; if it stays 0, writeFailure()
    // takes its default branch and returns Qt's own text.
    errno = 0;
    if (!file->open(QIODevice::WriteOnly)) {
        const int systemError = errno;
        *error = failure(path,
            !folder.isWritable() ? tr("нет прав на запись в папку «%1»")
                                       .arg(QDir::toNativeSeparators(folder.absoluteFilePath()))
                                 : writeFailure(systemError, file->errorString()));
        return false;
    }
    return true;
}

QIODevice* SavedFile::device() const
{
    return file.get();
}

bool SavedFile::write(const QByteArray& data, QString* error)
{
    errno = 0;
    if (file && file->write(data) == data.size())
        return true;
    const int systemError = errno;
    *error = failure(path, writeFailure(systemError, file ? file->errorString() : QString()));
    // Only after the message is built, since this destroys the object errorString() is read from.
    // A later write() or commit() finds no file and fails.
    cancel();
    return false;
}

void SavedFile::cancel()
{
    if (committed || !file)
        return;
    file->cancelWriting();
    file.reset();
}

bool SavedFile::commit(QString* error)
{
    if (committed)
        return true;
    errno = 0;
    if (file && file->commit()) {
        committed = true;
        file.reset();
        return true;
    }
    // With no file left (cancelled, or an earlier commit failed) errno is still 0, so the reason
    // given is the "запись отменена" fallback.
    const int systemError = errno;
    if (error)
        *error = failure(path, writeFailure(systemError, file ? file->errorString() : tr("запись отменена")));
    file.reset();
    return false;
}

QObject* SavedFile::commitAway(
    std::unique_ptr<SavedFile> owned, QObject* context, std::function<void(bool, const QString&)> done)
{
    // The answer comes through a watcher the context owns: gone with it, it tells nobody.
    using Outcome = QPair<bool, QString>;
    QFutureInterface<Outcome> outcome;
    outcome.reportStarted();
    auto* watcher = new QFutureWatcher<Outcome>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done] {
        const Outcome o = watcher->result();
        watcher->deleteLater();
        done(o.first, o.second);
    });
    // Set after the connection is made, so that a quick finish cannot slip by unheard.
    watcher->setFuture(outcome.future());
    // A captured unique_ptr would make the lambda move-only, and std::function needs a copyable
    // one; the pool thread takes ownership back first thing.
    SavedFile* file = owned.release();
    QThreadPool::globalInstance()->start([file, outcome]() mutable {
        // The file has no events, timers or children: it is used and deleted here alone.
        const std::unique_ptr<SavedFile> kept(file);
        QString error;
        const bool ok = kept->commit(&error);
        outcome.reportResult(Outcome(ok, error));
        outcome.reportFinished();
    });
    return watcher;
}

} // namespace auxkit
