// The journal's export of 100,000 rows: the program's workbook (XlsxExport: the typed table read
// cell by cell, written, read back whole, flushed and renamed) against libxlsxwriter alone
// writing the same rows from values made ready beforehand (the floor), and the CSV beside them.
#include "benchfigures.h"
#include "csvexport.h"
#include "exporttable.h"
#include "xlsxcheck.h"
#include "xlsxexport.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <vector>

namespace {

// Builds one synthetic journal and times three writers on it: XlsxExport, bare libxlsxwriter and
// CsvExport. The table is made once and flattened once into UTF-8 strings and doubles, so the
// floor's clock covers no conversion from QVariant. Those flat arrays are tied to the table's
// column order by fixed indexes, so a column added or moved must be changed in the builder, the
// flattening and the floor writer together. Five rounds overwrite the same three files in a
// temporary folder, and the medians become the counters and the printed note.
const int rowCount = 100000;

// A journal's columns: register, FD, date, type, sign, total, cash, electronic, shift, number in
// the shift, fiscal sign, items.
ExportTable journalTable()
{
    ExportTable table;
    table.title = QStringLiteral("Журнал");
    table.columns = { { QStringLiteral("Касса"), ExportColumn::Text },
        { QStringLiteral("ФД"), ExportColumn::Integer },
        { QStringLiteral("Дата и время"), ExportColumn::DateTime },
        { QStringLiteral("Документ"), ExportColumn::Text },
        { QStringLiteral("Признак расчета"), ExportColumn::Text },
        { QStringLiteral("Сумма"), ExportColumn::Money },
        { QStringLiteral("Наличными"), ExportColumn::Money },
        { QStringLiteral("Безналичными"), ExportColumn::Money },
        { QStringLiteral("Смена"), ExportColumn::Integer }, { QStringLiteral("Чек"), ExportColumn::Integer },
        { QStringLiteral("ФП"), ExportColumn::Integer }, { QStringLiteral("Товары"), ExportColumn::Text } };
    const QStringList items { QStringLiteral("Хлеб пшеничный"), QStringLiteral("Молоко 3,2% 1 л"),
        QStringLiteral("Кофе в зернах 1 кг"), QStringLiteral("Яблоки Гала"),
        QStringLiteral("Сыр российский") };
    const QDateTime start(QDate(2026, 11, 1), QTime(8, 0));
    table.rows.reserve(rowCount);
    for (int r = 0; r < rowCount; ++r) {
        // Money is kept in hundredths: row 1 gets 1000 + 7919 = 8919, that is 89.19, and totals
        // stay within 1000 to 500999. The product is computed in int before it is widened; at
        // 100,000 rows it peaks near 792 million, but it would overflow from about 271,000 rows.
        const qlonglong total = 1000 + (r * 7919) % 500000;
        const bool cash = r % 3 == 0;
        // The values must follow the order of the columns above. A shift holds 300 receipts: row
        // 299 is shift 1, number 300, and row 300 is shift 2, number 1. The two item indexes run
        // through all 25 pairs before repeating; row 7 takes items 2 and 1.
        table.rows.append({ QStringLiteral("0491000000010203"), r + 1, start.addSecs(r * 37),
            QStringLiteral("Кассовый чек"),
            r % 20 == 0 ? QStringLiteral("Возврат прихода") : QStringLiteral("Приход"), total,
            cash ? total : 0, cash ? 0 : total, 1 + r / 300, 1 + r % 300, qlonglong(100000000 + r * 4099),
            items.at(r % items.size()) + QStringLiteral(", ") + items.at((r / 5) % items.size()) });
    }
    return table;
}

// The same rows as libxlsxwriter takes them, made before the clock starts.
struct ReadyRows {
    // One title a column, in column order. The byte arrays own their text, so the pointers handed
    // to the library stay valid while this struct lives.
    std::vector<QByteArray> titles;
    std::vector<QByteArray> texts; // four a row: register, document, sign, items
    std::vector<double> numbers; // eight a row: FD, date, total, cash, electronic, shift, number, sign
};

ReadyRows readyRows(const ExportTable& table)
{
    ReadyRows ready;
    for (const ExportColumn& c : table.columns)
        ready.titles.push_back(c.title.toUtf8());
    // Day zero of spreadsheet date numbers, for dates from March 1900 on. The first row, 1
    // November 2026 at 08:00, becomes 46327 whole days plus 28800000 / 86400000, about 46327.333.
    const QDate epoch(1899, 12, 30);
    for (const QVector<QVariant>& row : table.rows) {
        // The text columns, pushed in the order the floor reads them back as t[0] to t[3].
        for (const int c : { 0, 3, 4, 11 })
            ready.texts.push_back(row.at(c).toString().toUtf8());
        const QDateTime when = row.at(2).toDateTime();
        // Exactly eight numbers a row, since the floor finds row r at r * 8. Hundredths become
        // units here: 8919 turns into 89.19.
        ready.numbers.insert(ready.numbers.end(),
            { row.at(1).toDouble(),
                epoch.daysTo(when.date()) + when.time().msecsSinceStartOfDay() / 86400000.0,
                row.at(5).toDouble() / 100, row.at(6).toDouble() / 100, row.at(7).toDouble() / 100,
                row.at(8).toDouble(), row.at(9).toDouble(), row.at(10).toDouble() });
    }
    return ready;
}

bool writeFloor(const QString& path, const ReadyRows& ready)
{
    // The same options as the program's: constant memory, the library's own temporary files in a
    // folder named to it.
    lxw_workbook_options options = {};
    // In this mode a row is flushed once a later one is begun, so cells have to be written row by
    // row from the top; a column-by-column loop would lose data.
    options.constant_memory = LXW_TRUE;
    // A named array, because tmpdir takes a plain char pointer that would dangle if it came from a
    // temporary.
    QByteArray folder = QFileInfo(path).absolutePath().toUtf8();
    options.tmpdir = folder.data();
    const QByteArray name = path.toUtf8();
    lxw_workbook* book = workbook_new_opt(name.constData(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Журнал");
    // Formats belong to the workbook and are shared by all the cells that use them; closing the
    // workbook frees them.
    lxw_format* integer = workbook_add_format(book);
    format_set_num_format(integer, "0");
    lxw_format* money = workbook_add_format(book);
    format_set_num_format(money, "#,##0.00");
    lxw_format* date = workbook_add_format(book);
    format_set_num_format(date, "dd.mm.yyyy hh:mm:ss");
    for (size_t c = 0; c < ready.titles.size(); ++c)
        worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), ready.titles[c].constData(), nullptr);
    // 400,000 texts give 100,000 rows; numbers must hold eight values for each of these.
    const size_t rows = ready.texts.size() / 4;
    for (size_t r = 0; r < rows; ++r) {
        const QByteArray* t = &ready.texts[r * 4];
        const double* n = &ready.numbers[r * 8];
        // Row 0 holds the titles, so data starts one lower.
        const lxw_row_t row = static_cast<lxw_row_t>(r + 1);
        worksheet_write_string(sheet, row, 0, t[0].constData(), nullptr);
        worksheet_write_number(sheet, row, 1, n[0], integer);
        worksheet_write_number(sheet, row, 2, n[1], date);
        worksheet_write_string(sheet, row, 3, t[1].constData(), nullptr);
        worksheet_write_string(sheet, row, 4, t[2].constData(), nullptr);
        worksheet_write_number(sheet, row, 5, n[2], money);
        worksheet_write_number(sheet, row, 6, n[3], money);
        worksheet_write_number(sheet, row, 7, n[4], money);
        worksheet_write_number(sheet, row, 8, n[5], integer);
        worksheet_write_number(sheet, row, 9, n[6], integer);
        worksheet_write_number(sheet, row, 10, n[7], integer);
        worksheet_write_string(sheet, row, 11, t[3].constData(), nullptr);
    }
    // Closing assembles the file and frees the workbook, so book, sheet and formats are dead
    // afterwards.
    return workbook_close(book) == LXW_NO_ERROR;
}

void BM_JournalExport(benchmark::State& state)
{
    const ExportTable table = journalTable();
    const ReadyRows ready = readyRows(table);
    QTemporaryDir dir;
    const QString ours = dir.filePath(QStringLiteral("журнал.xlsx"));
    const QString floor = dir.filePath(QStringLiteral("floor.xlsx"));
    const QString csv = dir.filePath(QStringLiteral("журнал.csv"));
    std::vector<double> xlsxTimes, floorTimes, csvTimes, checkTimes;
    for (auto _ : state) {
        // Rounds in rotating order, so that neither way always runs on a warm disk cache.
        for (int round = 0; round < 5; ++round) {
            for (int k = 0; k < 3; ++k) {
                // Round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs 2, 0, 1.
                const int which = (round + k) % 3;
                QElapsedTimer clock;
                clock.start();
                bool ok = true;
                if (which == 0)
                    ok = XlsxExport::write(ours, { table }).ok();
                else if (which == 1)
                    ok = writeFloor(floor, ready);
                else
                    ok = CsvExport::write(csv, table).ok();
                const double seconds = clock.nsecsElapsed() / 1e9;
                if (!ok) {
                    state.SkipWithError("an export failed");
                    return;
                }
                (which == 0 ? xlsxTimes : which == 1 ? floorTimes : csvTimes).push_back(seconds);
            }
            // Timed apart from the export, on the workbook this round has just written; the
            // expected row count includes the title row.
            QElapsedTimer clock;
            clock.start();
            benchmark::DoNotOptimize(XlsxCheck::verify(ours, { rowCount + 1 }));
            checkTimes.push_back(clock.nsecsElapsed() / 1e9);
        }
    }
    const double x = benchfigures::median(xlsxTimes);
    const double f = benchfigures::median(floorTimes);
    const double c = benchfigures::median(csvTimes);
    const double v = benchfigures::median(checkTimes);
    state.counters["xlsx_s"] = x;
    state.counters["floor_s"] = f;
    state.counters["csv_s"] = c;
    state.counters["ratio"] = x / f;
    // The file sizes are read here while the temporary folder still exists; its destructor removes
    // it on return.
    benchfigures::note(QStringLiteral("journal export"),
        QStringLiteral(
            "journal export of %L1 rows: XLSX %2 s against libxlsxwriter alone %3 s (%4 times; of it the "
            "read-back check %5 s); CSV %6 s; files %7 and %8 bytes a row (XLSX, CSV)")
            .arg(rowCount)
            .arg(x, 0, 'f', 3)
            .arg(f, 0, 'f', 3)
            .arg(x / f, 0, 'f', 2)
            .arg(v, 0, 'f', 3)
            .arg(c, 0, 'f', 3)
            .arg(double(QFileInfo(ours).size()) / rowCount, 0, 'f', 1)
            .arg(double(QFileInfo(csv).size()) / rowCount, 0, 'f', 1));
}

} // namespace

// One iteration is enough, as the five rounds inside supply the samples for the medians.
BENCHMARK(BM_JournalExport)->Unit(benchmark::kSecond)->Iterations(1);
