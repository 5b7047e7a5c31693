#include "journalexportjob.h"

#include <QThread>

JournalExportJob::JournalExportJob(Work exportWork, QObject* parent)
    : QObject(parent)
    , work(std::move(exportWork))
{
}

JournalExportJob::~JournalExportJob()
{
    cancel();
    if (thread) {
        thread->wait();
        delete thread;
    }
}

void JournalExportJob::start()
{
    if (running || thread)
        return;
    running = true;
    thread = QThread::create([this] {
        outcome = work([this](qint64 done, qint64 total) {
            const int percent = total > 0 ? int(done * 100 / total) : 0;
            if (shownPercent.exchange(percent) != percent)
                emit progressChanged(done, total); // queued to the window's thread
            return !cancelled.load();
        });
    });
    thread->setObjectName(QStringLiteral("journal-export"));
    // Queued: the run is over when this comes, and |outcome| is the window thread's to read.
    connect(thread, &QThread::finished, this, [this] {
        running = false;
        emit finished(outcome);
    });
    thread->start();
}
