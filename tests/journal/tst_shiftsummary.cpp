// Shift summaries of the documents the simulator gives, set beside its own closing reports: every
// shift agrees as made, and a document left out, given twice, or a report that counts otherwise
// shows where it should.

#include "shiftsummary.h"
#include "simulatorprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

namespace {

// Looks only at the top level of data.fiscprops and returns the first match; properties nested in
// a group, such as those inside 1194, are not found. An absent tag gives -1, which keeps it apart
// from a property whose value is 0.
int intProp(const QJsonObject& doc, int tag)
{
    for (const QJsonValue& v :
        doc.value(QStringLiteral("data")).toObject().value(QStringLiteral("fiscprops")).toArray()) {
        if (v.toObject().value(QStringLiteral("tag")).toInt() == tag)
            return v.toObject().value(QStringLiteral("value")).toInt();
    }
    return -1;
}

// Gives 0 when the type is absent. The tests below pick receipts and forms by type 3 and closing
// reports by type 5.
int docType(const QJsonObject& doc)
{
    return doc.value(QStringLiteral("data")).toObject().value(QStringLiteral("docType")).toInt();
}

// A return of |receipt| as the program's document page sends it: the receipt's properties but for
// those the register fills in itself.
QByteArray returnBody(const QJsonObject& receipt, int type)
{
    // Among these are the shift (1038) and the number within it (1042), which differences() reads
    // back from the finished documents. 1054, the sign, is left out as well, since the wanted kind
    // is given as "type" in the body.
    static const QList<int> leftOut { 1012, 1020, 1038, 1040, 1041, 1042, 1054, 1077, 1196, 1209 };
    QJsonArray carried;
    for (const QJsonValue& v :
        receipt.value(QStringLiteral("data")).toObject().value(QStringLiteral("fiscprops")).toArray()) {
        if (!leftOut.contains(v.toObject().value(QStringLiteral("tag")).toInt()))
            carried.append(v);
    }
    const QJsonObject data { { QStringLiteral("fiscprops"), carried }, { QStringLiteral("type"), type } };
    // The type is worked into the session id, so the two returns made in initTestCase() go out
    // under different ids.
    const QJsonObject document { { QStringLiteral("data"), data },
        { QStringLiteral("sessionId"), QStringLiteral("summary-return-%1").arg(type) } };
    return QJsonDocument(QJsonObject { { QStringLiteral("document"), document } })
        .toJson(QJsonDocument::Compact);
}

} // namespace

// initTestCase() runs once before the tests and fetches every document of the simulated register;
// the tests then hand these, or an altered copy, to ShiftSummary::fromDocuments.
// longHistoryAgrees() alone uses a register of its own.
class tst_ShiftSummary : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void agreesWithClosingReports();
    void differences_data();
    void differences();
    void exportedWithMarks();
    void longHistoryAgrees();

private:
    // Asks the shared simulator; the overload below takes any server, which longHistoryAgrees()
    // needs for its second one.
    QJsonObject call(const QString& path, const QList<QPair<QString, QString>>& query = {},
        const QByteArray& body = QByteArray())
    {
        return call(sim, path, query, body);
    }
    QJsonObject call(const SimulatorProcess& server, const QString& path,
        const QList<QPair<QString, QString>>& query = {}, const QByteArray& body = QByteArray());
    // Returns the whole reply; callers take the "document" object out of it themselves.
    QJsonObject document(int number)
    {
        return call(
            QStringLiteral("/fiscaldoc.json"), { { QStringLiteral("number"), QString::number(number) } });
    }
    // The pointer leads into the vector passed in, so it holds only while that vector lives
    // unchanged. Null when no summary has this number.
    static const ShiftSummary* shift(const QVector<ShiftSummary>& summaries, int number);

    SimulatorProcess sim;
    QNetworkAccessManager manager;
    // Document n is at index n - 1. Filled in initTestCase() and shared by the tests, so one that
    // alters documents must work on a copy.
    QVector<QJsonObject> documents; // every document of the register, by number
};

// Sends one request and waits for its answer, so callers can use it like a plain function. Any
// failure, be it the network, a timeout or a body that is not a JSON object, comes back as an
// empty object with a warning; the callers have to check the result.
QJsonObject tst_ShiftSummary::call(const SimulatorProcess& server, const QString& path,
    const QList<QPair<QString, QString>>& query, const QByteArray& body)
{
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("clientid"), server.client());
    q.addQueryItem(QStringLiteral("frmodel"), QStringLiteral("200"));
    q.addQueryItem(QStringLiteral("frserial"), server.serial());
    for (const auto& item : query)
        q.addQueryItem(item.first, item.second);
    QUrl url(server.url(path));
    url.setQuery(q);
    QNetworkRequest request(url);
    // The credentials are sent with the first request instead of waiting for the server to ask for
    // them.
    request.setRawHeader("Authorization",
        "Basic " + (server.cashier() + QLatin1Char(':') + server.password()).toUtf8().toBase64());
    QNetworkReply* reply = nullptr;
    // The body alone decides the method: without one the request is a GET, even for closing the
    // shift.
    if (body.isEmpty()) {
        reply = manager.get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        reply = manager.post(request, body);
    }
    // The event loop does not run between sending and this line, so the signal cannot slip by
    // before the spy listens. A reply already finished would never signal again, and waiting for
    // it would cost the full minute; hence the check.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(60000);
    const QByteArray answerBody = reply->readAll();
    const QJsonObject answer = QJsonDocument::fromJson(answerBody).object();
    if (answer.isEmpty())
        qWarning("%s: %s %s", qPrintable(url.toString()), qPrintable(reply->errorString()),
            answerBody.left(200).constData());
    // The manager would otherwise keep every reply until it is destroyed itself, and
    // longHistoryAgrees() alone makes 3000 requests.
    delete reply;
    return answer;
}

const ShiftSummary* tst_ShiftSummary::shift(const QVector<ShiftSummary>& summaries, int number)
{
    for (const ShiftSummary& s : summaries) {
        if (s.shift == number)
            return &s;
    }
    return nullptr;
}

// Adds the missing kinds of receipt to the simulator's history before reading it, so that all four
// signs occur. If a check fails here, Qt Test skips the tests that follow.
void tst_ShiftSummary::initTestCase()
{
    QVERIFY(sim.start());
    // The history holds two closed shifts of sales and expenses; a return of a sale and one of an
    // expense open a third, closed here.
    QJsonObject sale;
    QJsonObject expense;
    // The loop has no upper limit of its own: the result check ends it when a document cannot be
    // had. A missing "result" is undefined, which is not equal to 0, so an empty answer fails
    // there as well.
    for (int n = 1; sale.isEmpty() || expense.isEmpty(); ++n) {
        const QJsonObject doc = document(n).value(QStringLiteral("document")).toObject();
        QVERIFY2(doc.value(QStringLiteral("result")) == QJsonValue(0),
            QJsonDocument(document(n)).toJson().constData());
        // Keeps the first receipt with sign 1 as the sale; the first with sign 3 becomes the
        // expense below.
        if (docType(doc) == 3 && intProp(doc, 1054) == 1 && sale.isEmpty())
            sale = doc;
        if (docType(doc) == 3 && intProp(doc, 1054) == 3 && expense.isEmpty())
            expense = doc;
    }
    // The elements of a braced list are evaluated from left to right, so both returns are made
    // before the shift is closed. In any other order a return would fall outside the third shift.
    for (const auto& made : { call(QStringLiteral("/fiscalcheck.json"), {}, returnBody(sale, 2)),
             call(QStringLiteral("/fiscalcheck.json"), {}, returnBody(expense, 5)),
             call(QStringLiteral("/cycleclose.json")) })
        QCOMPARE(
            made.value(QStringLiteral("document")).toObject().value(QStringLiteral("result")).toInt(), 0);

    // A level missing anywhere in the answer ends in 0, which the check below turns into a
    // failure.
    const int last = call(QStringLiteral("/cashboxstatus.json"))
                         .value(QStringLiteral("cashboxStatus"))
                         .toObject()
                         .value(QStringLiteral("fsStatus"))
                         .toObject()
                         .value(QStringLiteral("lastDocNumber"))
                         .toInt();
    QVERIFY(last > 10);
    // Numbers run from 1 without gaps, which gives each document its place in the vector.
    for (int n = 1; n <= last; ++n) {
        // As the journal keeps it: the reply's "document".
        documents.append(document(n).value(QStringLiteral("document")).toObject());
        QCOMPARE(documents.last().value(QStringLiteral("result")), QJsonValue(0));
    }
}

void tst_ShiftSummary::agreesWithClosingReports()
{
    const QVector<ShiftSummary> summaries = ShiftSummary::fromDocuments(documents);
    QCOMPARE(summaries.size(), 3);
    // Receipts and forms by sign (sale, sale return, expense, expense return) in each shift.
    const QVector<QVector<int>> counts { { 3, 0, 1, 0 }, { 2, 0, 1, 0 }, { 0, 1, 0, 1 } };
    // The summaries are expected in the order of their shifts, so index 0 is shift 1, with three
    // sales and one expense.
    for (int i = 0; i < summaries.size(); ++i) {
        const ShiftSummary& s = summaries.at(i);
        QCOMPARE(s.shift, i + 1);
        QCOMPARE(s.fsNumber, QStringLiteral("9999078900004321"));
        QVERIFY(s.hasReport);
        QVERIFY(s.opened.isValid() && s.closed.isValid() && s.opened <= s.closed);
        // Both are document numbers, and the opening comes before the closing.
        QVERIFY(s.openNumber > 0 && s.closeNumber > s.openNumber);
        QVERIFY2(s.agrees(), qPrintable(QStringLiteral("shift %1").arg(s.shift)));
        QCOMPARE(s.reportedReceipts, s.receipts);
        QVERIFY(s.missingReceipts.isEmpty());
        for (int sign = 0; sign < ShiftSummary::SignCount; ++sign) {
            const ShiftSummary::Figures& f = s.counted[sign];
            QCOMPARE(f.count, qint64(counts.at(i).at(sign)));
            QCOMPARE(s.reported[sign], f);
            // Holds because these documents are paid in cash or electronically and in no other
            // way.
            QCOMPARE(f.cash + f.electronic, f.total);
            // A sign without receipts must have no money either, and one with receipts must have
            // some.
            QCOMPARE(f.total > 0, f.count > 0);
        }
    }
    // Both ways of paying are in the history's first shift.
    QVERIFY(summaries.at(0).counted[ShiftSummary::Sale].cash > 0);
    QVERIFY(summaries.at(0).counted[ShiftSummary::Sale].electronic > 0);
    // A return gives back what the receipt took.
    QCOMPARE(summaries.at(2).counted[ShiftSummary::SaleReturn].total,
        qint64(intProp(documents.at([&] {
            // Finds the first sale in the documents, the same one initTestCase() returned, so its
            // total (1020) must equal the third shift's only sale return. The loop needs no end,
            // as initTestCase() has already found such a sale.
            for (int i = 0;; ++i) {
                if (docType(documents.at(i)) == 3 && intProp(documents.at(i), 1054) == 1)
                    return i;
            }
        }()),
            1020)));
}

void tst_ShiftSummary::differences_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("shiftNumber");
    // Figure 2 is cash, so a sale's cash is 0 * 4 + 2 = 2 and an expense's 2 * 4 + 2 = 10. List
    // them in ascending order, as differences() collects them that way.
    QTest::addColumn<QVector<int>>("differing"); // sign * 4 + figure
    QTest::addColumn<bool>("receiptsDiffer");
    QTest::addColumn<bool>("hasReport");

    // The second shift's first sale is paid electronically only.
    QTest::newRow("a receipt not downloaded")
        << QStringLiteral("drop receipt") << 2 << QVector<int> { 0 * 4 + 0, 0 * 4 + 1, 0 * 4 + 3 } << true
        << true;
    // Nothing may differ: a document is counted once however often it is given.
    QTest::newRow("a document given twice")
        << QStringLiteral("duplicate") << 2 << QVector<int>() << false << true;
    // With no report there is nothing to differ from, so no figure is marked, yet the shift does
    // not count as agreeing.
    QTest::newRow("no closing report")
        << QStringLiteral("drop report") << 1 << QVector<int>() << false << false;
    // Only the report's cash is changed and not its total, so just that one figure differs.
    QTest::newRow("a report counting cash otherwise")
        << QStringLiteral("alter report") << 1 << QVector<int> { 0 * 4 + 2 } << false << true;
}

void tst_ShiftSummary::differences()
{
    QFETCH(QString, change);
    QFETCH(int, shiftNumber);
    QFETCH(QVector<int>, differing);
    QFETCH(bool, receiptsDiffer);
    QFETCH(bool, hasReport);

    // A copy, so that each row starts from the untouched documents.
    QVector<QJsonObject> docs = documents;
    int dropped = -1; // the number in the shift of a receipt left out
    int salesSeen = 0;
    // Every change leaves the loop at once, so removing or appending while going through the
    // vector does no harm.
    for (int i = 0; i < docs.size(); ++i) {
        const QJsonObject doc = docs.at(i);
        if (intProp(doc, 1038) != shiftNumber)
            continue;
        // The counter stands last in the condition, so it goes up only for sales of the chosen
        // shift.
        if (change == QLatin1String("drop receipt") && docType(doc) == 3 && intProp(doc, 1054) == 1
            && ++salesSeen == 1) {
            // Makes sure the sale took no cash, on which the expected figures of this row rest. An
            // absent property would give -1 and fail too.
            QCOMPARE(intProp(doc, 1031), 0);
            dropped = intProp(doc, 1042);
            docs.remove(i);
            break;
        }
        if (change == QLatin1String("duplicate") && docType(doc) == 3) {
            // The copies go to the end, out of their order, so the repeat must be recognised by
            // the document itself and not by its neighbour.
            docs.append(doc);
            // and once more wrapped as the whole reply
            docs.append(QJsonObject { { QStringLiteral("document"), doc } });
            break;
        }
        if (change == QLatin1String("drop report") && docType(doc) == 5) {
            docs.remove(i);
            break;
        }
        if (change == QLatin1String("alter report") && docType(doc) == 5) {
            // The sale counters' cash (1129 → 1136) one rouble more.
            QJsonObject data = doc.value(QStringLiteral("data")).toObject();
            QJsonArray props = data.value(QStringLiteral("fiscprops")).toArray();
            for (int p = 0; p < props.size(); ++p) {
                QJsonObject totals = props.at(p).toObject();
                // 1194 holds groups of counters, the sales (1129) first among them, and each group
                // holds its figures.
                if (totals.value(QStringLiteral("tag")).toInt() != 1194)
                    continue;
                QJsonArray groups = totals.value(QStringLiteral("fiscprops")).toArray();
                QJsonObject sales = groups.at(0).toObject();
                QCOMPARE(sales.value(QStringLiteral("tag")).toInt(), 1129);
                QJsonArray figures = sales.value(QStringLiteral("fiscprops")).toArray();
                for (int f = 0; f < figures.size(); ++f) {
                    QJsonObject figure = figures.at(f).toObject();
                    if (figure.value(QStringLiteral("tag")).toInt() == 1136) {
                        // Amounts are in hundredths, so 100 is one rouble.
                        figure.insert(
                            QStringLiteral("value"), figure.value(QStringLiteral("value")).toDouble() + 100);
                        figures.replace(f, figure);
                    }
                }
                // Qt's JSON values are copies, so the altered figure reaches the document only if
                // each level is put back into the one around it, from the inside out.
                sales.insert(QStringLiteral("fiscprops"), figures);
                groups.replace(0, sales);
                totals.insert(QStringLiteral("fiscprops"), groups);
                props.replace(p, totals);
            }
            data.insert(QStringLiteral("fiscprops"), props);
            QJsonObject changed = doc;
            changed.insert(QStringLiteral("data"), data);
            docs.replace(i, changed);
            break;
        }
    }

    const QVector<ShiftSummary> summaries = ShiftSummary::fromDocuments(docs);
    // The shift remains even without its closing report or one of its receipts.
    QCOMPARE(summaries.size(), 3);
    // A change in one shift must not spill over into another.
    for (const ShiftSummary& other : summaries) {
        if (other.shift != shiftNumber)
            QVERIFY2(other.agrees(), qPrintable(QStringLiteral("shift %1").arg(other.shift)));
    }
    const ShiftSummary* s = shift(summaries, shiftNumber);
    QVERIFY(s);
    QCOMPARE(s->hasReport, hasReport);
    // For the duplicate this comes to true, for the dropped report to false although no figure
    // differs.
    QCOMPARE(s->agrees(), hasReport && differing.isEmpty() && !receiptsDiffer);
    QVector<int> found;
    for (int sign = 0; sign < ShiftSummary::SignCount; ++sign) {
        for (int f = 0; f < ShiftSummary::FigureCount; ++f) {
            if (s->differs(static_cast<ShiftSummary::Sign>(sign), static_cast<ShiftSummary::Figure>(f)))
                found << sign * 4 + f;
        }
    }
    QCOMPARE(found, differing);
    QCOMPARE(s->receiptsDiffer(), receiptsDiffer);
    // Empty unless a receipt was dropped; then exactly its number within the shift.
    QCOMPARE(s->missingReceipts, dropped > 0 ? QVector<int> { dropped } : QVector<int>());
    // Dividing by 4 gets the sign back from the code: 2 / 4 is 0, the sale.
    if (!differing.isEmpty())
        QVERIFY(!s->differences(static_cast<ShiftSummary::Sign>(differing.first() / 4)).isEmpty());
}

void tst_ShiftSummary::exportedWithMarks()
{
    QVector<QJsonObject> docs = documents;
    // Shift 2 without its first sale, paid electronically only.
    for (int i = 0; i < docs.size(); ++i) {
        // Takes the first document of type 3 whatever its sign; the marks expected below rest on
        // this being a sale.
        if (intProp(docs.at(i), 1038) == 2 && docType(docs.at(i)) == 3) {
            docs.remove(i);
            break;
        }
    }
    const QVector<ShiftSummary> summaries = ShiftSummary::fromDocuments(docs);
    const ExportTable table = ShiftSummary::exportTable(summaries);
    // Four signs and all receipts, per shift.
    QCOMPARE(table.rows.size(), 3 * 5);
    for (const QVector<QVariant>& row : table.rows)
        QCOMPARE(row.size(), table.columns.size());
    // The last column describes the differences in words.
    const int diffColumn = table.columns.size() - 1;
    for (int r = 0; r < table.rows.size(); ++r) {
        const QVector<QVariant>& row = table.rows.at(r);
        const bool secondShift = row.at(1).toInt() == 2;
        // Each shift takes five rows, the sale first and all receipts last, so for shift 2 these
        // are rows 5 and 9.
        const bool saleRow = r % 5 == 0;
        const bool allRow = r % 5 == 4;
        QCOMPARE(row.at(0).toString(), QStringLiteral("9999078900004321"));
        // Count, total and electronic differ, each in both its cells; cash does not.
        for (int c = 0; c < table.columns.size(); ++c) {
            // The figures stand in pairs, counted then reported: 5 and 6 are the count, 11 and 12
            // the electronic payments. Cash, in 9 and 10, stays unmarked. The row for all receipts
            // has only its count to differ.
            const bool differing = secondShift
                && ((saleRow && (c == 5 || c == 6 || c == 7 || c == 8 || c == 11 || c == 12))
                    || (allRow && (c == 5 || c == 6)));
            QCOMPARE(table.isMarked(r, c), differing);
        }
        // The text is null, not merely empty, wherever the row agrees.
        QCOMPARE(row.at(diffColumn).isNull(), !secondShift || !(saleRow || allRow));
        // One sale was left out, so the counted number is one below the reported one.
        if (secondShift && saleRow)
            QCOMPARE(row.at(5).toLongLong() + 1, row.at(6).toLongLong());
        if (secondShift && allRow)
            QVERIFY2(row.at(diffColumn).toString().contains(QStringLiteral("№ 1")),
                qPrintable(row.at(diffColumn).toString()));
    }
}

void tst_ShiftSummary::longHistoryAgrees()
{
    // A register with a long history (sales, returns, expenses and expense returns over many
    // days) as the journal is tried with: every shift adds up to its closing report.
    SimulatorProcess series;
    // A process of its own, so the 3000 documents do not mix with those of the shared simulator.
    QVERIFY(series.start({ QStringLiteral("--documents"), QStringLiteral("3000") }));
    QVector<QJsonObject> docs;
    for (int n = 1; n <= 3000; ++n) {
        docs.append(call(
            series, QStringLiteral("/fiscaldoc.json"), { { QStringLiteral("number"), QString::number(n) } })
                        .value(QStringLiteral("document"))
                        .toObject());
        QCOMPARE(docs.last().value(QStringLiteral("result")), QJsonValue(0));
    }
    const QVector<ShiftSummary> summaries = ShiftSummary::fromDocuments(docs);
    QVERIFY(summaries.size() > 10);
    qint64 bySign[ShiftSummary::SignCount] = {};
    for (const ShiftSummary& s : summaries) {
        if (!s.hasReport)
            continue; // a shift the series leaves open, or one begun before its first document
        // On failure the message gives the shift and the differences of all four signs, as there
        // are too many shifts to search by hand.
        QVERIFY2(s.agrees(),
            qPrintable(
                QStringLiteral("shift %1: %2 %3 %4 %5")
                    .arg(s.shift)
                    .arg(s.differences(ShiftSummary::Sale), s.differences(ShiftSummary::SaleReturn),
                        s.differences(ShiftSummary::Expense), s.differences(ShiftSummary::ExpenseReturn))));
        for (int sign = 0; sign < ShiftSummary::SignCount; ++sign)
            bySign[sign] += s.counted[sign].count;
    }
    // Without this a sign that never occurs would agree as zero with zero and prove nothing.
    for (int sign = 0; sign < ShiftSummary::SignCount; ++sign)
        QVERIFY2(bySign[sign] > 0, qPrintable(ShiftSummary::signName(static_cast<ShiftSummary::Sign>(sign))));

    // Reckoned a piece at a time for the page's thread, the same; stopped, it stops at once.
    bool stopped = true;
    int asked = 0;
    // The callback lets the work go on by returning true, and counts how often it is asked: at
    // least once per 1000 documents, so three times here. The flag was set to true beforehand, so
    // fromDocuments must clear it itself.
    const QVector<ShiftSummary> inPieces = ShiftSummary::fromDocuments(
        docs, [&asked](int) { return ++asked > 0; }, &stopped);
    QVERIFY(!stopped);
    QVERIFY(asked >= 3000 / 1000);
    // Compared through the exported rows, which bring the figures of all shifts together.
    QCOMPARE(ShiftSummary::exportTable(inPieces).rows, ShiftSummary::exportTable(summaries).rows);
    int done = -1;
    // Returning false from the callback must give an empty result, not the shifts reckoned so far,
    // and set the flag.
    QVERIFY(ShiftSummary::fromDocuments(
        docs,
        [&done](int d) {
            done = d;
            return false;
        },
        &stopped)
                .isEmpty());
    QVERIFY(stopped);
    // The first call must come after 1000 documents at the latest, which bounds how long a stop
    // can take.
    QVERIFY(done > 0 && done <= 1000);
}

QTEST_GUILESS_MAIN(tst_ShiftSummary)
#include "tst_shiftsummary.moc"
