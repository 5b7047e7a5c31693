/*
 * Checks the journal's SQLite store through its life on disk: creating and upgrading the file,
 * adding and clearing documents, and surviving damage, a full disk, files open to other users, and
 * several processes at once. Each test gets a fresh folder and a path in it, usually fills a store
 * in an inner block so that it is closed, changes the file from outside, then opens it again with
 * a second store. The results to tell apart are a refusal to open, a file moved aside with a new
 * journal begun, and a failed call that leaves the stored documents alone. Connections opened
 * beside the store have names of their own and must be gone before they are removed.
 */
#include "journaldamage.h"
#include "journaldocs.h"
#include "journalmodel.h"
#include "journalschema.h"
#include "journalstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The two serials differ in their last digit alone, and tests give both the same document numbers,
// so a query that forgets the register shows up in the counts.
const QString serialA = QStringLiteral("0491000000010203");
const QString serialB = QStringLiteral("0491000000010204");

// Goes through fromDocument, so a test's record is built from JSON the way a downloaded one is.
// Tests that compare contents pass their own total and items.
JournalRecord recordOf(const QString& serial, int number, qint64 total = 100, const QStringList& items = {})
{
    return JournalRecord::fromDocument(journalTestDocument(serial, number, QString(), total, items));
}

// Runs a writer process over |file| and returns it started.
std::unique_ptr<QProcess> startWriter(const QString& file, const QString& serial, int from, int to, int batch)
{
    // The caller owns the process and must wait for it to start; destroying a QProcess that still
    // runs kills it. Standard output carries the writer's progress and standard error its
    // failures, so the two are kept apart.
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->start(QStringLiteral(JOURNAL_WRITER_PATH),
        { file, serial, QString::number(from), QString::number(to), QString::number(batch) });
    return p;
}

// Opens the file with plain SQLite and not with JournalStore, which could move a damaged file
// aside before it was examined. Gives "ok", or else the first problem or error text, so a failed
// comparison shows the cause.
QString integrityOf(const QString& file)
{
    // Declared outside the block because the connection and query inside it must be destroyed
    // before removeDatabase.
    QString result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("integrity"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next())
                result = q.value(0).toString();
            else
                result = q.lastError().text();
        } else {
            result = db.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("integrity"));
    return result;
}

// A read of the journal, as a test's table row names it.
using Read = std::function<void(JournalStore&)>;

} // namespace

// Lets a function stand in a column of QTest's data table.
Q_DECLARE_METATYPE(Read)

class tst_JournalStore : public QObject {
    Q_OBJECT

private slots:
    // QTest calls init and cleanup around each test, and around each row of a test with data, so
    // no row sees the files of the one before.
    void init();
    void cleanup();

    void roundTrip();
    void oneRowPerRegisterAndNumber();
    void migratesFromFirstSchema();
    void newerSchemaLeftAlone();
    void damagedFileMovedAside_data();
    void damagedFileMovedAside();
    void damageFoundByAReadIsSaidAndSetAside_data();
    void damageFoundByAReadIsSaidAndSetAside();
    void modelSaysAFailedReadOnce();
    void strangersJournalNotOpened_data();
    void strangersJournalNotOpened();
    void strangersFolderNotUsed();
    void fullDiskKeepsWhatIsStored();
    void failuresNotedUntilStored();
    void missingNumbersOfEveryDownload();
    void clearOneRegister();
    void twoWritersAtOnce();
    void killedWriterLosesNothingCommitted();

private:
    // Held by pointer so that a new folder can replace the old one for every run.
    std::unique_ptr<QTemporaryDir> dir;
    QString file;
};

void tst_JournalStore::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // The "data" folder does not exist yet: the store has to make it when it opens. A test that
    // puts a file there first must make the folder itself.
    file = dir->filePath(QStringLiteral("data/journal.sqlite"));
}

void tst_JournalStore::cleanup()
{
    // Removes the folder with everything the test left in it, files moved aside included.
    dir.reset();
}

void tst_JournalStore::roundTrip()
{
    JournalStore store(file);
    QVERIFY2(store.open(), qPrintable(store.lastError()));
    QCOMPARE(store.schemaVersion(), JournalSchema::latestVersion());
    // An empty notice means that nothing was set aside: a missing file is an ordinary first start.
    QVERIFY(store.notice().isEmpty());
#ifdef Q_OS_UNIX
    struct stat st { };
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
    // The mask keeps the permission bits and drops the file type. 0600 lets the owner alone read
    // and write; the folder's 0700 adds the right to enter it.
    QCOMPARE(st.st_mode & 0777, 0600u);
    QCOMPARE(::stat(QFile::encodeName(QFileInfo(file).path()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u);
#endif
    const QJsonObject doc = journalTestDocument(serialA, 42, QStringLiteral("2026-12-18T12:04:00"), 93014,
        { QStringLiteral("Кофе в зернах 1 кг"), QStringLiteral("Пакет-майка") }, 2);
    const JournalRecord r = JournalRecord::fromDocument(doc);
    QCOMPARE(r.serial, serialA);
    QCOMPARE(r.number, 42);
    // Sums are whole kopecks, so 93014 is 930.14 roubles and no rounding comes in.
    QCOMPARE(r.total, 93014);
    QCOMPARE(r.sign, 2);
    QCOMPARE(r.fiscalSign, QStringLiteral("1000000042"));
    QCOMPARE(r.items, QStringLiteral("Кофе в зернах 1 кг\nПакет-майка"));
    QCOMPARE(store.add(QVector<JournalRecord> { r }), 1);
    // Compares the whole JSON document, so fields that have no column of their own must come back
    // as well.
    QCOMPARE(store.document(serialA, 42), doc);
    QCOMPARE(store.timeOf(serialA, 42), QStringLiteral("2026-12-18T12:04:00"));
    QCOMPARE(store.lastNumber(serialA), 42);
    QCOMPARE(store.serialFor(QStringLiteral("0000000001024815")), serialA);
    // A document that is not stored is an empty object. The next line asks for a number that is
    // stored, but under the other register.
    QVERIFY(store.document(serialA, 41).isEmpty());
    QVERIFY(store.document(serialB, 42).isEmpty());
    // Kept across a reopening, by another object as another copy of the program would.
    store.close();
    JournalStore again(file);
    QVERIFY(again.open());
    QCOMPARE(again.document(serialA, 42), doc);
    QCOMPARE(again.registers(), QStringList { serialA });
}

void tst_JournalStore::oneRowPerRegisterAndNumber()
{
    JournalStore store(file);
    QVERIFY(store.open());
    const JournalRecord first = recordOf(serialA, 7, 100);
    // The same register and number again, even with other contents, stays the first one.
    const JournalRecord again = recordOf(serialA, 7, 999);
    // Three records go in and two are stored: the second repeats the key of the first within the
    // same call, and the third has the same number in another register.
    QCOMPARE(store.add(QVector<JournalRecord> { first, again, recordOf(serialB, 7) }), 2);
    // Nothing new gives 0, which is not a failure; a failed write gives -1, as the full disk test
    // shows.
    QCOMPARE(store.add(QVector<JournalRecord> { again }), 0);
    QCOMPARE(store.count(serialA), 1);
    QCOMPARE(store.count(), 2);
    // The total is still 100 and not 999, so the repeat was ignored and did not replace the row.
    QCOMPARE(JournalRecord::fromDocument(store.document(serialA, 7)).total, 100);
    // Nothing without a register or a number.
    QCOMPARE(store.add(QVector<JournalRecord> { recordOf(QString(), 8), recordOf(serialA, 0) }), 0);
    QCOMPARE(store.count(), 2);
}

void tst_JournalStore::migratesFromFirstSchema()
{
    // The old file is written before any store has opened, so its folder has to be made here.
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    {
        QFile sql(QFINDTESTDATA("../data/journal/schema-v1.sql"));
        QVERIFY(sql.open(QIODevice::ReadOnly));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v1"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // The SQLite driver runs one statement per exec, so the script is cut where a semicolon
        // ends a line. Comment lines are dropped below, so that a piece made of nothing else is
        // not run.
        for (const QString& statement : QString::fromUtf8(sql.readAll()).split(QStringLiteral(";\n"))) {
            QString text;
            for (const QString& line : statement.split(QLatin1Char('\n')))
                if (!line.startsWith(QStringLiteral("--")))
                    text += line + QLatin1Char('\n');
            if (!text.trimmed().isEmpty())
                QVERIFY2(q.exec(text), qPrintable(q.lastError().text()));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v1"));

    JournalStore store(file);
    // Opening is what brings the old file up to the newest schema; no separate call is needed.
    QVERIFY2(store.open(), qPrintable(store.lastError()));
    QCOMPARE(store.schemaVersion(), JournalSchema::latestVersion());
    QCOMPARE(store.count(serialA), 2);
    // A body of the first version (plain JSON) reads as it did.
    QCOMPARE(
        store.document(serialA, 5).value(QStringLiteral("name")).toString(), QStringLiteral("КАССОВЫЙ ЧЕК"));
    // What the later steps added works on the old rows: the item names folded in every alphabet,
    // the failures noted.
    QSqlQuery q(store.database());
    // SQLite's own lower() by default changes ASCII letters alone, so lower-case Cyrillic here
    // shows that the old rows were folded by other means.
    QVERIFY(q.exec(QStringLiteral("SELECT items_folded FROM documents WHERE fd = 5")) && q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("хлеб пшеничный\nмолоко 3,2% 1 л"));
    QVERIFY(store.noteFailure(serialA, 9, QStringLiteral("нет ответа")));
    QCOMPARE(store.failures(serialA).keys(), QList<int> { 9 });
    // New documents go beside the old ones.
    QCOMPARE(store.add(QVector<JournalRecord> { recordOf(serialA, 7), recordOf(serialA, 5) }), 1);
    QCOMPARE(store.storedNumbers(serialA, 1, 100), (QVector<int> { 5, 6, 7 }));
}

void tst_JournalStore::newerSchemaLeftAlone()
{
    {
        JournalStore store(file);
        QVERIFY(store.open());
        QVERIFY(store.add(recordOf(serialA, 1)));
        QSqlQuery q(store.database());
        // user_version is the number SQLite keeps in the file for the application's use; 999 is
        // meant to lie beyond the latest schema. The block then closes the store, so the next one
        // reads it afresh.
        QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = 999")));
    }
    JournalStore store(file);
    QVERIFY(!store.open());
    QVERIFY2(
        store.lastError().contains(QStringLiteral("более новой версией")), qPrintable(store.lastError()));
    // A newer file is whole, just not readable by this version, so it must stay in place under its
    // name, with no new journal begun beside it.
    QVERIFY(store.movedAsideTo().isEmpty());
    QVERIFY(QFileInfo::exists(file));
    QCOMPARE(QDir(QFileInfo(file).path()).entryList({ QStringLiteral("*.damaged-*") }), QStringList());
}

void tst_JournalStore::damagedFileMovedAside_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("not a database") << QByteArray("this is a text file, not a journal\n").repeated(200);
    // The 15 letters and a NUL make the 16 bytes every SQLite file starts with; 4080 more fill a
    // page of 4096, repeated four times. The NUL is appended by itself because a C string ends at
    // it.
    QByteArray header("SQLite format 3");
    header.append('\0');
    header.append(QByteArray(4080, '\xff'));
    QTest::newRow("header of a database, pages of garbage") << header.repeated(4);
    // Shorter than the 16-byte header, yet not empty: SQLite would take an empty file for a new
    // database.
    QTest::newRow("one byte") << QByteArray("x");
}

void tst_JournalStore::damagedFileMovedAside()
{
    QFETCH(QByteArray, contents);
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    {
        // The block closes the file, and so writes out its buffer, before the store opens it.
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(contents);
    }
    JournalStore store(file);
    // Opening succeeds in spite of the damage, because the user can go on with a new journal; the
    // loss is told in the notice, not in the error.
    QVERIFY2(store.open(), qPrintable(store.lastError()));
    QVERIFY(!store.movedAsideTo().isEmpty());
    QVERIFY2(store.notice().contains(QStringLiteral("начат новый журнал")), qPrintable(store.notice()));
    QVERIFY(store.notice().contains(QDir::toNativeSeparators(store.movedAsideTo())));
    // Kept as it was, never deleted.
    QFile aside(store.movedAsideTo());
    QVERIFY(aside.open(QIODevice::ReadOnly));
    // Compared byte for byte, so the file was renamed or copied whole, with no attempt at repair
    // written into it.
    QCOMPARE(aside.readAll(), contents);
    // And the new journal works.
    QCOMPARE(store.add(QVector<JournalRecord> { recordOf(serialA, 1) }), 1);
    QCOMPARE(store.count(), 1);
}

void tst_JournalStore::damageFoundByAReadIsSaidAndSetAside_data()
{
    QTest::addColumn<QString>("damaged");
    // An empty function stands for damage that must be noticed while opening, before any read.
    QTest::addColumn<Read>("read");
    JournalFilter receipts;
    // The filters are captured by value, as the reads run after this function has returned.
    receipts.docType = 3;
    JournalFilter milk;
    milk.itemText = QStringLiteral("молоко");
    QTest::newRow("a page of the table")
        << QStringLiteral("documents") << Read([](JournalStore& s) { s.rows({}, 200); });
    QTest::newRow("a count") << QStringLiteral("documents")
                             << Read([receipts](JournalStore& s) { s.count(receipts); });
    QTest::newRow("the documents of the summaries")
        << QStringLiteral("documents") << Read([](JournalStore& s) { s.documents({}); });
    QTest::newRow("a find of an item's name")
        << QStringLiteral("documents") << Read([milk](JournalStore& s) { s.rows(milk, 200); });
    // SQLite gives this name to the index it makes itself for a key of the table. The damage is in
    // the index alone, so the read of the numbers has to meet it there.
    QTest::newRow("the stored numbers") << QStringLiteral("sqlite_autoindex_documents_1")
                                        << Read([](JournalStore& s) { s.storedNumbers(serialA, 1, 3000); });
    // Damage in the item names' index is not a SQLite without full-text search: the file goes
    // aside at opening, its triggers left as they were.
    QTest::newRow("the item names' index, at opening") << QStringLiteral("items_index_data") << Read();
}

void tst_JournalStore::damageFoundByAReadIsSaidAndSetAside()
{
    QFETCH(QString, damaged);
    QFETCH(Read, read);
    {
        JournalStore store(file);
        QVERIFY(store.open());
        QVector<JournalRecord> records;
        // Every seventh document is milk, 428 of the 3000, so the search for a name has matches to
        // read among other rows. This many rows spread the table and its indexes over many pages.
        for (int n = 1; n <= 3000; ++n)
            records.append(recordOf(serialA, n, n,
                { n % 7 ? QStringLiteral("Хлеб пшеничный %1").arg(n)
                        : QStringLiteral("Молоко 3,2% %1").arg(n) }));
        QCOMPARE(store.add(records), 3000);
    }
    // Done while no store has the file open, so no cached page can cover up the damage. A result
    // of 0 would mean that nothing was spoiled and the test proved nothing.
    QVERIFY(JournalDamage::overwritePages(file, { damaged }) > 0);

    JournalStore store(file);
    // Kept in a variable because the rows with a read require the opening to succeed first, before
    // the damage is met.
    const bool opened = store.open();
    if (read) {
        QVERIFY(opened);
        // Damage deep in the file does not show at opening; it is the read below that must notice
        // it.
        QVERIFY(store.movedAsideTo().isEmpty());
        const int failuresBefore = store.failureCount();
        read(store);
        // One read that meets damage counts as exactly one failure, however many statements it
        // took.
        QCOMPARE(store.failureCount(), failuresBefore + 1);
    }
    QVERIFY2(!store.movedAsideTo().isEmpty(), qPrintable(store.lastError()));
    // Damage met by a read is told as that call's error. When it is met at opening, the opening
    // itself goes through and the notice tells it.
    const QString said = read ? store.lastError() : store.notice();
    QVERIFY2(said.contains(QStringLiteral("повреждён")), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("загрузить снова")), qPrintable(said));
    // The program's words, not SQLite's.
    QVERIFY2(!said.contains(QStringLiteral("malformed")) && !said.contains(QStringLiteral("database")),
        qPrintable(said));
    // The file that went aside is as it was (its index's triggers too); the new one works.
    QVERIFY(QFileInfo::exists(store.movedAsideTo()));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("aside"));
        db.setDatabaseName(store.movedAsideTo());
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(
            q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'")) && q.next());
        // The three triggers are still there, so the damaged index was not taken for a missing
        // FTS5, which would have had them dropped from the file.
        QCOMPARE(q.value(0).toInt(), 3);
        // Ends the statement, so that nothing is still reading when the connection closes.
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("aside"));
    QCOMPARE(store.add(QVector<JournalRecord> { recordOf(serialA, 1) }), 1);
    QCOMPARE(store.count(), 1);
}

void tst_JournalStore::modelSaysAFailedReadOnce()
{
    // The table over a journal damaged in its middle: the read that meets the damage is said,
    // once, rather than a part of the rows passing for all of them.
    {
        JournalStore store(file);
        QVERIFY(store.open());
        QVector<JournalRecord> records;
        // Every name holds the text searched for, so the answer covers the whole table and cannot
        // miss the spoiled pages.
        for (int n = 1; n <= 3000; ++n)
            records.append(recordOf(serialA, n, n, { QStringLiteral("Молоко 3,2% %1").arg(n) }));
        QCOMPARE(store.add(records), 3000);
    }
    QVERIFY(JournalDamage::overwritePages(file, { QStringLiteral("documents") }) > 0);
    JournalStore store(file);
    QVERIFY(store.open());
    JournalModel model(&store);
    // Connected before the filter is set, because setting it already reads the first page and may
    // fail at once.
    QSignalSpy failed(&model, &JournalModel::readFailed);
    JournalFilter milk;
    milk.itemText = QStringLiteral("молоко");
    model.setFilter(milk);
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.first().first().toString().contains(QStringLiteral("повреждён")),
        qPrintable(failed.first().first().toString()));
    // The model keeps the text it sent, so a view that looks later can show the same message.
    QCOMPARE(model.readError(), failed.first().first().toString());
    // A page that failed is not read again by scrolling.
    QVERIFY(!model.canFetchMore());
}

void tst_JournalStore::strangersJournalNotOpened_data()
{
    QTest::addColumn<QString>("part"); // the file another user has had a hand on
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    // Modes are octal, as chmod takes them: 0666 lets everyone write and 0620 adds writing for the
    // group. An empty part means the journal itself.
    QTest::newRow("the journal open to other writers") << QString() << 0666 << false;
    QTest::newRow("the journal open to its group") << QString() << 0620 << false;
    QTest::newRow("its WAL open to other writers") << QStringLiteral("-wal") << 0666 << false;
    // The mode is the right one here, so the owner alone must be enough to reject the file.
    QTest::newRow("the journal of another user") << QString() << 0600 << true;
}

// A journal with faked totals left by another user in a folder of this user's: never opened,
// moved aside as it was (never deleted), and a new journal started, the user told.
void tst_JournalStore::strangersJournalNotOpened()
{
    QFETCH(QString, part);
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
#ifndef Q_OS_UNIX
    QSKIP("files have no POSIX owner and mode here");
#else
    // Changing a file's owner needs root, so this row is skipped for an ordinary user while the
    // others still run.
    if (otherOwner && ::geteuid() != 0)
        QSKIP("only the administrator can give a file to another user; CI runs as root");
    {
        JournalStore planted(file);
        QVERIFY(planted.open());
        QCOMPARE(planted.add(QVector<JournalRecord> { recordOf(serialA, 7, 999999999) }), 1);
    }
    const QString touched = file + part;
    // SQLite normally deletes the WAL when the last connection closes, so an empty one is made
    // here to carry the mode.
    if (!QFileInfo::exists(touched)) {
        QFile made(touched);
        QVERIFY(made.open(QIODevice::WriteOnly));
    }
    QCOMPARE(::chmod(QFile::encodeName(touched).constData(), mode_t(mode)), 0);
    if (otherOwner)
        QCOMPARE(::chown(QFile::encodeName(touched).constData(), 65534, 65534), 0);
    QFile plantedFile(file);
    QVERIFY(plantedFile.open(QIODevice::ReadOnly));
    // Read before the store opens, to have the bytes to compare with the file after it was moved.
    const QByteArray plantedBytes = plantedFile.readAll();
    plantedFile.close();

    JournalStore store(file);
    QVERIFY2(store.open(), qPrintable(store.lastError()));
    // The name differs from the ".damaged-" of a broken file, so the two reasons can be told apart
    // in the folder.
    QVERIFY2(store.movedAsideTo().contains(QStringLiteral(".suspect-")), qPrintable(store.movedAsideTo()));
    QVERIFY2(store.notice().contains(QStringLiteral("не открыт")), qPrintable(store.notice()));
    QVERIFY(store.notice().contains(QStringLiteral("начат новый журнал")));
    // Nothing of it read: the new journal is empty, and the planted one kept byte for byte.
    QCOMPARE(store.count(), 0);
    QVERIFY(store.document(serialA, 7).isEmpty());
    QFile aside(store.movedAsideTo());
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), plantedBytes);
    // The WAL must move along under the new name: left behind, it would lie beside the new journal
    // as if it belonged to it.
    QVERIFY(QFileInfo::exists(store.movedAsideTo() + part));
    struct stat st { };
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
    // The new file belongs to the user running the test, and is not the old one emptied and used
    // again.
    QCOMPARE(st.st_uid, ::geteuid());
#endif
}

// The journal's folder: one of this user's that others could write is closed to them and used;
// one that belongs to another user is not used at all.
void tst_JournalStore::strangersFolderNotUsed()
{
#ifndef Q_OS_UNIX
    QSKIP("folders have no POSIX owner and mode here");
#else
    const QString folder = QFileInfo(file).path();
    {
        JournalStore first(file);
        QVERIFY(first.open());
        QCOMPARE(first.add(QVector<JournalRecord> { recordOf(serialA, 1) }), 1);
    }
    // The folder still belongs to this user, so the store can close it to others by itself; the
    // journal in it is kept and its document is still counted.
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    {
        JournalStore store(file);
        QVERIFY2(store.open(), qPrintable(store.lastError()));
        QCOMPARE(store.count(), 1);
        QVERIFY(store.movedAsideTo().isEmpty());
        struct stat st { };
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
    }
    // What follows needs root. The part above has already been checked by then, though the test is
    // reported as skipped.
    if (::geteuid() != 0)
        QSKIP("only the administrator can give a folder to another user; CI runs as root");
    QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    JournalStore store(file);
    // The owner of a folder can change its mode back or replace the files in it, so closing it to
    // others would not help; the store refuses to open.
    QVERIFY(!store.open());
    QVERIFY2(store.lastError().contains(QStringLiteral("могут изменять другие пользователи")),
        qPrintable(store.lastError()));
    // Left as it was found.
    QVERIFY(QFileInfo::exists(file));
    // Nothing was moved aside either, as that would be a change in a folder of someone else.
    QCOMPARE(QDir(folder).entryList({ QStringLiteral("*.suspect-*") }), QStringList());
#endif
}

void tst_JournalStore::fullDiskKeepsWhatIsStored()
{
    JournalStore store(file);
    QVERIFY(store.open());
    QVector<JournalRecord> first;
    for (int n = 1; n <= 20; ++n)
        first.append(recordOf(serialA, n));
    QCOMPARE(store.add(first), 20);
    QSqlQuery q(store.database());
    // The limit is set from the pages in use now, because the size of an empty schema with 20
    // documents may change.
    QVERIFY(q.exec(QStringLiteral("PRAGMA page_count")) && q.next());
    // Room for a few pages more, then the "disk" is full.
    store.setMaxPages(q.value(0).toLongLong() + 2);
    // An unfinished query would keep a read open on the connection that writes next.
    q.finish();
    QVector<JournalRecord> more;
    // These 1980 documents need far more than the two pages left, so the write fails part of the
    // way through.
    for (int n = 21; n <= 2000; ++n)
        more.append(
            recordOf(serialA, n, n, { QStringLiteral("Длинное наименование товара номер %1").arg(n) }));
    QCOMPARE(store.add(more), -1);
    QVERIFY2(store.lastError().contains(QStringLiteral("Нет места на диске")), qPrintable(store.lastError()));
    // Nothing of the failed write, everything of before; the file itself is not put aside.
    QVERIFY(store.movedAsideTo().isEmpty());
    // Exactly 20 and not a few more: add() stores all of a call's records or none of them.
    QCOMPARE(store.count(serialA), 20);
    QCOMPARE(store.storedNumbers(serialA, 1, 5000).size(), 20);
    // Room again: the same write goes through.
    store.setMaxPages(0);
    // All 1980 are new, which also shows that none was left over from the failed try; with the
    // first 20 they make 2000.
    QCOMPARE(store.add(more), more.size());
    QCOMPARE(store.count(serialA), 2000);
}

void tst_JournalStore::failuresNotedUntilStored()
{
    JournalStore store(file);
    QVERIFY(store.open());
    QVERIFY(store.noteFailure(serialA, 3, QStringLiteral("Документ № 3 не найден в ФН")));
    // A second note for the same number replaces the first, so the latest reason is the one read
    // back.
    QVERIFY(store.noteFailure(serialA, 3, QStringLiteral("нет ответа сервера")));
    QVERIFY(store.noteFailure(serialA, 4, QStringLiteral("нет ответа сервера")));
    QCOMPARE(store.failures(serialA).value(3), QStringLiteral("нет ответа сервера"));
    QVERIFY(store.failures(serialB).isEmpty());
    // Storing the document removes its note with no separate call; number 4, still not stored,
    // keeps its own.
    QVERIFY(store.add(recordOf(serialA, 3)));
    QCOMPARE(store.failures(serialA).keys(), QList<int> { 4 });
}

void tst_JournalStore::missingNumbersOfEveryDownload()
{
    JournalStore store(file);
    QVERIFY(store.open());
    // Two downloads' spans, one inside the other's end, and a third apart; a few numbers stored.
    QVERIFY(store.addWanted(serialA, 10, 20));
    // Overlaps the first span in 15 to 20; the two together ask for 10 to 25, and each number must
    // be listed once.
    QVERIFY(store.addWanted(serialA, 15, 25));
    QVERIFY(store.addWanted(serialA, 40, 42));
    QVERIFY(store.addWanted(serialB, 1, 3));
    QCOMPARE(
        store.add(QVector<JournalRecord> { recordOf(serialA, 10), recordOf(serialA, 12),
            recordOf(serialA, 13), recordOf(serialA, 25), recordOf(serialA, 30), recordOf(serialA, 41) }),
        6);
    // 19 numbers are wanted: 10 to 25 and 40 to 42. Five of them are stored, 10, 12, 13, 25 and
    // 41, which leaves these 14. Number 30 is stored but was not asked for and changes nothing.
    QCOMPARE(store.missingNumbers(serialA),
        (QVector<int> { 11, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 40, 42 }));
    // The second argument is the last number to look at, and it is included.
    QCOMPARE(store.missingNumbers(serialA, 16), (QVector<int> { 11, 14, 15, 16 }));
    QCOMPARE(store.missingNumbers(serialB), (QVector<int> { 1, 2, 3 }));
    // A span that ends before it begins is refused.
    QVERIFY(!store.addWanted(serialA, 5, 4));
}

void tst_JournalStore::clearOneRegister()
{
    JournalStore store(file);
    QVERIFY(store.open());
    QCOMPARE(store.add(
                 QVector<JournalRecord> { recordOf(serialA, 1), recordOf(serialA, 2), recordOf(serialB, 1) }),
        3);
    QVERIFY(store.noteFailure(serialA, 3, QStringLiteral("x")));
    QVERIFY(store.addWanted(serialA, 1, 5));
    // Counts the documents removed; the failure note and the wanted span go too but are not in the
    // number.
    QCOMPARE(store.clear(serialA), 2);
    // If the span 1 to 5 had stayed, all five numbers would now be listed as missing.
    QVERIFY(store.missingNumbers(serialA).isEmpty());
    QCOMPARE(store.count(serialA), 0);
    QVERIFY(store.failures(serialA).isEmpty());
    QCOMPARE(store.count(serialB), 1);
    QSqlQuery q(store.database());
    // Bodies are kept in a table of their own and counted directly: the one left is the other
    // register's, so none was orphaned.
    QVERIFY(q.exec(QStringLiteral("SELECT count(*) FROM bodies")) && q.next());
    QCOMPARE(q.value(0).toInt(), 1);
    // Downloaded again, they are stored again.
    QCOMPARE(store.add(QVector<JournalRecord> { recordOf(serialA, 1) }), 1);
}

void tst_JournalStore::twoWritersAtOnce()
{
    {
        // The schema is made before the writers start, so they compete over adding documents and
        // not over creating the file.
        JournalStore store(file);
        QVERIFY(store.open());
    }
    // Two copies of the program download the same register at once, over the same numbers.
    const int last = 3000;
    // Different batch sizes make the transactions end at different numbers: 25 and 40 meet only at
    // every 200, so batches of one keep overlapping those of the other.
    auto one = startWriter(file, serialA, 1, last, 25);
    auto two = startWriter(file, serialA, 1, last, 40);
    QVERIFY(one->waitForStarted(60000));
    QVERIFY(two->waitForStarted(60000));
    // The waits are in milliseconds, two minutes here, so writers that block each other fail the
    // test instead of hanging it.
    QVERIFY(one->waitForFinished(120000));
    QVERIFY(two->waitForFinished(120000));
    QCOMPARE(one->exitStatus(), QProcess::NormalExit);
    // A writer that met a lock or a duplicate must still end with 0; its standard error is shown
    // if it did not.
    QVERIFY2(one->exitCode() == 0, one->readAllStandardError().constData());
    QVERIFY2(two->exitCode() == 0, two->readAllStandardError().constData());
    JournalStore store(file);
    QVERIFY(store.open());
    QCOMPARE(store.count(serialA), last);
    QSqlQuery q(store.database());
    // Equal counts with and without DISTINCT mean that no number was stored twice, although both
    // writers offered all 3000.
    QVERIFY(q.exec(QStringLiteral("SELECT count(*), count(DISTINCT fd) FROM documents")) && q.next());
    QCOMPARE(q.value(0).toInt(), last);
    QCOMPARE(q.value(1).toInt(), last);
    // A body stored by the writer whose row was then ignored would make this more than 3000.
    QVERIFY(q.exec(QStringLiteral("SELECT count(*) FROM bodies")) && q.next());
    QCOMPARE(q.value(0).toInt(), last);
}

void tst_JournalStore::killedWriterLosesNothingCommitted()
{
    {
        JournalStore store(file);
        QVERIFY(store.open());
    }
    // A million documents, so that the writer is still at work when it is killed.
    auto writer = startWriter(file, serialA, 1, 1000000, 50);
    QVERIFY(writer->waitForStarted(60000));
    int committed = 0;
    QByteArray pending;
    // Killed at once after it said it had a few batches in: mid-way through the next one.
    while (committed < 2000) {
        // Output may still wait to be read after the process has ended, so an ended writer is an
        // error only when nothing is left.
        QVERIFY2(
            writer->state() == QProcess::Running || writer->bytesAvailable() > 0, "the writer ended early");
        // Waits only when no whole line is there; a line that has come in part stays in the buffer
        // for the next round.
        if (!writer->canReadLine())
            QVERIFY(writer->waitForReadyRead(60000));
        while (writer->canReadLine()) {
            const QByteArray line = writer->readLine().trimmed();
            if (line.startsWith("committed "))
                committed = line.mid(10).toInt();
        }
    }
    // The process gets no chance to finish or roll back its transaction, much as in a power cut
    // for the program itself.
    writer->kill();
    QVERIFY(writer->waitForFinished(60000));
    QCOMPARE(writer->exitStatus(), QProcess::CrashExit);

    // Checked before JournalStore opens the file, so the answer is about what the kill left
    // behind.
    QCOMPARE(integrityOf(file), QStringLiteral("ok"));
    JournalStore store(file);
    QVERIFY2(store.open(), qPrintable(store.lastError()));
    // No notice: recovering from the cut is ordinary work for SQLite and must not be taken for
    // damage.
    QVERIFY(store.notice().isEmpty());
    // Every batch it said it committed is there, whole; a batch cut short is not there at all.
    const QVector<int> numbers = store.storedNumbers(serialA, 1, 1000000);
    // There may be more than was read from the output, since a batch can be committed before its
    // line arrives.
    QVERIFY(numbers.size() >= committed);
    // Batches hold 50 documents, so a remainder would mean that part of one was kept.
    QCOMPARE(numbers.size() % 50, 0);
    // The numbers start at 1 and come in order, so 2050 of them must end with 2050; a higher last
    // number would mean a gap.
    QCOMPARE(numbers.constLast(), numbers.size());
    // And it takes the rest.
    QCOMPARE(store.add(QVector<JournalRecord> { recordOf(serialA, numbers.size() + 1) }), 1);
}

QTEST_GUILESS_MAIN(tst_JournalStore)
#include "tst_journalstore.moc"
