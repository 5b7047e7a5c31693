// The journal page over the chain's journal ("Журнал сети", [JOURNAL] database=), on a PostgreSQL
// server the test starts: the chain's documents of every register read-only in the same table
// and finders, nothing downloaded or cleared there, and a journal that cannot be opened said in
// one message with this computer's journal left as it was.

#include "chainjournal.h"
#include "httpsaccessmanager.h"
#include "journaldownloader.h"
#include "journalmodel.h"
#include "journalpage.h"
#include "journalrecord.h"
#include "journalstore.h"
#include "postgresserver.h"
#include "pvconfig.h"

#include <QCheckBox>
#include <QFile>
#include <QJsonArray>
#include <QKeyEvent>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Puts a receipt together in the JSON shape that fromDocument() takes, so the test's records come
// out of the same conversion as real documents. All inputs are parameters, which lets the callers
// decide which receipts a search will match.
JournalRecord receipt(const QString& serial, int number, qint64 total, const QString& item)
{
    QJsonArray props;
    const auto prop = [&](int tag, const QJsonValue& v) {
        props.append(QJsonObject { { QStringLiteral("tag"), tag }, { QStringLiteral("value"), v } });
    };
    prop(1013, serial);
    // The number doubles as the minute, padded to two digits: 3 gives 12:03:00. It has to stay
    // below 60 for the time to be valid.
    prop(1012, QStringLiteral("2026-12-18T12:%1:00").arg(number, 2, 10, QLatin1Char('0')));
    prop(1040, number);
    prop(1020, double(total));
    // The item is a nested list under "fiscprops" instead of a plain "value", so it can't go
    // through prop().
    QJsonArray line { QJsonObject { { QStringLiteral("tag"), 1030 }, { QStringLiteral("value"), item } } };
    props.append(QJsonObject { { QStringLiteral("tag"), 1059 }, { QStringLiteral("fiscprops"), line } });
    return JournalRecord::fromDocument(QJsonObject { { QStringLiteral("result"), 0 },
        { QStringLiteral("name"), QStringLiteral("КАССОВЫЙ ЧЕК") },
        { QStringLiteral("data"),
            QJsonObject { { QStringLiteral("docType"), 3 }, { QStringLiteral("fiscprops"), props } } } });
}

} // namespace

class tst_JournalPageChain : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void opensTheChainsReadOnly();
    void failureLeavesTheLocalJournal_data();
    void failureLeavesTheLocalJournal();

private:
    // The page over a local journal of one document, with [JOURNAL] as |journal| says.
    void makePage(const QString& journal);

    PostgresServer pg;
    // Holds both the local journal and pv.conf for the whole run, so what one case stores is still
    // there for the next. Declared before the store, it is removed only after the store is gone.
    QTemporaryDir dir;
    // The order of these four matters: the page and the downloader hold raw pointers to what is
    // declared above them, and members are destroyed from the last to the first.
    std::unique_ptr<JournalStore> local;
    std::unique_ptr<HttpsAccessManager> client;
    std::unique_ptr<JournalDownloader> downloader;
    std::unique_ptr<JournalPage> page;
};

void tst_JournalPageChain::initTestCase()
{
    QString whyNot;
    // A skip in initTestCase() skips every test of the class, so a machine without PostgreSQL
    // reports no failures.
    if (!pg.start(&whyNot))
        QSKIP(qPrintable(QStringLiteral("no PostgreSQL server for the chain's journal: ") + whyNot));
    // These helpers return an error text, empty on success; comparing it with an empty string
    // prints the reason when it fails.
    QCOMPARE(pg.createDatabase(QStringLiteral("chain")), QString());
    // The page connects as this login, while the migration and the feed below connect as "chain".
    QCOMPARE(pg.createLogin(QStringLiteral("office"), QStringLiteral("parvelin_reader")), QString());
    QCOMPARE(ChainJournal::migrate({ pg.connection(QStringLiteral("chain"), QStringLiteral("chain")),
                 QStringLiteral("chain"), false }),
        QString());
    ChainJournal feed(
        { pg.connection(QStringLiteral("chain"), QStringLiteral("chain")), QStringLiteral("chain"), false });
    QVERIFY(feed.open());
    QVector<JournalRecord> chain;
    // Three registers with four receipts each make 12 documents. Numbers 1 to 4 repeat in every
    // register, so only the serial tells them apart, and number 2 alone sells Кефир, which gives a
    // search exactly one match per register.
    for (int r = 1; r <= 3; ++r) {
        for (int n = 1; n <= 4; ++n)
            chain.append(receipt(QStringLiteral("04910000000003%1").arg(r, 2, 10, QLatin1Char('0')), n,
                1000 * n, n == 2 ? QStringLiteral("Кефир") : QStringLiteral("Хлеб")));
    }
    QCOMPARE(feed.add(chain), 12);
    // Must name the same path that makePage() writes, and be set before the first page is made.
    PvConfig::setDefaultFileName(dir.filePath(QStringLiteral("pv.conf")));
}

void tst_JournalPageChain::makePage(const QString& journal)
{
    // The old page and downloader go first, since both still point to the store and the client
    // replaced below.
    page.reset();
    downloader.reset();
    local = std::make_unique<JournalStore>(dir.filePath(QStringLiteral("journal.sqlite")));
    QVERIFY(local->open());
    // The file outlives each case, so the receipt is added only once. The local journal then
    // always has one row against the chain's 12, and the row count alone shows which journal is on
    // screen.
    if (local->count() == 0)
        QVERIFY(local->add(receipt(QStringLiteral("0491000000000999"), 1, 500, QStringLiteral("Хлеб"))));
    {
        // WriteOnly truncates, so no setting of an earlier case remains, and the end of this block
        // closes the file before the page is constructed.
        QFile settings(dir.filePath(QStringLiteral("pv.conf")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(journal.toUtf8());
    }
    client = std::make_unique<HttpsAccessManager>();
    downloader = std::make_unique<JournalDownloader>(local.get(), client.get());
    // The request callback gives an empty request, as no case here starts a download.
    page = std::make_unique<JournalPage>(local.get(), downloader.get(), [] { return FsRequest(); });
    page->show();
}

void tst_JournalPageChain::opensTheChainsReadOnly()
{
    // The settings name only the variable; the password itself comes from the environment, so it
    // is set before the page is used.
    qputenv("PARVELIN_TEST_OFFICE_PASSWORD", "office");
    makePage(QStringLiteral("[JOURNAL]\ndatabase=\"%1\"\npassword-env=PARVELIN_TEST_OFFICE_PASSWORD\n")
                 .arg(pg.connection(QStringLiteral("chain"), QStringLiteral("office"))));
    auto* chain = page->findChild<QCheckBox*>(QStringLiteral("cbJournalChain"));
    QVERIFY(chain && chain->isVisible());
    // Having a chain's journal configured is not enough to show it: the page starts with the local
    // one.
    QCOMPARE(page->model()->rowCount(), 1);
    chain->click();
    QVERIFY(chain->isChecked());
    // Every register's documents, in the same table and finders.
    QCOMPARE(page->model()->rowCount(), 12);
    QCOMPARE(page->model()->matchCount(), 12);
    auto* find = page->findChild<QLineEdit*>(QStringLiteral("leJournalFind"));
    QVERIFY(find);
    // Typed as a Russian keyboard sends it: key events carrying the letters.
    for (const QChar c : QStringLiteral("кефир")) {
        // The key code is 0 because QLineEdit inserts the event's text, not its key.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(find, &press);
    }
    QCOMPARE(find->text(), QStringLiteral("кефир"));
    // The search may be applied after a delay, so this polls. Lower-case "кефир" has to find
    // "Кефир", once in each of the three registers.
    QTRY_COMPARE_WITH_TIMEOUT(page->model()->rowCount(), 3, HangGuard);
    QVERIFY(!page->findChild<QPushButton*>(QStringLiteral("pbJournalDownload"))->isEnabled());
    QVERIFY(!page->findChild<QPushButton*>(QStringLiteral("pbJournalClear"))->isEnabled());
    // Back to this computer's.
    find->clear();
    // Its clear button fades out with an animation of Qt's own that nothing owns until it ends: a
    // page closed in the middle of the fade would leave it behind.
    for (QToolButton* clearButton : find->findChildren<QToolButton*>())
        QTRY_VERIFY_WITH_TIMEOUT(!clearButton->isVisible(), HangGuard);
    // The search was emptied first because the local receipt holds only Хлеб and would not match
    // "кефир".
    chain->click();
    QTRY_COMPARE_WITH_TIMEOUT(page->model()->rowCount(), 1, HangGuard);
    QVERIFY(page->findChild<QPushButton*>(QStringLiteral("pbJournalDownload"))->isEnabled());
}

void tst_JournalPageChain::failureLeavesTheLocalJournal_data()
{
    // "journal" is a template whose %1 the test replaces with the connection to "database"; "says"
    // is a fragment the page's message must contain.
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("journal");
    QTest::addColumn<QString>("says");
    QTest::newRow("a wrong password")
        << QStringLiteral("chain") << QStringLiteral("database=\"%1\"\npassword-env=PARVELIN_TEST_WRONG\n")
        << QStringLiteral("Не удалось подключиться");
    // Nothing here sets this variable, and the message has to name it.
    QTest::newRow("no variable") << QStringLiteral("chain")
                                 << QStringLiteral("database=\"%1\"\npassword-env=PARVELIN_TEST_NO_SUCH\n")
                                 << QStringLiteral("PARVELIN_TEST_NO_SUCH");
    // The login and password are right and the server has this database by default, but only
    // "chain" was migrated, so connecting works and opening the journal doesn't.
    QTest::newRow("a database with no journal")
        << QStringLiteral("postgres")
        << QStringLiteral("database=\"%1\"\npassword-env=PARVELIN_TEST_OFFICE_PASSWORD\n")
        << QStringLiteral("--migrate");
}

void tst_JournalPageChain::failureLeavesTheLocalJournal()
{
    QFETCH(QString, database);
    QFETCH(QString, journal);
    QFETCH(QString, says);
    qputenv("PARVELIN_TEST_WRONG", "not-it");
    qputenv("PARVELIN_TEST_OFFICE_PASSWORD", "office");
    makePage(QStringLiteral("[JOURNAL]\n") + journal.arg(pg.connection(database, QStringLiteral("office"))));
    auto* chain = page->findChild<QCheckBox*>(QStringLiteral("cbJournalChain"));
    chain->click();
    // Checked without waiting: the failed switch has to undo the tick before click() returns.
    QVERIFY(!chain->isChecked());
    auto* message = page->findChild<QLabel*>(QStringLiteral("lJournalMessage"));
    QVERIFY(message);
    QVERIFY2(message->text().contains(says), qPrintable(message->text()));
    QVERIFY2(message->text().contains(QStringLiteral("Показан журнал этого компьютера")),
        qPrintable(message->text()));
    // The single row and the enabled download button show that the page is still working on the
    // local journal.
    QCOMPARE(page->model()->rowCount(), 1);
    QVERIFY(page->findChild<QPushButton*>(QStringLiteral("pbJournalDownload"))->isEnabled());
}

// The class is declared in a .cpp file, so its moc output has to be included here.
QTEST_MAIN(tst_JournalPageChain)
#include "tst_journalpagechain.moc"
