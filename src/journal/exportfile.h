#pragma once

#include <QCoreApplication>
#include <QString>

class QSaveFile;

// Where an export's file goes and how its failures read. Both writers end in a QSaveFile: written
// beside the target under a temporary name and renamed over it once complete, so that a failure
// leaves no half file and a file already there as it was.
class ExportFile final {
    Q_DECLARE_TR_FUNCTIONS(ExportFile)
public:
    // Opens |file| (made on the target's path) for writing; false with the user's message when
    // the target is a folder, its folder is missing or cannot be written.
    static bool open(QSaveFile& file, QString* error);
    // Renames |file| over its target; false with the user's message.
    static bool commit(QSaveFile& file, QString* error);

    // "Не удалось сохранить файл «…»: <why>."
    static QString failure(const QString& target, const QString& why);
    // Why writing stopped, from the system's error number of the failed call (ENOSPC and the
    // like), else |fallback|.
    static QString writeFailure(int systemError, const QString& fallback);
};
