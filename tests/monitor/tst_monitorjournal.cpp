// The monitor's feed of the chain's journal, as a program: --migrate makes the journal as the
// database's owner; the feed, as the writer's role, brings a register's documents into it and
// says how far it is on its page; the database stopped in the middle of a feed and started again
// loses nothing; and the [journal] settings keep a password out of the configuration file.

#include "chainjournal.h"
#include "monitorprocess.h"
#include "postgresserver.h"
#include "simulatorprocess.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QtTest>

#include <cmath>

namespace {

using Labels = QMap<QString, QString>;

} // namespace

class tst_MonitorJournal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void migratesThenFeedsThroughAnOutage();
    void settingsRefused_data();
    void settingsRefused();

private:
    // An owner-only file holding |password|, in |folder|.
    static QString passwordFile(const QString& folder, const QString& name, const QString& password);
    PostgresServer pg;
};

void tst_MonitorJournal::initTestCase()
{
    QString whyNot;
    if (!pg.start(&whyNot))
        QSKIP(qPrintable(QStringLiteral("no PostgreSQL server for the chain's journal: ") + whyNot));
    QCOMPARE(pg.createDatabase(QStringLiteral("chain")), QString());
    QCOMPARE(pg.createLogin(QStringLiteral("feed"), QStringLiteral("parvelin_writer")), QString());
    QCOMPARE(pg.createLogin(QStringLiteral("office"), QStringLiteral("parvelin_reader")), QString());
}

QString tst_MonitorJournal::passwordFile(const QString& folder, const QString& name, const QString& password)
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(password.toUtf8() + '\n');
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

void tst_MonitorJournal::migratesThenFeedsThroughAnOutage()
{
    SimulatorProcess sim;
    // Enough documents, each a little slow, for the database to go down in the middle.
    QVERIFY(sim.start({ QStringLiteral("--documents"), QStringLiteral("1500"), QStringLiteral("--slow-ms"),
        QStringLiteral("3") }));
    // The owner migrates, from a file of its own with no server in it.
    MonitorProcess owner;
    const QString ownerConfig = owner.writeConfig(
        QStringLiteral("[journal]\ndatabase=%1\npassword-file=%2\n")
            .arg(pg.connection(QStringLiteral("chain"), QStringLiteral("chain")),
                passwordFile(owner.folder(), QStringLiteral("owner.password"), QStringLiteral("chain"))));
    MonitorProcess::Run migrated
        = MonitorProcess::run({ QStringLiteral("--config"), ownerConfig, QStringLiteral("--migrate") });
    QVERIFY2(migrated.exitCode == 0, qPrintable(migrated.err));
    // Again: nothing to do.
    migrated = MonitorProcess::run({ QStringLiteral("--config"), ownerConfig, QStringLiteral("--migrate") });
    QVERIFY2(migrated.exitCode == 0, qPrintable(migrated.err));

    MonitorProcess monitor;
    qputenv("PARVELIN_TEST_JOURNAL_PASSWORD", "feed");
    const QString logs = monitor.folder() + QStringLiteral("/logs");
    monitor.writeConfig(
        QStringLiteral("[monitor]\ninterval=5\ntimeout=10\n\n[LOGGER]\npath=%2\n\n[journal]\ndatabase=%1\n"
                       "password-env=PARVELIN_TEST_JOURNAL_PASSWORD\ninflight=3\n\n")
            .arg(pg.connection(QStringLiteral("chain"), QStringLiteral("feed")), logs)
        + MonitorProcess::serverSection(QStringLiteral("shop"), sim, { sim.serial() }));
    QVERIFY(monitor.start());
    const Labels reg { { QStringLiteral("serial"), sim.serial() } };
    const auto metric = [&](const char* name, const Labels& labels) {
        return Exposition(monitor.get(QStringLiteral("/metrics"))).value(QString::fromLatin1(name), labels);
    };
    ChainJournal office(
        { pg.connection(QStringLiteral("chain"), QStringLiteral("office")), QStringLiteral("office"), true });
    QVERIFY2(office.open(), qPrintable(office.lastError()));
    // The database stopped while the feed writes.
    QTRY_VERIFY_WITH_TIMEOUT(office.count() > 0, HangGuard);
    QVERIFY(pg.stop());
    QTRY_COMPARE_WITH_TIMEOUT(metric("parvelin_journal_database_up", {}), 0.0, HangGuard);
    QVERIFY(
        metric("parvelin_journal_errors_total", { { QStringLiteral("kind"), QStringLiteral("database") } })
        >= 1);
    QVERIFY(monitor.isRunning());
    QVERIFY(pg.restart());
    QTRY_COMPARE_WITH_TIMEOUT(metric("parvelin_journal_database_up", {}), 1.0, HangGuard);
    // Every document up to the register's last, once, with no gap: what the outage cut off was
    // fetched again from where the database had it.
    QTRY_COMPARE_WITH_TIMEOUT(metric("parvelin_journal_lag_documents", reg), 0.0, HangGuard);
    const double last = metric("parvelin_last_document_number", reg);
    QVERIFY(last > 0);
    QCOMPARE(metric("parvelin_journal_last_stored_document_number", reg), last);
    QVERIFY(office.open());
    QCOMPARE(office.lastNumber(sim.serial()), int(last));
    // From the first number the feed set out to fetch (the last 30 days' first document).
    QSqlQuery wanted(office.database());
    wanted.prepare(QStringLiteral("SELECT min(first_fd) FROM wanted WHERE serial = ?"));
    wanted.addBindValue(sim.serial());
    QVERIFY(wanted.exec() && wanted.next());
    const int first = wanted.value(0).toInt();
    QVERIFY(first > 0);
    QCOMPARE(office.storedNumbers(sim.serial(), first, int(last)).size(), int(last) - first + 1);
    QVERIFY(office.missingNumbers(sim.serial()).isEmpty());
    // The page stays one a scraper reads.
    const QByteArray page = monitor.get(QStringLiteral("/metrics"));
    QVERIFY(page.contains("# TYPE parvelin_journal_errors_total counter"));
    monitor.stop();
    // The outage in one line, and its end in one more, however many tries there were between.
    QString log;
    for (const QFileInfo& f : QDir(logs).entryInfoList(QDir::Files)) {
        QFile file(f.filePath());
        if (file.open(QIODevice::ReadOnly))
            log += QString::fromUtf8(file.readAll());
    }
    QCOMPARE(log.count(QStringLiteral("chain journal database unavailable")), 1);
    QCOMPARE(log.count(QStringLiteral("chain journal database is back")), 1);
}

void tst_MonitorJournal::settingsRefused_data()
{
    QTest::addColumn<QString>("journal");
    QTest::addColumn<QString>("says");
    QTest::newRow("no database") << QStringLiteral("inflight=2\n") << QStringLiteral("[journal] database");
    QTest::newRow("a password in the address")
        << QStringLiteral("database=postgresql://feed:secret@db.example/chain\n")
        << QStringLiteral("password-file");
    QTest::newRow("a password in the file")
        << QStringLiteral("database=postgresql://feed@db.example/chain\npassword=secret\n")
        << QStringLiteral("[journal] password");
    QTest::newRow("a password file others read") << QStringLiteral(
        "database=postgresql://feed@db.example/chain\n"
        "password-file=OPEN\n") << QStringLiteral("chmod 600");
    QTest::newRow("an empty variable") << QStringLiteral("database=postgresql://feed@db.example/chain\n"
                                                         "password-env=PARVELIN_TEST_NO_SUCH_VARIABLE\n")
                                       << QStringLiteral("PARVELIN_TEST_NO_SUCH_VARIABLE");
    QTest::newRow("too many in flight")
        << QStringLiteral("database=postgresql://feed@db.example/chain\ninflight=9\n")
        << QStringLiteral("[journal] inflight");
}

void tst_MonitorJournal::settingsRefused()
{
    QFETCH(QString, journal);
    QFETCH(QString, says);
    MonitorProcess monitor;
    const QString open = monitor.folder() + QStringLiteral("/open.password");
    {
        QFile f(open);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("secret\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    }
    journal.replace(QStringLiteral("OPEN"), open);
    const QString config = monitor.writeConfig(QStringLiteral("[journal]\n") + journal
        + QStringLiteral("\n[server.a]\nhost=127.0.0.1\nport=1\ncashier=1\n"
                         "client=c\npassword-env=HOME\nserials=1\n"));
    const MonitorProcess::Run run
        = MonitorProcess::run({ QStringLiteral("--config"), config, QStringLiteral("--migrate") });
    QCOMPARE(run.exitCode, 78);
    QVERIFY2(run.err.contains(says), qPrintable(run.err));
}

QTEST_GUILESS_MAIN(tst_MonitorJournal)
#include "tst_monitorjournal.moc"
