/*
 * Reckons shift summaries on a worker thread and shows them in a table. reckon() goes through
 * start(), or, while a job runs, leaves its filter as pending and cancels that job; the finished
 * handler then starts the pending one or passes the result to fill(). The worker opens its own
 * journal, reads the documents, adds them up and makes an ExportTable, all without touching the
 * widgets. The table and the error text come back in one shared SummaryTable, read after the job
 * has finished.
 */
#include "shiftsummariestab.h"

#include "exporttable.h"
#include "journal.h"
#include "journalexportjob.h"
#include "shiftsummary.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QThreadPool>

#include <limits>

namespace {

// Freeing 100,000 parsed documents takes a second: after a stop it is done on a thread of the
// pool, so that the stop is seen at once.
void freeElsewhere(QVector<QJsonObject>& documents)
{
    QThreadPool::globalInstance()->start([dropped = std::move(documents)]() mutable { dropped.clear(); });
    // Leaves the caller's vector in a known empty state after the move.
    documents = QVector<QJsonObject>();
}

} // namespace

// What the thread hands over: the table, or why there is none.
struct SummaryTable {
    // Not filled when the journal did not open or the reckoning was stopped.
    ExportTable table;
    // May be set beside a filled table, when reading failed on the way.
    QString error;
};

ShiftSummariesTab::ShiftSummariesTab(Journal* journal, QWidget* parent)
    : QWidget(parent)
    , store(journal)
{
    setObjectName(QStringLiteral("wJournalSummaries"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    prJournalSummaries = new QProgressBar(this);
    prJournalSummaries->setObjectName(QStringLiteral("prJournalSummaries"));
    prJournalSummaries->setFormat(tr("Подсчёт итогов смен: %p%"));
    prJournalSummaries->hide();
    row->addWidget(prJournalSummaries, 1);
    pbJournalSummariesCancel = new QPushButton(tr("Отмена"), this);
    pbJournalSummariesCancel->setObjectName(QStringLiteral("pbJournalSummariesCancel"));
    pbJournalSummariesCancel->hide();
    row->addWidget(pbJournalSummariesCancel);
    lJournalSummaries = new QLabel(this);
    lJournalSummaries->setObjectName(QStringLiteral("lJournalSummaries"));
    lJournalSummaries->setTextFormat(Qt::PlainText);
    lJournalSummaries->hide();
    row->addWidget(lJournalSummaries, 1);
    layout->addLayout(row);
    twJournalSummaries = new QTableWidget(this);
    twJournalSummaries->setObjectName(QStringLiteral("twJournalSummaries"));
    twJournalSummaries->setEditTriggers(QAbstractItemView::NoEditTriggers);
    twJournalSummaries->verticalHeader()->hide();
    layout->addWidget(twJournalSummaries, 1);
    connect(pbJournalSummariesCancel, &QPushButton::clicked, this, &ShiftSummariesTab::cancel);
}

// Needs the complete JournalExportJob, which the header only declares, to delete the job.
ShiftSummariesTab::~ShiftSummariesTab() = default;

void ShiftSummariesTab::reckon(const JournalFilter& filter)
{
    // The running job is only asked to stop here; its finished handler starts the waiting filter,
    // and a later call replaces that filter.
    if (job) {
        pending = true;
        pendingFilter = filter;
        job->cancel();
        return;
    }
    start(filter);
}

void ShiftSummariesTab::cancel()
{
    // Without this the finished handler would start the waiting reckoning after the stop.
    pending = false;
    if (job)
        job->cancel();
}

void ShiftSummariesTab::start(const JournalFilter& filter)
{
    const JournalFilter f = filter.registerAndPeriod();
    // The job keeps this opener, so a setJournal() during the run counts from the next start().
    const Journal::Opener opener = store->opener();
    auto result = std::make_shared<SummaryTable>();
    job = std::make_unique<JournalExportJob>([opener, f, result](const ExportProgress& progress) {
        const std::unique_ptr<Journal> own = opener();
        if (!own->open()) {
            result->error = own->lastError();
            return ExportOutcome::failed(result->error);
        }
        // Read, then added up: each document counts once in either step.
        const qint64 total = qMax(1, own->count(f));
        bool stopped = false;
        // Compared after the reading to notice failures on the way; those do not stop the adding
        // up of what was read.
        const int failuresBefore = own->failureCount();
        // With 300 documents the bar runs to 600: reading takes it from 0 to 300, adding up from
        // 300 to 600.
        QVector<QJsonObject> documents = own->documentsInPieces(
            f, [&progress, total](int read) { return progress(read, 2 * total); }, &stopped);
        if (stopped) {
            freeElsewhere(documents);
            return ExportOutcome { ExportOutcome::Cancelled, QString() };
        }
        if (own->failureCount() != failuresBefore)
            result->error = own->lastError();
        const QVector<ShiftSummary> summaries = ShiftSummary::fromDocuments(
            documents, [&progress, total](int done) { return progress(total + done, 2 * total); }, &stopped);
        // The summaries are made by now, so the documents can go whether or not the adding up was
        // stopped.
        freeElsewhere(documents);
        if (stopped)
            return ExportOutcome { ExportOutcome::Cancelled, QString() };
        result->table = ShiftSummary::exportTable(summaries);
        return ExportOutcome();
    });
    // Shows a busy bar until the first progress brings a total.
    prJournalSummaries->setRange(0, 0);
    prJournalSummaries->show();
    pbJournalSummariesCancel->show();
    lJournalSummaries->hide();
    connect(
        job.get(), &JournalExportJob::progressChanged, prJournalSummaries, [this](qint64 done, qint64 total) {
            // Range first, since QProgressBar ignores a value beyond its maximum.
            prJournalSummaries->setRange(0, int(qMin<qint64>(total, std::numeric_limits<int>::max())));
            prJournalSummaries->setValue(int(qMin<qint64>(done, prJournalSummaries->maximum())));
        });
    connect(job.get(), &JournalExportJob::finished, this, [this, result](ExportOutcome outcome) {
        // Deleted later because the job is still sending this signal; job must be empty before
        // start() is called again below.
        job.release()->deleteLater();
        prJournalSummaries->hide();
        pbJournalSummariesCancel->hide();
        // Comes before the outcome, so a result for the replaced filter is never shown, even if
        // that job ran to its end.
        if (pending) {
            pending = false;
            start(pendingFilter);
            return;
        }
        if (outcome.status == ExportOutcome::Cancelled) {
            // clear() takes away items and headers but keeps the table's size, so the counts are
            // set to 0 as well.
            twJournalSummaries->clear();
            twJournalSummaries->setRowCount(0);
            twJournalSummaries->setColumnCount(0);
            lJournalSummaries->setText(tr("Подсчёт итогов смен отменён."));
            lJournalSummaries->show();
        } else {
            fill(*result);
            if (!result->error.isEmpty())
                emit readFailed(result->error);
        }
        emit finished();
    });
    // Started after both connections are made, so that no signal is missed.
    job->start();
}

void ShiftSummariesTab::fill(const SummaryTable& result)
{
    const ExportTable& table = result.table;
    twJournalSummaries->clear();
    twJournalSummaries->setColumnCount(table.columns.size());
    twJournalSummaries->setRowCount(table.rows.size());
    QStringList titles;
    for (const ExportColumn& c : table.columns)
        titles << c.title;
    // Set after the column count, as labels beyond the existing columns are dropped.
    twJournalSummaries->setHorizontalHeaderLabels(titles);
    for (int r = 0; r < table.rows.size(); ++r) {
        // A row may be shorter than the list of columns; its remaining cells stay empty.
        for (int c = 0; c < table.columns.size() && c < table.rows.at(r).size(); ++c) {
            const QVariant v = table.rows.at(r).at(c);
            QString text;
            qint64 n = 0;
            // The kopecks are padded to two digits: 123405 gives 1234.05. A money value that
            // kopecks() cannot read falls through to its plain text.
            if (table.columns.at(c).type == ExportColumn::Money && ExportCells::kopecks(v, &n))
                text = QStringLiteral("%1.%2").arg(n / 100).arg(qAbs(n % 100), 2, 10, QLatin1Char('0'));
            else if (table.columns.at(c).type == ExportColumn::DateTime)
                text = ExportCells::dateTime(v).toString(QStringLiteral("dd.MM.yyyy HH:mm"));
            else
                text = v.toString();
            auto* item = new QTableWidgetItem(text);
            if (table.isMarked(r, c)) {
                item->setBackground(QColor(255, 205, 205));
                item->setToolTip(tr("Не сходится с отчётом о закрытии смены"));
            }
            // The table takes ownership of the item. Filling by row number needs sorting to be
            // off, as rows could otherwise move between two cells.
            twJournalSummaries->setItem(r, c, item);
        }
    }
    // Done last, when the widths of all the texts are known.
    twJournalSummaries->resizeColumnsToContents();
}
