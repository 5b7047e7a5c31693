#pragma once

#include "journalfilter.h"

#include <QWidget>

#include <memory>

class Journal;
class JournalExportJob;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
struct SummaryTable;

// The "Итоги смен" tab: one row a shift of the register and days the page's filters choose
// (twJournalSummaries), its figures reckoned from the documents and set against the shift's
// closing report; a figure that does not agree is marked. The documents are read and added up on
// a thread of its own, with a journal object of its own there: the window answers meanwhile, the
// progress shows (prJournalSummaries) and "Отмена" (pbJournalSummariesCancel) stops it at once.
class ShiftSummariesTab final : public QWidget {
    Q_OBJECT
public:
    explicit ShiftSummariesTab(Journal* journal, QWidget* parent = nullptr);
    // Works on another journal from now on (the chain's, or this computer's again).
    void setJournal(Journal* journal) { store = journal; }
    ~ShiftSummariesTab() override;

    // Reckons the summaries of |filter|'s register and days (its other fields narrow nothing).
    // A reckoning still going is stopped first.
    void reckon(const JournalFilter& filter);
    void cancel();
    bool isRunning() const { return bool(job); }
    QTableWidget* table() const { return twJournalSummaries; }

signals:
    // The journal could not read the documents: the summaries are not of all of them.
    void readFailed(const QString& error);
    // A reckoning is over (shown, stopped or failed).
    void finished();

private:
    void start(const JournalFilter& filter);
    void fill(const SummaryTable& table);

    Journal* store;
    QProgressBar* prJournalSummaries = nullptr;
    QPushButton* pbJournalSummariesCancel = nullptr;
    QLabel* lJournalSummaries = nullptr;
    QTableWidget* twJournalSummaries = nullptr;
    std::unique_ptr<JournalExportJob> job;
    // A reckoning asked for while another was being stopped.
    bool pending = false;
    JournalFilter pendingFilter;
};
