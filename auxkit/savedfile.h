#pragma once

#include <QCoreApplication>
#include <QString>

#include <functional>
#include <memory>

class QIODevice;
class QObject;
class QSaveFile;

namespace auxkit {

// The one way the program saves a file the user named (a PDF, an export, a status): written
// beside its target under a temporary name, and put at the target's path under its final name
// only once it is whole. The promise every save keeps, and on which it may say "Сохранено":
// - commit() returning true (or commitAway() answering true) means the file is at its path,
//   under its final name, whole and confirmed by the disk; nothing the caller does afterwards
//   (a cancel included) takes it away;
// - until then, cancel(), a failure or the object's end leave no file and no temporary one, and
//   whatever was at the path before stays as it was;
// - a file handed to commitAway() lands whole or not at all, whatever becomes of its caller.
// Every failure comes with the user's message ("Не удалось сохранить файл «…»: <why>.").
class SavedFile final {
    Q_DECLARE_TR_FUNCTIONS(SavedFile)
public:
    explicit SavedFile(const QString& target);
    ~SavedFile();
    SavedFile(const SavedFile&) = delete;
    SavedFile& operator=(const SavedFile&) = delete;

    // The target's absolute path.
    QString target() const { return path; }
    // Opens the temporary file for writing; false with the user's message when the target is a
    // folder, its folder is missing or cannot be written.
    bool open(QString* error);
    // What is written goes to the temporary file (a QPdfWriter can paint on it).
    QIODevice* device() const;
    // Appends |data|; false with the user's message (a full disk and the like named as such), the
    // save then given up.
    bool write(const QByteArray& data, QString* error);
    // Gives the save up: no file, no temporary one. Nothing once committed.
    void cancel();
    // Puts the file at its path; false with the user's message, nothing then left behind.
    bool commit(QString* error = nullptr);
    bool isCommitted() const { return committed; }

    // Commits |file| on a thread of the pool, since the disk's confirmation can take seconds when
    // it is busy or on the network; |done| is called on |context|'s thread, unless |context| is
    // gone by then (the file lands all the same). What is returned carries the answer, a child
    // of |context|: deleted, it tells nobody.
    static QObject* commitAway(std::unique_ptr<SavedFile> file, QObject* context,
        std::function<void(bool ok, const QString& error)> done);

    // "Не удалось сохранить файл «…»: <why>."
    static QString failure(const QString& target, const QString& why);
    // Why writing stopped, from the system's error number of the failed call (ENOSPC and the
    // like), else |fallback|.
    static QString writeFailure(int systemError, const QString& fallback);

private:
    QString path;
    std::unique_ptr<QSaveFile> file;
    bool committed = false;
};

} // namespace auxkit
