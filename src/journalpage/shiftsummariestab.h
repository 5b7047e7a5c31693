#pragma once

#include "journalfilter.h"

#include <QTableWidget>

class Journal;

// The "Итоги смен" tab (twJournalSummaries): one row a shift of the register and days the page's
// filters choose, its figures reckoned from the documents and set against the shift's closing
// report; a figure that does not agree is marked.
class ShiftSummariesTab final : public QTableWidget {
    Q_OBJECT
public:
    explicit ShiftSummariesTab(Journal* journal, QWidget* parent = nullptr);

    // Reckons the summaries of |filter|'s register and days (its other fields narrow nothing).
    void reckon(const JournalFilter& filter);

signals:
    // The journal could not read the documents: the summaries are not of all of them.
    void readFailed(const QString& error);

private:
    Journal* store;
};
