#include "printjob.h"

#include <QCoreApplication>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QPdfWriter>
#include <QPrinter>
#include <QSaveFile>
#include <QThreadPool>
#include <QTimer>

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
    file = std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly))
        return false;
    writer = std::make_unique<QPdfWriter>(file.get());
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
        file->cancelWriting();
        file.reset();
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
    QFutureInterface<bool> outcome;
    outcome.reportStarted();
    commit = new QFutureWatcher<bool>(this);
    connect(commit, &QFutureWatcherBase::finished, this, [this] { emit finished(commit->result()); });
    commit->setFuture(outcome.future());
    QSaveFile* written = file.release();
    QThreadPool::globalInstance()->start([written, outcome]() mutable {
        // The file has no events, timers or children: it is used and deleted here alone.
        const std::unique_ptr<QSaveFile> owned(written);
        const bool ok = owned->commit();
        outcome.reportResult(ok);
        outcome.reportFinished();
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
        file->cancelWriting();
        file.reset();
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
