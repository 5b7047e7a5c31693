#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "rowprinter.h"

class QPdfWriter;
class QPrinter;
class QTimer;

namespace auxkit {
class SavedFile;
}

// A print or a PDF of the page drawn from the event loop, a step of RowPrinter's each pass, so
// that the window answers while a long receipt goes on paper. It owns its device (and, for a
// PDF, the file: an auxkit::SavedFile, with its promise). A PDF's file is put on the disk on a
// thread of the pool (SavedFile::commitAway): the disk's confirmation can take seconds where it
// is busy or on the network, and the window answers meanwhile. finished(true) comes only once the
// file is at its path, whole.
class PrintJob final : public QObject {
    Q_OBJECT
public:
    using Paper = DocExporter::Paper;

    // A PDF titled title at path.
    PrintJob(const PageRows& rows, const QTextDocument* shown, QPaintDevice* screen, const QString& path,
        const QString& title, Paper paper, QObject* parent = nullptr);
    // A print on printer, which the job keeps.
    PrintJob(const PageRows& rows, const QTextDocument* shown, QPaintDevice* screen,
        std::unique_ptr<QPrinter> printer, Paper paper, QObject* parent = nullptr);
    ~PrintJob() override;

    // Starts; finished() comes later, also for a device that refuses at once.
    void start();
    // Stops: no file is left, the printer's job is dropped; finished(false) is not emitted. Once
    // writing() has been handled the PDF is whole and goes onto the disk all the same, untold.
    void cancel();
    int rowsDone() const { return printer.rowsDone(); }
    int rowCount() const { return printer.rowCount(); }
    // Draws it all now, without the event loop; true when all went on paper (and into the file).
    bool runNow();

signals:
    void progress(int rowsDone, int rowCount);
    // Every page is drawn; the PDF's file goes onto the disk now, which cannot be stopped.
    void writing();
    void finished(bool ok);

private:
    void stepOnce();
    bool open();
    bool close(bool ok);
    void writeFile();

    // The devices before the printer, which paints on them: it is gone first.
    std::unique_ptr<auxkit::SavedFile> file;
    std::unique_ptr<QPdfWriter> writer;
    std::unique_ptr<QPrinter> output;
    RowPrinter printer;
    Paper paper;
    QTimer* timer;
    QObject* commit = nullptr; // the answer of the file's commit, while it is awaited
    QString path;
    QString title;
    bool started = false;
};
