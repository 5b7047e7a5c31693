// The journal's finders over documents downloaded from the simulator: each way of finding a
// document without its FD number finds it, and only documents that fit.

#include "httpsaccessmanager.h"
#include "journaldownloader.h"
#include "journaldocs.h"
#include "journalfilter.h"
#include "journalmodel.h"
#include "journalschema.h"
#include "journalstore.h"
#include "simrequest.h"
#include "simulatorprocess.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QSet>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

// The simulator is told to hold this many documents, and the tests count on their numbers running
// from 1 to 1500 without a gap.
const int Documents = 1500;

using Make = std::function<JournalFilter(const JournalRecord&)>;
using Fits = std::function<bool(const JournalRecord& found, const JournalRecord& wanted)>;

} // namespace

// Both function types travel through QTest's data table, which keeps each cell as a metatype;
// addColumn and QFETCH would not compile without these declarations.
Q_DECLARE_METATYPE(Make)
Q_DECLARE_METATYPE(Fits)

class tst_JournalFinders : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before any test and before the _data functions too, which is why a _data function
    // may already cut its texts out of the sale found here.
    void initTestCase();
    void cleanupTestCase();
    void finds_data();
    void finds();
    void readsPagesAsScrolled();
    void valuesNeverBecomeSql();
    void textWithANulShownWhole();
    void itemTextFindsWhatTheNamesHold_data();
    void itemTextFindsWhatTheNamesHold();
    void itemsIndexFollowsAddAndClear();

private:
    // Declared first and so destroyed last: the database files in it are closed before the folder
    // is removed.
    QTemporaryDir dir;
    SimulatorProcess sim;
    // One store shared by the tests. A test that adds documents to it must take them out again, or
    // use a store of its own, because others count every row.
    std::unique_ptr<JournalStore> store;
    // A sale in the middle of the journal, a return and a shift's closing report, as stored.
    JournalRecord sale;
    JournalRecord saleReturn;
    JournalRecord closing;
};

void tst_JournalFinders::initTestCase()
{
    QVERIFY(dir.isValid());
    // The simulator must be running before the request below is built, since the request is made
    // from it.
    QVERIFY(sim.start({ QStringLiteral("--documents"), QString::number(Documents) }));
    store = std::make_unique<JournalStore>(dir.filePath(QStringLiteral("journal.sqlite")));
    QVERIFY(store->open());
    HttpsAccessManager client;
    JournalDownloader downloader(store.get(), &client);
    // The spy is connected before the download starts, so that a finish that comes early is not
    // missed.
    QSignalSpy finished(&downloader, &JournalDownloader::finished);
    JournalDownloader::Start all;
    // Starting from number 1 asks for the whole journal, so the result does not depend on what a
    // download would choose by itself in an empty store.
    all.mode = JournalDownloader::Start::FromNumber;
    all.number = 1;
    downloader.start(simRequest(sim, QString(), QStringLiteral("HTTP")), all);
    QVERIFY(finished.wait(HangGuard));
    QCOMPARE(store->count(), Documents);
    // Beside them, another register's documents, which the register's filter leaves out.
    QVector<JournalRecord> others;
    // Numbers 1 to 50 are repeated under another serial, so a number alone does not name a
    // document. The samples below are looked for from 750 on, so none of them has such a twin.
    for (int n = 1; n <= 50; ++n) {
        JournalRecord r = JournalRecord::fromDocument(store->document(sim.serial(), n));
        r.serial = QStringLiteral("0491000000010204");
        others << r;
    }
    // The result counts the rows newly stored: 50 means that the same numbers under another serial
    // were not taken for duplicates. The store now holds 1550.
    QCOMPARE(store->add(others), 50);

    // Goes through numbers 750 to 1499 and stops as soon as all three samples are found; a sample
    // that is not valid yet is one still to find.
    for (int n = Documents / 2; n < Documents && (!sale.isValid() || !saleReturn.isValid() || !closing.isValid()); ++n) {
        const JournalRecord r = JournalRecord::fromDocument(store->document(sim.serial(), n));
        // The line break means that the sale has at least two item names, as the names are joined
        // with one. The finders by name take the second line, which would otherwise be empty text.
        if (r.docType == 3 && r.sign == 1 && r.items.contains(QLatin1Char('\n')) && !sale.isValid())
            sale = r;
        else if (r.docType == 3 && r.sign == 2 && !saleReturn.isValid())
            saleReturn = r;
        else if (r.docType == 5 && !closing.isValid())
            closing = r;
    }
    // Without these checks a kind the simulator did not produce would go on as an empty record,
    // and the finders would be tried with empty values.
    QVERIFY(sale.isValid());
    QVERIFY(saleReturn.isValid());
    QVERIFY(closing.isValid());
}

void tst_JournalFinders::cleanupTestCase()
{
    // The store is closed here, while its folder still exists, rather than left to the members'
    // destruction.
    store.reset();
    sim.stop();
}

void tst_JournalFinders::finds_data()
{
    // What the cashier has on the paper receipt, made into a filter; the document to find; and
    // what every document found must have.
    QTest::addColumn<QString>("which");
    // A row holds functions instead of a finished filter: finds() calls them with the record that
    // "which" names, and the same pair of functions would work for any record of that kind.
    QTest::addColumn<Make>("make");
    QTest::addColumn<Fits>("fits");

    // Captured by value in the rows below, because they are called after this function has
    // returned.
    const auto day = [](const JournalRecord& r) { return QDateTime::fromString(r.dateTime, Qt::ISODate).date(); };
    QTest::newRow("date and exact total") << QStringLiteral("sale")
                                          << Make([day](const JournalRecord& r) {
                                                 JournalFilter f;
                                                 // Both ends are the same day, so the range is that
                                                 // one day; in the same way equal ends of the total
                                                 // ask for one exact sum.
                                                 f.from = f.to = day(r);
                                                 f.totalFrom = f.totalTo = r.total;
                                                 return f;
                                             })
                                          << Fits([](const JournalRecord& found, const JournalRecord& wanted) {
                                                 return found.total == wanted.total
                                                     && found.dateTime.left(10) == wanted.dateTime.left(10);
                                             });
    QTest::newRow("total from-to over every day")
        << QStringLiteral("sale") << Make([](const JournalRecord& r) {
               JournalFilter f;
               // Totals are in kopecks: for a sale of 93014 the range is 92964 to 93064. No date
               // is set, so every day is searched.
               f.totalFrom = r.total - 50;
               f.totalTo = r.total + 50;
               return f;
           })
        << Fits([](const JournalRecord& found, const JournalRecord& wanted) {
               return qAbs(found.total - wanted.total) <= 50;
           });
    // A range's ends are in it: the sum the cashier has is as often one end as inside.
    QTest::newRow("total range ending on it") << QStringLiteral("sale") << Make([](const JournalRecord& r) {
        JournalFilter f;
        // With a total of 93014 the range is 92964 to 93014. A finder that left the upper end out
        // would still give rows that fit, but not the wanted one, and finds() would fail on that.
        f.totalFrom = r.total - 50;
        f.totalTo = r.total;
        return f;
    }) << Fits([](const JournalRecord& found, const JournalRecord& wanted) {
        return found.total >= wanted.total - 50 && found.total <= wanted.total;
    });
    QTest::newRow("total range starting on it") << QStringLiteral("sale") << Make([](const JournalRecord& r) {
        JournalFilter f;
        // The same at the lower end: the range is 93014 to 93064, and the wanted sale sits on its
        // first value.
        f.totalFrom = r.total;
        f.totalTo = r.total + 50;
        return f;
    }) << Fits([](const JournalRecord& found, const JournalRecord& wanted) {
        return found.total >= wanted.total && found.total <= wanted.total + 50;
    });
    QTest::newRow("shift and number in shift")
        << QStringLiteral("sale") << Make([](const JournalRecord& r) {
               JournalFilter f;
               f.shift = r.shift;
               // Both fields are set, and both are compared below: a finder that dropped either of
               // them would bring in documents that fail the check.
               f.numberInShift = r.numberInShift;
               return f;
           })
        << Fits([](const JournalRecord& found, const JournalRecord& wanted) {
               return found.shift == wanted.shift && found.numberInShift == wanted.numberInShift;
           });
    QTest::newRow("fiscal sign") << QStringLiteral("sale") << Make([](const JournalRecord& r) {
        JournalFilter f;
        f.fiscalSign = r.fiscalSign;
        return f;
    }) << Fits([](const JournalRecord& found, const JournalRecord& wanted) {
        return found.fiscalSign == wanted.fiscalSign;
    });
    QTest::newRow("fiscal sign with leading zeros as printed")
        << QStringLiteral("sale") << Make([](const JournalRecord& r) {
               JournalFilter f;
               // A stored sign 1000000042 is asked for as 001000000042. The check compares with
               // the stored form, so the zeros have to be ignored by the search.
               f.fiscalSign = QStringLiteral("00") + r.fiscalSign;
               return f;
           })
        << Fits([](const JournalRecord& found, const JournalRecord& wanted) {
               return found.fiscalSign == wanted.fiscalSign;
           });
    QTest::newRow("a piece of an item's name in other case, on its day")
        << QStringLiteral("sale") << Make([day](const JournalRecord& r) {
               JournalFilter f;
               f.from = f.to = day(r);
               // Six characters from the second one of the second item name, in capitals:
               // "Пакет-майка" gives "АКЕТ-М". It starts inside a word, so a search by whole words
               // or by their beginnings would miss it.
               f.itemText = r.items.section(QLatin1Char('\n'), 1, 1).mid(1, 6).toUpper();
               return f;
           })
        << Fits([](const JournalRecord& found, const JournalRecord& wanted) {
               // The piece may stand in any of the found document's names, not just in the second,
               // so all of its lines are searched.
               return found.items.toLower().contains(wanted.items.section(QLatin1Char('\n'), 1, 1).mid(1, 6).toLower());
           });
    QTest::newRow("returns of a day") << QStringLiteral("return") << Make([day](const JournalRecord& r) {
        JournalFilter f;
        f.from = f.to = day(r);
        // Sales of the same day differ from the wanted document in the sign alone here, so this
        // field is what must keep them out.
        f.sign = 2;
        return f;
    }) << Fits([](const JournalRecord& found, const JournalRecord& wanted) {
        return found.sign == 2 && found.dateTime.left(10) == wanted.dateTime.left(10);
    });
    QTest::newRow("closing report by type and shift")
        << QStringLiteral("closing") << Make([](const JournalRecord& r) {
               JournalFilter f;
               // A shift also has its receipts under the same shift number; the type narrows it to
               // the closing report.
               f.docType = 5;
               f.shift = r.shift;
               return f;
           })
        << Fits([](const JournalRecord& found, const JournalRecord& wanted) {
               return found.docType == 5 && found.shift == wanted.shift;
           });
    QTest::newRow("date range around it, one register")
        << QStringLiteral("return") << Make([day](const JournalRecord& r) {
               JournalFilter f;
               f.serial = r.serial;
               // The range reaches a day to each side, so the wanted day lies inside it instead of
               // on an end as in the rows above.
               f.from = day(r).addDays(-1);
               f.to = day(r).addDays(1);
               f.totalFrom = r.total;
               f.totalTo = r.total;
               return f;
           })
        << Fits([](const JournalRecord& found, const JournalRecord& wanted) {
               return found.serial == wanted.serial && found.total == wanted.total;
           });
}

// Runs one row of the table: builds the filter from the wanted record, loads every page of the
// answer, then checks two things, that each row fits and that the wanted document is among them.
// Either check alone would pass a finder that returns too little or too much.
void tst_JournalFinders::finds()
{
    QFETCH(QString, which);
    QFETCH(Make, make);
    QFETCH(Fits, fits);
    // A reference to the member, not a copy. Any name other than "sale" and "return" falls to the
    // closing report.
    const JournalRecord& wanted = which == QLatin1String("sale") ? sale : which == QLatin1String("return") ? saleReturn : closing;
    JournalModel model(store.get());
    // The tester fetches pages of its own as it checks; the loop below reads the rest.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Set after the tester is attached, so that the tester also watches the model change from one
    // content to the next.
    model.setFilter(make(wanted));
    while (model.canFetchMore())
        model.fetchMore();
    QVERIFY(model.rowCount() > 0);
    // The number of matches is worked out apart from the rows loaded, so the two can be compared
    // only after the last page is in.
    QCOMPARE(model.matchCount(), model.rowCount());
    bool foundIt = false;
    for (int row = 0; row < model.rowCount(); ++row) {
        // The document is read back from the store by serial and number, so the check judges what
        // is stored and not the text in the model's cells.
        const JournalRecord found = JournalRecord::fromDocument(store->document(model.serialAt(row), model.numberAt(row)));
        QVERIFY2(fits(found, wanted), qPrintable(QStringLiteral("ФД %1 does not fit").arg(found.number)));
        // The serial is compared too, since the other register has documents with the same
        // numbers. Once true, the flag stays true for the rows that follow.
        foundIt = foundIt || (found.number == wanted.number && model.serialAt(row) == wanted.serial);
    }
    QVERIFY2(foundIt, qPrintable(QStringLiteral("ФД %1 not found").arg(wanted.number)));
}

void tst_JournalFinders::readsPagesAsScrolled()
{
    JournalModel model(store.get());
    JournalFilter f;
    // Leaves out the other register's 50 documents, whose numbers would repeat 1 to 50 and upset
    // the counts below.
    f.serial = sim.serial();
    model.setFilter(f);
    // One page first, newest first; then the rest page by page, each row once.
    QCOMPARE(model.rowCount(), int(JournalModel::PageSize));
    // Newest first means that row 0 holds the highest number, 1500.
    QCOMPARE(model.numberAt(0), Documents);
    QVERIFY(model.canFetchMore());
    QSet<int> seen;
    while (model.canFetchMore())
        model.fetchMore();
    QCOMPARE(model.rowCount(), Documents);
    // Sorts after any time of this century when compared as text, so the first row passes. ISO
    // times have fields of fixed width, so their text order is their time order.
    QString previous = QStringLiteral("9999");
    for (int row = 0; row < model.rowCount(); ++row) {
        seen.insert(model.numberAt(row));
        const QString time = model.data(model.index(row, JournalModel::TimeColumn), Qt::EditRole)
                                 .toDateTime()
                                 .toString(Qt::ISODate);
        // Equal times are allowed: two documents may carry the same one.
        QVERIFY(time <= previous);
        previous = time;
    }
    // A set drops repeats. With 1500 rows and 1500 different numbers, no row came twice at a
    // page's border and none was skipped.
    QCOMPARE(seen.size(), Documents);
    // Sums read as roubles, and as kopecks for the exports.
    const int row = model.rowCount() - sale.number;
    // Checks the row worked out above: with the highest number in row 0 and no gaps, number n
    // stands in row 1500 - n, so 1400 is in row 100.
    QCOMPARE(model.numberAt(row), sale.number);
    QCOMPARE(model.data(model.index(row, JournalModel::TotalColumn), Qt::EditRole).toLongLong(), sale.total);
    // Kopecks are padded to two digits: 93014 reads 930.14 and 10005 reads 100.05, where without
    // the padding it would read 100.5.
    QCOMPARE(model.data(model.index(row, JournalModel::TotalColumn)).toString(),
        QStringLiteral("%1.%2").arg(sale.total / 100).arg(sale.total % 100, 2, 10, QLatin1Char('0')));
}

void tst_JournalFinders::valuesNeverBecomeSql()
{
    // Whatever the user types is a value to look for, never part of the query.
    JournalModel model(store.get());
    JournalFilter f;
    // The quote and bracket would end a text value pasted into a statement and let the rest run;
    // as a bound value it is a name that no document has.
    f.itemText = QStringLiteral("'); DELETE FROM documents; --");
    model.setFilter(f);
    QCOMPARE(model.rowCount(), 0);
    f = JournalFilter();
    // A sign that is not a number has to match nothing, rather than be dropped from the filter and
    // show the whole journal.
    f.fiscalSign = QStringLiteral("1 OR 1=1");
    model.setFilter(f);
    QCOMPARE(model.rowCount(), 0);
    f = JournalFilter();
    f.serial = QStringLiteral("x' OR '1'='1");
    model.setFilter(f);
    QCOMPARE(model.rowCount(), 0);
    // Still 1500 and 50: none of the three texts changed the table.
    QCOMPARE(store->count(), Documents + 50);
    // A name with a percent sign or an underscore is looked for as it is.
    f = JournalFilter();
    f.itemText = QStringLiteral("3,2%");
    model.setFilter(f);
    QVERIFY(model.rowCount() > 0);
    // In LIKE an underscore stands for any one character and would match every document with a
    // name, so zero rows show that it was taken literally.
    f.itemText = QStringLiteral("_");
    model.setFilter(f);
    QCOMPARE(model.rowCount(), 0);
}

void tst_JournalFinders::textWithANulShownWhole()
{
    // A name the server sent with a NUL in it: shown whole, the NUL as the replacement character.
    const QString name = QStringLiteral("Сыр") + QChar(0) + QStringLiteral(" российский, кусок");
    QJsonObject document
        = journalTestDocument(QStringLiteral("0491000000099999"), 1, QString(), 100, { name });
    // A file of its own, so that this document does not change the row counts that other tests
    // expect of the shared store.
    JournalStore own(QDir(dir.path()).filePath(QStringLiteral("nul.sqlite")));
    QVERIFY(own.open());
    QVERIFY(own.add(JournalRecord::fromDocument(document)));
    JournalModel model(&own);
    model.setFilter(JournalFilter());
    QCOMPARE(model.rowCount(), 1);
    const QString shown = model.data(model.index(0, JournalModel::ItemsColumn)).toString();
    QCOMPARE(shown, QStringLiteral("Сыр") + QChar(0xFFFD) + QStringLiteral(" российский, кусок"));
    // The edit role gives the name with its NUL unchanged; only the display role swaps the
    // character.
    QCOMPARE(model.data(model.index(0, JournalModel::ItemsColumn), Qt::EditRole).toString(), name);
}

// What a piece of text finds is every document whose item names hold it, in any case, whether the
// file's trigram index answers (three letters or more) or the names are read row by row (fewer,
// or a file without the index); the text's own quotes and the index's words are only text.
void tst_JournalFinders::itemTextFindsWhatTheNamesHold_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("withIndex");

    // Five characters from the second one of the first name: "Кофе в зернах" gives "ОФЕ В". That
    // is long enough for the index, while its first two characters below are not.
    const QString piece = sale.items.section(QLatin1Char('\n'), 0, 0).mid(1, 5).toUpper();
    // The same seven texts are tried on both kinds of file, 14 rows in all, so both ways of
    // searching must give the same answer.
    for (const bool withIndex : { true, false }) {
        const char* how = withIndex ? "index" : "rows";
        QTest::addRow("%s: a piece of a name in other case", how) << piece << withIndex;
        QTest::addRow("%s: two letters", how) << piece.left(2) << withIndex;
        QTest::addRow("%s: a whole line", how) << sale.items.section(QLatin1Char('\n'), 1, 1) << withIndex;
        QTest::addRow("%s: a text no document has", how) << QStringLiteral("грибы") << withIndex;
        // Quotes mark a phrase in an FTS5 query. Here they belong to the text, so a name without
        // them must not match even if it holds the piece.
        QTest::addRow("%s: quotes", how) << QStringLiteral("\"%1\"").arg(piece) << withIndex;
        QTest::addRow("%s: the index's words", how) << QStringLiteral("%1 OR *").arg(piece) << withIndex;
        QTest::addRow("%s: a percent sign", how) << QStringLiteral("3,2%") << withIndex;
    }
}

void tst_JournalFinders::itemTextFindsWhatTheNamesHold()
{
    QFETCH(QString, text);
    QFETCH(bool, withIndex);
    // Without this the "index" rows would quietly search row by row and prove nothing about the
    // index.
    QVERIFY(store->hasItemsIndex());
    // A copy of the file without the index, as a SQLite without FTS5 leaves it.
    QTemporaryDir copyDir;
    // Declared after the folder, so the copy is closed before the folder that holds its file is
    // removed.
    std::unique_ptr<JournalStore> copy;
    JournalStore* searched = store.get();
    if (!withIndex) {
        const QString file = copyDir.filePath(QStringLiteral("journal.sqlite"));
        // VACUUM INTO writes one complete file from the open database, including what may still be
        // in its write-ahead log, which a plain copy of the file could lack.
        QSqlQuery(store->database()).exec(QStringLiteral("VACUUM INTO '%1'").arg(file));
        {
            // The connection and its query live in this block because Qt wants every object using
            // a connection gone before removeDatabase.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("no-index"));
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QSqlQuery q(db);
            // The triggers go together with the table: one left behind would refer to an index
            // that no longer exists.
            JournalSchema::dropItemsIndexTriggers(db);
            QVERIFY2(q.exec(QStringLiteral("DROP TABLE items_index")), qPrintable(q.lastError().text()));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("no-index"));
        copy = std::make_unique<JournalStore>(file);
        QVERIFY(copy->open());
        // Opening must not have built the index again, or these rows would test the same path as
        // the others.
        QVERIFY(!copy->hasItemsIndex());
        searched = copy.get();
    }
    // What the names hold, read by this test from every row.
    QSet<QPair<QString, int>> expected;
    // The expectation comes from the very file being searched, by a plain reading in Qt, so it
    // shares none of the finder's own query.
    QSqlQuery all(searched->database());
    QVERIFY(all.exec(QStringLiteral("SELECT serial, fd, items FROM documents")));
    while (all.next()) {
        // The text is trimmed because a piece cut from a name may begin or end with a space.
        // QString's lower case covers Cyrillic, which SQLite's own lower() does not by default.
        if (all.value(2).toString().toLower().contains(text.trimmed().toLower()))
            expected.insert({ all.value(0).toString(), all.value(1).toInt() });
    }
    JournalModel model(searched);
    JournalFilter f;
    f.itemText = text;
    model.setFilter(f);
    while (model.canFetchMore())
        model.fetchMore();
    QSet<QPair<QString, int>> found;
    for (int row = 0; row < model.rowCount(); ++row)
        found.insert({ model.serialAt(row), model.numberAt(row) });
    // The set would hide a document listed twice, so its size is compared with the rows first.
    QCOMPARE(found.size(), model.rowCount());
    QCOMPARE(found, expected);
    QCOMPARE(model.matchCount(), expected.size());
}

void tst_JournalFinders::itemsIndexFollowsAddAndClear()
{
    // Documents added later are found by their names, and once cleared are found no more.
    const QString serial = QStringLiteral("0491000000019999");
    JournalRecord r = JournalRecord::fromDocument(store->document(sim.serial(), 1));
    // A serial no other document has, so that clear() below removes this one document and leaves
    // the shared store as it was.
    r.serial = serial;
    r.items = QStringLiteral("Грибы белые сушёные\nКорзина плетёная");
    QCOMPARE(store->add({ r }), 1);
    JournalModel model(store.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    JournalFilter f;
    // Nine characters across a space and in capitals, so the index has to match inside the name
    // and not word by word.
    f.itemText = QStringLiteral("БЕЛЫЕ СУШ");
    model.setFilter(f);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.serialAt(0), serial);
    QVERIFY(store->clear(serial) >= 1);
    // Another filter in between, so the second answer does not rest on how the model treats a
    // filter it already has.
    model.setFilter(JournalFilter());
    model.setFilter(f);
    QCOMPARE(model.rowCount(), 0);
    // The index holds exactly the documents.
    QSqlQuery q(store->database());
    // FTS5 takes its commands as an insert into the column named after the table; this one makes
    // the statement fail if the index is inconsistent.
    QVERIFY(q.exec(QStringLiteral("INSERT INTO items_index (items_index) VALUES ('integrity-check')")));
}

// A core application without a display is enough: the downloads need an event loop, and the models
// need no widgets.
QTEST_GUILESS_MAIN(tst_JournalFinders)
#include "tst_journalfinders.moc"
