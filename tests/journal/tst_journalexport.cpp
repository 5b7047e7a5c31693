// The exports read back as the accountant's programs read them: the workbook by openpyxl (a
// reader of its own, in Python), the CSV as bytes and parsed again; and a failed or stopped
// export leaves nothing half-written.

#include "csvexport.h"
#include "xlsxcheck.h"
#include "hosttool.h"
#include "xlsxexport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/resource.h>
#endif
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include <cstdio>

namespace {

// Set in a child copy of this test: "<format>\n<path>", one export made and its outcome printed.
const char ProbeVariable[] = "PARVELIN_EXPORT_PROBE";

// Every type of cell, text that CSV must quote or Excel would change, and values a column's type
// cannot read.
ExportTable sampleTable()
{
    // Money cells are given in hundredths, so 93014 stands for 930.14 and -150 for -1.50. csvBytes
    // spells out this table's exact output, so a changed cell here must be changed there and in
    // xlsxReadBack too.
    ExportTable table;
    table.title = QStringLiteral("Журнал");
    table.columns = { { QStringLiteral("Дата"), ExportColumn::DateTime },
        { QStringLiteral("День"), ExportColumn::Date }, { QStringLiteral("Касса"), ExportColumn::Text },
        { QStringLiteral("ФД"), ExportColumn::Integer }, { QStringLiteral("Сумма"), ExportColumn::Money },
        { QStringLiteral("Товары"), ExportColumn::Text }, { QStringLiteral("Пусто"), ExportColumn::Text } };
    // The first row holds typed values, the second gives its dates as ISO strings that must still
    // be read as dates, and the third holds what the columns cannot take: words as a date, 2.5 as
    // an integer, letters as money. An invalid QVariant is an empty cell.
    table.rows = {
        { QDateTime(QDate(2026, 12, 18), QTime(12, 4, 31)), QDate(2026, 12, 18),
            QStringLiteral("0491000000010203"), 5, qlonglong(93014),
            QStringLiteral("Хлеб; \"Бородинский\"\nМолоко"), QVariant() },
        { QStringLiteral("2026-01-02T00:00:00"), QStringLiteral("2026-01-02"), QStringLiteral("7700000000"),
            qlonglong(1234567), qlonglong(-150), QStringLiteral("=HYPERLINK(\"x\")"),
            QStringLiteral("  пробелы  ") },
        { QStringLiteral("не дата"), QVariant(), QStringLiteral("12345678901"), 2.5, QStringLiteral("abc"),
            QStringLiteral("-5"), QVariant() },
    };
    // Row and column count from 0 within table.rows, without the titles: this is the sum of the
    // first row, which xlsxReadBack finds at row 1, column 4 of the sheet.
    table.mark(0, 4);
    return table;
}

// The content depends on the row number alone, so a test can work out what any row must read back
// as. Row 3, for example, is 09:03 on 1 December with 303 hundredths, that is 3.03.
ExportTable bigTable(int rows)
{
    ExportTable table;
    table.title = QStringLiteral("Журнал");
    table.columns = { { QStringLiteral("Дата"), ExportColumn::DateTime },
        { QStringLiteral("Сумма"), ExportColumn::Money }, { QStringLiteral("Товары"), ExportColumn::Text } };
    const QDateTime start(QDate(2026, 12, 1), QTime(9, 0));
    // Both products are computed in int before they are widened, which holds for counts up to
    // about 21 million; the largest table asked for here has 50000 rows.
    for (int r = 0; r < rows; ++r)
        table.rows.append({ start.addSecs(r * 60), qlonglong(r * 101),
            QStringLiteral("Товар номер %1, молоко, хлеб, сыр российский").arg(r) });
    return table;
}

// Fields of a ";"-separated file with quoted fields and CRLF row ends, as a spreadsheet reads it.
QVector<QStringList> parseCsv(const QString& text)
{
    // A single pass with one state, inside or outside quotes. Separators and row ends count only
    // outside; inside, everything but a quote is taken as it stands. The quotes themselves never
    // reach the field.
    QVector<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // A doubled quote inside quotes is one literal quote, and the second is skipped so
            // that it does not close the field. This test must come before the one for a single
            // quote: "c""" gives c" and then closes.
            if (c == QLatin1Char('"') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            // A quote opens quoting even in the middle of a field, so ="12" would come out as =12.
            // The rows csvReadBack parses hold no such fields.
            quoted = true;
        } else if (c == QLatin1Char(';')) {
            row << field;
            field.clear();
        } else if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
            // Only the pair CR LF ends a row. A lone CR or LF falls through to the last branch and
            // stays part of the field.
            row << field;
            field.clear();
            rows << row;
            row.clear();
            ++i;
        } else {
            field += c;
        }
    }
    // Keeps a last row that has no CR LF after it. Text that does end in CR LF leaves both field
    // and row empty here, so no extra blank row is added, and the row count in csvReadBack is
    // exact.
    if (!field.isEmpty() || !row.isEmpty())
        rows << (row << field);
    return rows;
}

// Hidden entries are listed as well, so a leftover temporary file with a leading dot would show.
// The order by name lets two listings be compared directly.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

#ifdef Q_OS_LINUX
// A file size limit, while it lives: each write past |bytes| fails (EFBIG), as on a full disk.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored before the limit drops, because its default action ends the process; once
    // it is ignored, the write returns an error instead. Only the soft limit is lowered, so an
    // ordinary user can raise it again afterwards.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Undone in reverse: the limit goes back up before the signal gets its old handler, so no
    // write meets the low limit with the default action in force.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    // Both the soft and the hard limit as they were found; the constructor changes a copy and the
    // destructor puts this one back.
    rlimit saved {};
    void (*previousHandler)(int) = nullptr;
};
#endif

// Lets the data-driven tests and the child process choose a writer by name. Any format other than
// "xlsx" goes to the CSV writer, so a misspelt name is not reported. The workbook writer takes a
// list of tables, hence the braces around the one.
ExportOutcome writeAs(
    const QString& format, const QString& path, const ExportTable& table, const ExportProgress& progress = {})
{
    return format == QLatin1String("xlsx") ? XlsxExport::write(path, { table }, progress)
                                           : CsvExport::write(path, table, progress);
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name with _data first,
// running the test once for each row it adds. Every test works in a QTemporaryDir of its own,
// removed with its content at the end, so the tests share no state and can run in any order.
class tst_JournalExport : public QObject {
    Q_OBJECT

private slots:
    void xlsxReadBack();
    void csvBytes();
    void csvReadBack();
    void preambleAndTotals();
    void csvTextStaysText_data();
    void csvTextStaysText();
    void failures_data();
    void failures();
    void cancelled_data();
    void cancelled();
    void replacesExisting_data();
    void replacesExisting();
    void checkRefusesDamage_data();
    void checkRefusesDamage();
    void folderWithoutRights_data();
    void folderWithoutRights();

private:
    // Kept out of the slots section, or Qt Test would take it for a test.
    QJsonObject readXlsx(const QString& path);
};

// Runs readxlsx.py on the workbook and returns the JSON it prints. Every failure, whether a
// missing script, a Python that does not start, a nonzero exit or unreadable JSON, gives an empty
// object. The caller decides what that means: preambleAndTotals skips, while xlsxReadBack and
// replacesExisting fail on the number of sheets.
QJsonObject tst_JournalExport::readXlsx(const QString& path)
{
    const QString script = QFINDTESTDATA("readxlsx.py");
    if (script.isEmpty())
        return QJsonObject();
    HostToolRun run;
    if (runningUnderWine()) {
        // The Linux side's Python, through a wrapper named python3 on the Windows path.
        run = runHostTool(QStringLiteral("python3"), { script, path }, { 0, 1 });
    } else {
        QProcess python;
        python.start(QStringLiteral(PARVELIN_PYTHON3), { script, path });
        // A guard against a hang only.
        run.ran = python.waitForFinished(120000) && python.exitStatus() == QProcess::NormalExit;
        // QProcess has buffered both streams by the time it finishes, so they can be read whole
        // here. If Python did not start, ran is already false and errorString() says why.
        run.exitCode = python.exitCode();
        run.out = python.readAllStandardOutput();
        run.err = python.readAllStandardError();
        run.why = python.errorString();
    }
    if (!run.ran || run.exitCode != 0) {
        qWarning("openpyxl did not read %s (%s): %s %s", qPrintable(path), PARVELIN_PYTHON3,
            qPrintable(run.why), run.err.constData());
        return QJsonObject();
    }
    // Output that does not parse gives a null document, whose object() is empty, the same result
    // as a failed run.
    return QJsonDocument::fromJson(run.out).object();
}

void tst_JournalExport::xlsxReadBack()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("журнал декабрь.xlsx"));
    // The same title a second time, so that the writer has to make the sheet name unique; without
    // the mark, the two sheets are not identical.
    ExportTable second = sampleTable();
    second.marked.clear();
    ExportTable third;
    // Breaks both rules for a sheet name at once: it has a colon, a slash and brackets, and it is
    // longer than 31 characters.
    third.title = QStringLiteral("Итоги: смен/декабрь [все] 2026 года, все кассы");
    third.columns = { { QStringLiteral("Смена"), ExportColumn::Integer } };
    third.rows = { { 7 } };
    const ExportOutcome outcome = XlsxExport::write(path, { sampleTable(), second, third });
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    // The workbook must be the only entry, so no temporary file may remain beside it.
    QCOMPARE(entries(dir.path()), QStringList { QStringLiteral("журнал декабрь.xlsx") });

    const QJsonObject book = readXlsx(path);
    const QJsonArray sheets = book.value(QStringLiteral("sheets")).toArray();
    QCOMPARE(sheets.size(), 3);
    // Excel's rules for names: each once, at most 31 characters, none of []:*?/\ .
    QCOMPARE(sheets.at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Журнал"));
    // The third name shows each forbidden character replaced by an underscore and then a cut at
    // exactly 31 characters, which happens to fall just after a space; that trailing space is
    // kept.
    QCOMPARE(sheets.at(1).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Журнал (2)"));
    QCOMPARE(sheets.at(2).toObject().value(QStringLiteral("name")).toString(),
        QStringLiteral("Итоги_ смен_декабрь _все_ 2026 "));

    const QJsonObject sheet = sheets.at(0).toObject();
    // A2 is the first cell that still scrolls, so the title row alone is frozen. The filter spans
    // seven columns, A to G, and four rows: the titles and three of data.
    QCOMPARE(sheet.value(QStringLiteral("frozen")).toString(), QStringLiteral("A2"));
    QCOMPARE(sheet.value(QStringLiteral("filter")).toString(), QStringLiteral("A1:G4"));
    const QJsonArray rows = sheet.value(QStringLiteral("rows")).toArray();
    QCOMPARE(rows.size(), 4);
    // Row 0 is the titles, so row n here is table.rows[n - 1]. An empty cell comes as null, not as
    // an object, and is checked with isNull() instead.
    const auto cell = [&](int row, int column) { return rows.at(row).toArray().at(column).toObject(); };
    // Returns a bool for the caller's QVERIFY, because a failed check inside a lambda would leave
    // only the lambda and the test would go on. The warning shows the whole cell, which QVERIFY
    // alone would not.
    const auto expect = [&](int row, int column, const QString& type, const QJsonValue& value) {
        const QJsonObject c = cell(row, column);
        if (c.value(QStringLiteral("type")).toString() != type || c.value(QStringLiteral("value")) != value) {
            qWarning(
                "cell %d,%d: %s", row, column, QJsonDocument(c).toJson(QJsonDocument::Compact).constData());
            return false;
        }
        return true;
    };
    const QStringList titles { QStringLiteral("Дата"), QStringLiteral("День"), QStringLiteral("Касса"),
        QStringLiteral("ФД"), QStringLiteral("Сумма"), QStringLiteral("Товары"), QStringLiteral("Пусто") };
    for (int c = 0; c < titles.size(); ++c)
        QVERIFY(expect(0, c, QStringLiteral("text"), titles.at(c)));

    QVERIFY(expect(1, 0, QStringLiteral("datetime"), QStringLiteral("2026-12-18T12:04:31")));
    QCOMPARE(cell(1, 0).value(QStringLiteral("format")).toString(), QStringLiteral("dd.mm.yyyy hh:mm:ss"));
    // The reader gives a plain date as midnight of that day, so only the number format, checked
    // next, tells a Date cell from a DateTime one.
    QVERIFY(expect(1, 1, QStringLiteral("datetime"), QStringLiteral("2026-12-18T00:00:00")));
    QCOMPARE(cell(1, 1).value(QStringLiteral("format")).toString(), QStringLiteral("dd.mm.yyyy"));
    QVERIFY(expect(1, 2, QStringLiteral("text"), QStringLiteral("0491000000010203")));
    QVERIFY(expect(1, 3, QStringLiteral("number"), 5));
    QCOMPARE(cell(1, 3).value(QStringLiteral("format")).toString(), QStringLiteral("0"));
    // 93014 hundredths are stored in the workbook as the number 930.14, and the format adds the
    // grouping and the two decimals.
    QVERIFY(expect(1, 4, QStringLiteral("number"), 930.14));
    QCOMPARE(cell(1, 4).value(QStringLiteral("format")).toString(), QStringLiteral("#,##0.00"));
    QVERIFY(expect(1, 5, QStringLiteral("text"), QStringLiteral("Хлеб; \"Бородинский\"\nМолоко")));
    QVERIFY(rows.at(1).toArray().at(6).isNull());

    // These dates were given as ISO strings, yet must arrive as real dates and not as text.
    QVERIFY(expect(2, 0, QStringLiteral("datetime"), QStringLiteral("2026-01-02T00:00:00")));
    QVERIFY(expect(2, 1, QStringLiteral("datetime"), QStringLiteral("2026-01-02T00:00:00")));
    QVERIFY(expect(2, 3, QStringLiteral("number"), 1234567));
    QVERIFY(expect(2, 4, QStringLiteral("number"), -1.5));
    // Text is never a formula in the workbook.
    QVERIFY(expect(2, 5, QStringLiteral("text"), QStringLiteral("=HYPERLINK(\"x\")")));
    QVERIFY(expect(2, 6, QStringLiteral("text"), QStringLiteral("  пробелы  ")));

    // What a column's type cannot read stays, as text.
    QVERIFY(expect(3, 0, QStringLiteral("text"), QStringLiteral("не дата")));
    QVERIFY(rows.at(3).toArray().at(1).isNull());
    // 2.5 in an Integer column is neither rounded nor cut to 2; it is kept whole as text.
    QVERIFY(expect(3, 3, QStringLiteral("text"), QStringLiteral("2.5")));
    QVERIFY(expect(3, 4, QStringLiteral("text"), QStringLiteral("abc")));

    // The one marked cell, and only it.
    for (int r = 1; r < rows.size(); ++r) {
        // Empty cells are null, so isObject() is false and they count as unmarked. Row 1, column 4
        // is mark(0, 4) moved down by the title row.
        for (int c = 0; c < titles.size(); ++c) {
            const QJsonValue v = rows.at(r).toArray().at(c);
            QCOMPARE(v.isObject() && v.toObject().value(QStringLiteral("marked")).toBool(), r == 1 && c == 4);
        }
    }
    QCOMPARE(sheets.at(2)
                 .toObject()
                 .value(QStringLiteral("rows"))
                 .toArray()
                 .at(1)
                 .toArray()
                 .at(0)
                 .toObject()
                 .value(QStringLiteral("value")),
        QJsonValue(7));
}

void tst_JournalExport::csvBytes()
{
    // Worth tracing: 93014 becomes 930,14; a long number in a text column becomes a ="..."
    // formula, which keeps its leading zero; a field with a semicolon, quotes or a line break is
    // quoted with its quotes doubled; text starting with = gets an apostrophe. The line break
    // inside the field stays a bare LF, while rows end in CR LF.
    const QByteArray expected = QByteArray("\xEF\xBB\xBF")
        + QStringLiteral(
            "Дата;День;Касса;ФД;Сумма;Товары;Пусто\r\n"
            "18.12.2026 12:04:31;18.12.2026;=\"0491000000010203\";5;930,14;\"Хлеб; "
            "\"\"Бородинский\"\"\nМолоко\";\r\n"
            "02.01.2026 00:00:00;02.01.2026;=\"7700000000\";1234567;-1,50;\"'=HYPERLINK(\"\"x\"\")\";\"  "
            "пробелы  "
            "\"\r\n"
            "не дата;;=\"12345678901\";=\"2.5\";abc;=\"-5\";\r\n")
              .toUtf8();
    const QByteArray bytes = CsvExport::bytes(sampleTable());
    // A mismatch here is reported as readable text; the comparison of raw bytes that follows is
    // the exact one.
    QCOMPARE(QString::fromUtf8(bytes), QString::fromUtf8(expected));
    QCOMPARE(bytes, expected);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("журнал.csv"));
    const ExportOutcome outcome = CsvExport::write(path, sampleTable());
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The written file must equal what bytes() returns for the same table.
    QCOMPARE(file.readAll(), expected);
}

void tst_JournalExport::csvReadBack()
{
    // Many rows (several of the writer's pieces) with text a spreadsheet must get back whole.
    ExportTable table = bigTable(30000);
    // Holds the separator, quotes and a CR LF in one field. Were any of them not quoted properly,
    // parseCsv would split the row and the count of 30001 would be off.
    table.rows[12345][2] = QStringLiteral("a;b\"c\"\r\nd");
    // Marks the very last row, so a lost or cut tail is noticed.
    table.rows[29999][2] = QStringLiteral("последняя");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.csv"));
    // Starts below zero, so that a first report of 0 rows done still counts as progress.
    qint64 lastDone = -1;
    const ExportOutcome outcome = CsvExport::write(path, table, [&](qint64 done, qint64 total) {
        // QVERIFY contains a bare return, which does not compile in a lambda that returns bool, so
        // it sits in a void lambda of its own. A failure is recorded, but the export runs on.
        [&] { QVERIFY(done > lastDone && total == 30000); }();
        lastDone = done;
        return true;
    });
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    // The last report must say that all rows are done.
    QCOMPARE(lastDone, qint64(30000));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    QVERIFY(bytes.endsWith("\r\n"));
    // Skips the three bytes of the byte order mark, which would otherwise become part of the first
    // title. The 30001 rows are the titles and 30000 of data.
    const QVector<QStringList> rows = parseCsv(QString::fromUtf8(bytes.mid(3)));
    QCOMPARE(rows.size(), 30001);
    QCOMPARE(rows.at(0),
        (QStringList { QStringLiteral("Дата"), QStringLiteral("Сумма"), QStringLiteral("Товары") }));
    for (int r = 0; r < table.rows.size(); ++r) {
        const QStringList& row = rows.at(r + 1);
        QCOMPARE(row.size(), 3);
        QCOMPARE(
            row.at(0), table.rows.at(r).at(0).toDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
        const qint64 kopecks = table.rows.at(r).at(1).toLongLong();
        // The remainder is padded to two digits: row 1 holds 101 and must read 1,01, not 1,1.
        // Splitting by / and % this way works because bigTable gives no negative amounts.
        QCOMPARE(row.at(1),
            QStringLiteral("%1,%2").arg(kopecks / 100).arg(kopecks % 100, 2, 10, QLatin1Char('0')));
        QCOMPARE(row.at(2), table.rows.at(r).at(2).toString());
    }
}

void tst_JournalExport::preambleAndTotals()
{
    // What the file is of above the titles, and a last row of the money columns' sums, in both
    // formats; the workbook's titles stay frozen and filtered where they now are.
    ExportTable table = bigTable(300);
    table.preamble = QStringList { QStringLiteral("Журнал кассы ЗН 0491000000010203"),
        QStringLiteral("Период: 01.12.2026–31.12.2026") };
    table.totals = true;
    // A negative amount among the rest, set before the sum below is taken. The rows as made add up
    // to 4529850; with 707 replaced by -150 the sum is 4528993, so the CSV must end in
    // Итого;45289,93; with an empty last field.
    table.rows[7][1] = qlonglong(-150);
    qint64 sum = 0;
    for (const QVector<QVariant>& row : qAsConst(table.rows))
        sum += row.at(1).toLongLong();

    // The CR LF after the last row would leave an empty piece at the end, which SkipEmptyParts
    // drops. What remains is two preamble lines, the titles, 300 rows and the totals.
    const QStringList csv
        = QString::fromUtf8(CsvExport::bytes(table).mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(csv.size(), 2 + 1 + 300 + 1);
    QCOMPARE(csv.at(0), table.preamble.at(0));
    QCOMPARE(csv.at(2), QStringLiteral("Дата;Сумма;Товары"));
    QCOMPARE(
        csv.last(), QStringLiteral("Итого;%1,%2;").arg(sum / 100).arg(sum % 100, 2, 10, QLatin1Char('0')));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("итоги.xlsx"));
    const ExportOutcome outcome = XlsxExport::write(path, { table });
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    const QJsonObject book = readXlsx(path);
    // By this point the CSV half has been checked in full; only reading the workbook back depends
    // on Python.
    if (book.isEmpty())
        QSKIP("openpyxl is not here to read the workbook back");
    const QJsonObject sheet = book.value(QStringLiteral("sheets")).toArray().at(0).toObject();
    // Two preamble rows put the titles in row 3, so data starts at row 4 and ends at 303. The
    // filter stops there as well: the totals in row 304 stay outside it and are not sorted or
    // hidden with the data.
    QCOMPARE(sheet.value(QStringLiteral("frozen")).toString(), QStringLiteral("A4"));
    QCOMPARE(sheet.value(QStringLiteral("filter")).toString(), QStringLiteral("A3:C303"));
    const QJsonArray rows = sheet.value(QStringLiteral("rows")).toArray();
    QCOMPARE(rows.size(), 2 + 1 + 300 + 1);
    QCOMPARE(rows.at(0).toArray().at(0).toObject().value(QStringLiteral("value")).toString(),
        table.preamble.at(0));
    QCOMPARE(rows.at(2).toArray().at(1).toObject().value(QStringLiteral("value")).toString(),
        QStringLiteral("Сумма"));
    // Index 10 is two preamble rows, one of titles and then table.rows[7], the row set to -150.
    QCOMPARE(rows.at(10).toArray().at(1).toObject().value(QStringLiteral("value")).toDouble(), -1.5);
    // The workbook's total is a live formula over the data rows, not a computed number, and the
    // reader returns the formula's text. In the CSV the same total is a plain value.
    const QJsonArray totals = rows.last().toArray();
    QCOMPARE(totals.at(0).toObject().value(QStringLiteral("value")).toString(), QStringLiteral("Итого"));
    QCOMPARE(
        totals.at(1).toObject().value(QStringLiteral("value")).toString(), QStringLiteral("=SUM(B4:B303)"));
}

void tst_JournalExport::csvTextStaysText_data()
{
    // The second column is the field exactly as it must stand in the file, with any CSV quoting
    // included.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    // Read by a spreadsheet as a value of its own, bare: so written as a string's formula.
    QTest::newRow("fiscal sign") << QStringLiteral("395634711") << QStringLiteral("=\"395634711\"");
    QTest::newRow("a date") << QStringLiteral("01.02.2027") << QStringLiteral("=\"01.02.2027\"");
    QTest::newRow("a percent") << QStringLiteral("20%") << QStringLiteral("=\"20%\"");
    QTest::newRow("a decimal comma") << QStringLiteral("1,5") << QStringLiteral("=\"1,5\"");
    QTest::newRow("a negative in brackets") << QStringLiteral("(5)") << QStringLiteral("=\"(5)\"");
    QTest::newRow("an exponent") << QStringLiteral("1e5") << QStringLiteral("=\"1e5\"");
    QTest::newRow("a time") << QStringLiteral("12:04") << QStringLiteral("=\"12:04\"");
    // Never a formula, behind blanks either.
    QTest::newRow("formula after a tab") << QStringLiteral("\t=1+1") << QStringLiteral("'\t=1+1");
    QTest::newRow("formula after a space") << QStringLiteral(" +SUM(A1)") << QStringLiteral("' +SUM(A1)");
    // A CR has to be quoted in CSV, so here the apostrophe goes in first and the quotes then
    // enclose both. The tab and the space above need no quotes.
    QTest::newRow("formula after a CR") << QStringLiteral("\r@A1") << QStringLiteral("\"'\r@A1\"");
    // Control characters go; words stay words.
    QTest::newRow("serial with control bytes")
        << (QStringLiteral("0491\x01\x02") + QStringLiteral("000000010203"))
        << QStringLiteral("=\"0491000000010203\"");
    // The number is only part of the text, so a spreadsheet would not convert it and the field is
    // left bare, unlike 20% or 1,5 on their own.
    QTest::newRow("a name") << QStringLiteral("Молоко 3,2%") << QStringLiteral("Молоко 3,2%");
}

void tst_JournalExport::csvTextStaysText()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    ExportTable table;
    table.columns = { { QStringLiteral("Т"), ExportColumn::Text } };
    table.rows = { { text } };
    const QByteArray bytes = CsvExport::bytes(table);
    // One column and one row, so after the byte order mark the file is just the title, the field
    // and their row ends.
    QCOMPARE(QString::fromUtf8(bytes.mid(3)), QStringLiteral("Т\r\n") + field + QStringLiteral("\r\n"));
}

void tst_JournalExport::failures_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("target"); // under the temporary folder
    QTest::addColumn<qint64>("sizeLimit"); // bytes a file may grow to, 0 for none
    // A piece of the message the user must see. The rows for a full disk leave it empty, which
    // contains() accepts with any message.
    QTest::addColumn<QString>("reason");

    for (const QString& format : { QStringLiteral("xlsx"), QStringLiteral("csv") }) {
        const QString name = QStringLiteral("журнал.") + format;
        QTest::addRow("%s: no such folder", qPrintable(format))
            << format << QStringLiteral("нет такой/") + name << qint64(0) << QStringLiteral("папки");
        QTest::addRow("%s: folder under a file", qPrintable(format))
            << format << QStringLiteral("файл.txt/") + name << qint64(0) << QStringLiteral("папки");
        QTest::addRow("%s: a folder of that name", qPrintable(format))
            << format << QStringLiteral("папка") << qint64(0) << QStringLiteral("папка");
#ifdef Q_OS_LINUX
        // The table made for this case has 40000 rows and must outgrow 256 KiB in both formats, or
        // the export would succeed and the test fail.
        QTest::addRow("%s: disk full midway", qPrintable(format))
            << format << name << qint64(256 * 1024) << QString();
#endif
    }
}

void tst_JournalExport::failures()
{
    QFETCH(QString, format);
    QFETCH(QString, target);
    QFETCH(qint64, sizeLimit);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // An ordinary file for the case where the target path runs through it as if it were a folder.
    QFile plain(dir.filePath(QStringLiteral("файл.txt")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("папка")));
    // A file already there, which a failed export must leave as it was.
    const QString path = dir.filePath(target);
    // True only for the full disk rows: in two cases the parent folder does not exist, and in the
    // third the target itself is a folder. The check relies on that folder having been made just
    // above.
    const bool existing = QFileInfo(path).absoluteDir().exists() && !QFileInfo(path).isDir();
    if (existing) {
        // The inner scope closes the file, so its content is on disk before the export begins.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    const QStringList before = entries(dir.path());

    // Qt Test fails the test if an announced message does not come, so this both hides the warning
    // and demands it. It is expected of the xlsx writer alone.
    if (sizeLimit > 0 && format == QLatin1String("xlsx"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("came out damaged")));
    ExportOutcome outcome;
    const ExportTable table = bigTable(sizeLimit > 0 ? 40000 : 10);
    if (sizeLimit > 0) {
#ifdef Q_OS_LINUX
        // The limit covers the whole process, so it lives only for the export itself and is lifted
        // before the checks below. Rows with a limit exist on Linux alone, so elsewhere this
        // branch is never entered.
        const FileSizeLimit limit(static_cast<rlim_t>(sizeLimit));
        outcome = writeAs(format, path, table);
#endif
    } else {
        outcome = writeAs(format, path, table);
    }
    QCOMPARE(outcome.status, ExportOutcome::Failed);
    // The message must name the full path in the platform's own form, with backslashes on Windows.
    QVERIFY2(outcome.error.contains(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())),
        qPrintable(outcome.error));
    QVERIFY2(outcome.error.contains(reason), qPrintable(outcome.error));
    // The same names as before: no temporary file was added, and none that was there has gone.
    QCOMPARE(entries(dir.path()), before);
    if (existing) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));
    }
}

void tst_JournalExport::cancelled_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("xlsx") << QStringLiteral("xlsx");
    QTest::newRow("csv") << QStringLiteral("csv");
}

void tst_JournalExport::cancelled()
{
    QFETCH(QString, format);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("журнал.") + format);
    int calls = 0;
    // The first report lets the export go on and the second stops it. The count of exactly 2 also
    // shows that progress is not called again after it returned false. The table must be long
    // enough for two reports.
    const ExportOutcome outcome
        = writeAs(format, path, bigTable(50000), [&](qint64, qint64) { return ++calls < 2; });
    QCOMPARE(outcome.status, ExportOutcome::Cancelled);
    QCOMPARE(calls, 2);
    QVERIFY(entries(dir.path()).isEmpty());
}

void tst_JournalExport::replacesExisting_data()
{
    // The list of formats is shared: a row added to cancelled_data() also runs here and in
    // folderWithoutRights.
    cancelled_data();
}

void tst_JournalExport::replacesExisting()
{
    QFETCH(QString, format);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("журнал.") + format);
    {
        // Closed at the end of this block, so that the export finds a finished file with no open
        // handle on it, which on Windows could block replacing it.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    const ExportOutcome outcome = writeAs(format, path, sampleTable());
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QCOMPARE(entries(dir.path()), QStringList { QStringLiteral("журнал.") + format });
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // A workbook is a zip archive and so starts with PK; the CSV starts with its byte order mark.
    // Either one proves that "old" was replaced.
    QVERIFY(
        bytes.startsWith(format == QLatin1String("xlsx") ? QByteArray("PK") : QByteArray("\xEF\xBB\xBF")));
    if (format == QLatin1String("xlsx"))
        QCOMPARE(readXlsx(path).value(QStringLiteral("sheets")).toArray().size(), 1);
}

void tst_JournalExport::checkRefusesDamage_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<double>("where"); // a fraction of the file's length

    // The control case: with nothing damaged, the check must find nothing, or the refusals below
    // would prove little.
    QTest::newRow("whole") << QString() << 0.0;
    // Cut anywhere; a byte changed in the parts (the zip's directory at the end holds times and
    // attributes that no reader needs).
    for (const double where : { 0.0, 0.02, 0.3, 0.6, 0.9, 0.999 })
        QTest::addRow("cut at %.3f", where) << QStringLiteral("cut") << where;
    for (const double where : { 0.02, 0.3, 0.6, 0.9 })
        QTest::addRow("byte changed at %.3f", where) << QStringLiteral("flip") << where;
    // The file stays whole here; it is the expected row count given to the check that is wrong.
    QTest::newRow("one row fewer than given") << QStringLiteral("rows") << 0.0;
}

void tst_JournalExport::checkRefusesDamage()
{
    QFETCH(QString, damage);
    QFETCH(double, where);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.xlsx"));
    QVERIFY(XlsxExport::write(path, { bigTable(3000) }).ok());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    // A fraction of the length, rounded down: 0.0 cuts the file to nothing, 0.999 takes only its
    // tail. For a changed byte, XOR with a nonzero mask guarantees that the new value differs from
    // the old.
    const int at = static_cast<int>(bytes.size() * where);
    if (damage == QLatin1String("cut"))
        bytes.truncate(at);
    else if (damage == QLatin1String("flip"))
        bytes[at] = static_cast<char>(bytes.at(at) ^ 0x5a);
    // Truncate matters for the cut cases, where the new content is shorter and must not be
    // followed by the rest of the old.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    // The count includes the title row, so 3000 rows of data make 3001. Passing 3000 must be
    // reported as a mismatch.
    const qint64 rows = damage == QLatin1String("rows") ? 3000 : 3001;
    const QString found = XlsxCheck::verify(path, { rows });
    // verify() returns a description of what it found, and it must be empty exactly when nothing
    // was damaged.
    QCOMPARE(found.isEmpty(), damage.isEmpty());
}

void tst_JournalExport::folderWithoutRights_data()
{
    cancelled_data();
}

// Rights stop only an ordinary user, and CI runs as root: there the export is made by a child copy
// of this test as the user "nobody" (setpriv).
void tst_JournalExport::folderWithoutRights()
{
#ifndef Q_OS_UNIX
    QSKIP("folder rights of this kind are a POSIX notion");
#else
    QFETCH(QString, format);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString locked = dir.filePath(QStringLiteral("только чтение"));
    QVERIFY(QDir().mkpath(locked));
    const QString path = locked + QStringLiteral("/журнал.") + format;
    // Nobody may write, the owner included, but everyone may list and enter. Group and others need
    // that too, since the export may run as a user who does not own the folder.
    const QFileDevice::Permissions readAndEnter = QFileDevice::ReadOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(locked, readAndEnter));

    QString error;
    // Root passes by the permission bits, so an export made directly would succeed and prove
    // nothing.
    if (::geteuid() == 0) {
        // "nobody" may not reach the build tree: it runs a copy of this test in the fixture.
        QVERIFY(QFile::setPermissions(dir.path(), readAndEnter | QFileDevice::WriteOwner));
        // QTemporaryDir makes a folder that its owner alone can enter, so it is first opened to
        // others for reading; the owner keeps the right to write, which this copy and the later
        // removal need.
        const QString copy = dir.filePath(QStringLiteral("probe"));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QVERIFY(QFile::setPermissions(copy, readAndEnter));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The format comes first and the path after the line break; main() splits them the same
        // way.
        env.insert(QString::fromLatin1(ProbeVariable), format + QLatin1Char('\n') + path);
        child.setProcessEnvironment(env);
        // User, group and supplementary groups are all dropped, since a group left over from root
        // could still grant rights.
        child.start(QStringLiteral("setpriv"),
            { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                QStringLiteral("--clear-groups"), QStringLiteral("--"), copy });
        // A guard against a hang only.
        QVERIFY2(child.waitForFinished(120000) && child.exitStatus() == QProcess::NormalExit,
            qPrintable(child.errorString()));
        // 1 is what main() returns for an export that failed as expected. 0 would mean that the
        // folder was written to, and any other code that the probe did not get that far.
        QVERIFY2(child.exitCode() == 1, child.readAllStandardError().constData());
        error = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    } else {
        const ExportOutcome outcome = writeAs(format, path, sampleTable());
        QCOMPARE(outcome.status, ExportOutcome::Failed);
        error = outcome.error;
    }
    // Both ways of running end in this one check, so the child's printed message must be the same
    // as the one an ordinary user gets.
    QVERIFY2(
        error.contains(QStringLiteral("нет прав на запись в папку «%1»").arg(locked)), qPrintable(error));
    QVERIFY(entries(locked).isEmpty());
#endif
}

int main(int argc, char** argv)
{
    // Looked up before anything of Qt Test starts: a child copy makes its one export and leaves
    // without running tests, so it cannot start children of its own.
    const QString probe = qEnvironmentVariable(ProbeVariable);
    if (!probe.isEmpty()) {
        QCoreApplication app(argc, argv);
        // value() gives an empty string where a part is missing, so an incomplete variable does
        // not read past the list.
        const QStringList parts = probe.split(QLatin1Char('\n'));
        const ExportOutcome outcome = writeAs(parts.value(0), parts.value(1), sampleTable());
        // Printed as UTF-8, which is how folderWithoutRights decodes it; the line break is trimmed
        // off there.
        std::printf("%s\n", outcome.error.toUtf8().constData());
        return outcome.ok() ? 0 : 1;
    }
    QCoreApplication app(argc, argv);
    tst_JournalExport test;
    // Tells Qt Test where the sources are, which helps QFINDTESTDATA in readXlsx to find the
    // script.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_journalexport.moc"
