#pragma once

#include "exporttable.h"

#include <QObject>

#include <atomic>
#include <functional>

class QThread;

// One export run on a thread of its own, so that the window goes on answering while 100,000 rows
// are read and written. The work is given whole (it must open what it reads itself: a database
// connection serves only the thread that made it); it is told to stop through its progress
// callback once cancel() has been called. Its file is an auxkit::SavedFile: a cancel that reaches
// the work before the file is whole leaves none; one that comes later finds the file at its path,
// and the outcome says so.
class JournalExportJob : public QObject {
    Q_OBJECT
public:
    using Work = std::function<ExportOutcome(const ExportProgress& progress)>;

    explicit JournalExportJob(Work work, QObject* parent = nullptr);
    // Cancels a run still going and waits for it: its file is then not made, unless it was whole
    // already.
    ~JournalExportJob() override;

    void start();
    void cancel() { cancelled = true; }
    bool isRunning() const { return running; }

signals:
    // Rows written of all (now and then, as the share done grows by a percent).
    void progressChanged(qint64 done, qint64 total);
    void finished(ExportOutcome outcome);

private:
    Work work;
    QThread* thread = nullptr;
    std::atomic_bool cancelled { false };
    std::atomic_int shownPercent { -1 };
    bool running = false;
    ExportOutcome outcome;
};
