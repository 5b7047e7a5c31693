// The chain's journal's figures, on a PostgreSQL server of its own (initdb in a temporary folder):
// documents made by a generator (registers × documents each, over months, as a chain's tills
// write them), stored through the journal's own batches and, as the floor, by COPY of the same
// rows; then, as the table grows, the finders' latency with the planner's plan: a day and a sum,
// a QR line (day, total, FD number, fiscal sign), a shift and its number, a piece of an item's
// name, and the first 200 rows of a register's month. Prints figures; passes or fails nothing.
//   parvelin_bench_chainjournal [--registers R] [--sizes 10000,100000,1000000] [--ingest N]

#include "chainjournal.h"
#include "chainschema.h"
#include "journalrecord.h"
#include "postgresserver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Flushed line by line, so that progress shows during a long run even when the output goes to a
// pipe or a file.
void line(const QString& text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

// The item search in main() looks for "бородин" and finds it through the second entry, so that
// entry has to stay. With one to three even draws per document, roughly 23 documents in 100 hold
// it.
const QStringList names { QStringLiteral("Молоко 3,2% 1 л"), QStringLiteral("Хлеб бородинский"),
    QStringLiteral("Пакет майка"), QStringLiteral("Кефир 1%"), QStringLiteral("Сыр российский"),
    QStringLiteral("Кофе в зёрнах 1 кг"), QStringLiteral("Чай зелёный"), QStringLiteral("Яблоки") };

// The number is padded with zeros to 12 digits: register 7 becomes "0491000000000007", 16
// characters.
QString serialOf(int r)
{
    return QStringLiteral("0491%1").arg(r, 12, 10, QLatin1Char('0'));
}

// Document |n| (from 1) of register |r|: a sale most of the time, over the months from January
// 2026 on, about 40 a day, a shift a day.
JournalRecord generated(int r, int n)
{
    // The seed depends on |r| and |n| alone, so the same pair gives the same document each time.
    // main() relies on this to rebuild a stored document and search for it without reading the
    // table. Adding or reordering draws below changes the values that follow.
    QRandomGenerator g(quint32(r * 1000003 + n));
    JournalRecord rec;
    rec.serial = serialOf(r);
    rec.regNumber = QStringLiteral("%1").arg(r, 16, 10, QLatin1Char('0'));
    rec.inn = QStringLiteral("7700000000");
    rec.number = n;
    // Documents of a register stand 1800 s apart, with less than 600 s added, so their times rise
    // with |n|. Document 48 is exactly 86400 s on: 2 January, 08:00 to 08:09:59. The
    // multiplication is done in 64 bits because an int would overflow near n = 1193047.
    const QDateTime t = QDateTime(QDate(2026, 1, 1), QTime(8, 0)).addSecs(qint64(n) * 1800 + g.bounded(600));
    rec.dateTime = t.toString(Qt::ISODate);
    rec.docType = 3;
    rec.name = QStringLiteral("КАССОВЫЙ ЧЕК");
    rec.sign = g.bounded(20) == 0 ? 2 : 1;
    rec.total = 100 * g.bounded(1, 5000);
    // Paid wholly in cash or wholly electronically, so the two parts add up to the total.
    rec.cash = g.bounded(2) ? rec.total : 0;
    rec.electronic = rec.total - rec.cash;
    // Shift and number together are unique within a register: document 39 is number 40 of shift 1,
    // document 40 is number 1 of shift 2. As |n| starts at 1, the first shift has no number 1.
    rec.shift = n / 40 + 1;
    rec.numberInShift = n % 40 + 1;
    rec.fiscalSign = QString::number(1000000000u + g.bounded(1000000000u));
    QStringList items;
    // The upper bound is exclusive, so a document has one to three items; the count is drawn once,
    // in the loop's initialiser, and a name may repeat.
    for (int i = 0, k = g.bounded(1, 4); i < k; ++i)
        items << names.at(g.bounded(names.size()));
    rec.items = items.join(QLatin1Char('\n'));
    QJsonArray props;
    const auto prop = [&](int tag, const QJsonValue& v) {
        props.append(QJsonObject { { QStringLiteral("tag"), tag }, { QStringLiteral("value"), v } });
    };
    prop(1013, rec.serial);
    prop(1037, rec.regNumber);
    prop(1012, rec.dateTime);
    prop(1040, n);
    prop(1020, double(rec.total));
    prop(1077, rec.fiscalSign);
    for (const QString& item : items)
        prop(1030, item);
    rec.json = QJsonDocument(
        QJsonObject { { QStringLiteral("result"), 0 }, { QStringLiteral("name"), rec.name },
            { QStringLiteral("data"),
                QJsonObject { { QStringLiteral("docType"), 3 }, { QStringLiteral("fiscprops"), props } } } })
                   .toJson(QJsonDocument::Compact);
    return rec;
}

// COPY's text format: tabs between fields, backslash escapes.
QByteArray copyText(const QString& text)
{
    QByteArray out = text.toUtf8();
    // Backslashes are doubled first; done later, this would also double the ones the other
    // replacements put in. The line feed between two item names becomes a backslash and an "n", so
    // the row stays on one line.
    out.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r");
    return out;
}

// The same rows as the journal's add(), by COPY into its two tables; ids from |firstId|.
bool copyRows(PGconn* pg, const std::vector<JournalRecord>& rows, qint64 firstId, QString* error)
{
    // Runs one COPY: the server must answer PGRES_COPY_IN before data may be sent, and whether the
    // rows were taken is known only from the result fetched after PQputCopyEnd().
    const auto copy
        = [&](const char* sql, const std::function<QByteArray(const JournalRecord&, qint64)>& row) {
              PGresult* res = PQexec(pg, sql);
              const bool started = PQresultStatus(res) == PGRES_COPY_IN;
              PQclear(res);
              if (!started)
                  return false;
              QByteArray chunk;
              // Starts again at |firstId| for each table, so a document gets the same id in
              // document_numbers and in documents.
              qint64 id = firstId;
              for (const JournalRecord& r : rows) {
                  chunk += row(r, id++);
                  // Sending at about 1 MiB keeps the buffer small however many rows there are;
                  // what remains goes out after the loop.
                  if (chunk.size() > (1 << 20)) {
                      PQputCopyData(pg, chunk.constData(), chunk.size());
                      chunk.clear();
                  }
              }
              PQputCopyData(pg, chunk.constData(), chunk.size());
              PQputCopyEnd(pg, nullptr);
              res = PQgetResult(pg);
              const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
              if (!ok)
                  *error = QString::fromUtf8(PQresultErrorMessage(res));
              PQclear(res);
              return ok;
          };
    // The "01" in the format is literal, so any date becomes the first of its month: 2026-04-15
    // gives 2026-04-01.
    const auto month = [](const JournalRecord& r) {
        return copyText(
            QDate::fromString(r.dateTime.left(10), Qt::ISODate).toString(QStringLiteral("yyyy-MM-01")));
    };
    // COPY matches fields to columns by position alone, so each row function must keep the order
    // of its column list. The second table is filled only if the first one succeeded.
    return copy("COPY document_numbers (serial, fd, id, doc_month) FROM STDIN",
               [&](const JournalRecord& r, qint64 id) {
                   return copyText(r.serial) + '\t' + QByteArray::number(r.number) + '\t'
                       + QByteArray::number(id) + '\t' + month(r) + '\n';
               })
        && copy("COPY documents (id, serial, regnumber, inn, fd, doc_time, doc_month, doc_type, name, sign, "
                "total, cash, "
                "electronic, shift, shift_number, fiscal_sign, items, items_folded, json) FROM STDIN",
            [&](const JournalRecord& r, qint64 id) {
                // items_folded takes the lowercased names, "хлеб бородинский" for "Хлеб
                // бородинский". The JSON goes through copyText() as well, or COPY would consume
                // its backslash escapes.
                QByteArray l = QByteArray::number(id) + '\t' + copyText(r.serial) + '\t'
                    + copyText(r.regNumber) + '\t' + copyText(r.inn) + '\t' + QByteArray::number(r.number)
                    + '\t' + copyText(r.dateTime) + '\t' + month(r) + '\t' + QByteArray::number(r.docType)
                    + '\t' + copyText(r.name) + '\t' + QByteArray::number(r.sign) + '\t'
                    + QByteArray::number(r.total) + '\t' + QByteArray::number(r.cash) + '\t'
                    + QByteArray::number(r.electronic) + '\t' + QByteArray::number(r.shift) + '\t'
                    + QByteArray::number(r.numberInShift) + '\t' + copyText(r.fiscalSign) + '\t'
                    + copyText(r.items) + '\t' + copyText(r.items.toLower()) + '\t'
                    + copyText(QString::fromUtf8(r.json)) + '\n';
                return l;
            });
}

// Returns the median in milliseconds, so one slow run, such as the first on a cold cache, does not
// move the figure: of five sorted times it is t[2]. |times| must be at least 1.
double millisOf(const std::function<void()>& f, int times = 5)
{
    std::vector<double> t;
    for (int i = 0; i < times; ++i) {
        QElapsedTimer c;
        c.start();
        f();
        t.push_back(c.nsecsElapsed() / 1e6);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// The planner's plan for the rows() of |filter|, as one line: the scans it makes.
QString planOf(QSqlDatabase db, const QString& where)
{
    // Plain EXPLAIN only plans the query and does not run it. When it fails, the error text is
    // returned in place of the plan and ends up in the table's last column.
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral(
            "EXPLAIN SELECT id FROM documents WHERE %1 ORDER BY doc_time DESC, id DESC LIMIT 200")
                    .arg(where)))
        return q.lastError().text();
    QStringList scans;
    while (q.next()) {
        const QString l = q.value(0).toString().trimmed();
        for (const char* kind : { "Index Scan", "Index Only Scan", "Bitmap Index Scan", "Seq Scan" }) {
            const int at = l.indexOf(QLatin1String(kind));
            if (at >= 0) {
                // Keeps the scan's name and target without the estimates: "->  Index Scan using a
                // on b  (cost=0.29..8.31 rows=1 width=8)" gives "Index Scan using a on b".
                const QString s
                    = l.mid(at).section(QLatin1String("  "), 0, 0).section(QLatin1String(" (cost"), 0, 0);
                if (!scans.contains(s))
                    scans << s;
            }
        }
    }
    // A table in partitions can give a scan for each of them, so only the first three are printed:
    // five scans show as three and "; …".
    return scans.mid(0, 3).join(QStringLiteral("; "))
        + (scans.size() > 3 ? QStringLiteral("; …") : QString());
}

} // namespace

// Three databases keep the stages apart: "ingest" takes the journal's batches, "floor" the bare
// COPY of the same rows, and "grow" the table that the finders are timed on as it fills.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    int registers = 100;
    QList<int> sizes { 10000, 100000, 1000000 };
    int ingest = 100000;
    const QStringList args = app.arguments();
    // An option counts only with a value after it, so one standing last is ignored. The number of
    // registers must be at least 1, because rowsFor() divides by it.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--registers"))
            registers = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--ingest"))
            ingest = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--sizes")) {
            sizes.clear();
            for (const QString& s : args.at(i + 1).split(QLatin1Char(',')))
                sizes << s.toInt();
        }
    }
    PostgresServer server;
    QString whyNot;
    if (!server.start(&whyNot)) {
        line(QStringLiteral("no PostgreSQL server: ") + whyNot);
        return 1;
    }
    for (const QString& db : { QStringLiteral("ingest"), QStringLiteral("floor"), QStringLiteral("grow") }) {
        const QString e = server.createDatabase(db);
        const QString m = e.isEmpty() ? ChainJournal::migrate({ server.connection(db, db), db, false }) : e;
        if (!m.isEmpty()) {
            line(m);
            return 1;
        }
    }
    const auto rowsFor = [&](int from, int count) {
        // Document k of the whole set: register k % R, its (k / R + 1)-th document.
        std::vector<JournalRecord> rows;
        rows.reserve(size_t(count));
        // Neighbouring rows go to different registers, so all of them grow in step. With 100
        // registers, k = 0 is document 1 of register 1 and k = 250 is document 3 of register 51.
        // Consecutive ranges of k therefore never repeat a document.
        for (int k = from; k < from + count; ++k)
            rows.push_back(generated(k % registers + 1, k / registers + 1));
        return rows;
    };
    line(QStringLiteral("PostgreSQL in a temporary folder, fsync off; %1 registers").arg(registers));

    // Ingest: the journal's batches of 500 (one transaction each) against COPY of the same rows.
    {
        // Made before either clock starts, so generating the documents counts in neither figure.
        const std::vector<JournalRecord> rows = rowsFor(0, ingest);
        ChainJournal journal({ server.connection(QStringLiteral("ingest"), QStringLiteral("ingest")),
            QStringLiteral("ingest"), false });
        journal.open();
        QElapsedTimer c;
        c.start();
        for (size_t at = 0; at < rows.size(); at += 500) {
            // The end is clamped to the last row: 1200 documents go in as 500, 500 and 200.
            const auto end = rows.begin() + qMin<qint64>(qint64(rows.size()), qint64(at) + 500);
            if (journal.add(QVector<JournalRecord>(rows.begin() + qint64(at), end)) < 0) {
                line(journal.lastError());
                return 1;
            }
        }
        const double journalSeconds = c.nsecsElapsed() / 1e9;
        PGconn* pg = PQconnectdb((server.connection(QStringLiteral("floor"), QStringLiteral("floor"))
            + QStringLiteral(" password=floor"))
                                     .toUtf8()
                                     .constData());
        // Restarted after connecting, just as the journal was opened before its own clock started.
        // The COPY time does include turning the rows into text.
        c.restart();
        QString error;
        if (!copyRows(pg, rows, 1, &error)) {
            line(error);
            return 1;
        }
        const double copySeconds = c.nsecsElapsed() / 1e9;
        PQfinish(pg);
        line(QStringLiteral("ingest of %1 documents: the journal's batches %2 documents/s, COPY %3 "
                            "documents/s (%4× the floor's time)")
                 .arg(ingest)
                 .arg(ingest / journalSeconds, 0, 'f', 0)
                 .arg(ingest / copySeconds, 0, 'f', 0)
                 .arg(journalSeconds / copySeconds, 0, 'f', 1));
    }

    // The generated documents' months have their partitions before they come, as a migration run
    // in their time would have made them.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("months"));
        // Qt separates connection options with semicolons where libpq uses spaces; the password is
        // passed on its own.
        db.setConnectOptions(server.connection(QStringLiteral("grow"), QStringLiteral("grow")).replace(QLatin1Char(' '), QLatin1Char(';')));
        db.setPassword(QStringLiteral("grow"));
        QString error;
        if (!db.open() || !ChainSchema::migrate(db, &error, -1, QDate(2026, 2, 1)))
            line(QStringLiteral("months: ") + error + db.lastError().text());
        db.close();
    }
    // Outside the block above, because Qt wants no QSqlDatabase object still holding the
    // connection when it is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("months"));

    // Growth: the table filled by COPY up to each size, then each finder timed (median of five).
    PGconn* pg = PQconnectdb(
        (server.connection(QStringLiteral("grow"), QStringLiteral("grow")) + QStringLiteral(" password=grow"))
            .toUtf8()
            .constData());
    ChainJournal journal(
        { server.connection(QStringLiteral("grow"), QStringLiteral("grow")), QStringLiteral("grow"), true });
    int filled = 0;
    line(QStringLiteral("| documents | day + sum | QR line | shift + number | item name | first 200 of a "
                        "register's month | plan of the QR line |"));
    line(QStringLiteral("|---|---|---|---|---|---|---|"));
    // Sizes have to rise, since rows are only ever added: after 10000, a size of 100000 copies the
    // missing 90000.
    for (const int size : sizes) {
        while (filled < size) {
            // At most 200000 generated documents are held in memory at a time. Ids and documents
            // both continue from |filled|, so neither repeats between blocks.
            const int count = qMin(size - filled, 200000);
            QString error;
            if (!copyRows(pg, rowsFor(filled, count), filled + 1, &error)) {
                line(error);
                return 1;
            }
            filled += count;
        }
        // The months found in the default partition get their own, as the migration run monthly does.
        const QString moved
            = ChainJournal::migrate({ server.connection(QStringLiteral("grow"), QStringLiteral("grow")),
                QStringLiteral("grow"), false });
        if (!moved.isEmpty())
            line(moved);
        // After a bulk load the planner's statistics are out of date; refreshed here, they let the
        // plans and timings reflect the present size.
        PQclear(PQexec(pg, "ANALYZE documents, document_numbers"));
        journal.close();
        journal.open();
        // Rebuilds a document from about the middle of the filled rows. With 100 registers and
        // 10000 rows it is document 50 of register 51, row 4950 counting from 0. qMax() keeps the
        // number at 1 or more when registers hold fewer than two documents each.
        const JournalRecord scanned = generated(registers / 2 + 1, qMax(1, size / registers / 2));
        const QDate day = QDate::fromString(scanned.dateTime.left(10), Qt::ISODate);
        JournalFilter daySum;
        daySum.from = daySum.to = day;
        daySum.totalFrom = daySum.totalTo = scanned.total;
        JournalFilter qr = daySum;
        qr.number = scanned.number;
        qr.fiscalSign = scanned.fiscalSign;
        // No date is given: serial, shift and number already single out one document. Document 50
        // is number 11 of shift 2.
        JournalFilter shift;
        shift.serial = scanned.serial;
        shift.shift = scanned.shift;
        shift.numberInShift = scanned.numberInShift;
        JournalFilter item;
        item.itemText = QStringLiteral("бородин");
        JournalFilter month;
        month.serial = scanned.serial;
        month.from = QDate(day.year(), day.month(), 1);
        // The last day of the month whatever its length: 1 April plus a month is 1 May, less a day
        // is 30 April.
        month.to = month.from.addMonths(1).addDays(-1);
        const auto time = [&](const JournalFilter& f) { return millisOf([&] { journal.rows(f, 200); }); };
        // Written by hand for planOf(), so it has to change together with the |qr| filter. The day
        // is half-open, from midnight up to but not including the next midnight, and the one month
        // value fills both places of %3.
        const QString qrWhere = QStringLiteral(
            "doc_time >= '%1' AND doc_time < '%2' AND doc_month >= '%3' AND doc_month <= '%3' "
            "AND total = %4 AND fd = %5 AND fiscal_sign = '%6'")
                                    .arg(QDateTime(day, QTime(0, 0)).toString(Qt::ISODate),
                                        QDateTime(day.addDays(1), QTime(0, 0)).toString(Qt::ISODate),
                                        QDate(day.year(), day.month(), 1).toString(Qt::ISODate))
                                    .arg(scanned.total)
                                    .arg(scanned.number)
                                    .arg(scanned.fiscalSign);
        line(QStringLiteral("| %1 | %2 ms | %3 ms | %4 ms | %5 ms | %6 ms | %7 |")
                 .arg(size)
                 .arg(time(daySum), 0, 'f', 1)
                 .arg(time(qr), 0, 'f', 1)
                 .arg(time(shift), 0, 'f', 1)
                 .arg(time(item), 0, 'f', 1)
                 .arg(time(month), 0, 'f', 1)
                 .arg(planOf(journal.database(), qrWhere)));
    }
    PQfinish(pg);
    return 0;
}
