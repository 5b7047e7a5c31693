/*
 * Keeps fiscal documents in an SQLite file and answers questions about them. open() prepares the
 * file, runs the schema steps it lacks and only then sets the opened flag, without which the
 * methods that read or write documents return an empty answer or a failure. Writes run in
 * transactions, and their errors go through fail(), which words the message and, for a damaged
 * file, moves it aside and starts a new one. The queries reach their connection by name, so they
 * follow the store to the new file. Wanted spans and failed numbers are kept beside the documents
 * for downloads to resume from.
 */
#include "journalstore.h"

#include "auxkitcore.h"
#include "journalschema.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>

namespace {

Q_LOGGING_CATEGORY(journalLog, "parvelin.journal")

// SQLite's primary result codes that say what the program does next.
enum SqliteCode {
    SqliteBusy = 5,
    SqliteLocked = 6,
    SqliteReadOnly = 8,
    SqliteIoError = 10,
    SqliteCorrupt = 11,
    SqliteFull = 13,
    SqliteCantOpen = 14,
    SqliteNotADatabase = 26,
};

// SQLite's extended codes carry the primary code in the low byte: 266, a read error, gives 266 &
// 0xff = 10, SqliteIoError. A code that is no number gives 0, which matches none of the codes
// above.
int codeOf(const QSqlError& e)
{
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xff) : 0;
}

bool isDamage(const QSqlError& e)
{
    const int code = codeOf(e);
    return code == SqliteCorrupt || code == SqliteNotADatabase;
}

// Waits this long for another copy's transaction before giving up.
const int busyTimeoutMs = 30000;

// The JSON of a document is kept compressed: a tenth of the file for the same documents.
const int plainJson = 0;
// These numbers are written to bodies.encoding, so they are part of the file format and must keep
// their meaning. Rows older than that column have its default, 0.
const int zlibJson = 1;

// A text bound to a NOT NULL column: Qt binds a null QString as NULL, which INSERT OR IGNORE
// would take as a reason to skip the whole row.
QString nonNull(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

// What every SQLite database file starts with; a file that has anything else is no journal
// (an empty one is a new journal).
bool hasDatabaseHeader(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return true; // unreadable: SQLite says why
    if (f.size() == 0)
        return true;
    // Sixteen bytes: the fifteen characters and the zero that ends them. A shorter file gives
    // fewer bytes and so does not match.
    return f.read(16) == QByteArray("SQLite format 3", 16);
}

// Qt keeps connections in one table for the whole program, and adding a name again replaces the
// earlier connection; the counter gives each store a name of its own.
QString nextConnectionName()
{
    static QAtomicInt counter;
    return QStringLiteral("parvelin-journal-%1").arg(counter.fetchAndAddRelaxed(1));
}

} // namespace

QString JournalStore::defaultFileName()
{
    // PARVELIN_DATA_HOME names another folder: the test suites give each test one of its own, on
    // Windows too, where the user's data folder follows no variable.
    const QString folder = qEnvironmentVariable("PARVELIN_DATA_HOME");
    return QDir(folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : folder)
        .filePath(QStringLiteral("journal.sqlite"));
}

JournalStore::JournalStore(const QString& fileName)
    : file(fileName)
    , connection(nextConnectionName())
{
}

JournalStore::~JournalStore()
{
    close();
}

void JournalStore::close()
{
    // Makes close() harmless on a store that was never opened or is closed already; open() and the
    // destructor call it without asking.
    if (!QSqlDatabase::contains(connection))
        return;
    {
        // The handle lives in a block of its own because removeDatabase() must run when no
        // QSqlDatabase copy is left; otherwise Qt warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    opened = false;
}

// Passing false means a closed connection is not opened again behind the store's back.
QSqlDatabase JournalStore::database() const
{
    return QSqlDatabase::database(connection, false);
}

bool JournalStore::exec(const QString& sql)
{
    QSqlQuery q(database());
    if (q.exec(sql))
        return true;
    fail(sql, q.lastError());
    return false;
}

// At most two attempts: the file as it is, then, if it was judged damaged and could be moved
// aside, a fresh one. When the second succeeds the result is true and openNotice tells what
// happened to the old file.
bool JournalStore::open()
{
    close();
    error.clear();
    openNotice.clear();
    movedAside.clear();
    if (openFile())
        return true;
    // A file that cannot be used: put aside, and a new one in its place.
    const QString why = error;
    // Closed before the rename, which Windows refuses for a file still open. The reason was copied
    // first, as the later steps write their own text to error.
    close();
    // Only damage leads to a new journal. A busy file, one with a newer schema or one whose update
    // failed has damagedFile false and stays where it is.
    if (!damagedFile || !QFileInfo::exists(file) || !moveAside(why))
        return false;
    if (openFile())
        return true;
    close();
    return false;
}

bool JournalStore::openFile()
{
    damagedFile = false;
    const QString folder = QFileInfo(file).absolutePath();
    if (!auxkit::PrivateFiles::makeFolder(folder)) {
        error = QStringLiteral("Не удалось создать папку журнала %1.").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    if (!QFileInfo::exists(file)) {
        // Owner-only from its first byte; SQLite makes its WAL and index files with the same rights.
        QFile created;
        // The second look at the file covers another copy of the program creating it between the
        // two checks; then it exists and opening goes on.
        if (!auxkit::PrivateFiles::createNew(created, file, QIODevice::WriteOnly) && !QFileInfo::exists(file)) {
            error = QStringLiteral("Не удалось создать файл журнала %1: %2.")
                        .arg(QDir::toNativeSeparators(file), created.errorString());
            return false;
        }
    }
    if (!hasDatabaseHeader(file)) {
        damagedFile = true;
        error = QStringLiteral("Файл %1 не читается как журнал: это не база данных SQLite.")
                    .arg(QDir::toNativeSeparators(file));
        return false;
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(file);
        // Set before db.open(), since Qt applies connect options only while opening.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
        if (!db.open()) {
            damagedFile = true;
            error = QStringLiteral("Не удалось открыть журнал %1: %2.")
                        .arg(QDir::toNativeSeparators(file), db.lastError().text());
            return false;
        }
    }
    // WAL: readers never wait for a writer, and a writer's transaction is all or nothing even
    // when the program is killed in the middle of it. NORMAL syncs at checkpoints: a killed
    // program loses nothing committed (only a power cut may lose the last transactions).
    QSqlQuery q(database());
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next()) {
        damagedFile = codeOf(q.lastError()) != SqliteBusy && codeOf(q.lastError()) != SqliteLocked;
        error = QStringLiteral("Файл %1 не читается как журнал: %2.")
                    .arg(QDir::toNativeSeparators(file), q.lastError().text());
        return false;
    }
    q.finish();
    // Both settings belong to the connection and not to the file, so they are made at each
    // opening. They come before migrate() because SQLite ignores a change of foreign_keys inside a
    // transaction.
    if (!q.exec(QStringLiteral("PRAGMA synchronous=NORMAL")) || !q.exec(QStringLiteral("PRAGMA foreign_keys=ON"))) {
        error = QStringLiteral("Файл %1 не читается как журнал: %2.")
                    .arg(QDir::toNativeSeparators(file), q.lastError().text());
        return false;
    }
    if (!migrate())
        return false;
    // After migrate(), whose step 4 may have just made the index.
    itemsIndexed = checkItemsIndex();
    opened = true;
    return true;
}

// Tells whether a search for this text should go through the trigram index. It should when the
// text is rare; for a common one, walking the rows in time order finds a page sooner.
bool JournalStore::itemsIndexHelps(const QString& text)
{
    // Documents holding the text beyond which the rows in time order are the faster way.
    const int few = 2000;
    const QString folded = text.trimmed().toLower();
    // A trigram needs three characters, so "ча" cannot be looked up. They are counted as code
    // points, because a character outside the basic plane takes two QChars but is one for the
    // tokenizer.
    if (!itemsIndexed || folded.toUcs4().size() < 3)
        return false;
    // The last answer is kept, so asking again with the same text costs no query. It is a choice
    // of speed made once per text and is not renewed as documents are added.
    if (folded == indexAskedFor)
        return indexHelped;
    JournalFilter f;
    f.itemText = folded;
    // Asked of the index alone, which stops at |few|.
    const JournalFilter::Sql sql = f.sql(true);
    QSqlQuery q(database());
    indexHelped = q.prepare(
        QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM items_index WHERE items_index MATCH ? LIMIT %1)").arg(few));
    if (indexHelped) {
        // The filter has only the item text set, so its first value is the expression for MATCH.
        q.bindValue(0, sql.values.value(0));
        // The inner LIMIT caps the count: 1999 matches give 1999 and true, while 2000 or 50000
        // both give 2000 and false, without reading the rest. A failed query also means no index.
        indexHelped = q.exec() && q.next() && q.value(0).toInt() < few;
    }
    indexAskedFor = folded;
    return indexHelped;
}

// Decides at opening whether searches may use the index. It also brings the triggers in line with
// the SQLite in use: dropped where the index cannot be read, made again where it can be read but
// they are gone.
bool JournalStore::checkItemsIndex()
{
    QSqlDatabase db = database();
    QSqlQuery q(db);
    // A failed query counts as -1, so it passes neither for the one table expected below nor for
    // the 0 that means the triggers are gone.
    const auto count = [&q](const QString& sql) { return q.exec(sql) && q.next() ? q.value(0).toInt() : -1; };
    if (count(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'items_index'")) != 1)
        return false;
    q.finish();
    // Only whether the query runs matters, not what it finds: without FTS5 or its tokenizer it
    // fails, though the table is still listed in sqlite_master.
    if (!q.exec(QStringLiteral("SELECT rowid FROM items_index WHERE items_index MATCH '\"abc\"' LIMIT 1"))) {
        // Made where SQLite has FTS5, opened where it has not: the documents are still written
        // (without the index's triggers) and searched row by row.
        qWarning().noquote() << "journal: the item names' index is not readable here:" << q.lastError().text();
        JournalSchema::dropItemsIndexTriggers(db);
        return false;
    }
    q.finish();
    if (count(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = 'items_index_insert'")) == 0) {
        // Back where FTS5 is, after a time without it: the index is made again from the documents.
        q.finish();
        // Triggers and rebuild go in one transaction, so no other copy can store a document
        // between them. If either fails, the rollback takes the triggers away again and the next
        // opening finds them missing and retries.
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return false;
        if (!JournalSchema::buildItemsIndex(db).isEmpty() || !q.exec(QStringLiteral("COMMIT"))) {
            q.exec(QStringLiteral("ROLLBACK"));
            return false;
        }
    }
    return true;
}

// A new file has version 0, SQLite's default; -1 means that the version could not be read.
int JournalStore::schemaVersion() const
{
    QSqlQuery q(database());
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return -1;
    return q.value(0).toInt();
}

bool JournalStore::migrate()
{
    QSqlDatabase db = database();
    QSqlQuery q(db);
    // Reading the schema is the first real read of the file: a file that is not a database, or
    // is damaged at its start, fails here.
    if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !q.next()) {
        damagedFile = codeOf(q.lastError()) != SqliteBusy && codeOf(q.lastError()) != SqliteLocked;
        error = QStringLiteral("Файл %1 не читается как журнал: %2.")
                    .arg(QDir::toNativeSeparators(file), q.lastError().text());
        return false;
    }
    // Ends the read before the transaction below, so that no statement of this connection is still
    // active.
    q.finish();
    int version = schemaVersion();
    const int latest = JournalSchema::latestVersion();
    if (version == latest)
        return true;
    if (version > latest) {
        // A newer program's journal: left as it is, for that program.
        error = QStringLiteral("Журнал %1 записан более новой версией программы (версия схемы %2, эта программа знает "
                               "до %3); он не изменён. Обновите программу.")
                    .arg(QDir::toNativeSeparators(file))
                    .arg(version)
                    .arg(latest);
        return false;
    }
    // Another copy of the program may be bringing the same file up to date: the write lock first,
    // then the version read again under it.
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        error = QStringLiteral("Журнал %1 занят или не читается: %2.")
                    .arg(QDir::toNativeSeparators(file), q.lastError().text());
        return false;
    }
    // If another copy finished the update while this one waited, the version is now the latest:
    // the loop skips each step and the COMMIT closes an empty transaction.
    version = schemaVersion();
    QString failed;
    for (const JournalSchema::Step& step : JournalSchema::steps()) {
        // A file at version 2 skips steps 1 and 2 and runs 3 and 4 in list order, so the list must
        // stay sorted by version.
        if (step.version <= version)
            continue;
        for (const QString& sql : step.statements) {
            if (!q.exec(sql)) {
                failed = q.lastError().text();
                break;
            }
        }
        // The function needs the tables and columns its step's statements have just made, so it
        // runs only if they all succeeded.
        if (failed.isEmpty() && step.fill)
            failed = step.fill(db);
        if (!failed.isEmpty()) {
            failed = QStringLiteral("шаг %1: %2").arg(step.version).arg(failed);
            break;
        }
        // user_version is part of the transaction: a rollback takes it back with the tables, so
        // the number never runs ahead of the schema.
        if (!q.exec(QStringLiteral("PRAGMA user_version = %1").arg(step.version))) {
            failed = q.lastError().text();
            break;
        }
        version = step.version;
    }
    if (failed.isEmpty() && q.exec(QStringLiteral("COMMIT")))
        return true;
    // No step failed, so it was the COMMIT; its error is read before ROLLBACK replaces it.
    if (failed.isEmpty())
        failed = q.lastError().text();
    q.exec(QStringLiteral("ROLLBACK"));
    error = QStringLiteral("Не удалось обновить журнал %1: %2.").arg(QDir::toNativeSeparators(file), failed);
    return false;
}

// Renames the file and does not delete it, so its documents can still be recovered by hand. The
// connection must be closed before the call.
bool JournalStore::moveAside(const QString& why)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = file + QStringLiteral(".damaged-") + stamp;
    // Two moves within one second would get the same name; the second becomes
    // ".damaged-20261218-120400-2", the next "-3".
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = file + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
    if (!QFile::rename(file, target)) {
        error = QStringLiteral("%1 Файл не удалось отложить в сторону (%2): журнал не ведётся.")
                    .arg(why, QDir::toNativeSeparators(target));
        return false;
    }
    // The WAL and its index belong to the damaged file and go with it.
    for (const QString& suffix : { QStringLiteral("-wal"), QStringLiteral("-shm") }) {
        if (QFileInfo::exists(file + suffix))
            QFile::rename(file + suffix, target + suffix);
    }
    // add() compares this path before and after a write to learn that the file was replaced.
    movedAside = target;
    openNotice = QStringLiteral("%1 Он сохранён как %2, начат новый журнал.").arg(why, QDir::toNativeSeparators(target));
    qCWarning(journalLog).noquote() << openNotice;
    return true;
}

// Call it last: on damage it closes the connection and may open another file under the same name,
// so queries made before the call must not be used after it. The callers return at once.
void JournalStore::fail(const QString& what, const QSqlError& sqlError)
{
    const int code = codeOf(sqlError);
    if (code == SqliteFull)
        error = QStringLiteral("Нет места на диске для журнала %1: новые документы не сохранены, сохранённые раньше "
                               "целы. Освободите место на диске.")
                    .arg(QDir::toNativeSeparators(file));
    else if (code == SqliteBusy || code == SqliteLocked)
        error = QStringLiteral("Журнал %1 занят другой копией программы: документы не сохранены, повторите позже.")
                    .arg(QDir::toNativeSeparators(file));
    else if (code == SqliteReadOnly)
        error = QStringLiteral("Журнал %1 открыт только для чтения: документы не сохранены.")
                    .arg(QDir::toNativeSeparators(file));
    else
        error = QStringLiteral("Ошибка журнала %1: %2.").arg(QDir::toNativeSeparators(file), sqlError.text());
    qCWarning(journalLog).noquote() << error << "(" << what.left(80) << ")";
    if (isDamage(sqlError) || code == SqliteIoError || code == SqliteCantOpen) {
        // Damage found in use: the file goes aside, and the next write starts a new one.
        const QString why = QStringLiteral("Журнал %1 повреждён (%2).")
                                .arg(QDir::toNativeSeparators(file), sqlError.text());
        // On success the store is open again on an empty file and error holds the notice of the
        // move. If the move or the new opening fails, the store stays closed and error keeps that
        // later reason.
        close();
        if (moveAside(why) && openFile())
            error = openNotice;
        else
            close();
    }
}

int JournalStore::add(const QVector<JournalRecord>& records)
{
    // Only a changed path together with an open store shows that this very call replaced the file.
    // The batch is then tried once more, and whatever that gives is the result.
    const QString asideBefore = movedAside;
    const int added = addOnce(records);
    // Damage found while writing: the file went aside and a new one was started; the documents
    // go into that one.
    if (added < 0 && opened && movedAside != asideBefore)
        return addOnce(records);
    return added;
}

// Stores the batch in one transaction, all or nothing. Returns how many documents were new, so 0
// is a success with nothing to add and -1 a failure.
int JournalStore::addOnce(const QVector<JournalRecord>& records)
{
    if (!opened) {
        if (error.isEmpty())
            error = QStringLiteral("Журнал не открыт.");
        return -1;
    }
    if (records.isEmpty())
        return 0;
    QSqlDatabase db = database();
    QSqlQuery q(db);
    // IMMEDIATE takes the write lock at the start, where the busy timeout applies, rather than at
    // the first INSERT.
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        fail(QStringLiteral("BEGIN"), q.lastError());
        return -1;
    }
    QSqlQuery insert(db);
    QSqlQuery body(db);
    QSqlQuery done(db);
    const bool prepared = insert.prepare(QStringLiteral(
                              "INSERT OR IGNORE INTO documents (serial, regnumber, inn, fd, doc_time, doc_type, name, "
                              "sign, total, cash, electronic, shift, shift_number, fiscal_sign, items, items_folded, "
                              "stored_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))
        && body.prepare(QStringLiteral("INSERT INTO bodies (id, json, encoding) VALUES (?, ?, ?)"))
        && done.prepare(QStringLiteral("DELETE FROM failures WHERE serial = ? AND fd = ?"));
    QSqlError sqlError = prepared ? QSqlError() : (insert.lastError().isValid() ? insert.lastError() : body.lastError());
    int added = 0;
    const QString now = QDateTime::currentDateTime().toString(Qt::ISODate);
    for (const JournalRecord& r : records) {
        if (!prepared)
            break;
        // A record without a serial or a number above 0 has no key to be stored under; it is
        // passed over and the rest of the batch goes on.
        if (!r.isValid())
            continue;
        // The values are bound by position, so their order must follow the column list in the
        // INSERT above; a new column needs its name, its question mark and its bind in the same
        // place.
        int i = 0;
        insert.bindValue(i++, nonNull(r.serial));
        insert.bindValue(i++, nonNull(r.regNumber));
        insert.bindValue(i++, nonNull(r.inn));
        insert.bindValue(i++, r.number);
        insert.bindValue(i++, nonNull(r.dateTime));
        insert.bindValue(i++, r.docType);
        insert.bindValue(i++, nonNull(r.name));
        insert.bindValue(i++, r.sign);
        insert.bindValue(i++, r.total);
        insert.bindValue(i++, r.cash);
        insert.bindValue(i++, r.electronic);
        insert.bindValue(i++, r.shift);
        insert.bindValue(i++, r.numberInShift);
        insert.bindValue(i++, nonNull(r.fiscalSign));
        insert.bindValue(i++, nonNull(r.items));
        // Folded with the same toLower() as foldItems() and itemsIndexHelps(); a different folding
        // here would hide new documents from the search.
        insert.bindValue(i++, nonNull(r.items.toLower()));
        insert.bindValue(i++, now);
        if (!insert.exec()) {
            sqlError = insert.lastError();
            break;
        }
        // 0 rows means the register already has this number: the stored document stays as it is
        // and gets no second body. lastInsertId() is meaningful only after a real insert, so it is
        // read inside this branch.
        if (insert.numRowsAffected() == 1) {
            body.bindValue(0, insert.lastInsertId());
            body.bindValue(1, qCompress(r.json, 1));
            body.bindValue(2, zlibJson);
            if (!body.exec()) {
                sqlError = body.lastError();
                break;
            }
            ++added;
        }
        // Done for documents already stored too: a number that is in the journal is no longer a
        // failure.
        done.bindValue(0, r.serial);
        done.bindValue(1, r.number);
        if (!done.exec()) {
            sqlError = done.lastError();
            break;
        }
    }
    if (!sqlError.isValid() && q.exec(QStringLiteral("COMMIT")))
        return added;
    if (!sqlError.isValid())
        sqlError = q.lastError();
    // Releases the statements first, so that none is active when the transaction is rolled back.
    insert.finish();
    body.finish();
    done.finish();
    QSqlQuery rollback(db);
    rollback.exec(QStringLiteral("ROLLBACK"));
    fail(QStringLiteral("INSERT"), sqlError);
    return -1;
}

bool JournalStore::add(const JournalRecord& record)
{
    // True also when the document was there already or was passed over as invalid; only a failed
    // write gives false.
    return add(QVector<JournalRecord> { record }) >= 0;
}

// An empty object stands for a closed store, a failed query and a document that is not there
// alike; a failed query also sets error.
QJsonObject JournalStore::document(const QString& serial, int number)
{
    if (!opened)
        return {};
    QSqlQuery q(database());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT b.json, b.encoding FROM documents d JOIN bodies b ON b.id = d.id "
                             "WHERE d.serial = ? AND d.fd = ?"));
    q.bindValue(0, serial);
    q.bindValue(1, number);
    if (!q.exec()) {
        fail(QStringLiteral("SELECT json"), q.lastError());
        return {};
    }
    if (!q.next())
        return {};
    QByteArray json = q.value(0).toByteArray();
    // The encoding is looked at row by row, since one file may hold both plain and compressed
    // bodies.
    if (q.value(1).toInt() == zlibJson)
        json = qUncompress(json);
    return QJsonDocument::fromJson(json).object();
}

// The documents the filter finds, limited to the types listed in the query, oldest first; those
// with the same time come in the order they were stored.
QVector<QJsonObject> JournalStore::documents(const JournalFilter& filter)
{
    QVector<QJsonObject> list;
    if (!opened)
        return list;
    const JournalFilter::Sql sql = filter.sql(itemsIndexHelps(filter.itemText));
    QSqlQuery q(database());
    q.setForwardOnly(true);
    // The filter's text brings its own WHERE, so the type condition is joined with AND; with an
    // empty filter it has to start the clause itself.
    const QString where = sql.where.isEmpty() ? QStringLiteral(" WHERE ") : sql.where + QStringLiteral(" AND ");
    if (!q.prepare(QStringLiteral("SELECT b.json, b.encoding FROM documents JOIN bodies b ON b.id = documents.id")
            + where + QStringLiteral("doc_type IN (2, 3, 4, 5, 31, 41) ORDER BY doc_time, documents.id")))
        return list;
    // The type list is written into the query without placeholders, so the filter's values keep
    // their positions from 0.
    for (int i = 0; i < sql.values.size(); ++i)
        q.bindValue(i, sql.values.at(i));
    if (!q.exec()) {
        fail(QStringLiteral("SELECT documents"), q.lastError());
        return list;
    }
    while (q.next()) {
        QByteArray json = q.value(0).toByteArray();
        if (q.value(1).toInt() == zlibJson)
            json = qUncompress(json);
        list.append(QJsonDocument::fromJson(json).object());
    }
    return list;
}

bool JournalStore::contains(const QString& serial, int number)
{
    if (!opened)
        return false;
    QSqlQuery q(database());
    q.prepare(QStringLiteral("SELECT 1 FROM documents WHERE serial = ? AND fd = ?"));
    q.bindValue(0, serial);
    q.bindValue(1, number);
    return q.exec() && q.next();
}

int JournalStore::lastNumber(const QString& serial)
{
    if (!opened)
        return 0;
    QSqlQuery q(database());
    q.prepare(QStringLiteral("SELECT max(fd) FROM documents WHERE serial = ?"));
    q.bindValue(0, serial);
    // max() gives a row even for a register without documents; its NULL reads as 0.
    return q.exec() && q.next() ? q.value(0).toInt() : 0;
}

// Both ends are included and the numbers come in rising order without repeats, as (serial, fd) is
// unique; missingNumbers() relies on that.
QVector<int> JournalStore::storedNumbers(const QString& serial, int from, int to)
{
    QVector<int> numbers;
    if (!opened)
        return numbers;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT fd FROM documents WHERE serial = ? AND fd BETWEEN ? AND ? ORDER BY fd"));
    q.bindValue(0, serial);
    q.bindValue(1, from);
    q.bindValue(2, to);
    if (!q.exec())
        return numbers;
    while (q.next())
        numbers.append(q.value(0).toInt());
    return numbers;
}

QString JournalStore::timeOf(const QString& serial, int number)
{
    if (!opened)
        return {};
    QSqlQuery q(database());
    q.prepare(QStringLiteral("SELECT doc_time FROM documents WHERE serial = ? AND fd = ?"));
    q.bindValue(0, serial);
    q.bindValue(1, number);
    return q.exec() && q.next() ? q.value(0).toString() : QString();
}

// An empty serial counts the documents of all registers.
int JournalStore::count(const QString& serial)
{
    if (!opened)
        return 0;
    QSqlQuery q(database());
    if (serial.isEmpty()) {
        q.exec(QStringLiteral("SELECT count(*) FROM documents"));
    } else {
        q.prepare(QStringLiteral("SELECT count(*) FROM documents WHERE serial = ?"));
        q.bindValue(0, serial);
        q.exec();
    }
    return q.next() ? q.value(0).toInt() : 0;
}

QStringList JournalStore::registers()
{
    QStringList list;
    if (!opened)
        return list;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT DISTINCT serial FROM documents ORDER BY serial")))
        return list;
    while (q.next())
        list << q.value(0).toString();
    return list;
}

// Finds the register by its registration number, narrowed by the INN when one is given. The
// arguments are trimmed because fromDocument() stores both values trimmed. If several registers
// match, no order is promised.
QString JournalStore::serialFor(const QString& regNumber, const QString& inn)
{
    if (!opened || regNumber.trimmed().isEmpty())
        return {};
    QSqlQuery q(database());
    if (inn.trimmed().isEmpty()) {
        q.prepare(QStringLiteral("SELECT serial FROM documents WHERE regnumber = ? LIMIT 1"));
        q.bindValue(0, regNumber.trimmed());
    } else {
        q.prepare(QStringLiteral("SELECT serial FROM documents WHERE regnumber = ? AND inn = ? LIMIT 1"));
        q.bindValue(0, regNumber.trimmed());
        q.bindValue(1, inn.trimmed());
    }
    return q.exec() && q.next() ? q.value(0).toString() : QString();
}

// Removes a register's documents, failures and wanted spans together and returns the number of
// documents removed, or -1. The returns tables are not touched.
int JournalStore::clear(const QString& serial)
{
    if (!opened)
        return -1;
    QSqlQuery q(database());
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        fail(QStringLiteral("BEGIN"), q.lastError());
        return -1;
    }
    QSqlQuery bodies(database());
    QSqlQuery docs(database());
    QSqlQuery failures(database());
    // Must run before the documents are deleted: the subquery finds the bodies through those rows
    // and would match nothing afterwards.
    bodies.prepare(QStringLiteral("DELETE FROM bodies WHERE id IN (SELECT id FROM documents WHERE serial = ?)"));
    bodies.bindValue(0, serial);
    docs.prepare(QStringLiteral("DELETE FROM documents WHERE serial = ?"));
    docs.bindValue(0, serial);
    failures.prepare(QStringLiteral("DELETE FROM failures WHERE serial = ?"));
    failures.bindValue(0, serial);
    QSqlQuery wanted(database());
    wanted.prepare(QStringLiteral("DELETE FROM wanted WHERE serial = ?"));
    wanted.bindValue(0, serial);
    QSqlError sqlError;
    int removed = 0;
    // Each delete runs only if the one before it succeeded, so sqlError holds the first failure.
    // The comma expression takes the count of documents before the next delete runs.
    if (!bodies.exec())
        sqlError = bodies.lastError();
    else if (!docs.exec())
        sqlError = docs.lastError();
    else if ((removed = docs.numRowsAffected()), !failures.exec())
        sqlError = failures.lastError();
    else if (!wanted.exec())
        sqlError = wanted.lastError();
    if (!sqlError.isValid() && q.exec(QStringLiteral("COMMIT")))
        return removed;
    if (!sqlError.isValid())
        sqlError = q.lastError();
    QSqlQuery(database()).exec(QStringLiteral("ROLLBACK"));
    fail(QStringLiteral("DELETE"), sqlError);
    return -1;
}

// The first failure of a number makes a row with tries 1; the next raises it to 2 and replaces
// reason and time. The row goes when the document is stored or the register cleared.
bool JournalStore::noteFailure(const QString& serial, int number, const QString& reason)
{
    if (!opened)
        return false;
    QSqlQuery q(database());
    q.prepare(QStringLiteral("INSERT INTO failures (serial, fd, reason, tries, last_try) VALUES (?, ?, ?, 1, ?) "
                             "ON CONFLICT (serial, fd) DO UPDATE SET reason = excluded.reason, tries = tries + 1, "
                             "last_try = excluded.last_try"));
    q.bindValue(0, serial);
    q.bindValue(1, number);
    q.bindValue(2, reason);
    q.bindValue(3, QDateTime::currentDateTime().toString(Qt::ISODate));
    if (q.exec())
        return true;
    fail(QStringLiteral("INSERT failure"), q.lastError());
    return false;
}

QMap<int, QString> JournalStore::failures(const QString& serial)
{
    QMap<int, QString> map;
    if (!opened)
        return map;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT fd, reason FROM failures WHERE serial = ? ORDER BY fd"));
    q.bindValue(0, serial);
    if (!q.exec())
        return map;
    while (q.next())
        map.insert(q.value(0).toInt(), q.value(1).toString());
    return map;
}

// Refuses a span that starts below 1 or ends before it starts, leaving error as it was. The same
// span again changes nothing and is a success; overlapping spans are kept as separate rows and
// joined when read.
bool JournalStore::addWanted(const QString& serial, int from, int to)
{
    if (!opened || from < 1 || to < from)
        return false;
    QSqlQuery q(database());
    q.prepare(QStringLiteral("INSERT OR IGNORE INTO wanted (serial, first_fd, last_fd) VALUES (?, ?, ?)"));
    q.bindValue(0, serial);
    q.bindValue(1, from);
    q.bindValue(2, to);
    if (q.exec())
        return true;
    fail(QStringLiteral("INSERT wanted"), q.lastError());
    return false;
}

// The wanted numbers up to |upTo| that are not stored, rising. With 1-5, 4-8 and 20-30 wanted and
// |upTo| 25, the spans are 1-8 and 20-25; if 2 and 3 are stored, the result is 1, 4 to 8 and 20 to
// 25.
QVector<int> JournalStore::missingNumbers(const QString& serial, int upTo)
{
    QVector<int> missing;
    if (!opened)
        return missing;
    // The wanted spans joined into disjoint ones, then each walked beside the stored numbers.
    QVector<QPair<int, int>> spans;
    {
        QSqlQuery q(database());
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT first_fd, last_fd FROM wanted WHERE serial = ? ORDER BY first_fd"));
        q.bindValue(0, serial);
        if (!q.exec())
            return missing;
        while (q.next()) {
            const int from = q.value(0).toInt();
            const int to = qMin(q.value(1).toInt(), upTo);
            // A span that begins after |upTo| is empty once cut and is dropped.
            if (to < from)
                continue;
            // The spans come ordered by their start, so comparing with the last one is enough. The
            // + 1 also joins neighbours, 1-5 and 6-9 into 1-9, and qMax keeps the end at 10 when
            // 2-3 follows 1-10.
            if (!spans.isEmpty() && from <= spans.constLast().second + 1)
                spans.last().second = qMax(spans.constLast().second, to);
            else
                spans.append({ from, to });
        }
    }
    for (const auto& span : qAsConst(spans)) {
        const QVector<int> stored = storedNumbers(serial, span.first, span.second);
        int next = 0;
        for (int n = span.first; n <= span.second; ++n) {
            // Both sequences rise and stored has nothing outside the span, so one index moving
            // forward replaces a search for each number.
            if (next < stored.size() && stored.at(next) == n)
                ++next;
            else
                missing.append(n);
        }
    }
    return missing;
}

// Bounds the size of the file, counted in SQLite's pages. A write that needs more fails with
// SqliteFull, which fail() reports as a full disk. The bound belongs to the connection and must be
// set again after a new opening.
void JournalStore::setMaxPages(qint64 pages)
{
    if (!opened)
        return;
    // 0 gives SQLite's own bound back (it keeps the larger of the file's size and the value).
    QSqlQuery q(database());
    q.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages > 0 ? pages : Q_INT64_C(4294967294)));
}
