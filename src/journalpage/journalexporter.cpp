/*
 * Exports the journal documents a filter finds, with shift totals as a second table, to one Excel
 * workbook or two CSV files. run() asks for the path on the window's thread, then packs the work
 * into a closure for a JournalExportJob, whose signals feed the progress dialog and bring back the
 * outcome. Inside the work the rows are read through a model, prepared by forTheAccountant(), and
 * followed by a second reading of documents for the shift summaries. The job pointer doubles as
 * the mark that an export is running, and the progress callback doubles as the question whether to
 * go on.
 */
#include "journalexporter.h"

#include "csvexport.h"
#include "exporttable.h"
#include "journal.h"
#include "journalexportjob.h"
#include "journalmodel.h"
#include "journalrecord.h"
#include "shiftsummary.h"
#include "xlsxexport.h"

#include <QDate>
#include <QFileInfo>
#include <QJsonArray>
#include <QDir>
#include <QFileDialog>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QThreadPool>

#include <limits>

namespace {

// The table's columns as the exports write them, with their types.
QVector<ExportColumn> exportColumns(const JournalModel& model)
{
    // The last field of a column is its source in the model. forTheAccountant() finds columns by
    // it and not by position, so the list can be reordered here without changing that code.
    const auto title = [&model](int c) { return model.headerData(c, Qt::Horizontal).toString(); };
    return {
        { title(JournalModel::TimeColumn), ExportColumn::DateTime, JournalModel::TimeColumn },
        { title(JournalModel::RegisterColumn), ExportColumn::Text, JournalModel::RegisterColumn },
        { title(JournalModel::NumberColumn), ExportColumn::Integer, JournalModel::NumberColumn },
        { title(JournalModel::TypeColumn), ExportColumn::Text, JournalModel::TypeColumn },
        { title(JournalModel::SignColumn), ExportColumn::Text, JournalModel::SignColumn },
        { title(JournalModel::TotalColumn), ExportColumn::Money, JournalModel::TotalColumn },
        { title(JournalModel::CashColumn), ExportColumn::Money, JournalModel::CashColumn },
        { title(JournalModel::ElectronicColumn), ExportColumn::Money, JournalModel::ElectronicColumn },
        { title(JournalModel::ShiftColumn), ExportColumn::Integer, JournalModel::ShiftColumn },
        { title(JournalModel::NumberInShiftColumn), ExportColumn::Integer,
            JournalModel::NumberInShiftColumn },
        { title(JournalModel::FiscalSignColumn), ExportColumn::Text, JournalModel::FiscalSignColumn },
        { title(JournalModel::ItemsColumn), ExportColumn::Text, JournalModel::ItemsColumn },
    };
}

// The documents as an accountant files them: what the file is of above the titles (the register
// with its registration number, INN and name, the period, the filter, when exported), returns of
// sales and expenses negative, so that a money column's sum is the takings, and that sum in a last
// row.
void forTheAccountant(ExportTable* table, Journal* journal, const JournalFilter& filter)
{
    // An index left at -1 means the table has no such column, and the step that needs it is
    // skipped.
    int signColumn = -1;
    int serialColumn = -1;
    int numberColumn = -1;
    int timeColumn = -1;
    QVector<int> money;
    for (int c = 0; c < table->columns.size(); ++c) {
        const int source = table->columns.at(c).source;
        if (source == JournalModel::SignColumn)
            signColumn = c;
        else if (source == JournalModel::RegisterColumn)
            serialColumn = c;
        else if (source == JournalModel::NumberColumn)
            numberColumn = c;
        else if (source == JournalModel::TimeColumn)
            timeColumn = c;
        if (table->columns.at(c).type == ExportColumn::Money)
            money << c;
    }
    // The rows hold the sign as the model's words, not its number, so the comparison is made with
    // the words signName() gives.
    const QString saleReturn = JournalModel::signName(2);
    const QString expense = JournalModel::signName(3);
    QDateTime first;
    QDateTime last;
    for (QVector<QVariant>& row : table->rows) {
        if (signColumn >= 0 && signColumn < row.size()) {
            const QString sign = row.at(signColumn).toString();
            if (sign == saleReturn || sign == expense) {
                // A returned sale of 15000 kopecks becomes -15000. Cells that cannot be read as
                // money stay as they are. This must run once per table: a second pass would turn
                // the signs back.
                for (const int c : qAsConst(money)) {
                    qint64 kopecks = 0;
                    if (c < row.size() && ExportCells::kopecks(row.at(c), &kopecks))
                        row[c] = -kopecks;
                }
            }
        }
        // Compares each valid time with both ends, so the period does not depend on the order of
        // the rows. The first valid time becomes both ends.
        if (timeColumn >= 0 && timeColumn < row.size()) {
            const QDateTime when = ExportCells::dateTime(row.at(timeColumn));
            if (when.isValid()) {
                first = !first.isValid() || when < first ? when : first;
                last = !last.isValid() || when > last ? when : last;
            }
        }
    }
    table->totals = true;

    // The register as its documents name it.
    QString who = JournalExporter::tr("Журнал всех касс");
    // The register's details come from the first row's document, so they are looked up only when
    // the filter names one register. With no rows the registration number and INN show as dashes
    // and the name is left out.
    if (!filter.serial.isEmpty()) {
        QString regNumber;
        QString inn;
        QString name;
        if (!table->rows.isEmpty() && serialColumn >= 0 && numberColumn >= 0) {
            const QJsonObject document = journal->document(table->rows.first().value(serialColumn).toString(),
                table->rows.first().value(numberColumn).toInt());
            const JournalRecord record = JournalRecord::fromDocument(document);
            regNumber = record.regNumber;
            inn = record.inn;
            // The loop does not stop at a match: if the tag occurs twice, the later value is the
            // one kept.
            for (const QJsonValue& p : document.value(QStringLiteral("data"))
                                           .toObject()
                                           .value(QStringLiteral("fiscprops"))
                                           .toArray()) {
                if (p.toObject().value(QStringLiteral("tag")).toInt() == 1048)
                    name = p.toObject().value(QStringLiteral("value")).toString().trimmed();
            }
        }
        // All four texts go into one arg() call: a percent sign inside the name is then not taken
        // for a place to fill, as it could be in a chain of calls.
        who = JournalExporter::tr("Журнал кассы ЗН %1, РН %2, ИНН %3%4")
                  .arg(filter.serial, regNumber.isEmpty() ? QStringLiteral("—") : regNumber,
                      inn.isEmpty() ? QStringLiteral("—") : inn,
                      name.isEmpty() ? QString() : QStringLiteral(", ") + name);
    }
    const QString day = QStringLiteral("dd.MM.yyyy");
    // A bound set in the filter wins over the documents found. With only the start set, the period
    // runs from that date to the latest document's.
    const QDate from = filter.from.isValid() ? filter.from : first.date();
    const QDate to = filter.to.isValid() ? filter.to : last.date();
    table->preamble = QStringList {
        who,
        JournalExporter::tr("Период: %1–%2").arg(from.toString(day), to.toString(day)),
        JournalExporter::tr("Отбор: %1").arg(JournalExporter::describe(filter)),
        JournalExporter::tr(
            "Выгружено: %1; возвраты прихода и расходы — со знаком минус, итог столбца — выручка")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"))),
    };
}

} // namespace

// Keeps the folder and the suffix and cuts only the last extension: "a.b.csv" gives "a.b — итоги
// смен.csv". The work writes to this path and the closing message names it, so both must get it
// from here.
QString JournalExporter::summariesPath(const QString& csvPath)
{
    const QFileInfo info(csvPath);
    return info.dir().filePath(tr("%1 — итоги смен.%2").arg(info.completeBaseName(), info.suffix()));
}

// Joins the terms that are set with commas. The same words go into the file's preamble, the
// progress dialog and the closing message.
QString JournalExporter::describe(const JournalFilter& f)
{
    QStringList terms;
    const QString day = QStringLiteral("dd.MM.yyyy");
    if (!f.serial.isEmpty())
        terms << tr("касса ЗН %1").arg(f.serial);
    // Equal bounds give one date. With one bound missing its side of the dash stays empty, since
    // an invalid date prints as nothing.
    if (f.from.isValid() || f.to.isValid())
        terms << (f.from == f.to ? f.from.toString(day)
                                 : QStringLiteral("%1–%2").arg(f.from.toString(day), f.to.toString(day)));
    // Kopecks are padded to two digits: 123456 gives 1234,56 and 5 gives 0,05.
    const auto roubles
        = [](qint64 k) { return QStringLiteral("%1,%2").arg(k / 100).arg(k % 100, 2, 10, QLatin1Char('0')); };
    // Zero is a real bound for a sum, and a negative value means none is set. The numbers further
    // down differ: there zero means not set.
    if (f.totalFrom >= 0 && f.totalFrom == f.totalTo)
        terms << tr("сумма %1").arg(roubles(f.totalFrom));
    else if (f.totalFrom >= 0 || f.totalTo >= 0)
        terms << tr("сумма %1–%2")
                     .arg(f.totalFrom >= 0 ? roubles(f.totalFrom) : QString(),
                         f.totalTo >= 0 ? roubles(f.totalTo) : QString());
    if (f.shift > 0)
        terms << tr("смена %1").arg(f.shift);
    if (f.numberInShift > 0)
        terms << tr("чек № %1").arg(f.numberInShift);
    if (f.number > 0)
        terms << tr("ФД № %1").arg(f.number);
    if (!f.fiscalSign.isEmpty())
        terms << tr("ФП %1").arg(f.fiscalSign);
    if (!f.itemText.isEmpty())
        terms << tr("товар «%1»").arg(f.itemText);
    // The sign takes the place of the document type: with both set, only the sign is named.
    if (f.sign > 0)
        terms << JournalModel::signName(f.sign);
    else if (f.docType > 0)
        terms << JournalModel::typeName(f.docType);
    return terms.isEmpty() ? tr("все документы") : terms.join(QStringLiteral(", "));
}

QString JournalExporter::proposedName(const JournalFilter& f)
{
    const QString who = f.serial.isEmpty() ? tr("все кассы") : tr("ЗН %1").arg(f.serial);
    // With the year first, the files of one register sort by period in a folder.
    const QString iso = QStringLiteral("yyyy-MM-dd");
    QString period = tr("весь журнал");
    if (f.from.isValid() && f.to.isValid())
        period = f.from == f.to ? f.from.toString(iso)
                                : QStringLiteral("%1–%2").arg(f.from.toString(iso), f.to.toString(iso));
    return tr("Журнал %1 %2.xlsx").arg(who, period);
}

// The window is both the parent that deletes the exporter and the parent of its dialogs.
JournalExporter::JournalExporter(Journal* journal, QWidget* parentWindow)
    : QObject(parentWindow)
    , store(journal)
    , window(parentWindow)
{
}

// Defined here, where journalexportjob.h is included: deleting the held job needs its complete
// type.
JournalExporter::~JournalExporter() = default;

void JournalExporter::run(const JournalFilter& filter)
{
    // One export at a time: the pointer is set from the job's creation until its finished signal
    // is handled.
    if (job)
        return;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QString selected;
    const QString xlsx = tr("Книга Excel (*.xlsx)");
    const QString csv = tr("CSV для Excel (*.csv)");
    QString path = QFileDialog::getSaveFileName(window, tr("Экспорт журнала"),
        QDir(folder).filePath(proposedName(filter)), xlsx + QStringLiteral(";;") + csv, &selected);
    if (path.isEmpty())
        return;
    // A typed .csv ending chooses CSV even under the Excel filter. Otherwise a name without .xlsx
    // gets it appended: "march" becomes "march.xlsx", "march.txt" becomes "march.txt.xlsx".
    const bool asCsv = selected == csv || path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    if (!asCsv && !path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive))
        path += QStringLiteral(".xlsx");
    // Off the window's thread, with a journal object of its own made and opened there: the window
    // goes on answering, and the export can be cancelled.
    const Journal::Opener opener = store->opener();
    // The work captures copies like these and not the exporter itself, so nothing of the window's
    // objects is touched from the other thread. Keep "this" out of its capture list.
    const QString rowsTitle = tr("Документы");
    const QString summariesTitle = tr("Итоги смен");
    // Shared by the work, which sets it, and the finished handler, which reads it after the work
    // is over; it lives as long as either holds it.
    auto written = std::make_shared<int>(0);
    auto work
        = [opener, filter, path, asCsv, rowsTitle, summariesTitle, written](const ExportProgress& progress) {
              const std::unique_ptr<Journal> own = opener();
              if (!own->open())
                  return ExportOutcome::failed(own->lastError());
              // All the rows the filters find, read by a model of the export's own: the table keeps its
              // page. Reading 100,000 rows takes seconds: it is told progress and stops when asked.
              JournalModel all(own.get());
              all.setFilter(filter);
              bool stopped = false;
              ExportTable rows = ExportTable::fromModel(
                  all, rowsTitle, exportColumns(all), qMax(all.matchCount(), 0), progress, &stopped);
              // Checked before the read error, so that a cancelled read is reported as cancelled
              // and not as a failure.
              if (stopped)
                  return ExportOutcome { ExportOutcome::Cancelled, QString() };
              // A read that failed midway leaves fewer rows than the filters find: no file of part of them.
              if (!all.readError().isEmpty())
                  return ExportOutcome::failed(all.readError());
              *written = rows.rows.size();
              // Must come before the summaries are built, which take over the preamble it makes.
              // It also reads a document, so it needs the work's own journal still open.
              forTheAccountant(&rows, own.get(), filter);
              // Sets the bar back to zero for the writing that follows and asks once more whether
              // to go on.
              if (!progress(0, rows.rows.size()))
                  return ExportOutcome { ExportOutcome::Cancelled, QString() };
              if (asCsv) {
                  const ExportOutcome documents = CsvExport::write(path, rows, progress);
                  if (!documents.ok())
                      return documents;
              }
              // The summaries are made from a filter of their own, not from the rows above: terms
              // such as a sum or an item's text would leave documents out of a shift's totals.
              const JournalFilter f = filter.registerAndPeriod();
              // The reading returns just a list, so a failure shows as a change in this count.
              // Comparing with the count before keeps an earlier failure from being blamed on this
              // reading.
              const int failuresBefore = own->failureCount();
              // Reading in pieces has no total to show; the call serves to ask whether to go on.
              const auto goOn = [&progress](int) { return progress(0, 1); };
              QVector<QJsonObject> documents = own->documentsInPieces(f, goOn, &stopped);
              if (stopped) {
                  // Freed on a thread of the pool: freeing them takes longer than a stop may.
                  QThreadPool::globalInstance()->start(
                      [dropped = std::move(documents)]() mutable { dropped.clear(); });
                  return ExportOutcome { ExportOutcome::Cancelled, QString() };
              }
              if (own->failureCount() != failuresBefore)
                  return ExportOutcome::failed(own->lastError());
              const QVector<ShiftSummary> shifts = ShiftSummary::fromDocuments(documents, goOn, &stopped);
              if (stopped) {
                  // The list is moved out, so the return has nothing large left to free; mutable
                  // lets the lambda clear what it holds.
                  QThreadPool::globalInstance()->start(
                      [dropped = std::move(documents)]() mutable { dropped.clear(); });
                  return ExportOutcome { ExportOutcome::Cancelled, QString() };
              }
              ExportTable summaries = ShiftSummary::exportTable(shifts);
              summaries.title = summariesTitle;
              summaries.preamble = rows.preamble;
              // A CSV holds one table: the summaries go to a file of their own beside the documents',
              // which Excel opens as it opens the first (a second table in one file would take the
              // first one's columns).
              if (asCsv)
                  return CsvExport::write(summariesPath(path), summaries);
              // Both sheets go out in one write, so a workbook holds documents and summaries
              // together or is not made.
              return XlsxExport::write(path, { rows, summaries }, progress);
          };
    // Only made here; it starts at the end of run(), when the dialog and the connections are
    // ready, so no signal is missed.
    job = std::make_unique<JournalExportJob>(work);
    const QString applied = describe(filter);
    auto* dialog = new QProgressDialog(
        tr("Экспорт журнала в файл %1 (отбор: %2)…").arg(QDir::toNativeSeparators(path), applied),
        tr("Отмена"), 0, 0, window);
    dialog->setObjectName(QStringLiteral("pdJournalExport"));
    dialog->setWindowTitle(tr("Экспорт журнала"));
    dialog->setWindowModality(Qt::WindowModal);
    // Reading and writing each run the bar towards its end. With reset or close left on, the
    // dialog would vanish when the reading is done.
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    dialog->setMinimumDuration(0);
    dialog->setValue(0);
    emit runningChanged(true);
    // Cancelling only asks the job to stop. The dialog is removed and the outcome told when the
    // job's finished signal comes.
    connect(dialog, &QProgressDialog::canceled, job.get(), [this, dialog] {
        dialog->setLabelText(tr("Экспорт отменяется…"));
        job->cancel();
    });
    connect(job.get(), &JournalExportJob::progressChanged, dialog, [dialog](qint64 done, qint64 total) {
        // The dialog counts in int, so larger totals are cut to its limit: 3000000000 becomes
        // 2147483647. The maximum is set first because the value is held to it.
        dialog->setMaximum(int(qMin<qint64>(total, std::numeric_limits<int>::max())));
        dialog->setValue(int(qMin<qint64>(done, dialog->maximum())));
    });
    connect(job.get(), &JournalExportJob::finished, this,
        [this, dialog, path, written, applied, asCsv](ExportOutcome outcome) {
            // Both objects are deleted later, from the event loop, because the job is still
            // sending this very signal. release() empties the pointer before the signals below go
            // out, so a slot that answers them may call run() again.
            dialog->deleteLater();
            job.release()->deleteLater();
            emit runningChanged(false);
            if (outcome.ok())
                emit message(tr("Сохранено в файл %1: документов %2 (отбор: %3).")
                                 .arg(QDir::toNativeSeparators(path))
                                 .arg(*written)
                                 .arg(applied)
                    + (asCsv ? QLatin1Char(' ')
                                + tr("Итоги смен — в файле %1.")
                                      .arg(QDir::toNativeSeparators(summariesPath(path)))
                             : QString()));
            else if (outcome.status == ExportOutcome::Cancelled)
                emit message(tr("Экспорт отменён; файл %1 не записан.").arg(QDir::toNativeSeparators(path)));
            else
                emit message(outcome.error);
        });
    job->start();
}
