#pragma once

#include "journalfilter.h"

#include <QObject>

#include <memory>

class Journal;
class JournalExportJob;
class QWidget;

// The journal's export as the user runs it: the file asked for, the rows the filter finds and the
// shift summaries written on a thread of their own (JournalExportJob) under a progress dialog
// (pdJournalExport) with "Отмена", and what came of it said through message().
class JournalExporter final : public QObject {
    Q_OBJECT
public:
    // |window| is the dialogs' parent.
    JournalExporter(Journal* journal, QWidget* window);
    // Works on another journal from now on (the chain's, or this computer's again).
    void setJournal(Journal* journal) { store = journal; }
    ~JournalExporter() override;

    bool isRunning() const { return bool(job); }
    // Asks for the file and writes what |filter| finds into it.
    void run(const JournalFilter& filter);

    // The filter in words, as the export says what it applies ("касса ЗН …, 01.12.2026–31.12.2026,
    // ФД № 87654"); "все документы" for none.
    static QString describe(const JournalFilter& filter);
    // The file's name: the register and the period ("Журнал ЗН 0491… 2026-12-01–2026-12-31.xlsx").
    static QString proposedName(const JournalFilter& filter);
    // Where a CSV export puts the shift summaries: beside the documents' file, "… — итоги смен.csv".
    static QString summariesPath(const QString& csvPath);

signals:
    void message(const QString& text);
    void runningChanged(bool running);

private:
    Journal* store;
    QWidget* window;
    std::unique_ptr<JournalExportJob> job;
};
