// What only the chain's journal on PostgreSQL does, on a server the test starts: the schema's
// steps from an empty database and from each earlier version, made only by the migration; the
// documents kept in their month's partition; two writers of the same register at once; the
// server stopped under a writer and started again; the roles' rights; a password never in the
// address; and the finders giving the same rows as the SQLite file for the same documents.

#include "chainjournal.h"
#include "chainschema.h"
#include "journaldocs.h"
#include "journalstore.h"
#include "postgresserver.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

using Numbers = QVector<QPair<QString, int>>;

const QString serial = QStringLiteral("0491000000010203");

JournalRecord receipt(const QString& register_, int number, const QString& time, qint64 total,
    const QStringList& items = {}, int sign = 1)
{
    return JournalRecord::fromDocument(journalTestDocument(register_, number, time, total, items, sign));
}

QVector<JournalRecord> receipts(int from, int to, const QString& time = QStringLiteral("2026-12-18T12:04:00"))
{
    QVector<JournalRecord> list;
    for (int n = from; n <= to; ++n)
        list.append(receipt(serial, n, time, 100 * n));
    return list;
}

Numbers numbersOf(const QVector<Journal::Row>& rows)
{
    Numbers out;
    for (const Journal::Row& r : rows)
        out.append({ r.serial, r.number });
    return out;
}

} // namespace

Q_DECLARE_METATYPE(JournalFilter)

class tst_ChainJournal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void migratesFromEachVersion_data();
    void migratesFromEachVersion();
    void openingNeverMigrates();
    void keepsEachMonthInItsPartition();
    void twoWritersAtOnce();
    void serverStoppedUnderAWriter();
    void rolesKeepTheirRights();
    void passwordNeverInTheAddress();
    void findsWhatTheFileFinds_data();
    void findsWhatTheFileFinds();
    void shippedDashboardReads();

private:
    // The current test's database, owned by its own role, empty.
    ChainJournal::Connection owner() const;
    ChainJournal::Connection as(const QString& login, bool readOnly = false) const;
    QString sql(const QString& text) const { return pg.exec(text, name); }

    PostgresServer pg;
    QString skipped;
    QString name;
    int made = 0;
};

void tst_ChainJournal::initTestCase()
{
    if (!pg.start(&skipped))
        QSKIP(qPrintable(QStringLiteral("no PostgreSQL server for the chain's journal: ") + skipped));
    QCOMPARE(pg.createLogin(QStringLiteral("feed"), ChainSchema::WriterRole), QString());
    QCOMPARE(pg.createLogin(QStringLiteral("feed2"), ChainSchema::WriterRole), QString());
    QCOMPARE(pg.createLogin(QStringLiteral("office"), ChainSchema::ReaderRole), QString());
}

void tst_ChainJournal::init()
{
    name = QStringLiteral("chain%1").arg(++made);
    QCOMPARE(pg.createDatabase(name), QString());
}

void tst_ChainJournal::cleanup()
{
    // A test that failed with the server stopped leaves it running for the next.
    if (!pg.isRunning())
        QVERIFY(pg.restart());
}

ChainJournal::Connection tst_ChainJournal::owner() const
{
    return { pg.connection(name, name), name, false };
}

ChainJournal::Connection tst_ChainJournal::as(const QString& login, bool readOnly) const
{
    return { pg.connection(name, login), login, readOnly };
}

void tst_ChainJournal::migratesFromEachVersion_data()
{
    QTest::addColumn<int>("from");
    for (int v = 0; v < ChainSchema::latestVersion(); ++v)
        QTest::addRow("from version %d", v) << v;
}

void tst_ChainJournal::migratesFromEachVersion()
{
    QFETCH(int, from);
    if (from > 0) {
        QCOMPARE(ChainJournal::migrate(owner(), from), QString());
        // A document stored by a program of that version (the documents are there from the first).
        QCOMPARE(
            sql(QStringLiteral("INSERT INTO document_numbers VALUES ('%1', 1, nextval('documents_id'), "
                               "'2026-12-01'); INSERT INTO documents (id, serial, fd, doc_time, doc_month, "
                               "total, json) SELECT id, serial, 1, '2026-12-18T12:04:00', doc_month, 500, "
                               "'{\"result\": 0}' FROM document_numbers")
                    .arg(serial)),
            QString());
    }
    {
        ChainJournal old(as(QStringLiteral("feed")));
        QVERIFY(!old.open());
        QVERIFY2(old.lastError().contains(QLatin1String("--migrate")), qPrintable(old.lastError()));
    }
    QCOMPARE(ChainJournal::migrate(owner()), QString());
    // Again: nothing left to do, nothing changed.
    QCOMPARE(ChainJournal::migrate(owner()), QString());
    ChainJournal journal(as(QStringLiteral("feed")));
    QVERIFY2(journal.open(), qPrintable(journal.lastError()));
    QCOMPARE(journal.schemaVersion(), ChainSchema::latestVersion());
    QSqlQuery steps(journal.database());
    QVERIFY(steps.exec(QStringLiteral("SELECT count(*), min(version), max(version) FROM journal_schema")));
    QVERIFY(steps.next());
    QCOMPARE(steps.value(0).toInt(), ChainSchema::latestVersion());
    QCOMPARE(steps.value(1).toInt(), 1);
    if (from > 0) {
        QCOMPARE(journal.lastNumber(serial), 1);
        QCOMPARE(journal.document(serial, 1), QJsonObject({ { QStringLiteral("result"), 0 } }));
    }
    // What every step made works for the feed's role.
    QCOMPARE(journal.add(receipts(2, 4)), 3);
    QVERIFY(journal.addWanted(serial, 1, 6));
    QVERIFY(journal.noteFailure(serial, 5, QStringLiteral("нет ответа")));
    QCOMPARE(journal.missingNumbers(serial), from > 0 ? (QVector<int> { 5, 6 }) : (QVector<int> { 1, 5, 6 }));
    JournalFilter milk;
    milk.itemText = QStringLiteral("x");
    QCOMPARE(journal.count(milk), 0);
}

void tst_ChainJournal::openingNeverMigrates()
{
    // The feed's role cannot make the journal: only the database's owner migrates.
    QVERIFY(!ChainJournal::migrate(as(QStringLiteral("feed"))).isEmpty());
    // An empty database: the reader and the writer say what to run, and make nothing.
    for (const QString& login : { QStringLiteral("feed"), QStringLiteral("office"), name }) {
        ChainJournal journal(as(login));
        QVERIFY(!journal.open());
        QVERIFY2(journal.lastError().contains(QLatin1String("parvelin-monitor --migrate")),
            qPrintable(journal.lastError()));
    }
    QVERIFY(!sql(QStringLiteral("SELECT 1 FROM documents")).isEmpty());
    // A database a newer program has migrated: not opened, and not touched.
    QCOMPARE(ChainJournal::migrate(owner()), QString());
    QCOMPARE(sql(QStringLiteral("INSERT INTO journal_schema (version) VALUES (%1)")
                     .arg(ChainSchema::latestVersion() + 1)),
        QString());
    ChainJournal journal(as(QStringLiteral("office"), true));
    QVERIFY(!journal.open());
    QVERIFY2(journal.lastError().contains(QStringLiteral("новее")), qPrintable(journal.lastError()));
}

void tst_ChainJournal::keepsEachMonthInItsPartition()
{
    QCOMPARE(ChainJournal::migrate(owner()), QString());
    ChainJournal journal(owner());
    QVERIFY(journal.open());
    const QDate today = QDate::currentDate();
    const QString now = QDateTime(today, QTime(10, 0)).toString(Qt::ISODate);
    QCOMPARE(
        journal.add(QVector<JournalRecord> {
            receipt(serial, 1, QStringLiteral("2001-05-03T10:00:00"), 100), receipt(serial, 2, now, 200) }),
        2);
    const auto partitionOf = [&](int number) {
        QSqlQuery q(journal.database());
        q.prepare(QStringLiteral("SELECT tableoid::regclass::text FROM documents WHERE fd = ?"));
        q.addBindValue(number);
        return q.exec() && q.next() ? q.value(0).toString() : q.lastError().text();
    };
    QCOMPARE(partitionOf(2), ChainSchema::partitionName(QDate(today.year(), today.month(), 1)));
    QCOMPARE(partitionOf(1), QStringLiteral("documents_default"));
    // The next migration gives a month found in the default partition one of its own.
    QCOMPARE(ChainJournal::migrate(owner()), QString());
    QCOMPARE(partitionOf(1), QStringLiteral("documents_y2001m05"));
    QCOMPARE(journal.count(), 2);
    JournalFilter may;
    may.from = QDate(2001, 5, 3);
    may.to = QDate(2001, 5, 3);
    QCOMPARE(numbersOf(journal.rows(may, 10)), (Numbers { { serial, 1 } }));
    // A day's find reads only its month's partition.
    QSqlQuery plan(journal.database());
    QVERIFY(
        plan.exec(QStringLiteral("EXPLAIN SELECT id FROM documents WHERE doc_time >= '2001-05-03T00:00:00' "
                                 "AND doc_month >= '2001-05-01' AND doc_time < '2001-05-04T00:00:00' "
                                 "AND doc_month <= '2001-05-01'")));
    QString text;
    while (plan.next())
        text += plan.value(0).toString() + QLatin1Char('\n');
    QVERIFY2(text.contains(QLatin1String("documents_y2001m05")), qPrintable(text));
    QVERIFY2(!text.contains(QLatin1String("documents_default")), qPrintable(text));
}

void tst_ChainJournal::twoWritersAtOnce()
{
    QCOMPARE(ChainJournal::migrate(owner()), QString());
    // Two feeds of the same register (two by mistake): the same numbers in batches of 20, one
    // going up, the other down, both at once.
    const int last = 400;
    const auto feed = [&](const QString& login, bool down, int* stored, QString* error) {
        ChainJournal journal(as(login));
        if (!journal.open()) {
            *error = journal.lastError();
            return;
        }
        *stored = 0;
        for (int b = 0; b < last / 20; ++b) {
            const int first = down ? last - 20 * (b + 1) + 1 : 20 * b + 1;
            QVector<JournalRecord> batch = receipts(first, first + 19);
            if (down)
                std::reverse(batch.begin(), batch.end());
            const int added = journal.add(batch);
            if (added < 0) {
                *error = journal.lastError();
                return;
            }
            *stored += added;
        }
    };
    int storedUp = -1;
    int storedDown = -1;
    QString errorUp;
    QString errorDown;
    std::unique_ptr<QThread> up(QThread::create(feed, QStringLiteral("feed"), false, &storedUp, &errorUp));
    std::unique_ptr<QThread> down(
        QThread::create(feed, QStringLiteral("feed2"), true, &storedDown, &errorDown));
    up->start();
    down->start();
    QVERIFY(up->wait(HangGuard));
    QVERIFY(down->wait(HangGuard));
    QVERIFY2(errorUp.isEmpty(), qPrintable(errorUp));
    QVERIFY2(errorDown.isEmpty(), qPrintable(errorDown));
    // Every number stored once, by one of them.
    QCOMPARE(storedUp + storedDown, last);
    ChainJournal journal(as(QStringLiteral("office"), true));
    QVERIFY(journal.open());
    QCOMPARE(journal.count(), last);
    QCOMPARE(journal.storedNumbers(serial, 1, last).size(), last);
    QCOMPARE(sql(QStringLiteral(
                 "DO $$ BEGIN IF (SELECT count(*) FROM documents) <> %1 THEN RAISE 'twice'; END IF; END $$")
                     .arg(last)),
        QString());
}

void tst_ChainJournal::serverStoppedUnderAWriter()
{
    QCOMPARE(ChainJournal::migrate(owner()), QString());
    ChainJournal journal(as(QStringLiteral("feed")));
    QVERIFY(journal.open());
    QCOMPARE(journal.add(receipts(1, 10)), 10);
    QVERIFY(pg.stop());
    // The batch is refused whole, in words, and nothing is taken for stored.
    QCOMPARE(journal.add(receipts(11, 20)), -1);
    QVERIFY2(journal.lastError().contains(QStringLiteral("Нет связи")), qPrintable(journal.lastError()));
    QCOMPARE(journal.add(receipts(11, 20)), -1);
    QCOMPARE(journal.lastNumber(serial), 0);
    QVERIFY(pg.restart());
    // The same object goes on once the server is back: the batch stored, the earlier ones kept.
    QCOMPARE(journal.lastNumber(serial), 10);
    QCOMPARE(journal.add(receipts(5, 20)), 10);
    QCOMPARE(journal.count(), 20);
    QVERIFY(journal.isOpen());
}

void tst_ChainJournal::rolesKeepTheirRights()
{
    QCOMPARE(ChainJournal::migrate(owner()), QString());
    {
        ChainJournal feed(as(QStringLiteral("feed")));
        QVERIFY(feed.open());
        QCOMPARE(feed.add(receipts(1, 5)), 5);
        // The feed's role never changes or removes a document.
        QCOMPARE(feed.clear(serial), -1);
        QCOMPARE(feed.count(), 5);
        QCOMPARE(
            feed.addReturn(Journal::Return { 0, serial, 2, QStringLiteral("s"), false, 0, 5, 100, 0, {} }),
            0);
    }
    // The reader's role reads everything and writes nothing, in words the user can act on.
    ChainJournal office(as(QStringLiteral("office")));
    QVERIFY(office.open());
    QCOMPARE(office.count(), 5);
    QVERIFY(!office.document(serial, 3).isEmpty());
    QCOMPARE(office.add(receipts(6, 6)), -1);
    QVERIFY2(
        office.lastError().contains(QStringLiteral("только для чтения")), qPrintable(office.lastError()));
    QVERIFY(!office.noteFailure(serial, 9, QStringLiteral("x")));
    QVERIFY(!office.addWanted(serial, 1, 9));
    QCOMPARE(office.clear(serial), -1);
    QCOMPARE(office.count(), 5);
    // Opened read-only (the window's way), even a role that may write writes nothing.
    ChainJournal window(as(QStringLiteral("feed"), true));
    QVERIFY(window.open());
    QCOMPARE(window.add(receipts(6, 6)), -1);
    QVERIFY2(
        window.lastError().contains(QStringLiteral("только для чтения")), qPrintable(window.lastError()));
    QCOMPARE(window.lastNumber(serial), 5);
}

void tst_ChainJournal::passwordNeverInTheAddress()
{
    QCOMPARE(ChainJournal::migrate(owner()), QString());
    const QString socket = pg.connection(name).section(QLatin1Char(' '), 0, 0).mid(5);
    for (const QString& address : { QStringLiteral("postgresql://feed:feed@/%1?host=%2").arg(name, socket),
             QStringLiteral("%1 password=feed").arg(pg.connection(name, QStringLiteral("feed"))) }) {
        QVERIFY(!ChainJournal::passwordInDatabase(address).isEmpty());
        ChainJournal journal({ address, QString(), false });
        QVERIFY(!journal.open());
        QVERIFY2(
            journal.lastError().contains(QLatin1String("password-file")), qPrintable(journal.lastError()));
    }
    // A URI with the password apart opens; a URI libpq cannot read is said so.
    const QString uri = QStringLiteral("postgresql://feed@/%1?host=%2&sslmode=disable").arg(name, socket);
    QVERIFY(ChainJournal::passwordInDatabase(uri).isEmpty());
    ChainJournal journal({ uri, QStringLiteral("feed"), false });
    QVERIFY2(journal.open(), qPrintable(journal.lastError()));
    ChainJournal wrong({ uri, QStringLiteral("not-it"), false });
    QVERIFY(!wrong.open());
    QVERIFY2(
        wrong.lastError().contains(QStringLiteral("Не удалось подключиться")), qPrintable(wrong.lastError()));
    ChainJournal unreadable({ QStringLiteral("postgresql://[::1"), QString(), false });
    QVERIFY(!unreadable.open());
    QVERIFY2(unreadable.lastError().contains(QStringLiteral("не понят")), qPrintable(unreadable.lastError()));
}

void tst_ChainJournal::findsWhatTheFileFinds_data()
{
    QTest::addColumn<JournalFilter>("filter");
    const auto with = [](const std::function<void(JournalFilter&)>& set) {
        JournalFilter f;
        set(f);
        return f;
    };
    QTest::newRow("all") << JournalFilter();
    QTest::newRow("a register") << with(
        [](JournalFilter& f) { f.serial = QStringLiteral("0491000000000003"); });
    QTest::newRow("a day and a sum") << with([](JournalFilter& f) {
        f.from = f.to = QDate(2026, 11, 14);
        f.totalFrom = 5000;
        f.totalTo = 20000;
    });
    QTest::newRow("days across two months") << with([](JournalFilter& f) {
        f.from = QDate(2026, 10, 28);
        f.to = QDate(2026, 11, 3);
    });
    // Its values are the document's: the test fills them in.
    QTest::newRow("the QR line's fields") << with([](JournalFilter& f) { f.number = 123; });
    QTest::newRow("shift and number") << with([](JournalFilter& f) {
        f.shift = 7;
        f.numberInShift = 24;
    });
    QTest::newRow("a register's month") << with([](JournalFilter& f) {
        f.serial = QStringLiteral("0491000000000001");
        f.from = QDate(2026, 11, 1);
        f.to = QDate(2026, 11, 30);
    });
    QTest::newRow("a piece of a name") << with([](JournalFilter& f) { f.itemText = QStringLiteral("ЛОКО"); });
    QTest::newRow("a percent sign") << with([](JournalFilter& f) { f.itemText = QStringLiteral("3,2%"); });
    QTest::newRow("returns") << with([](JournalFilter& f) { f.sign = 2; });
}

void tst_ChainJournal::findsWhatTheFileFinds()
{
    QFETCH(JournalFilter, filter);
    QCOMPARE(ChainJournal::migrate(owner()), QString());
    QTemporaryDir dir;
    JournalStore file(dir.filePath(QStringLiteral("journal.sqlite")));
    ChainJournal chain(as(QStringLiteral("feed")));
    QVERIFY(file.open());
    QVERIFY(chain.open());
    // The same documents in the same order: five registers over three months, a few at the same
    // minute, names of milk, bread and bags.
    QRandomGenerator random(38);
    const QStringList names { QStringLiteral("Молоко 3,2% 1 л"), QStringLiteral("Хлеб"),
        QStringLiteral("Пакет_майка"), QStringLiteral("Кефир") };
    QVector<JournalRecord> all;
    for (int r = 1; r <= 5; ++r) {
        const QString reg = QStringLiteral("04910000000000%1").arg(r, 2, 10, QLatin1Char('0'));
        QDateTime t(QDate(2026, 10, 1), QTime(9, 0));
        for (int n = 1; n <= 300; ++n) {
            t = t.addSecs(60 * (random.bounded(3) == 0 ? 0 : random.bounded(1, 600)));
            all.append(receipt(reg, n, t.toString(Qt::ISODate), 100 * random.bounded(1, 300),
                { names.at(random.bounded(names.size())) }, random.bounded(10) == 0 ? 2 : 1));
        }
    }
    // Stored in an order of their own (not of their numbers): documents of one minute are then
    // in the order they came, in both.
    QVector<JournalRecord> shuffled = all;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    QCOMPARE(file.add(shuffled), all.size());
    QCOMPARE(chain.add(shuffled), all.size());
    if (filter.number > 0) {
        // A QR line: the day, the total, the FD number and the fiscal sign as printed.
        const JournalRecord& scanned = all.at(300 + filter.number - 1);
        filter.from = filter.to = QDate::fromString(scanned.dateTime.left(10), Qt::ISODate);
        filter.totalFrom = filter.totalTo = scanned.total;
        filter.fiscalSign = QStringLiteral("000") + scanned.fiscalSign;
    }
    const Numbers fromFile = numbersOf(file.rows(filter, 5000));
    if (filter.number > 0)
        QCOMPARE(fromFile, (Numbers { { QStringLiteral("0491000000000002"), filter.number } }));
    QCOMPARE(numbersOf(chain.rows(filter, 5000)), fromFile);
    QCOMPARE(chain.count(filter), file.count(filter));
    QCOMPARE(chain.documents(filter), file.documents(filter));
    // The first page and the one after it, as the table reads them.
    const QVector<Journal::Row> page = chain.rows(filter, 200);
    QCOMPARE(numbersOf(page), fromFile.mid(0, 200));
    if (!page.isEmpty())
        QCOMPARE(numbersOf(chain.rows(filter, 200, &page.constLast())), fromFile.mid(200, 200));
}

void tst_ChainJournal::shippedDashboardReads()
{
    QCOMPARE(ChainJournal::migrate(owner()), QString());
    ChainJournal feed(as(QStringLiteral("feed")));
    QVERIFY(feed.open());
    // Two registers on the 18th: sales of 100 and 250 and a return of 30 rubles; one sale on the
    // 19th; one sale outside the dashboard's period.
    const QString other = QStringLiteral("0491000000010299");
    QCOMPARE(
        feed.add(QVector<JournalRecord> { receipt(serial, 1, QStringLiteral("2026-12-18T10:00:00"), 10000),
            receipt(serial, 2, QStringLiteral("2026-12-18T11:00:00"), 3000, {}, 2),
            receipt(other, 1, QStringLiteral("2026-12-18T12:00:00"), 25000),
            receipt(other, 2, QStringLiteral("2026-12-19T12:00:00"), 500),
            receipt(other, 3, QStringLiteral("2026-10-01T12:00:00"), 99900) }),
        5);
    QFile file(QFINDTESTDATA("../../data/monitor/journal-dashboard.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject dashboard = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonArray panels = dashboard.value(QStringLiteral("panels")).toArray();
    QVERIFY(!panels.isEmpty());
    // Grafana's macros as its PostgreSQL data source expands them, for December.
    const auto expanded = [](QString sql) {
        static const QRegularExpression filter(
            QStringLiteral("\\$__timeFilter\\(([^()]*(\\([^()]*\\))?[^()]*)\\)"));
        sql.replace(filter, QStringLiteral("\\1 BETWEEN '2026-12-01T00:00:00Z' AND '2026-12-31T23:59:59Z'"));
        sql.replace(QStringLiteral("$__timeFrom()"), QStringLiteral("'2026-12-01T00:00:00Z'"));
        sql.replace(QStringLiteral("$__timeTo()"), QStringLiteral("'2026-12-31T23:59:59Z'"));
        return sql;
    };
    // As the reader's role, which BI tools use.
    ChainJournal office(as(QStringLiteral("office"), true));
    QVERIFY(office.open());
    QStringList revenues;
    for (const QJsonValue& panel : panels) {
        for (const QJsonValue& target : panel.toObject().value(QStringLiteral("targets")).toArray()) {
            const QString sql = expanded(target.toObject().value(QStringLiteral("rawSql")).toString());
            QVERIFY2(!sql.contains(QLatin1Char('$')), qPrintable(sql));
            QSqlQuery q(office.database());
            QVERIFY2(q.exec(sql), qPrintable(q.lastError().text() + QStringLiteral(": ") + sql));
            QVERIFY2(q.next(), qPrintable(sql));
            if (panel.toObject()
                    .value(QStringLiteral("title"))
                    .toString()
                    .startsWith(QStringLiteral("Выручка")))
                revenues << q.value(0).toString();
        }
    }
    // 100 - 30 + 250 + 5, the October sale left out.
    QCOMPARE(revenues, QStringList { QStringLiteral("325") });
}

QTEST_GUILESS_MAIN(tst_ChainJournal)
#include "tst_chainjournal.moc"
