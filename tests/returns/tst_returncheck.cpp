// The check of returns whose outcome was not known, against the simulator: returns are posted
// as the document page posts them, some answers lost on the way, and the check then reads the
// register's documents into a journal of its own. Each return the server made is confirmed with
// its receipt's number, once; each it did not make leaves the ledger; a check that cannot read
// the documents changes nothing.

#include "fsoutcome.h"
#include "httpsaccessmanager.h"
#include "journaldownloader.h"
#include "journalstore.h"
#include "returncheck.h"
#include "returnitems.h"
#include "returnledger.h"
#include "simrequest.h"
#include "simulatorfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

constexpr int ReplyTimeout = 120000;
// Receipt 11 of the simulator's register: cheese by weight, three waters, a delivery.
constexpr int Receipt = 11;

// One return of receipt 11 posted: which item and how much of it (thousandths); the fault the
// simulator is in while it is posted ("none": its answer comes back); whether this program wrote
// it into its ledger (another copy of the program may return from the same receipt).
struct Posted {
    int line;
    qint64 quantity;
    QString fault;
    bool ledgered;
};
using PostedList = QList<Posted>;

} // namespace

Q_DECLARE_METATYPE(PostedList)

class tst_ReturnCheck : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void eachMadeReturnConfirmedOnce_data();
    void eachMadeReturnConfirmedOnce();
    void documentsNotReadChangeNothing();
    void notWhileTheJournalDownloads();

private:
    // Posts |posted| as the page does and waits for its outcome, whatever it is; written into the
    // ledger first where it is ledgered. Its session id is RET-…-11-|n|.
    bool post(const Posted& posted, int n);
    // The check of every not confirmed record of the receipt, to its end; its |ok| and |error|.
    bool check(bool* ok, QString* error);
    // The simulator's returns made, by session id: their receipts' numbers.
    QHash<QString, int> made();

    SimulatorFixture sim;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<JournalStore> journal;
    std::unique_ptr<ReturnLedger> ledger;
    std::unique_ptr<HttpsAccessManager> client;
    std::unique_ptr<JournalDownloader> downloader;
    QVariantMap receipt;
};

void tst_ReturnCheck::init()
{
    QVERIFY(sim.start());
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    journal = std::make_unique<JournalStore>(dir->filePath(QStringLiteral("journal.sqlite")));
    QVERIFY(journal->open());
    ledger = std::make_unique<ReturnLedger>(journal.get());
    client = std::make_unique<HttpsAccessManager>();
    downloader = std::make_unique<JournalDownloader>(journal.get(), client.get());

    FsRequest fetch = simRequest(*sim, QStringLiteral("/fiscaldoc.json"), QStringLiteral("http"));
    fetch.setParams({ { QStringLiteral("number"), Receipt } });
    QSignalSpy results(client.get(), &HttpsAccessManager::resultReady);
    client->getReceiptForReturn(fetch);
    QVERIFY(results.wait(ReplyTimeout));
    receipt = results.first().first().value<FsOutcome>().result().value(QStringLiteral("data")).toMap();
    QCOMPARE(ReturnItems::linesOf(receipt).size(), 3);
}

void tst_ReturnCheck::cleanup()
{
    downloader.reset();
    client.reset();
    ledger.reset();
    journal.reset();
    dir.reset();
    sim.stop();
}

bool tst_ReturnCheck::post(const Posted& posted, int n)
{
    const QVector<ReturnItems::Line> lines = ReturnItems::linesOf(receipt);
    const ReturnItems::Part part
        = ReturnItems::partOf(lines.at(posted.line), posted.line, posted.quantity, {});
    const ReturnItems::Payments paid { 0, part.sum };
    const QString session = QStringLiteral("RET-%1-%2-%3").arg(sim->regNumber()).arg(Receipt).arg(n);
    if (posted.ledgered) {
        ReturnLedger::Record record;
        record.serial = sim->serial();
        record.receipt = Receipt;
        record.sessionId = session;
        // Nothing of the register is in the journal yet: the receipt is the last document known.
        record.after = Receipt;
        record.paid = paid;
        record.parts = { part };
        record.names = QStringList { lines.at(posted.line).name };
        if (ledger->add(record) == 0)
            return false;
    }
    if (!sim->setFault(posted.fault))
        return false;
    FsRequest req = simRequest(*sim, QStringLiteral("/fiscalcheck.json"), QStringLiteral("http"));
    req.setMethod(1);
    req.setParams(ReturnItems::request(receipt, session, { part }, paid));
    QSignalSpy results(client.get(), &HttpsAccessManager::resultReady);
    QSignalSpy errors(client.get(), &HttpsAccessManager::errorOccurred);
    client->makeReturn(req);
    const bool ended = QTest::qWaitFor([&] { return !results.isEmpty() || !errors.isEmpty(); }, ReplyTimeout);
    return sim->setFault(QStringLiteral("none")) && ended;
}

bool tst_ReturnCheck::check(bool* ok, QString* error)
{
    QVector<ReturnLedger::Record> pending;
    for (const ReturnLedger::Record& r : ledger->records(sim->serial(), Receipt)) {
        if (!r.confirmed)
            pending << r;
    }
    ReturnCheck check(journal.get(), downloader.get(), ledger.get());
    QSignalSpy finished(&check, &ReturnCheck::finished);
    check.start(simRequest(*sim, QString(), QStringLiteral("HTTP")), pending);
    if (finished.isEmpty() && !finished.wait(ReplyTimeout))
        return false;
    if (finished.size() != 1 || check.isRunning())
        return false;
    *ok = finished.first().at(0).toBool();
    *error = finished.first().at(1).toString();
    return true;
}

QHash<QString, int> tst_ReturnCheck::made()
{
    QHash<QString, int> out;
    const QJsonArray returns = QJsonDocument::fromJson(sim->get(QStringLiteral("/_sim/returns")))
                                   .object()
                                   .value(QStringLiteral("returns"))
                                   .toArray();
    for (const QJsonValue& r : returns)
        out.insert(r.toObject().value(QStringLiteral("sessionId")).toString(),
            r.toObject().value(QStringLiteral("docNumber")).toInt());
    return out;
}

void tst_ReturnCheck::eachMadeReturnConfirmedOnce_data()
{
    QTest::addColumn<PostedList>("posted");
    // How many of the returns posted the server made.
    QTest::addColumn<int>("madeCount");

    const QString lost = QStringLiteral("returnlost");
    const QString cut = QStringLiteral("drop");
    const QString none = QStringLiteral("none");
    // The server makes the return, and its answer is lost on the way.
    QTest::newRow("made, its answer lost") << PostedList { { 1, 1000, lost, true } } << 1;
    // The connection is cut before the server does anything.
    QTest::newRow("never reached the server") << PostedList { { 1, 1000, cut, true } } << 0;
    // Four waters of the three sold: the server refuses, and that answer is lost.
    QTest::newRow("refused, its answer lost") << PostedList { { 1, 4000, lost, true } } << 0;
    // Alike in every item and sum: each receipt found confirms one of them only.
    QTest::newRow("two alike, both made")
        << PostedList { { 1, 1000, lost, true }, { 1, 1000, lost, true } } << 2;
    QTest::newRow("two alike, one made")
        << PostedList { { 1, 1000, lost, true }, { 1, 1000, cut, true } } << 1;
    // Another copy of the program returned another item of the receipt: that receipt is not
    // this one's.
    QTest::newRow("another item made elsewhere")
        << PostedList { { 0, 412, lost, true }, { 1, 1000, none, false } } << 2;
}

void tst_ReturnCheck::eachMadeReturnConfirmedOnce()
{
    QFETCH(PostedList, posted);
    QFETCH(int, madeCount);
    QStringList ledgered;
    for (int i = 0; i < posted.size(); ++i) {
        QVERIFY(post(posted.at(i), i + 1));
        if (posted.at(i).ledgered)
            ledgered << QStringLiteral("RET-%1-%2-%3").arg(sim->regNumber()).arg(Receipt).arg(i + 1);
    }
    const QHash<QString, int> server = made();
    QCOMPARE(server.size(), madeCount);
    QCOMPARE(ledger->records(sim->serial(), Receipt).size(), ledgered.size());

    bool ok = false;
    QString error;
    QVERIFY(check(&ok, &error));
    QVERIFY2(ok, qPrintable(error));

    // What is left is confirmed, each with the number of a receipt made for a return of this
    // ledger, no number twice; the ones the server did not make are gone.
    QVector<int> expected;
    for (const QString& session : qAsConst(ledgered)) {
        if (server.contains(session))
            expected << server.value(session);
    }
    QVector<int> confirmed;
    for (const ReturnLedger::Record& r : ledger->records(sim->serial(), Receipt)) {
        QVERIFY2(r.confirmed, qPrintable(r.sessionId));
        confirmed << r.returnNumber;
    }
    std::sort(expected.begin(), expected.end());
    std::sort(confirmed.begin(), confirmed.end());
    QCOMPARE(confirmed, expected);
}

void tst_ReturnCheck::documentsNotReadChangeNothing()
{
    QVERIFY(post({ 1, 1000, QStringLiteral("returnlost"), true }, 1));
    QCOMPARE(made().size(), 1);
    const QVector<ReturnLedger::Record> before = ledger->records(sim->serial(), Receipt);
    QCOMPARE(before.size(), 1);

    // Every document asked for fails: the check ends without an answer, and the record waits.
    QVERIFY(sim->setFault(QStringLiteral("http500")));
    bool ok = true;
    QString error;
    QVERIFY(check(&ok, &error));
    QVERIFY(!ok);
    QVERIFY(!error.isEmpty());
    const QVector<ReturnLedger::Record> after = ledger->records(sim->serial(), Receipt);
    QCOMPARE(after.size(), 1);
    QCOMPARE(after.first().id, before.first().id);
    QVERIFY(!after.first().confirmed);

    // The server answering again, the next check confirms it.
    QVERIFY(sim->setFault(QStringLiteral("none")));
    QVERIFY(check(&ok, &error));
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(ledger->records(sim->serial(), Receipt).first().returnNumber, made().begin().value());
}

void tst_ReturnCheck::notWhileTheJournalDownloads()
{
    QVERIFY(post({ 1, 1000, QStringLiteral("returnlost"), true }, 1));
    QSignalSpy downloaded(downloader.get(), &JournalDownloader::finished);
    downloader->start(simRequest(*sim, QString(), QStringLiteral("HTTP")));
    QVERIFY(downloader->isRunning());
    bool ok = true;
    QString error;
    QVERIFY(check(&ok, &error));
    QVERIFY(!ok);
    QVERIFY2(error.startsWith(QStringLiteral("Сейчас идёт загрузка журнала.")), qPrintable(error));
    // The download goes on as it was; the record waits.
    QVERIFY(downloaded.wait(ReplyTimeout));
    QVERIFY(downloaded.first().first().value<JournalDownloader::Result>().error.isEmpty());
    QVERIFY(!ledger->records(sim->serial(), Receipt).first().confirmed);
}

QTEST_MAIN(tst_ReturnCheck)
#include "tst_returncheck.moc"
