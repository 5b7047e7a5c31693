#pragma once

#include <QCoreApplication>
#include <QString>

#include <memory>

class QTemporaryFile;

// The file an export is written to by a library that wants a file name (libxlsxwriter): a
// temporary file beside the target, renamed over it once complete. Until commit() succeeds the
// target is left as it was; a temporary file not committed is removed when this goes.
class ExportFile final {
    Q_DECLARE_TR_FUNCTIONS(ExportFile)
public:
    explicit ExportFile(const QString& target);
    ~ExportFile();
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;

    // Makes the temporary file; false with the user's message when the folder cannot take it.
    bool create(QString* error);
    QString temporaryPath() const;
    // Flushes the temporary file to the disk and renames it over the target.
    bool commit(QString* error);

    // "Не удалось сохранить файл «…»: <why>."
    static QString failure(const QString& target, const QString& why);
    // Why writing stopped, from the system's error number of the failed call (ENOSPC and the
    // like), else |fallback|.
    static QString writeFailure(int systemError, const QString& fallback);

private:
    QString target;
    std::unique_ptr<QTemporaryFile> temporary;
    bool committed = false;
};
