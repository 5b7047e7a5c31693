// The journal's download against the fiscal-server simulator, a real server process on a
// loopback port, into a real store in a temporary folder.

#include "fsoperation.h"
#include "httpsaccessmanager.h"
#include "journaldamage.h"
#include "journaldownloader.h"
#include "journalstore.h"
#include "simrequest.h"
#include "simulatorprocess.h"

#include <QDir>
#include <QJsonArray>
#include <QRegularExpression>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A download run to its end, with every progress report it gave.
struct Run {
    JournalDownloader::Result result;
    QList<JournalDownloader::Progress> progress;
};

Run download(JournalStore& store, const FsRequest& base, const JournalDownloader::Start& start,
    int inFlight = 4, int cancelAfter = -1)
{
    HttpsAccessManager client;
    JournalDownloader downloader(&store, &client);
    downloader.setInFlight(inFlight);
    Run run;
    QObject::connect(&downloader, &JournalDownloader::progressChanged, &downloader,
        [&](const JournalDownloader::Progress& p) {
            run.progress << p;
            if (cancelAfter >= 0 && p.done >= cancelAfter)
                downloader.cancel();
        });
    QSignalSpy finished(&downloader, &JournalDownloader::finished);
    downloader.start(base, start);
    if (finished.isEmpty() && !finished.wait(HangGuard))
        qWarning("the download did not end");
    if (!finished.isEmpty())
        run.result = finished.first().first().value<JournalDownloader::Result>();
    return run;
}

JournalDownloader::Start fromNumber(int number)
{
    JournalDownloader::Start s;
    s.mode = JournalDownloader::Start::FromNumber;
    s.number = number;
    return s;
}

QJsonObject control(SimulatorProcess& sim, const QString& path)
{
    return QJsonDocument::fromJson(sim.get(path)).object();
}

// A document fetched by hand, with a client of its own, for what the test checks against.
QVariantMap fetch(const SimulatorProcess& sim, int number)
{
    HttpsAccessManager client;
    QSignalSpy results(&client, &HttpsAccessManager::resultReady);
    client.docGetRequest(
        JournalDownloader::documentRequest(simRequest(sim, QString(), QStringLiteral("HTTP")), number));
    if (!results.wait(HangGuard))
        return {};
    return results.first().first().value<FsOutcome>().result();
}

QString dateTimeOf(const QVariantMap& doc)
{
    for (const QVariant& p :
        doc.value(QStringLiteral("data")).toMap().value(QStringLiteral("fiscprops")).toList())
        if (p.toMap().value(QStringLiteral("tag")).toInt() == 1012)
            return p.toMap().value(QStringLiteral("value")).toString();
    return QString();
}

} // namespace

class tst_JournalDownload : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lastThirtyDaysThenWhatIsNew();
    void historyBelowWhatCameAloneIsFetched_data();
    void historyBelowWhatCameAloneIsFetched();
    void damageDuringTheDownloadIsSaidAndFilledAgain_data();
    void damageDuringTheDownloadIsSaidAndFilledAgain();
    void concurrencyBounded_data();
    void concurrencyBounded();
    void cancelThenResumeAfterRestart();
    void failingNumberNotedAndRetried_data();
    void failingNumberNotedAndRetried();
    void busyServerGetsFewerRequests();
    void serverGoneStopsTheDownload();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString file;
};

void tst_JournalDownload::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    file = dir->filePath(QStringLiteral("journal.sqlite"));
}

void tst_JournalDownload::cleanup()
{
    dir.reset();
}

void tst_JournalDownload::lastThirtyDaysThenWhatIsNew()
{
    // About two months of shifts.
    SimulatorProcess sim;
    QVERIFY(sim.start({ QStringLiteral("--documents"), QStringLiteral("6000") }));
    const FsRequest base = simRequest(sim, QString(), QStringLiteral("HTTP"));
    JournalStore store(file);
    QVERIFY(store.open());

    const Run first = download(store, base, JournalDownloader::Start());
    QVERIFY2(first.result.error.isEmpty(), qPrintable(first.result.error));
    QVERIFY(!first.result.cancelled);
    QCOMPARE(first.result.serial, sim.serial());
    QVERIFY(first.result.failed.isEmpty());
    // From the first document of the day 30 days ago up to the last one, every one.
    const QString cutoff = QDateTime(QDate::currentDate().addDays(-30), QTime(0, 0)).toString(Qt::ISODate);
    const QVector<int> missing = store.missingNumbers(sim.serial());
    QVERIFY(missing.isEmpty());
    const QVector<int> stored = store.storedNumbers(sim.serial(), 1, 6000);
    int firstOfRange = 6000;
    while (firstOfRange > 1 && store.contains(sim.serial(), firstOfRange - 1)
        && store.timeOf(sim.serial(), firstOfRange - 1) >= cutoff)
        --firstOfRange;
    for (int n = firstOfRange; n <= 6000; ++n)
        QVERIFY2(store.contains(sim.serial(), n), qPrintable(QString::number(n)));
    QVERIFY(store.timeOf(sim.serial(), firstOfRange) >= cutoff);
    QVERIFY(firstOfRange > 1);
    QVERIFY(dateTimeOf(fetch(sim, firstOfRange - 1)) < cutoff);
    // The search fetched only a handful of older documents on its way.
    QVERIFY(stored.size() - (6000 - firstOfRange + 1) <= 16);
    QCOMPARE(first.progress.constLast().done, first.progress.constLast().total);
    // Less those the search stored already.
    QVERIFY(first.progress.constLast().total >= 6000 - firstOfRange + 1 - 17);

    // Nothing new: nothing fetched. A document made since: that one only.
    const Run none = download(store, base, JournalDownloader::Start());
    QVERIFY(none.result.error.isEmpty());
    QCOMPARE(none.progress.constLast().total, 0);
    QCOMPARE(none.result.stored, 0);
    {
        HttpsAccessManager client;
        QSignalSpy results(&client, &HttpsAccessManager::resultReady);
        FsRequest open = base;
        FsOperation::of(FsOperation::OpenShift).applyTo(open);
        client.docGetRequest(open);
        QVERIFY(results.wait(HangGuard));
    }
    const Run one = download(store, base, JournalDownloader::Start());
    QCOMPARE(one.progress.constLast().total, 1);
    QCOMPARE(one.result.stored, 1);
    QVERIFY(store.contains(sim.serial(), 6001));
}

void tst_JournalDownload::historyBelowWhatCameAloneIsFetched_data()
{
    QTest::addColumn<int>("alone");
    // Documents that reach the journal one by one, not by a download: one fetched by its number
    // (a QR text, a return), the newest (a shift's opening report made from the form).
    QTest::newRow("one fetched by its number") << 11;
    QTest::newRow("the newest") << 60;
}

void tst_JournalDownload::historyBelowWhatCameAloneIsFetched()
{
    QFETCH(int, alone);
    SimulatorProcess sim;
    QVERIFY(sim.start({ QStringLiteral("--documents"), QStringLiteral("60") }));
    const FsRequest base = simRequest(sim, QString(), QStringLiteral("HTTP"));
    JournalStore store(file);
    QVERIFY(store.open());
    QVERIFY(
        store.add(JournalRecord::fromDocument(QJsonObject::fromVariantMap(fetch(sim, alone)), sim.serial())));
    QCOMPARE(JournalDownloader::holdings(store, sim.serial()),
        QStringLiteral("Журнал кассы ЗН %1: ФД %2, пропусков нет.").arg(sim.serial()).arg(alone));

    // "с последнего" the first time: the last 30 days (all of these), the gaps below included.
    const Run run = download(store, base, JournalDownloader::Start());
    QVERIFY2(run.result.error.isEmpty(), qPrintable(run.result.error));
    QCOMPARE(run.result.stored, 59);
    QCOMPARE(store.storedNumbers(sim.serial(), 1, 60).size(), 60);
    QCOMPARE(JournalDownloader::holdings(store, sim.serial()),
        QStringLiteral("Журнал кассы ЗН %1: ФД 1–60, пропусков нет.").arg(sim.serial()));
    // And then only what is new.
    const Run none = download(store, base, JournalDownloader::Start());
    QCOMPARE(none.progress.constLast().total, 0);

    // A gap the journal knows of is said, and the next download fills it.
    QSqlQuery q(store.database());
    QVERIFY(q.exec(QStringLiteral("DELETE FROM documents WHERE fd IN (20, 21, 22, 40)")));
    QCOMPARE(JournalDownloader::holdings(store, sim.serial()),
        QStringLiteral("Журнал кассы ЗН %1: ФД 1–60, пропущено документов: 4 (ФД 20–22, 40).")
            .arg(sim.serial()));
    const Run gaps = download(store, base, JournalDownloader::Start());
    QCOMPARE(gaps.result.stored, 4);
    QCOMPARE(JournalDownloader::holdings(store, sim.serial()),
        QStringLiteral("Журнал кассы ЗН %1: ФД 1–60, пропусков нет.").arg(sim.serial()));
}

void tst_JournalDownload::damageDuringTheDownloadIsSaidAndFilledAgain_data()
{
    QTest::addColumn<QString>("damaged");
    // Found by the download's own reads as it plans (the numbers stored), or by the writer's
    // transaction (the documents' bodies, which no read of the download touches).
    QTest::newRow("the numbers' index, found while planning")
        << QStringLiteral("sqlite_autoindex_documents_1");
    QTest::newRow("the documents' bodies, found by the writer") << QStringLiteral("bodies");
}

void tst_JournalDownload::damageDuringTheDownloadIsSaidAndFilledAgain()
{
    QFETCH(QString, damaged);
    SimulatorProcess sim;
    QVERIFY(sim.start({ QStringLiteral("--documents"), QStringLiteral("3000") }));
    const FsRequest base = simRequest(sim, QString(), QStringLiteral("HTTP"));
    {
        JournalStore store(file);
        QVERIFY(store.open());
        QVERIFY(download(store, base, fromNumber(1)).result.error.isEmpty());
        QCOMPARE(store.count(), 3000);
        // The newest 500 not stored: this download has something to write.
        QSqlQuery q(store.database());
        QVERIFY(q.exec(QStringLiteral("DELETE FROM documents WHERE fd > 2500")));
    }
    QVERIFY(JournalDamage::overwritePages(file, { damaged }) > 5);

    JournalStore store(file);
    QVERIFY2(store.open(), qPrintable(store.lastError()));
    const Run run = download(store, base, fromNumber(1001));
    QVERIFY2(run.result.error.isEmpty(), qPrintable(run.result.error));
    QVERIFY2(run.result.damaged.contains(QStringLiteral("повреждён")), qPrintable(run.result.damaged));
    QVERIFY2(!run.result.damaged.contains(QStringLiteral("malformed")), qPrintable(run.result.damaged));
    QStringList aside = QDir(dir->path()).entryList({ QStringLiteral("journal.sqlite.damaged-*") });
    aside = aside.filter(QRegularExpression(QStringLiteral("damaged-[-0-9]+$")));
    QCOMPARE(aside.size(), 1);
    // The new file holds all that was asked for, and knows it asked.
    QCOMPARE(store.storedNumbers(sim.serial(), 1001, 3000).size(), 2000);
    QCOMPARE(store.firstWanted(sim.serial()), 1001);
    QVERIFY(store.missingNumbers(sim.serial()).isEmpty());
    QCOMPARE(JournalDownloader::holdings(store, sim.serial()),
        QStringLiteral("Журнал кассы ЗН %1: ФД 1001–3000, пропусков нет.").arg(sim.serial()));
}

void tst_JournalDownload::concurrencyBounded_data()
{
    QTest::addColumn<int>("inFlight");
    QTest::newRow("one at a time") << 1;
    QTest::newRow("three") << 3;
    QTest::newRow("the most the client opens") << JournalDownloader::MaxInFlight;
}

void tst_JournalDownload::concurrencyBounded()
{
    QFETCH(int, inFlight);
    // Every answer held a while, so that the requests the client keeps out meet at the server.
    SimulatorProcess sim;
    QVERIFY(sim.start({ QStringLiteral("--documents"), QStringLiteral("500"), QStringLiteral("--fault"),
        QStringLiteral("slow"), QStringLiteral("--slow-ms"), QStringLiteral("400") }));
    JournalStore store(file);
    QVERIFY(store.open());
    control(sim, QStringLiteral("/_sim/inflight"));
    const Run run = download(store, simRequest(sim, QString(), QStringLiteral("HTTP")),
        fromNumber(500 - 3 * inFlight + 1), inFlight);
    QVERIFY2(run.result.error.isEmpty(), qPrintable(run.result.error));
    QCOMPARE(store.count(), 3 * inFlight);
    const QJsonObject seen = control(sim, QStringLiteral("/_sim/inflight"));
    QVERIFY(seen.contains(QStringLiteral("peak")));
    QCOMPARE(seen.value(QStringLiteral("peak")).toInt(), inFlight);
}

void tst_JournalDownload::cancelThenResumeAfterRestart()
{
    SimulatorProcess sim;
    QVERIFY(sim.start({ QStringLiteral("--documents"), QStringLiteral("600") }));
    const FsRequest base = simRequest(sim, QString(), QStringLiteral("HTTP"));
    int storedBefore = 0;
    {
        JournalStore store(file);
        QVERIFY(store.open());
        const Run cut = download(store, base, fromNumber(1), 4, 150);
        QVERIFY(cut.result.cancelled);
        QVERIFY(cut.result.error.isEmpty());
        QVERIFY(cut.result.failed.isEmpty());
        storedBefore = store.count();
        QVERIFY(storedBefore >= 150);
        QVERIFY(storedBefore < 600);
    }
    // The program started again: a new store on the same file, and the download from the last
    // one stored takes the rest, the gaps the cancel left among them, and nothing else.
    JournalStore store(file);
    QVERIFY(store.open());
    const Run rest = download(store, base, JournalDownloader::Start());
    QVERIFY2(rest.result.error.isEmpty(), qPrintable(rest.result.error));
    QCOMPARE(rest.progress.constLast().total, 600 - storedBefore);
    QCOMPARE(rest.result.stored, 600 - storedBefore);
    QCOMPARE(store.count(), 600);
    QVERIFY(store.missingNumbers(sim.serial()).isEmpty());
}

void tst_JournalDownload::failingNumberNotedAndRetried_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("reason");
    QTest::newRow("server error") << QString() << QStringLiteral("сервер");
    QTest::newRow("answer without a document")
        << QStringLiteral("&empty=1") << QStringLiteral("без документа");
}

void tst_JournalDownload::failingNumberNotedAndRetried()
{
    QFETCH(QString, how);
    QFETCH(QString, reason);
    SimulatorProcess sim;
    QVERIFY(sim.start({ QStringLiteral("--documents"), QStringLiteral("60") }));
    const FsRequest base = simRequest(sim, QString(), QStringLiteral("HTTP"));
    JournalStore store(file);
    QVERIFY(store.open());
    QCOMPARE(control(sim, QStringLiteral("/_sim/withhold?numbers=5,33") + how)
                 .value(QStringLiteral("withheld"))
                 .toArray()
                 .size(),
        2);
    const Run first = download(store, base, fromNumber(1));
    QVERIFY(first.result.error.isEmpty());
    QCOMPARE(first.result.failed.keys(), (QList<int> { 5, 33 }));
    QVERIFY2(first.result.failed.value(5).contains(reason, Qt::CaseInsensitive),
        qPrintable(first.result.failed.value(5)));
    QCOMPARE(store.failures(sim.serial()).keys(), (QList<int> { 5, 33 }));
    QCOMPARE(store.count(), 58);
    QCOMPARE(first.progress.constLast().done, 60);

    // The next download, from the last one stored, asks for those two again, and only those.
    control(sim, QStringLiteral("/_sim/withhold?numbers="));
    const Run again = download(store, base, JournalDownloader::Start());
    QCOMPARE(again.progress.constLast().total, 2);
    QVERIFY(again.result.failed.isEmpty());
    QCOMPARE(store.count(), 60);
    QVERIFY(store.failures(sim.serial()).isEmpty());
}

void tst_JournalDownload::busyServerGetsFewerRequests()
{
    SimulatorProcess sim;
    QVERIFY(sim.start({ QStringLiteral("--documents"), QStringLiteral("80") }));
    JournalStore store(file);
    QVERIFY(store.open());
    // Three numbers the server says it is too busy for, whenever they are asked.
    control(sim, QStringLiteral("/_sim/withhold?numbers=10,20,30&busy=1"));
    HttpsAccessManager client;
    JournalDownloader downloader(&store, &client);
    downloader.setInFlight(4);
    QSignalSpy finished(&downloader, &JournalDownloader::finished);
    downloader.start(simRequest(sim, QString(), QStringLiteral("HTTP")), fromNumber(1));
    QVERIFY(finished.wait(HangGuard));
    const auto result = finished.first().first().value<JournalDownloader::Result>();
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    // Each asked once more later, then noted; one request fewer at a time after each "busy".
    QCOMPARE(result.failed.keys(), (QList<int> { 10, 20, 30 }));
    QCOMPARE(downloader.inFlight(), 1);
    QCOMPARE(store.count(), 77);
    int asked = 0;
    for (const QJsonValue& r :
        control(sim, QStringLiteral("/_sim/requests")).value(QStringLiteral("requests")).toArray())
        if (r.toObject()
                .value(QStringLiteral("target"))
                .toString()
                .contains(QRegularExpression(QStringLiteral("[?&]number=20(&|$)"))))
            ++asked;
    QCOMPARE(asked, 2);
}

void tst_JournalDownload::serverGoneStopsTheDownload()
{
    SimulatorProcess sim;
    QVERIFY(sim.start({ QStringLiteral("--documents"), QStringLiteral("3000") }));
    const FsRequest base = simRequest(sim, QString(), QStringLiteral("HTTP"));
    JournalStore store(file);
    QVERIFY(store.open());
    HttpsAccessManager client;
    JournalDownloader downloader(&store, &client);
    QSignalSpy finished(&downloader, &JournalDownloader::finished);
    bool stopped = false;
    connect(
        &downloader, &JournalDownloader::progressChanged, this, [&](const JournalDownloader::Progress& p) {
            if (!stopped && p.done >= 100) {
                stopped = true;
                QVERIFY(sim.stop());
            }
        });
    downloader.start(base, fromNumber(1));
    QVERIFY(finished.wait(HangGuard));
    const auto result = finished.first().first().value<JournalDownloader::Result>();
    QVERIFY2(result.error.contains(QStringLiteral("Сервер не отвечает")), qPrintable(result.error));
    // What came is kept; what did not is still wanted.
    QVERIFY(store.count() >= 100);
    QCOMPARE(store.missingNumbers(sim.serial()).size(), 3000 - store.count());
}

QTEST_GUILESS_MAIN(tst_JournalDownload)
#include "tst_journaldownload.moc"
