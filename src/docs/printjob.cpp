#include "printjob.h"

#include <QCoreApplication>
#include <QPdfWriter>
#include <QPrinter>
#include <QTimer>

#include "savedfile.h"

PrintJob::PrintJob(const PageRows& rows, const QTextDocument* shown, QPaintDevice* screen,
    const QString& path, const QString& title, Paper paper, QObject* parent)
    : QObject(parent)
    , printer(rows, shown, screen)
    , paper(paper)
    , timer(new QTimer(this))
    , path(path)
    , title(title)
{
    timer->setInterval(0);
    connect(timer, &QTimer::timeout, this, &PrintJob::stepOnce);
}

PrintJob::PrintJob(const PageRows& rows, const QTextDocument* shown, QPaintDevice* screen,
    std::unique_ptr<QPrinter> device, Paper paper, QObject* parent)
    : QObject(parent)
    , output(std::move(device))
    , printer(rows, shown, screen)
    , paper(paper)
    , timer(new QTimer(this))
{
    timer->setInterval(0);
    connect(timer, &QTimer::timeout, this, &PrintJob::stepOnce);
}

PrintJob::~PrintJob()
{
    if (!printer.done())
        cancel();
}

bool PrintJob::open()
{
    started = true;
    if (output)
        return printer.begin(output.get(), paper);
    file = std::make_unique<auxkit::SavedFile>(path);
    QString error;
    if (!file->open(&error))
        return false;
    writer = std::make_unique<QPdfWriter>(file->device());
    writer->setResolution(600);
    writer->setCreator(QCoreApplication::applicationName());
    writer->setTitle(title);
    return printer.begin(writer.get(), paper);
}

bool PrintJob::close(bool ok)
{
    timer->stop();
    if (!file)
        return ok;
    printer.stop();
    // The writer ends the PDF as it goes.
    writer.reset();
    if (!ok) {
        file.reset(); // given up: nothing is left
        return false;
    }
    const bool committed = file->commit();
    file.reset();
    return committed;
}

void PrintJob::start()
{
    if (!open()) {
        // Told from the event loop, as every outcome is.
        QTimer::singleShot(0, this, [this] { emit finished(close(false)); });
        return;
    }
    timer->start();
}

void PrintJob::stepOnce()
{
    const bool ok = printer.step();
    emit progress(printer.rowsDone(), printer.rowCount());
    if (ok && printer.done() && file)
        writeFile();
    else if (!ok || printer.done())
        emit finished(close(ok));
}

// The whole PDF, flushed, confirmed by the disk and renamed over its target away from the window;
// the outcome comes back to this job, if it is still there.
void PrintJob::writeFile()
{
    timer->stop();
    printer.stop();
    writer.reset();
    emit writing();
    if (!file)
        return; // cancelled on hearing it: no file is left
    commit = auxkit::SavedFile::commitAway(std::move(file), this, [this](bool ok, const QString&) {
        commit = nullptr;
        emit finished(ok);
    });
}

void PrintJob::cancel()
{
    timer->stop();
    // A file already going onto the disk lands whole, untold.
    delete commit;
    commit = nullptr;
    const bool unfinished = started && !printer.done();
    if (output && unfinished)
        output->abort();
    printer.stop();
    if (file) {
        writer.reset();
        file.reset(); // given up: nothing is left
    }
}

bool PrintJob::runNow()
{
    if (!open())
        return close(false);
    bool ok = true;
    while (ok && !printer.done())
        ok = printer.step();
    return close(ok);
}
