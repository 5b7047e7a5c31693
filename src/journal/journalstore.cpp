#include "journalstore.h"

#include "auxkitcore.h"
#include "journalschema.h"
#include "journalrows.h"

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

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

Q_LOGGING_CATEGORY(journalLog, "parvelin.journal")

// What SQLite says its own way; the other statements are plain SQL that a database server reads as
// they are. A journal on another database says these differently (and its types and the item
// names' index are its schema's, as SQLite's are in journalschema.cpp).
namespace Sqlite {

// A write transaction that takes the write lock at once: another copy of the program waits for
// it here, within the busy timeout, rather than failing in the middle of its writes.
const QString BeginWrite = QStringLiteral("BEGIN IMMEDIATE");

// An insert that leaves a row whose unique key is stored already as it is, and goes on.
QString insertSkippingStored(const QString& into)
{
    return QStringLiteral("INSERT OR IGNORE INTO ") + into;
}

// A failure noted again: the reason replaced, its tries counted.
const QString NoteFailure
    = QStringLiteral("INSERT INTO failures (serial, fd, reason, tries, last_try) VALUES (?, ?, ?, 1, ?) "
                     "ON CONFLICT (serial, fd) DO UPDATE SET reason = excluded.reason, tries = tries + 1, "
                     "last_try = excluded.last_try");

// The largest of several values of one row: SQLite's max() of more than one argument.
QString greatest(const QStringList& values)
{
    return QStringLiteral("MAX(%1)").arg(values.join(QStringLiteral(", ")));
}

// The item names that hold a piece of text (folded to lower case): through the trigram index, as
// one phrase with its quotes doubled, or by reading the folded names row by row.
QString itemsHold(bool itemsIndex)
{
    // The documents' own id: the summaries' query joins the bodies, which have one too.
    return itemsIndex ? QStringLiteral("documents.id IN (SELECT rowid FROM items_index WHERE items_index MATCH ?)")
                      : QStringLiteral("instr(items_folded, ?) > 0");
}

QString itemsPhrase(const QString& folded, bool itemsIndex)
{
    if (!itemsIndex)
        return folded;
    QString phrase = folded;
    phrase.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + phrase + QLatin1Char('"');
}

// The trigram index finds pieces of three letters or more.
bool itemsIndexFinds(const QString& folded)
{
    return folded.toUcs4().size() >= 3;
}

} // namespace Sqlite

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

// Why another user may have written |path| (a file of the journal's), or nothing where only this
// user and the administrator can have: the settings file's rule. Not known on Windows, where
// owners are not cheaply read.
QString strangersHand(const QString& path)
{
#ifdef Q_OS_UNIX
    const QFileInfo info(path);
    if (info.isSymLink())
        return QStringLiteral("это ссылка");
    if (!info.isFile())
        return QStringLiteral("это не обычный файл");
    if (info.ownerId() != ::geteuid() && info.ownerId() != 0)
        return QStringLiteral("он принадлежит другому пользователю");
    if (info.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther))
        return QStringLiteral("его могут изменять другие пользователи");
#else
    Q_UNUSED(path)
#endif
    return QString();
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

Journal::Opener JournalStore::opener() const
{
    const QString same = file;
    return [same]() -> std::unique_ptr<Journal> { return std::make_unique<JournalStore>(same); };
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
    close();
    if ((!damagedFile && !strangersFile) || !QFileInfo::exists(file)
        || !moveAside(why, strangersFile ? QStringLiteral("suspect") : QStringLiteral("damaged")))
        return false;
    if (openFile())
        return true;
    close();
    return false;
}

bool JournalStore::openFile()
{
    damagedFile = false;
    strangersFile = false;
    const QString folder = QFileInfo(file).absolutePath();
    if (!auxkit::PrivateFiles::makeFolder(folder)) {
        error = QStringLiteral("Не удалось создать папку журнала %1.").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    // Another user's hand on the journal: faked totals shown and exported, documents removed. A
    // folder of this user's is closed to other writers; one that others can still change is not
    // used at all, and a file there (or its WAL and index) that someone else owns or may write is
    // not opened but moved aside, never deleted.
    if (auxkit::PrivateFiles::isShared(folder)) {
        auxkit::PrivateFiles::restrictFolder(folder);
        if (auxkit::PrivateFiles::isShared(folder)) {
            error = QStringLiteral("Папку журнала %1 могут изменять другие пользователи: журнал не ведётся. "
                                   "Закройте её для них (chmod 700) или сделайте владельцем себя.")
                        .arg(QDir::toNativeSeparators(folder));
            return false;
        }
    }
    for (const QString& part : { file, file + QStringLiteral("-wal"), file + QStringLiteral("-shm") }) {
        const QFileInfo info(part);
        if (!info.exists() && !info.isSymLink())
            continue;
        const QString why = strangersHand(part);
        if (!why.isEmpty()) {
            strangersFile = true;
            error = QStringLiteral("Файл журнала %1 не открыт: %2.").arg(QDir::toNativeSeparators(part), why);
            return false;
        }
    }
    if (!QFileInfo::exists(file)) {
        // Owner-only from its first byte; SQLite makes its WAL and index files with the same rights.
        QFile created;
        if (!auxkit::PrivateFiles::createNew(created, file, QIODevice::WriteOnly)
            && !QFileInfo::exists(file)) {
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
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
        if (!db.open()) {
            damagedFile = true;
            error = QStringLiteral("Не удалось открыть журнал %1.").arg(QDir::toNativeSeparators(file));
            qCWarning(journalLog).noquote() << error << db.lastError().text();
            return false;
        }
    }
    // WAL: readers never wait for a writer, and a writer's transaction is all or nothing even
    // when the program is killed in the middle of it. NORMAL syncs at checkpoints: a killed
    // program loses nothing committed (only a power cut may lose the last transactions).
    QSqlQuery q(database());
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next()) {
        damagedFile = codeOf(q.lastError()) != SqliteBusy && codeOf(q.lastError()) != SqliteLocked;
        error = QStringLiteral("Файл %1 не читается как журнал.").arg(QDir::toNativeSeparators(file));
        qCWarning(journalLog).noquote() << error << q.lastError().text();
        return false;
    }
    q.finish();
    if (!q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"))
        || !q.exec(QStringLiteral("PRAGMA foreign_keys=ON"))) {
        error = QStringLiteral("Файл %1 не читается как журнал.").arg(QDir::toNativeSeparators(file));
        qCWarning(journalLog).noquote() << error << q.lastError().text();
        return false;
    }
    if (!migrate())
        return false;
    itemsIndexed = checkItemsIndex();
    if (damagedFile)
        return false;
    opened = true;
    return true;
}

bool JournalStore::itemsIndexHelps(const QString& text)
{
    // Documents holding the text beyond which the rows in time order are the faster way.
    const int few = 2000;
    const QString folded = text.trimmed().toLower();
    if (!itemsIndexed || !Sqlite::itemsIndexFinds(folded))
        return false;
    if (folded == indexAskedFor)
        return indexHelped;
    // Asked of the index alone, which stops at |few|.
    QSqlQuery q(database());
    indexHelped = q.prepare(
        QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM items_index WHERE items_index MATCH ? LIMIT %1)")
            .arg(few));
    if (indexHelped) {
        q.bindValue(0, Sqlite::itemsPhrase(folded, true));
        indexHelped = q.exec() && q.next() && q.value(0).toInt() < few;
    }
    indexAskedFor = folded;
    return indexHelped;
}

bool JournalStore::checkItemsIndex()
{
    QSqlDatabase db = database();
    QSqlQuery q(db);
    const auto count = [&q](const QString& sql) { return q.exec(sql) && q.next() ? q.value(0).toInt() : -1; };
    if (count(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'items_index'")) != 1)
        return false;
    q.finish();
    if (!q.exec(QStringLiteral("SELECT rowid FROM items_index WHERE items_index MATCH '\"abc\"' LIMIT 1"))) {
        if (isDamage(q.lastError())) {
            // A damaged index is a damaged file, not a SQLite without FTS5: nothing is written to
            // it, and it goes aside as any damaged file does.
            damagedFile = true;
            error = QStringLiteral("Журнал %1 повреждён.").arg(QDir::toNativeSeparators(file));
            qCWarning(journalLog).noquote() << error << q.lastError().text();
            return false;
        }
        // Made where SQLite has FTS5, opened where it has not: the documents are still written
        // (without the index's triggers) and searched row by row.
        qWarning().noquote() << "journal: the item names' index is not readable here:"
                             << q.lastError().text();
        JournalSchema::dropItemsIndexTriggers(db);
        return false;
    }
    q.finish();
    if (count(QStringLiteral(
            "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = 'items_index_insert'"))
        == 0) {
        // Back where FTS5 is, after a time without it: the index is made again from the documents.
        q.finish();
        if (!q.exec(Sqlite::BeginWrite))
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
        error = QStringLiteral("Файл %1 не читается как журнал.").arg(QDir::toNativeSeparators(file));
        qCWarning(journalLog).noquote() << error << q.lastError().text();
        return false;
    }
    q.finish();
    int version = schemaVersion();
    const int latest = JournalSchema::latestVersion();
    if (version == latest)
        return true;
    if (version > latest) {
        // A newer program's journal: left as it is, for that program.
        error = QStringLiteral(
            "Журнал %1 записан более новой версией программы (версия схемы %2, эта программа знает "
            "до %3); он не изменён. Обновите программу.")
                    .arg(QDir::toNativeSeparators(file))
                    .arg(version)
                    .arg(latest);
        return false;
    }
    // Another copy of the program may be bringing the same file up to date: the write lock first,
    // then the version read again under it.
    if (!q.exec(Sqlite::BeginWrite)) {
        error = QStringLiteral("Журнал %1 занят или не читается: %2.")
                    .arg(QDir::toNativeSeparators(file), q.lastError().text());
        return false;
    }
    version = schemaVersion();
    QString failed;
    for (const JournalSchema::Step& step : JournalSchema::steps()) {
        if (step.version <= version)
            continue;
        for (const QString& sql : step.statements) {
            if (!q.exec(sql)) {
                failed = q.lastError().text();
                break;
            }
        }
        if (failed.isEmpty() && step.fill)
            failed = step.fill(db);
        if (!failed.isEmpty()) {
            failed = QStringLiteral("шаг %1: %2").arg(step.version).arg(failed);
            break;
        }
        if (!q.exec(QStringLiteral("PRAGMA user_version = %1").arg(step.version))) {
            failed = q.lastError().text();
            break;
        }
        version = step.version;
    }
    if (failed.isEmpty() && q.exec(QStringLiteral("COMMIT")))
        return true;
    if (failed.isEmpty())
        failed = q.lastError().text();
    q.exec(QStringLiteral("ROLLBACK"));
    error = QStringLiteral("Не удалось обновить журнал %1: %2.").arg(QDir::toNativeSeparators(file), failed);
    return false;
}

bool JournalStore::moveAside(const QString& why, const QString& mark)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = file + QStringLiteral(".%1-%2").arg(mark, stamp);
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = file + QStringLiteral(".%1-%2-%3").arg(mark, stamp).arg(n);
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
    movedAside = target;
    openNotice = QStringLiteral("%1 Он сохранён как %2, начат новый журнал; документы можно загрузить снова "
                                "(«Загрузить журнал»).")
                     .arg(why, QDir::toNativeSeparators(target));
    qCWarning(journalLog).noquote() << openNotice;
    return true;
}

void JournalStore::fail(const QString& what, const QSqlError& sqlError)
{
    countFailure();
    const int code = codeOf(sqlError);
    if (code == SqliteFull)
        error = QStringLiteral(
            "Нет места на диске для журнала %1: новые документы не сохранены, сохранённые раньше "
            "целы. Освободите место на диске.")
                    .arg(QDir::toNativeSeparators(file));
    else if (code == SqliteBusy || code == SqliteLocked)
        error = QStringLiteral(
            "Журнал %1 занят другой копией программы: документы не сохранены, повторите позже.")
                    .arg(QDir::toNativeSeparators(file));
    else if (code == SqliteReadOnly)
        error = QStringLiteral("Журнал %1 открыт только для чтения: документы не сохранены.")
                    .arg(QDir::toNativeSeparators(file));
    else if (isDamage(sqlError))
        error = QStringLiteral("Журнал %1 повреждён.").arg(QDir::toNativeSeparators(file));
    else
        error = QStringLiteral("Ошибка журнала %1 (код SQLite %2).")
                    .arg(QDir::toNativeSeparators(file), sqlError.nativeErrorCode());
    // SQLite's own words are for the log: the user reads the program's.
    qCWarning(journalLog).noquote() << error << sqlError.text() << "(" << what.left(80) << ")";
    if (isDamage(sqlError) || code == SqliteIoError || code == SqliteCantOpen) {
        // Damage found in use, by a read as by a write: the file goes aside, and a new one is
        // started for the next write; the download fills it again.
        const QString why = QStringLiteral("Журнал %1 повреждён.").arg(QDir::toNativeSeparators(file));
        close();
        if (moveAside(why) && openFile())
            error = openNotice;
        else
            close();
    }
}

bool JournalStore::readFailed(const QString& what, const QSqlQuery& query)
{
    if (!query.lastError().isValid())
        return false;
    fail(what, query.lastError());
    return true;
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
    if (!q.exec(Sqlite::BeginWrite)) {
        fail(QStringLiteral("BEGIN"), q.lastError());
        return -1;
    }
    QSqlQuery insert(db);
    QSqlQuery body(db);
    QSqlQuery done(db);
    const bool prepared
        = insert.prepare(Sqlite::insertSkippingStored(QStringLiteral(
              "documents (serial, regnumber, inn, fd, doc_time, doc_type, name, sign, total, cash, "
              "electronic, shift, shift_number, fiscal_sign, items, items_folded, stored_at) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")))
        && body.prepare(QStringLiteral("INSERT INTO bodies (id, json, encoding) VALUES (?, ?, ?)"))
        && done.prepare(QStringLiteral("DELETE FROM failures WHERE serial = ? AND fd = ?"));
    QSqlError sqlError
        = prepared ? QSqlError() : (insert.lastError().isValid() ? insert.lastError() : body.lastError());
    int added = 0;
    const QString now = QDateTime::currentDateTime().toString(Qt::ISODate);
    for (const JournalRecord& r : records) {
        if (!prepared)
            break;
        if (!r.isValid())
            continue;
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
        insert.bindValue(i++, nonNull(r.items.toLower()));
        insert.bindValue(i++, now);
        if (!insert.exec()) {
            sqlError = insert.lastError();
            break;
        }
        if (insert.numRowsAffected() == 1) {
            body.bindValue(0, insert.lastInsertId());
            // Compressed where the document was read, off the window's thread, where it was.
            body.bindValue(1, r.packedJson.isEmpty() ? qCompress(r.json, 1) : r.packedJson);
            body.bindValue(2, zlibJson);
            if (!body.exec()) {
                sqlError = body.lastError();
                break;
            }
            ++added;
        }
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
    insert.finish();
    body.finish();
    done.finish();
    QSqlQuery rollback(db);
    rollback.exec(QStringLiteral("ROLLBACK"));
    fail(QStringLiteral("INSERT"), sqlError);
    return -1;
}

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
    if (!q.next()) {
        readFailed(QStringLiteral("SELECT json"), q);
        return {};
    }
    QByteArray json = q.value(0).toByteArray();
    if (q.value(1).toInt() == zlibJson)
        json = qUncompress(json);
    return QJsonDocument::fromJson(json).object();
}

QVector<QJsonObject> JournalStore::documents(const JournalFilter& filter)
{
    return documentsInPieces(filter, {}, nullptr);
}

QVector<QJsonObject> JournalStore::documentsInPieces(
    const JournalFilter& filter, const std::function<bool(int read)>& goOn, bool* stopped)
{
    if (stopped)
        *stopped = false;
    // Rows a piece: a few milliseconds of reading.
    const int piece = 256;
    QVector<QJsonObject> list;
    if (!opened)
        return list;
    const Where where = whereOf(filter, itemsIndexHelps(filter.itemText));
    QSqlQuery q(database());
    q.setForwardOnly(true);
    const QString terms
        = where.text.isEmpty() ? QStringLiteral(" WHERE ") : where.text + QStringLiteral(" AND ");
    if (!q.prepare(
            QStringLiteral("SELECT b.json, b.encoding FROM documents JOIN bodies b ON b.id = documents.id")
            + terms + QStringLiteral("doc_type IN (2, 3, 4, 5, 31, 41) ORDER BY doc_time, documents.id"))) {
        readFailed(QStringLiteral("SELECT documents"), q);
        return list;
    }
    for (int i = 0; i < where.values.size(); ++i)
        q.bindValue(i, where.values.at(i));
    if (!q.exec()) {
        fail(QStringLiteral("SELECT documents"), q.lastError());
        return list;
    }
    while (q.next()) {
        QByteArray json = q.value(0).toByteArray();
        if (q.value(1).toInt() == zlibJson)
            json = qUncompress(json);
        list.append(QJsonDocument::fromJson(json).object());
        if (goOn && list.size() % piece == 0 && !goOn(list.size())) {
            if (stopped)
                *stopped = true;
            return list;
        }
    }
    if (readFailed(QStringLiteral("SELECT documents"), q))
        list.clear();
    // The last piece, short of a whole one, is asked about too.
    else if (goOn && list.size() % piece != 0 && !goOn(list.size())) {
        if (stopped)
            *stopped = true;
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
    if (q.exec() && q.next())
        return true;
    readFailed(QStringLiteral("SELECT contains"), q);
    return false;
}

int JournalStore::lastNumber(const QString& serial)
{
    if (!opened)
        return 0;
    QSqlQuery q(database());
    q.prepare(QStringLiteral("SELECT max(fd) FROM documents WHERE serial = ?"));
    q.bindValue(0, serial);
    if (q.exec() && q.next())
        return q.value(0).toInt();
    readFailed(QStringLiteral("SELECT max(fd)"), q);
    return 0;
}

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
    if (!q.exec()) {
        readFailed(QStringLiteral("SELECT fd"), q);
        return numbers;
    }
    while (q.next())
        numbers.append(q.value(0).toInt());
    if (readFailed(QStringLiteral("SELECT fd"), q))
        numbers.clear();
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
    if (q.exec() && q.next())
        return q.value(0).toString();
    readFailed(QStringLiteral("SELECT doc_time"), q);
    return QString();
}

JournalStore::Where JournalStore::whereOf(const JournalFilter& filter, bool itemsIndex)
{
    QStringList terms;
    Where out;
    const auto term = [&](const QString& text, const QVariant& value) {
        terms << text;
        out.values << value;
    };
    if (!filter.serial.trimmed().isEmpty())
        term(QStringLiteral("serial = ?"), filter.serial.trimmed());
    // Times are ISO text without zone: a day is every text from its midnight to the next one's.
    if (filter.from.isValid())
        term(QStringLiteral("doc_time >= ?"), QDateTime(filter.from, QTime(0, 0)).toString(Qt::ISODate));
    if (filter.to.isValid())
        term(QStringLiteral("doc_time < ?"),
            QDateTime(filter.to.addDays(1), QTime(0, 0)).toString(Qt::ISODate));
    if (filter.totalFrom >= 0 && filter.totalFrom == filter.totalTo) {
        term(QStringLiteral("total = ?"), filter.totalFrom);
    } else {
        if (filter.totalFrom >= 0)
            term(QStringLiteral("total >= ?"), filter.totalFrom);
        if (filter.totalTo >= 0)
            term(QStringLiteral("total <= ?"), filter.totalTo);
    }
    if (filter.shift > 0)
        term(QStringLiteral("shift = ?"), filter.shift);
    if (filter.numberInShift > 0)
        term(QStringLiteral("shift_number = ?"), filter.numberInShift);
    if (!filter.fiscalSign.trimmed().isEmpty())
        term(QStringLiteral("fiscal_sign = ?"), filter.fiscalSignDigits());
    const QString text = filter.itemText.trimmed().toLower();
    if (!text.isEmpty()) {
        const bool indexed = itemsIndex && Sqlite::itemsIndexFinds(text);
        term(Sqlite::itemsHold(indexed), Sqlite::itemsPhrase(text, indexed));
    }
    if (filter.docType > 0)
        term(QStringLiteral("doc_type = ?"), filter.docType);
    if (filter.sign > 0)
        term(QStringLiteral("sign = ?"), filter.sign);
    if (filter.number > 0)
        term(QStringLiteral("fd = ?"), filter.number);
    if (!terms.isEmpty())
        out.text = QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
    return out;
}

QVector<Journal::Row> JournalStore::rows(const JournalFilter& filter, int limit, const Row* after)
{
    QVector<Row> page;
    if (!opened)
        return page;
    Where where = whereOf(filter, itemsIndexHelps(filter.itemText));
    QString text = JournalRows::selectFrom() + where.text;
    if (after) {
        // After the last row read, in the order of the index: time, then id, both falling.
        text += where.text.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ");
        text += QStringLiteral("(doc_time < ? OR (doc_time = ? AND id < ?))");
        where.values << after->time << after->time << after->id;
    }
    text += QStringLiteral(" ORDER BY doc_time DESC, id DESC LIMIT %1").arg(limit);
    QSqlQuery q(database());
    q.setForwardOnly(true);
    if (!q.prepare(text)) {
        readFailed(QStringLiteral("SELECT rows"), q);
        return page;
    }
    for (int i = 0; i < where.values.size(); ++i)
        q.bindValue(i, where.values.at(i));
    if (!q.exec()) {
        readFailed(QStringLiteral("SELECT rows"), q);
        return page;
    }
    page.reserve(limit);
    while (q.next())
        page.append(JournalRows::row(q));
    if (readFailed(QStringLiteral("SELECT rows"), q))
        page.clear();
    return page;
}

int JournalStore::count(const JournalFilter& filter)
{
    if (!opened)
        return 0;
    // Every match is counted: the index finds them all faster than reading every row.
    const Where where = whereOf(filter, itemsIndexed);
    QSqlQuery q(database());
    if (!q.prepare(QStringLiteral("SELECT count(*) FROM documents") + where.text)) {
        readFailed(QStringLiteral("SELECT count"), q);
        return 0;
    }
    for (int i = 0; i < where.values.size(); ++i)
        q.bindValue(i, where.values.at(i));
    if (q.exec() && q.next())
        return q.value(0).toInt();
    readFailed(QStringLiteral("SELECT count"), q);
    return 0;
}

QStringList JournalStore::registers()
{
    QStringList list;
    if (!opened)
        return list;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT DISTINCT serial FROM documents ORDER BY serial"))) {
        readFailed(QStringLiteral("SELECT serial"), q);
        return list;
    }
    while (q.next())
        list << q.value(0).toString();
    if (readFailed(QStringLiteral("SELECT serial"), q))
        list.clear();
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

int JournalStore::clear(const QString& serial)
{
    if (!opened)
        return -1;
    QSqlQuery q(database());
    if (!q.exec(Sqlite::BeginWrite)) {
        fail(QStringLiteral("BEGIN"), q.lastError());
        return -1;
    }
    QSqlQuery bodies(database());
    QSqlQuery docs(database());
    QSqlQuery failures(database());
    bodies.prepare(
        QStringLiteral("DELETE FROM bodies WHERE id IN (SELECT id FROM documents WHERE serial = ?)"));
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

bool JournalStore::noteFailure(const QString& serial, int number, const QString& reason)
{
    if (!opened)
        return false;
    QSqlQuery q(database());
    q.prepare(Sqlite::NoteFailure);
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
    if (!q.exec()) {
        readFailed(QStringLiteral("SELECT failures"), q);
        return map;
    }
    while (q.next())
        map.insert(q.value(0).toInt(), q.value(1).toString());
    if (readFailed(QStringLiteral("SELECT failures"), q))
        map.clear();
    return map;
}

bool JournalStore::addWanted(const QString& serial, int from, int to)
{
    if (!opened || from < 1 || to < from)
        return false;
    QSqlQuery q(database());
    q.prepare(
        Sqlite::insertSkippingStored(QStringLiteral("wanted (serial, first_fd, last_fd) VALUES (?, ?, ?)")));
    q.bindValue(0, serial);
    q.bindValue(1, from);
    q.bindValue(2, to);
    if (q.exec())
        return true;
    fail(QStringLiteral("INSERT wanted"), q.lastError());
    return false;
}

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
        if (!q.exec()) {
            readFailed(QStringLiteral("SELECT wanted"), q);
            return missing;
        }
        while (q.next()) {
            const int from = q.value(0).toInt();
            const int to = qMin(q.value(1).toInt(), upTo);
            if (to < from)
                continue;
            if (!spans.isEmpty() && from <= spans.constLast().second + 1)
                spans.last().second = qMax(spans.constLast().second, to);
            else
                spans.append({ from, to });
        }
        if (readFailed(QStringLiteral("SELECT wanted"), q))
            return missing;
    }
    for (const auto& span : qAsConst(spans)) {
        const QVector<int> stored = storedNumbers(serial, span.first, span.second);
        int next = 0;
        for (int n = span.first; n <= span.second; ++n) {
            if (next < stored.size() && stored.at(next) == n)
                ++next;
            else
                missing.append(n);
        }
    }
    return missing;
}

int JournalStore::firstWanted(const QString& serial)
{
    if (!opened)
        return 0;
    QSqlQuery q(database());
    q.prepare(QStringLiteral("SELECT min(first_fd) FROM wanted WHERE serial = ?"));
    q.bindValue(0, serial);
    if (q.exec() && q.next())
        return q.value(0).toInt();
    readFailed(QStringLiteral("SELECT min(first_fd)"), q);
    return 0;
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

// The returns' ledger. Its failures are SQLite's own words, as the return's messages have always
// quoted them; the file is not put aside for them.

QVector<Journal::Return> JournalStore::returns(const QString& serial, int receipt)
{
    QVector<Return> found;
    QSqlQuery q(database());
    q.prepare(QStringLiteral("SELECT id, session, confirmed, return_number, after_number, cash, electronic "
                             "FROM returns WHERE serial = ? AND receipt = ? ORDER BY id"));
    q.addBindValue(serial);
    q.addBindValue(receipt);
    if (!q.exec()) {
        error = q.lastError().text();
        return found;
    }
    while (q.next()) {
        Return r;
        r.id = q.value(0).toLongLong();
        r.serial = serial;
        r.receipt = receipt;
        r.sessionId = q.value(1).toString();
        r.confirmed = q.value(2).toInt() != 0;
        r.returnNumber = q.value(3).toInt();
        r.after = q.value(4).toInt();
        r.cash = q.value(5).toLongLong();
        r.electronic = q.value(6).toLongLong();
        found.append(r);
    }
    for (Return& r : found) {
        QSqlQuery items(database());
        items.prepare(QStringLiteral(
            "SELECT item, name, quantity, sum, vat FROM returned_items WHERE return_id = ? ORDER BY item"));
        items.addBindValue(r.id);
        if (!items.exec()) {
            error = items.lastError().text();
            continue;
        }
        while (items.next()) {
            ReturnedItem item;
            item.line = items.value(0).toInt();
            item.name = items.value(1).toString();
            item.quantity = items.value(2).toLongLong();
            item.sum = items.value(3).toLongLong();
            item.vat = items.value(4).toLongLong();
            r.items.append(item);
        }
    }
    return found;
}

qint64 JournalStore::insertReturn(const Return& entry)
{
    QSqlDatabase db = database();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO returns (serial, receipt, session, confirmed, return_number, "
                             "after_number, cash, electronic, made_at) VALUES (?, ?, ?, 0, 0, ?, ?, ?, ?)"));
    q.addBindValue(entry.serial);
    q.addBindValue(entry.receipt);
    q.addBindValue(entry.sessionId);
    q.addBindValue(entry.after);
    q.addBindValue(entry.cash);
    q.addBindValue(entry.electronic);
    q.addBindValue(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    if (!q.exec()) {
        error = q.lastError().text();
        return 0;
    }
    const qint64 id = q.lastInsertId().toLongLong();
    for (const ReturnedItem& part : entry.items) {
        QSqlQuery item(db);
        item.prepare(QStringLiteral("INSERT INTO returned_items (return_id, item, name, quantity, sum, vat) "
                                    "VALUES (?, ?, ?, ?, ?, ?)"));
        item.addBindValue(id);
        item.addBindValue(part.line);
        item.addBindValue(part.name);
        item.addBindValue(part.quantity);
        item.addBindValue(part.sum);
        item.addBindValue(part.vat);
        if (!item.exec()) {
            error = item.lastError().text();
            return 0;
        }
    }
    return id;
}

qint64 JournalStore::addReturn(const Return& entry)
{
    QSqlDatabase db = database();
    if (!db.transaction()) {
        error = db.lastError().text();
        return 0;
    }
    const qint64 id = insertReturn(entry);
    if (id == 0) {
        db.rollback();
        return 0;
    }
    if (!db.commit()) {
        error = db.lastError().text();
        db.rollback();
        return 0;
    }
    return id;
}

qint64 JournalStore::reserveReturn(const Return& entry, Return* other)
{
    // IMMEDIATE takes the write lock before the look: a deferred transaction of a second copy
    // could read "none" too and only then find it cannot write, or write the second reservation.
    QSqlQuery tx(database());
    if (!tx.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        error = tx.lastError().text();
        return 0;
    }
    const auto rollback = [this] { QSqlQuery(database()).exec(QStringLiteral("ROLLBACK")); };
    QSqlQuery q(database());
    q.prepare(QStringLiteral("SELECT id FROM returns WHERE serial = ? AND receipt = ? AND confirmed = 0 "
                             "ORDER BY id LIMIT 1"));
    q.addBindValue(entry.serial);
    q.addBindValue(entry.receipt);
    if (!q.exec()) {
        error = q.lastError().text();
        rollback();
        return 0;
    }
    if (q.next()) {
        const qint64 taken = q.value(0).toLongLong();
        q.finish();
        rollback();
        if (other) {
            for (const Return& r : returns(entry.serial, entry.receipt)) {
                if (r.id == taken)
                    *other = r;
            }
        }
        return ReturnTaken;
    }
    q.finish();
    const qint64 id = insertReturn(entry);
    if (id == 0) {
        rollback();
        return 0;
    }
    if (!tx.exec(QStringLiteral("COMMIT"))) {
        error = tx.lastError().text();
        rollback();
        return 0;
    }
    return id;
}

bool JournalStore::confirmReturn(qint64 id, int returnNumber)
{
    QSqlQuery q(database());
    q.prepare(QStringLiteral("UPDATE returns SET confirmed = 1, return_number = ? WHERE id = ?"));
    q.addBindValue(returnNumber);
    q.addBindValue(id);
    if (!q.exec()) {
        error = q.lastError().text();
        return false;
    }
    return true;
}

bool JournalStore::removeReturn(qint64 id)
{
    QSqlDatabase db = database();
    if (!db.transaction()) {
        error = db.lastError().text();
        return false;
    }
    for (const char* sql :
        { "DELETE FROM returned_items WHERE return_id = ?", "DELETE FROM returns WHERE id = ?" }) {
        QSqlQuery q(db);
        q.prepare(QLatin1String(sql));
        q.addBindValue(id);
        if (!q.exec()) {
            error = q.lastError().text();
            db.rollback();
            return false;
        }
    }
    if (!db.commit()) {
        error = db.lastError().text();
        db.rollback();
        return false;
    }
    return true;
}

int JournalStore::lastReturnsNumber(const QString& serial)
{
    QSqlQuery q(database());
    q.prepare(QStringLiteral("SELECT %1 FROM returns WHERE serial = ?")
                  .arg(Sqlite::greatest({ QStringLiteral("MAX(receipt)"),
                      QStringLiteral("MAX(return_number)"), QStringLiteral("MAX(after_number)") })));
    q.addBindValue(serial);
    if (!q.exec() || !q.next()) {
        error = q.lastError().text();
        return 0;
    }
    return q.value(0).toInt();
}
