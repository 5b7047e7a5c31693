// What every journal promises the rest of the program (Journal), checked over each implementation:
// each test runs once per row of initTestCase_data(), on a fresh, empty journal of that kind. What
// only the SQLite file does (its rights, WAL, damage, schema steps) is tst_journalstore's.

#include "journal.h"
#include "journaldocs.h"
#include "journalstore.h"
#ifdef PARVELIN_CHAIN_JOURNAL
#include "chainjournal.h"
#include "postgresserver.h"
#endif

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// A journal over storage of the test's own, empty at first: a file in |folder|, or for a journal on
// a server, a database of its own.
using Make = std::function<std::unique_ptr<Journal>(const QString& folder)>;
using Number = QPair<QString, int>;
using Numbers = QVector<Number>;

const QString serialA = QStringLiteral("0491000000010203");
const QString serialB = QStringLiteral("0491000000010204");

// A document of the register with the type, time, total, sign and items given; the register's
// registration number and INN as |regNumber| and |inn| where given.
JournalRecord recordOf(const QString& serial, int number, int docType, const QString& time, qint64 total,
    const QStringList& items = {}, int sign = 1, const QString& regNumber = QString())
{
    QJsonObject doc = journalTestDocument(serial, number, time, total, items, sign);
    QJsonObject data = doc.value(QStringLiteral("data")).toObject();
    data.insert(QStringLiteral("docType"), docType);
    if (!regNumber.isEmpty()) {
        QJsonArray props = data.value(QStringLiteral("fiscprops")).toArray();
        for (int i = 0; i < props.size(); ++i) {
            QJsonObject p = props.at(i).toObject();
            if (p.value(QStringLiteral("tag")).toInt() == 1037) {
                p.insert(QStringLiteral("value"), regNumber);
                props.replace(i, p);
            }
        }
        data.insert(QStringLiteral("fiscprops"), props);
    }
    doc.insert(QStringLiteral("data"), data);
    return JournalRecord::fromDocument(doc);
}

// The documents every test but the writes' starts from, stored in this order. Three of them at
// the same moment; days from the 17th to the 19th of December.
QVector<JournalRecord> documentsOfTwoRegisters()
{
    const QString milk = QStringLiteral("Молоко 3,2% 1 л");
    return {
        recordOf(serialA, 1, 3, QStringLiteral("2026-12-17T10:00:00"), 10000,
            { QStringLiteral("Кофе в зёрнах 1 кг") }),
        recordOf(serialA, 2, 3, QStringLiteral("2026-12-18T00:00:00"), 25050,
            { milk, QStringLiteral("Пакет_майка") }),
        recordOf(serialA, 3, 3, QStringLiteral("2026-12-18T12:04:00"), 25050, { milk }, 2),
        recordOf(serialA, 4, 3, QStringLiteral("2026-12-18T12:04:00"), 99999,
            { QStringLiteral("Чай \"Зелёный\"") }),
        recordOf(serialA, 5, 5, QStringLiteral("2026-12-18T23:59:59"), 0),
        recordOf(serialA, 6, 2, QStringLiteral("2026-12-19T00:00:00"), 0),
        recordOf(serialA, 7, 1, QStringLiteral("2026-12-19T09:00:00"), 0),
        recordOf(serialB, 1, 3, QStringLiteral("2026-12-18T12:04:00"), 25050, { QStringLiteral("МОЛОКО") }, 1,
            QStringLiteral("0000000002036927")),
    };
}

Numbers numbersOf(const QVector<Journal::Row>& rows)
{
    Numbers numbers;
    for (const Journal::Row& r : rows)
        numbers.append({ r.serial, r.number });
    return numbers;
}

Numbers numbersOf(const QVector<QJsonObject>& documents)
{
    Numbers numbers;
    for (const QJsonObject& doc : documents) {
        const JournalRecord r = JournalRecord::fromDocument(doc);
        numbers.append({ r.serial, r.number });
    }
    return numbers;
}

Numbers ofA(std::initializer_list<int> numbers)
{
    Numbers out;
    for (const int n : numbers)
        out.append({ serialA, n });
    return out;
}

const Number b1 { serialB, 1 };

#ifdef PARVELIN_CHAIN_JOURNAL
// One server for the whole run, started at the first test that asks; each test's journal is a
// database of its own on it, made and migrated as a chain's administrator does.
std::unique_ptr<PostgresServer>& started()
{
    static std::unique_ptr<PostgresServer> server;
    return server;
}

PostgresServer* server(QString* whyNot)
{
    std::unique_ptr<PostgresServer>& started = ::started();
    static QString failed;
    if (!started && failed.isEmpty()) {
        auto made = std::make_unique<PostgresServer>();
        if (made->start(&failed))
            started = std::move(made);
    }
    *whyNot = failed;
    return started.get();
}

std::unique_ptr<Journal> chainJournal(const QString& folder)
{
    QString whyNot;
    PostgresServer* pg = server(&whyNot);
    if (!pg) {
        qWarning().noquote() << whyNot;
        return nullptr;
    }
    const QString name = QStringLiteral("j")
        + QString::fromLatin1(
            QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Md5).toHex().left(16));
    static QSet<QString> made;
    ChainJournal::Connection c { pg->connection(name, name), name, false };
    if (!made.contains(name)) {
        const QString error = pg->createDatabase(name);
        const QString migrated = error.isEmpty() ? ChainJournal::migrate(c) : error;
        if (!migrated.isEmpty()) {
            qWarning().noquote() << migrated;
            return nullptr;
        }
        made.insert(name);
    }
    return std::make_unique<ChainJournal>(c);
}
#endif

} // namespace

Q_DECLARE_METATYPE(Make)
Q_DECLARE_METATYPE(JournalFilter)
Q_DECLARE_METATYPE(Numbers)

class tst_JournalContract : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void cleanupTestCase();
    void init();
    void cleanup();

    void storesEachDocumentOnce();
    void notOpenSaysSo();
    void findsWhatTheFilterSays_data();
    void findsWhatTheFilterSays();
    void pagesNewestFirstAsStored();
    void documentsForSummariesOldestFirst();
    void looksUpByNumberAndRegister();
    void clearsOneRegister();
    void downloadLedger();
    void returnsLedger();
    void reservesOneReturnOfAReceipt();
    void anotherThreadHasItsOwn();

private:
    // A journal of the row's kind over the test's own storage, not yet open.
    std::unique_ptr<Journal> fresh();
    // The journal with documentsOfTwoRegisters() stored.
    bool fill();

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Journal> journal;
};

void tst_JournalContract::initTestCase_data()
{
    // One row per implementation; another storage adds its own.
    QTest::addColumn<Make>("make");
    QTest::newRow("sqlite") << Make([](const QString& folder) -> std::unique_ptr<Journal> {
        return std::make_unique<JournalStore>(QDir(folder).filePath(QStringLiteral("journal.sqlite")));
    });
#ifdef PARVELIN_CHAIN_JOURNAL
    // A server of the test's own, its journal made by the migration; none where PostgreSQL is
    // not installed (init() says so and skips).
    QTest::newRow("postgresql") << Make(chainJournal);
#endif
}

std::unique_ptr<Journal> tst_JournalContract::fresh()
{
    QFETCH_GLOBAL(Make, make);
    return make(dir->path());
}

void tst_JournalContract::cleanupTestCase()
{
#ifdef PARVELIN_CHAIN_JOURNAL
    // Stopped while the application is there to run pg_ctl.
    started().reset();
#endif
}

void tst_JournalContract::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    journal = fresh();
#ifdef PARVELIN_CHAIN_JOURNAL
    if (!journal) {
        QString whyNot;
        server(&whyNot);
        QSKIP(qPrintable(QStringLiteral("no PostgreSQL server for the chain's journal: ") + whyNot));
    }
#endif
    QVERIFY2(journal->open(), qPrintable(journal->lastError()));
    QVERIFY(journal->isOpen());
    QVERIFY(journal->notice().isEmpty());
}

void tst_JournalContract::cleanup()
{
    journal.reset();
    dir.reset();
}

bool tst_JournalContract::fill()
{
    const QVector<JournalRecord> all = documentsOfTwoRegisters();
    return journal->add(all) == all.size();
}

void tst_JournalContract::storesEachDocumentOnce()
{
    const JournalRecord first = recordOf(serialA, 2, 3, QStringLiteral("2026-12-18T10:00:00"), 100);
    const JournalRecord again = recordOf(serialA, 2, 3, QStringLiteral("2026-12-18T11:00:00"), 200);
    QCOMPARE(journal->add(QVector<JournalRecord> { recordOf(serialA, 1, 3, QString(), 50), first }), 2);
    // A second copy, in a batch with a new one: only the new one is stored, and the first copy stays.
    QCOMPARE(journal->add(QVector<JournalRecord> { again, recordOf(serialA, 3, 3, QString(), 70) }), 1);
    QCOMPARE(journal->document(serialA, 2), journalTestDocument(serialA, 2, first.dateTime, 100));
    QCOMPARE(journal->timeOf(serialA, 2), first.dateTime);
    // The same number twice in one batch, the same number of another register, a record of no register.
    JournalRecord none = recordOf(serialA, 9, 3, QString(), 1);
    none.serial.clear();
    QCOMPARE(journal->add(QVector<JournalRecord> { recordOf(serialA, 4, 3, QString(), 1),
                 recordOf(serialA, 4, 3, QString(), 2), recordOf(serialB, 2, 3, QString(), 3), none }),
        2);
    QCOMPARE(journal->count(), 5);
    QCOMPARE(journal->count(serialA), 4);
    QCOMPARE(journal->add(QVector<JournalRecord>()), 0);
    // One document: true whether it is new or was there.
    QVERIFY(journal->add(again));
    QCOMPARE(journal->count(), 5);
}

void tst_JournalContract::notOpenSaysSo()
{
    const std::unique_ptr<Journal> closed = fresh();
    QVERIFY(!closed->isOpen());
    QCOMPARE(closed->add(documentsOfTwoRegisters()), -1);
    QVERIFY(!closed->lastError().isEmpty());
    QVERIFY(!closed->add(documentsOfTwoRegisters().first()));
    QVERIFY(closed->rows(JournalFilter(), 10).isEmpty());
    QCOMPARE(closed->count(JournalFilter()), 0);
    QVERIFY(closed->document(serialA, 1).isEmpty());
    QCOMPARE(closed->clear(serialA), -1);
    // Closed after use: the same.
    QVERIFY(fill());
    journal->close();
    QVERIFY(!journal->isOpen());
    QCOMPARE(journal->add(QVector<JournalRecord> { recordOf(serialA, 20, 3, QString(), 1) }), -1);
    QVERIFY(!journal->lastError().isEmpty());
    QVERIFY(journal->open());
    QCOMPARE(journal->count(), documentsOfTwoRegisters().size());
}

void tst_JournalContract::findsWhatTheFilterSays_data()
{
    QTest::addColumn<JournalFilter>("filter");
    QTest::addColumn<Numbers>("expected");

    const auto with = [](const std::function<void(JournalFilter&)>& set) {
        JournalFilter f;
        set(f);
        return f;
    };
    const QDate d17(2026, 12, 17);
    const QDate d18(2026, 12, 18);
    const QDate d19(2026, 12, 19);
    const Numbers all = ofA({ 1, 2, 3, 4, 5, 6, 7 }) << b1;
    QTest::newRow("nothing asked: everything") << JournalFilter() << all;
    QTest::newRow("one register") << with([](JournalFilter& f) { f.serial = serialA; })
                                  << ofA({ 1, 2, 3, 4, 5, 6, 7 });
    QTest::newRow("one register, spaces around")
        << with([](JournalFilter& f) { f.serial = QStringLiteral(" %1 ").arg(serialB); }) << Numbers { b1 };
    QTest::newRow("a day: its midnight to its last second")
        << with([&](JournalFilter& f) { f.from = f.to = d18; }) << (ofA({ 2, 3, 4, 5 }) << b1);
    QTest::newRow("from a day on") << with([&](JournalFilter& f) { f.from = d19; }) << ofA({ 6, 7 });
    QTest::newRow("up to a day") << with([&](JournalFilter& f) { f.to = d17; }) << ofA({ 1 });
    QTest::newRow("days in between") << with([&](JournalFilter& f) {
        f.from = d17;
        f.to = d18;
    }) << (ofA({ 1, 2, 3, 4, 5 }) << b1);
    QTest::newRow("one total") << with([](JournalFilter& f) { f.totalFrom = f.totalTo = 25050; })
                               << (ofA({ 2, 3 }) << b1);
    QTest::newRow("totals from one, that one too")
        << with([](JournalFilter& f) { f.totalFrom = 25050; }) << (ofA({ 2, 3, 4 }) << b1);
    QTest::newRow("totals up to one, that one too")
        << with([](JournalFilter& f) { f.totalTo = 25050; }) << (ofA({ 1, 2, 3, 5, 6, 7 }) << b1);
    QTest::newRow("totals between two, both bounds in") << with([](JournalFilter& f) {
        f.totalFrom = 10000;
        f.totalTo = 99999;
    }) << (ofA({ 1, 2, 3, 4 }) << b1);
    QTest::newRow("shift") << with([](JournalFilter& f) { f.shift = 7; }) << all;
    QTest::newRow("another shift") << with([](JournalFilter& f) { f.shift = 8; }) << Numbers();
    QTest::newRow("number in the shift")
        << with([](JournalFilter& f) { f.numberInShift = 2; }) << (ofA({ 1 }) << b1);
    QTest::newRow("fiscal sign") << with([](JournalFilter& f) {
        f.fiscalSign = QStringLiteral("1000000003");
    }) << ofA({ 3 });
    QTest::newRow("fiscal sign as printed, zeros before it")
        << with([](JournalFilter& f) { f.fiscalSign = QStringLiteral(" 001000000003 "); }) << ofA({ 3 });
    QTest::newRow("a piece of a name, other case")
        << with([](JournalFilter& f) { f.itemText = QStringLiteral("мОлОкО"); }) << (ofA({ 2, 3 }) << b1);
    QTest::newRow("two letters") << with([](JournalFilter& f) { f.itemText = QStringLiteral("МО"); })
                                 << (ofA({ 2, 3 }) << b1);
    QTest::newRow("ё in other case") << with([](JournalFilter& f) { f.itemText = QStringLiteral("ЗЁРН"); })
                                     << ofA({ 1 });
    QTest::newRow("a percent sign is itself")
        << with([](JournalFilter& f) { f.itemText = QStringLiteral("%"); }) << ofA({ 2, 3 });
    QTest::newRow("an underscore is itself")
        << with([](JournalFilter& f) { f.itemText = QStringLiteral("_"); }) << ofA({ 2 });
    QTest::newRow("quotes are themselves")
        << with([](JournalFilter& f) { f.itemText = QStringLiteral("\"зелёный\""); }) << ofA({ 4 });
    QTest::newRow("one quote mark is itself")
        << with([](JournalFilter& f) { f.itemText = QStringLiteral("ёный\""); }) << ofA({ 4 });
    QTest::newRow("words of a search language are text")
        << with([](JournalFilter& f) { f.itemText = QStringLiteral("молоко OR *"); }) << Numbers();
    QTest::newRow("SQL is text") << with([](JournalFilter& f) {
        f.itemText = QStringLiteral("'); DELETE FROM documents; --");
    }) << Numbers();
    QTest::newRow("SQL in a register is text")
        << with([](JournalFilter& f) { f.serial = QStringLiteral("x' OR '1'='1"); }) << Numbers();
    QTest::newRow("document type") << with([](JournalFilter& f) { f.docType = 5; }) << ofA({ 5 });
    QTest::newRow("sign of calculation") << with([](JournalFilter& f) { f.sign = 2; }) << ofA({ 3 });
    QTest::newRow("FD number") << with([](JournalFilter& f) { f.number = 1; }) << (ofA({ 1 }) << b1);
    QTest::newRow("all at once") << with([&](JournalFilter& f) {
        f.serial = serialA;
        f.from = f.to = d18;
        f.sign = 1;
        f.docType = 3;
        f.itemText = QStringLiteral("а");
    }) << ofA({ 2, 4 });
}

void tst_JournalContract::findsWhatTheFilterSays()
{
    QFETCH(JournalFilter, filter);
    QFETCH(Numbers, expected);
    QVERIFY(fill());
    const Numbers found = numbersOf(journal->rows(filter, 100));
    QCOMPARE(QSet<Number>(found.cbegin(), found.cend()), QSet<Number>(expected.cbegin(), expected.cend()));
    QCOMPARE(found.size(), expected.size());
    QCOMPARE(journal->count(filter), expected.size());
    // Read two at a time, the pages give the same rows in the same order.
    Numbers paged;
    QVector<Journal::Row> page = journal->rows(filter, 2);
    while (!page.isEmpty()) {
        QVERIFY(page.size() <= 2);
        paged += numbersOf(page);
        // A page that does not go on after the last row would come again and again.
        QVERIFY(paged.size() <= expected.size());
        const Journal::Row last = page.constLast();
        page = journal->rows(filter, 2, &last);
    }
    QCOMPARE(paged, found);
    // Only ever looked for: nothing is changed by a search.
    QCOMPARE(journal->count(), documentsOfTwoRegisters().size());
}

void tst_JournalContract::pagesNewestFirstAsStored()
{
    QVERIFY(fill());
    // Newest first; of the three at 12:04, the one stored last first.
    const Numbers newestFirst = ofA({ 7, 6, 5 }) << b1 << ofA({ 4, 3, 2, 1 });
    for (const int limit : { 1, 3, 8 }) {
        Numbers paged;
        QVector<Journal::Row> page = journal->rows(JournalFilter(), limit);
        while (!page.isEmpty()) {
            paged += numbersOf(page);
            QVERIFY(paged.size() <= newestFirst.size());
            const Journal::Row last = page.constLast();
            page = journal->rows(JournalFilter(), limit, &last);
        }
        QCOMPARE(paged, newestFirst);
    }
    // A row carries the values the table shows.
    const QVector<Journal::Row> rows = journal->rows(JournalFilter(), 8);
    const Journal::Row& r = rows.at(newestFirst.indexOf({ serialA, 3 }));
    QCOMPARE(r.time, QStringLiteral("2026-12-18T12:04:00"));
    QCOMPARE(r.docType, 3);
    QCOMPARE(r.name, QStringLiteral("КАССОВЫЙ ЧЕК"));
    QCOMPARE(r.sign, 2);
    QCOMPARE(r.total, qint64(25050));
    QCOMPARE(r.cash, qint64(25050));
    QCOMPARE(r.electronic, qint64(0));
    QCOMPARE(r.shift, 7);
    QCOMPARE(r.numberInShift, 4);
    QCOMPARE(r.fiscalSign, QStringLiteral("1000000003"));
    QCOMPARE(r.items, QStringLiteral("Молоко 3,2% 1 л"));
}

void tst_JournalContract::documentsForSummariesOldestFirst()
{
    QVERIFY(fill());
    // Receipts and shift reports, not the registration report (7); at 12:04 as stored.
    QCOMPARE(numbersOf(journal->documents(JournalFilter())), (ofA({ 1, 2, 3, 4 }) << b1 << ofA({ 5, 6 })));
    JournalFilter f;
    f.serial = serialA;
    f.from = f.to = QDate(2026, 12, 18);
    QCOMPARE(numbersOf(journal->documents(f)), ofA({ 2, 3, 4, 5 }));
    // Found by an item's name as the table finds them.
    JournalFilter milk;
    milk.itemText = QStringLiteral("молоко");
    QCOMPARE(numbersOf(journal->documents(milk)), (ofA({ 2, 3 }) << b1));
    // Read in pieces for work that may be stopped: the same, or nothing once stopped.
    bool stopped = true;
    QCOMPARE(numbersOf(journal->documentsInPieces(
                 f, [](int) { return true; }, &stopped)),
        ofA({ 2, 3, 4, 5 }));
    QVERIFY(!stopped);
    int asked = 0;
    const QVector<QJsonObject> part = journal->documentsInPieces(
        JournalFilter(), [&asked](int) { return ++asked == 0; }, &stopped);
    QVERIFY(stopped);
    QCOMPARE(asked, 1);
    QVERIFY(part.size() <= 7);
    // As received.
    QCOMPARE(journal->documents(f).first(),
        journalTestDocument(serialA, 2, QStringLiteral("2026-12-18T00:00:00"), 25050,
            { QStringLiteral("Молоко 3,2% 1 л"), QStringLiteral("Пакет_майка") }));
}

void tst_JournalContract::looksUpByNumberAndRegister()
{
    QVERIFY(fill());
    QVERIFY(journal->contains(serialA, 7));
    QVERIFY(!journal->contains(serialA, 8));
    QVERIFY(!journal->contains(serialB, 2));
    QVERIFY(journal->document(serialB, 2).isEmpty());
    QCOMPARE(JournalRecord::fromDocument(journal->document(serialB, 1)).items, QStringLiteral("МОЛОКО"));
    QCOMPARE(journal->lastNumber(serialA), 7);
    QCOMPARE(journal->lastNumber(serialB), 1);
    QCOMPARE(journal->lastNumber(QStringLiteral("0491000000019999")), 0);
    QCOMPARE(journal->storedNumbers(serialA, 3, 5), (QVector<int> { 3, 4, 5 }));
    QCOMPARE(journal->storedNumbers(serialA, 6, 100), (QVector<int> { 6, 7 }));
    QCOMPARE(journal->timeOf(serialA, 5), QStringLiteral("2026-12-18T23:59:59"));
    QVERIFY(journal->timeOf(serialB, 5).isEmpty());
    QCOMPARE(journal->registers(), (QStringList { serialA, serialB }));
    QCOMPARE(journal->serialFor(QStringLiteral("0000000002036927")), serialB);
    QCOMPARE(journal->serialFor(QStringLiteral(" 0000000002036927 "), QStringLiteral("7700000000")), serialB);
    QCOMPARE(journal->serialFor(QStringLiteral("0000000001024815"), QStringLiteral("7700000000")), serialA);
    QVERIFY(journal->serialFor(QStringLiteral("0000000001024815"), QStringLiteral("500000000000")).isEmpty());
    QVERIFY(journal->serialFor(QStringLiteral(" ")).isEmpty());
}

void tst_JournalContract::clearsOneRegister()
{
    QVERIFY(fill());
    QVERIFY(journal->noteFailure(serialA, 9, QStringLiteral("нет ответа")));
    QVERIFY(journal->addWanted(serialA, 1, 10));
    QVERIFY(journal->addWanted(serialB, 1, 3));
    QCOMPARE(journal->clear(serialA), 7);
    QCOMPARE(journal->count(serialA), 0);
    QVERIFY(journal->failures(serialA).isEmpty());
    QVERIFY(journal->missingNumbers(serialA).isEmpty());
    QCOMPARE(journal->firstWanted(serialA), 0);
    QCOMPARE(journal->registers(), QStringList { serialB });
    QCOMPARE(journal->missingNumbers(serialB), (QVector<int> { 2, 3 }));
    QCOMPARE(numbersOf(journal->rows(JournalFilter(), 10)), Numbers { b1 });
    QCOMPARE(journal->clear(serialA), 0);
    // Downloaded again, they are stored again.
    QCOMPARE(journal->add(documentsOfTwoRegisters().mid(0, 3)), 3);
}

void tst_JournalContract::downloadLedger()
{
    // Two downloads' spans overlapping, a third apart, a fourth of another register.
    QCOMPARE(journal->firstWanted(serialA), 0);
    QVERIFY(journal->addWanted(serialA, 10, 20));
    QVERIFY(journal->addWanted(serialA, 15, 25));
    QVERIFY(journal->addWanted(serialA, 40, 42));
    QVERIFY(journal->addWanted(serialA, 10, 20));
    QVERIFY(journal->addWanted(serialB, 1, 3));
    QVERIFY(!journal->addWanted(serialA, 5, 4));
    QVERIFY(!journal->addWanted(serialA, 0, 4));
    QCOMPARE(journal->firstWanted(serialA), 10);
    QCOMPARE(journal->firstWanted(serialB), 1);
    const auto stored = [](int number) { return recordOf(serialA, number, 3, QString(), 100); };
    QCOMPARE(
        journal->add(QVector<JournalRecord> { stored(10), stored(12), stored(13), stored(25), stored(41) }),
        5);
    QCOMPARE(journal->missingNumbers(serialA),
        (QVector<int> { 11, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 40, 42 }));
    QCOMPARE(journal->missingNumbers(serialA, 16), (QVector<int> { 11, 14, 15, 16 }));
    QCOMPARE(journal->missingNumbers(serialB), (QVector<int> { 1, 2, 3 }));
    // A number refused is noted with the last reason, and stays missing until it is stored.
    QVERIFY(journal->noteFailure(serialA, 11, QStringLiteral("Документ № 11 не найден в ФН")));
    QVERIFY(journal->noteFailure(serialA, 11, QStringLiteral("нет ответа сервера")));
    QVERIFY(journal->noteFailure(serialA, 14, QStringLiteral("нет ответа сервера")));
    QCOMPARE(journal->failures(serialA).keys(), (QList<int> { 11, 14 }));
    QCOMPARE(journal->failures(serialA).value(11), QStringLiteral("нет ответа сервера"));
    QVERIFY(journal->failures(serialB).isEmpty());
    QVERIFY(journal->missingNumbers(serialA).contains(11));
    QVERIFY(journal->add(stored(11)));
    QCOMPARE(journal->failures(serialA).keys(), QList<int> { 14 });
    QCOMPARE(journal->missingNumbers(serialA, 16), (QVector<int> { 14, 15, 16 }));
}

void tst_JournalContract::returnsLedger()
{
    Journal::Return first;
    first.serial = serialA;
    first.receipt = 2;
    first.sessionId = QStringLiteral("session-1");
    first.after = 5;
    first.cash = 10000;
    first.electronic = 550;
    // Written in the dialog's order; read in the receipt's.
    first.items = { { 1, QStringLiteral("Пакет_майка"), 1000, 550, 0 },
        { 0, QStringLiteral("Молоко 3,2% 1 л"), 2000, 10000, 909 } };
    const qint64 id = journal->addReturn(first);
    QVERIFY2(id > 0, qPrintable(journal->lastError()));
    Journal::Return second = first;
    second.sessionId = QStringLiteral("session-2");
    second.after = 7;
    second.items = { { 0, QStringLiteral("Молоко 3,2% 1 л"), 1000, 5000, 455 } };
    const qint64 secondId = journal->addReturn(second);
    QVERIFY(secondId > id);
    Journal::Return elsewhere = second;
    elsewhere.serial = serialB;
    QVERIFY(journal->addReturn(elsewhere) > 0);

    QVector<Journal::Return> found = journal->returns(serialA, 2);
    QCOMPARE(found.size(), 2);
    const Journal::Return& r = found.at(0);
    QCOMPARE(r.id, id);
    QCOMPARE(r.serial, serialA);
    QCOMPARE(r.receipt, 2);
    QCOMPARE(r.sessionId, QStringLiteral("session-1"));
    QVERIFY(!r.confirmed);
    QCOMPARE(r.returnNumber, 0);
    QCOMPARE(r.after, 5);
    QCOMPARE(r.cash, qint64(10000));
    QCOMPARE(r.electronic, qint64(550));
    QCOMPARE(r.items.size(), 2);
    QCOMPARE(r.items.at(0).line, 0);
    QCOMPARE(r.items.at(0).name, QStringLiteral("Молоко 3,2% 1 л"));
    QCOMPARE(r.items.at(0).quantity, qint64(2000));
    QCOMPARE(r.items.at(0).sum, qint64(10000));
    QCOMPARE(r.items.at(0).vat, qint64(909));
    QCOMPARE(r.items.at(1).line, 1);
    QCOMPARE(r.items.at(1).name, QStringLiteral("Пакет_майка"));
    QCOMPARE(found.at(1).id, secondId);
    QCOMPARE(found.at(1).items.size(), 1);
    QVERIFY(journal->returns(serialA, 3).isEmpty());
    QCOMPARE(journal->lastReturnsNumber(serialA), 7);

    // Confirmed by the return receipt's number; removed with its items.
    QVERIFY(journal->confirmReturn(id, 9));
    QVERIFY(journal->removeReturn(secondId));
    found = journal->returns(serialA, 2);
    QCOMPARE(found.size(), 1);
    QVERIFY(found.at(0).confirmed);
    QCOMPARE(found.at(0).returnNumber, 9);
    QCOMPARE(found.at(0).items.size(), 2);
    QCOMPARE(journal->lastReturnsNumber(serialA), 9);
    QCOMPARE(journal->returns(serialB, 2).size(), 1);
    QCOMPARE(journal->lastReturnsNumber(QStringLiteral("0491000000019999")), 0);
    // The documents are not the returns: clearing a register's documents leaves them.
    QVERIFY(fill());
    QVERIFY(journal->clear(serialA) > 0);
    QCOMPARE(journal->returns(serialA, 2).size(), 1);
}

void tst_JournalContract::reservesOneReturnOfAReceipt()
{
    Journal::Return first;
    first.serial = serialA;
    first.receipt = 2;
    first.sessionId = QStringLiteral("RET-1-2-a");
    first.after = 5;
    first.cash = 5000;
    first.items = { { 0, QStringLiteral("Молоко 3,2% 1 л"), 1000, 5000, 455 } };
    const qint64 id = journal->reserveReturn(first);
    QVERIFY2(id > 0, qPrintable(journal->lastError()));

    // A second one of the same receipt, from another object over the same storage (another copy
    // of the program), while the first is not confirmed: not written, and told which one is.
    const std::unique_ptr<Journal> other = journal->opener()();
    QVERIFY2(other->open(), qPrintable(other->lastError()));
    Journal::Return second = first;
    second.sessionId = QStringLiteral("RET-1-2-b");
    Journal::Return under;
    QCOMPARE(other->reserveReturn(second, &under), Journal::ReturnTaken);
    QCOMPARE(under.id, id);
    QCOMPARE(under.sessionId, QStringLiteral("RET-1-2-a"));
    QCOMPARE(under.items.size(), 1);
    QCOMPARE(journal->returns(serialA, 2).size(), 1);
    // Another receipt, or another register's receipt of that number, is free.
    Journal::Return elsewhere = second;
    elsewhere.serial = serialB;
    QVERIFY(other->reserveReturn(elsewhere) > 0);
    Journal::Return third = second;
    third.receipt = 3;
    QVERIFY(other->reserveReturn(third) > 0);

    // Confirmed (or removed), the receipt is free again.
    QVERIFY(journal->confirmReturn(id, 9));
    const qint64 next = other->reserveReturn(second);
    QVERIFY2(next > id, qPrintable(other->lastError()));
    QVERIFY(other->removeReturn(next));
    QVERIFY(journal->reserveReturn(second) > 0);
    QCOMPARE(journal->returns(serialA, 2).size(), 2);
}

void tst_JournalContract::anotherThreadHasItsOwn()
{
    QVERIFY(fill());
    const Journal::Opener opener = journal->opener();
    // Made, opened, used and let go on a thread of its own, as the download's writer and the
    // export do; what each side stores the other reads.
    int seen = -1;
    int added = -1;
    QString error;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        const std::unique_ptr<Journal> own = opener();
        if (!own->open()) {
            error = own->lastError();
            return;
        }
        seen = own->count();
        added = own->add(QVector<JournalRecord> { recordOf(serialA, 8, 3, QString(), 1) });
    }));
    thread->start();
    QVERIFY(thread->wait(60000));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(seen, documentsOfTwoRegisters().size());
    QCOMPARE(added, 1);
    QCOMPARE(journal->lastNumber(serialA), 8);
    // The opener's journal is another object: closing it leaves this one open.
    {
        const std::unique_ptr<Journal> other = opener();
        QVERIFY(!other->isOpen());
        QVERIFY(other->open());
        other->close();
    }
    QVERIFY(journal->isOpen());
    QCOMPARE(journal->count(), documentsOfTwoRegisters().size() + 1);
}

QTEST_GUILESS_MAIN(tst_JournalContract)
#include "tst_journalcontract.moc"
