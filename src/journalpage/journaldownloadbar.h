#pragma once

#include "journaldownloader.h"

#include <QElapsedTimer>
#include <QWidget>

#include <functional>

class Journal;
class QBoxLayout;
class QComboBox;
class QDateEdit;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;

// The journal's download as the user drives it: "Загрузить журнал" from where cbJournalStart says
// (the last stored, a date or an FD number), its progress (prJournal, lJournalProgress) and
// cancel, and "Очистить журнал" beside it (the page asks which register). What the download came
// to is said in words through message().
class JournalDownloadBar final : public QWidget {
    Q_OBJECT
public:
    // |formRequest| gives the register the form names now (its server, cashier and register).
    JournalDownloadBar(Journal* journal, JournalDownloader* downloader,
        std::function<FsRequest()> formRequest, QWidget* parent = nullptr);

    // A widget at the start of the bar's row (the page puts the register's chooser there).
    void addLeading(QWidget* widget);

public slots:
    void download();

signals:
    // Words for the user about the download, or empty to clear the page's message.
    void message(const QString& text);
    // The user asks for the journal of a register to be cleared.
    void clearRequested();
    // A download is over (done, cancelled or failed): the page reads the journal again.
    void finished(JournalDownloader::Result result);

private:
    void onProgress(JournalDownloader::Progress progress);
    void onStage(const QString& words);
    void onFinished(JournalDownloader::Result result);

    Journal* store;
    JournalDownloader* downloader;
    std::function<FsRequest()> formRequest;

    QPushButton* pbJournalDownload = nullptr;
    QComboBox* cbJournalStart = nullptr;
    QDateEdit* deJournalStart = nullptr;
    QSpinBox* sbJournalStart = nullptr;
    QPushButton* pbJournalCancel = nullptr;
    QPushButton* pbJournalClear = nullptr;
    QProgressBar* prJournal = nullptr;
    QLabel* lJournalProgress = nullptr;
    QElapsedTimer progressShown;
    QBoxLayout* top = nullptr;
};
