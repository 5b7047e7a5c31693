/*
 * Runs a simulator process and sends it returns of one receipt over HTTP, checking which are made
 * and which are refused. Before each data row init() resets the simulator and fetches the receipt
 * again. For each return in the row, body() builds a request from that receipt and post() sends it
 * and waits for an answer or a refusal. Returns before the last must be made, since they set up
 * what the last one is judged against. At the end the simulator's own count of returns is compared
 * with the number expected.
 */
#include "fserror.h"
#include "fsoutcome.h"
#include "httpsaccessmanager.h"
#include "returnitems.h"
#include "simrequest.h"
#include "simulatorprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

namespace {

// In milliseconds. The waits end as soon as a signal arrives, so the full two minutes are spent
// only when no answer comes.
constexpr int ReplyTimeout = 120000;

// One return of receipt 11 (0.412 kg of cheese 287.99, three waters 59.90 each, a delivery
// 199.00; 300.00 paid in cash, 366.69 electronically): the quantity of each item in thousandths
// (-1: none), a sum in place of the computed one for the water (-1: computed), and the split.
struct Return {
    // Sums here are in kopecks, so 5990 is 59.90, and 412 is 0.412 kg. A quantity of 0 still puts
    // the item into the return; a negative one leaves it out.
    qint64 cheese;
    qint64 water;
    qint64 waterSum;
    qint64 cash;
    qint64 electronic;
    QString regNumber; // in place of the receipt's 1037 when not empty
    QString session; // after "RET-<reg>-11" in place of the n-th return's own "-<n>" when not empty
};
using Returns = QList<Return>;

} // namespace

// A column type of test data has to be known to the meta-type system, and the macro has to stand
// at global scope, hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(Returns)

class tst_SimReturns : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void checksAgainstTheReceipt_data();
    void checksAgainstTheReceipt();

private:
    QVariantMap body(const Return& r, int n);
    // Posts the return; the document made, or the refusal's record in |refusal|.
    bool post(const QVariantMap& body, QVariantMap* made, QVariantMap* refusal);

    SimulatorProcess sim;
    HttpsAccessManager client;
    // The "data" part of the fetched reply. body() takes the item lines from it and also uses it
    // as the base of each request.
    QVariantMap receipt;
};

void tst_SimReturns::initTestCase()
{
    QVERIFY(sim.start());
}

// Qt Test calls this before every data row, so returns made by one row do not reduce what the next
// may return. The row that expects document 15 in its refusal relies on numbering starting afresh
// too.
void tst_SimReturns::init()
{
    QVERIFY(!sim.get(QStringLiteral("/_sim/reset")).isEmpty());
    FsRequest fetch = simRequest(sim, QStringLiteral("/fiscaldoc.json"), QStringLiteral("http"));
    fetch.setParams({ { QStringLiteral("number"), 11 } });
    // The spy must exist before the request goes out, or a signal could be missed.
    QSignalSpy results(&client, &HttpsAccessManager::resultReady);
    client.getReceiptForReturn(fetch);
    QVERIFY(results.wait(ReplyTimeout));
    receipt = results.first().first().value<FsOutcome>().result().value(QStringLiteral("data")).toMap();
    QCOMPARE(ReturnItems::linesOf(receipt).size(), 3);
}

void tst_SimReturns::cleanupTestCase()
{
    QVERIFY(sim.stop());
}

QVariantMap tst_SimReturns::body(const Return& r, int n)
{
    const QVector<ReturnItems::Line> lines = ReturnItems::linesOf(receipt);
    QVector<ReturnItems::Part> parts;
    if (r.cheese >= 0)
        parts << ReturnItems::partOf(lines.at(0), 0, r.cheese, {});
    if (r.water >= 0) {
        ReturnItems::Part water = ReturnItems::partOf(lines.at(1), 1, r.water, {});
        // Set after partOf() has computed the sum, so a row can claim 180.00 for three waters that
        // come to 179.70.
        if (r.waterSum >= 0)
            water.sum = r.waterSum;
        parts << water;
    }
    QVariantMap data = receipt;
    if (!r.regNumber.isEmpty()) {
        QVariantList props = data.value(QStringLiteral("fiscprops")).toList();
        // The list and its maps are copies held in variants: the changed map has to be put back
        // into the list, and the list into |data|, or the change is lost. |receipt| itself stays
        // as fetched.
        for (QVariant& p : props) {
            QVariantMap prop = p.toMap();
            if (prop.value(QStringLiteral("tag")).toInt() == 1037) {
                prop.insert(QStringLiteral("value"), r.regNumber);
                p = prop;
            }
        }
        data.insert(QStringLiteral("fiscprops"), props);
    }
    // The first return gets no suffix and the second "-2", so returns of one row differ in session
    // by default. A session given in the row is added as it stands, so it must bring its own dash.
    const QString session = QStringLiteral("RET-%1-11%2")
                                .arg(sim.regNumber(),
                                    !r.session.isEmpty() ? r.session
                                        : n > 1          ? QStringLiteral("-%1").arg(n)
                                                         : QString());
    return ReturnItems::request(data, session, parts, { r.cash, r.electronic });
}

// False means that no answer came in time. A refusal is an answer too: it gives true, with |made|
// empty and |refusal| filled.
bool tst_SimReturns::post(const QVariantMap& params, QVariantMap* made, QVariantMap* refusal)
{
    FsRequest req = simRequest(sim, QStringLiteral("/fiscalcheck.json"), QStringLiteral("http"));
    req.setMethod(1);
    req.setParams(params);
    QSignalSpy results(&client, &HttpsAccessManager::resultReady);
    QSignalSpy errors(&client, &HttpsAccessManager::errorOccurred);
    client.makeReturn(req);
    // Waits for either signal; waiting for the result alone would run into the timeout on every
    // refusal.
    if (!QTest::qWaitFor([&] { return !results.isEmpty() || !errors.isEmpty(); }, ReplyTimeout))
        return false;
    *made = results.isEmpty() ? QVariantMap() : results.first().first().value<FsOutcome>().result();
    *refusal = errors.isEmpty() ? QVariantMap() : errors.first().first().value<FsError>().record();
    return true;
}

void tst_SimReturns::checksAgainstTheReceipt_data()
{
    QTest::addColumn<Returns>("returns");
    QTest::addColumn<QString>("refused"); // a part of the last one's refusal; empty: it is made

    // The second return is 287.99 + 2 x 59.90 = 407.79, paid as 240.09 + 167.70. With the first,
    // cash comes to 299.99 of the 300.00 paid.
    QTest::newRow("within what remains")
        << Returns { { -1, 1000, -1, 5990, 0, {} }, { 412, 2000, -1, 24009, 16770, {} } } << QString();
    QTest::newRow("more than was sold")
        << Returns { { -1, 4000, -1, 23960, 0, {} } }
        << QStringLiteral(
               "Количество «Вода питьевая 1,5 л» в возврате 4.000 больше остатка 3.000 по чеку ФД № 11");
    QTest::newRow("more than remains after a return") << Returns { { -1, 2000, -1, 11980, 0, {} },
        { -1, 2000, -1, 11980, 0, {} } } << QStringLiteral("в возврате 2.000 больше остатка 1.000");
    // The payment equals the claimed 180.00, so the split does not disagree with the total and the
    // item's sum is what gets refused.
    QTest::newRow("a sum beyond the item's")
        << Returns { { -1, 3000, 18000, 18000, 0, {} } }
        << QStringLiteral("Сумма «Вода питьевая 1,5 л» в возврате 180.00 больше остатка 179.70");
    // 287.99 x 200 / 412 rounds to 139.80 and the other 212 g to 148.19; together exactly 287.99.
    QTest::newRow("the last kopeck of a weighed item")
        << Returns { { 200, -1, -1, 13980, 0, {} }, { 212, -1, -1, 14819, 0, {} } } << QString();
    // 287.99 of cheese in cash leaves 12.01 of the 300.00 paid in cash.
    QTest::newRow("cash beyond what was paid in cash")
        << Returns { { 412, -1, -1, 28799, 0, {} }, { -1, 1000, -1, 5990, 0, {} } }
        << QStringLiteral(
               "Возврат наличными 59.90 и безналичными 0.00 больше того, что осталось по чеку ФД № 11: "
               "наличными 12.01");
    QTest::newRow("payments not the total") << Returns { { -1, 1000, -1, 5000, 0, {} } }
                                            << QStringLiteral("Сумма оплаты 50.00 не равна итогу чека 59.90");
    QTest::newRow("another register's receipt")
        << Returns { { -1, 1000, -1, 5990, 0, QStringLiteral("0000000002036927") } }
        << QStringLiteral("Чек пробит на другой ККТ (РН 0000000002036927)");
    // A session seen before: the return made then when it is the same return (sent again), a
    // refusal naming that return when it is another one; nothing new made either way.
    QTest::newRow("the same return sent again")
        << Returns { { -1, 1000, -1, 5990, 0, {}, QStringLiteral("-k3x9") },
               { -1, 1000, -1, 5990, 0, {}, QStringLiteral("-k3x9") } }
        << QString();
    QTest::newRow("another return under a session used")
        << Returns { { -1, 1000, -1, 5990, 0, {}, QStringLiteral("-k3x9") },
               { 100, -1, -1, 6990, 0, {}, QStringLiteral("-k3x9") } }
        << QStringLiteral("уже использована: по ней пробит другой возврат, ФД № 15");
    // "RET-", "-11" and these 61 characters make 68 before the register number is even added.
    QTest::newRow("a session longer than the server takes")
        << Returns { { -1, 1000, -1, 5990, 0, {}, QStringLiteral("-") + QString(60, QLatin1Char('a')) } }
        << QStringLiteral("не длиннее 64 знаков");
}

void tst_SimReturns::checksAgainstTheReceipt()
{
    QFETCH(Returns, returns);
    QFETCH(QString, refused);

    int firstMade = 0;
    for (int i = 0; i < returns.size(); ++i) {
        QVariantMap made;
        QVariantMap refusal;
        QVERIFY(post(body(returns.at(i), i + 1), &made, &refusal));
        const bool last = i == returns.size() - 1;
        if (!last || refused.isEmpty()) {
            QVERIFY2(
                refusal.isEmpty(), qPrintable(refusal.value(QStringLiteral("resultDescription")).toString()));
            const QVariantMap doc = made.value(QStringLiteral("data")).toMap();
            QCOMPARE(doc.value(QStringLiteral("docType")).toInt(), 3);
            // Only neighbours are compared, so a row that repeats a session must list the two
            // returns one after the other. The repeat must bring back the same document number.
            if (i > 0 && returns.at(i).session == returns.at(i - 1).session
                && !returns.at(i).session.isEmpty())
                QCOMPARE(doc.value(QStringLiteral("docNumber")).toInt(), firstMade);
            firstMade = doc.value(QStringLiteral("docNumber")).toInt();
            continue;
        }
        QVERIFY(made.isEmpty());
        const QString text = refusal.value(QStringLiteral("resultDescription")).toString();
        QVERIFY2(text.contains(refused), qPrintable(text));
    }
    // Asked of the simulator itself, so a return recorded in spite of its refusal, or a repeat
    // recorded twice, shows up here.
    const int madeCount = QJsonDocument::fromJson(sim.get(QStringLiteral("/_sim/returns")))
                              .object()
                              .value(QStringLiteral("count"))
                              .toInt();
    int repeated = 0;
    const int accepted = refused.isEmpty() ? returns.size() : returns.size() - 1;
    // For the same return sent twice, accepted is 2 and repeated 1, so one return must be on
    // record.
    for (int i = 1; i < accepted; ++i)
        repeated += !returns.at(i).session.isEmpty() && returns.at(i).session == returns.at(i - 1).session;
    QCOMPARE(madeCount, accepted - repeated);
}

QTEST_GUILESS_MAIN(tst_SimReturns)
#include "tst_simreturns.moc"
