/*
 * Stores fiscal documents, fetch failures, wanted number ranges and receipt returns in PostgreSQL
 * through Qt SQL, with libpq used directly to read the connection address and the state of the
 * socket. open() connects and accepts just the schema version this program knows; the query
 * methods then start with ready(), which also reconnects after a lost connection. Statements
 * mostly run through exec(), and failures go to fail(), which words them into the shared error and
 * sets lost for the next ready(). New documents take the path add(), addOnce(), InsertBatch, where
 * the row claimed in document_numbers decides whether a document is stored. QSqlDatabase handles
 * are kept in short scopes, because close() removes the named connection and no copy of it may be
 * alive then.
 */
#include "chainjournal.h"

#include "chainschema.h"
#include "journalrows.h"
#include "passwordfrom.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <libpq-fe.h>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(chainLog, "parvelin.journal.chain")

// What PostgreSQL says its own way; the rest of the statements are the SQLite journal's.
namespace Postgres {

// The number of a register newly stored: nothing where another writer (or an earlier batch) has
// it. The table's unique key makes a second writer of the same number wait for the first one's
// transaction and then skip it.
// A batch stored in one statement, from its rows as one JSON value: ids given in the batch's
// order (documents of one moment then keep the order they came in, as in the file), the numbers
// claimed in the order of the numbers (two writers of the same numbers take them in the same
// order, and one waits for the other rather than both for each other), the documents of the
// numbers claimed inserted, and the failures noted of every number in it dropped. A number
// another writer (or an earlier batch, or the same batch) has is skipped: the table's unique key
// makes a second writer of it wait for the first one's transaction and then pass it by.
const QString InsertBatch = QStringLiteral(
    "WITH batch AS ("
    " SELECT b.*, nextval('documents_id') AS id FROM ("
    "  SELECT * FROM jsonb_to_recordset(?::jsonb) AS r(place integer, serial text, regnumber text, inn text,"
    "   fd integer, doc_time text, doc_month date, doc_type integer, name text, sign integer, total bigint,"
    "   cash bigint, electronic bigint, shift integer, shift_number integer, fiscal_sign text, items text,"
    "   items_folded text, json jsonb)"
    "  ORDER BY place) b),"
    " claimed AS (INSERT INTO document_numbers (serial, fd, id, doc_month)"
    "  SELECT serial, fd, id, doc_month FROM batch ORDER BY serial, fd ON CONFLICT DO NOTHING RETURNING id),"
    " forgotten AS (DELETE FROM failures f USING batch b WHERE f.serial = b.serial AND f.fd = b.fd)"
    " INSERT INTO documents (id, serial, regnumber, inn, fd, doc_time, doc_month, doc_type, name, sign, "
    "total,"
    "  cash, electronic, shift, shift_number, fiscal_sign, items, items_folded, json)"
    " SELECT b.id, b.serial, b.regnumber, b.inn, b.fd, b.doc_time, b.doc_month, b.doc_type, b.name, b.sign,"
    "  b.total, b.cash, b.electronic, b.shift, b.shift_number, b.fiscal_sign, b.items, b.items_folded, b.json"
    " FROM batch b JOIN claimed c ON c.id = b.id");

// The first failure of a number is stored with tries 1; a later one finds the row, adds one to its
// stored tries and replaces the reason and the time. Here "excluded" is the row the insert offered
// and "failures" the one already there, so a second failure leaves tries at 2.
const QString NoteFailure
    = QStringLiteral("INSERT INTO failures (serial, fd, reason, tries, last_try) VALUES (?, ?, ?, 1, now()) "
                     "ON CONFLICT (serial, fd) DO UPDATE SET reason = excluded.reason, "
                     "tries = failures.tries + 1, last_try = excluded.last_try");

// The argument is the rest of the INSERT, table, columns and VALUES together. ON CONFLICT names no
// key, so a clash with any unique key of the table is passed by, and the statement still succeeds
// with no row added.
QString insertSkippingStored(const QString& into)
{
    return QStringLiteral("INSERT INTO ") + into + QStringLiteral(" ON CONFLICT DO NOTHING");
}

// PostgreSQL's GREATEST passes over NULL arguments and gives NULL only where all of them are NULL.
// lastReturnsNumber() counts on this, since some of its maxima may have no value.
QString greatest(const QStringList& values)
{
    return QStringLiteral("GREATEST(%1)").arg(values.join(QStringLiteral(", ")));
}

// The names that hold a piece of text (folded to lower case, as the feed folds them), through the
// trigram index; the text's own '%', '_' and '\' are letters like any other.
const QString ItemsHold = QStringLiteral("items_folded LIKE ? ESCAPE '\\'");

// Builds the LIKE pattern for ItemsHold: the text anywhere in the names. For example "50%_a"
// becomes "%50\%\_a%", where only the outer two percent signs are wildcards. The text must be
// folded to lower case already.
QString itemsPattern(const QString& folded)
{
    QString escaped;
    // Two more for the outer percent signs; escapes, being rare, may make the string grow.
    escaped.reserve(folded.size() + 2);
    for (const QChar c : folded) {
        // The backslash needs escaping as well, as ESCAPE makes it special: left alone it would
        // take the meaning from the character after it.
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

// A transaction that two writers ran into each other with: run again, it goes through.
bool isCollision(const QSqlError& e)
{
    // 40P01 is a detected deadlock and 40001 a serialization failure. Either way the server has
    // given up the whole transaction, so the retry must begin again from BEGIN, as add() does
    // through addOnce().
    const QString state = e.nativeErrorCode();
    return state == QLatin1String("40P01") || state == QLatin1String("40001");
}

// The connection is gone (the server stopped or restarted, the network cut): SQLSTATE class 08
// and the server's shutdown, or no SQLSTATE at all, which libpq gives for a lost socket.
bool isLostConnection(const QSqlError& e, const QSqlDatabase& db)
{
    const QString state = e.nativeErrorCode();
    // What the server refuses always has its SQLSTATE; a failure without one is the connection's.
    if (state.isEmpty() || state.startsWith(QLatin1String("08")) || state == QLatin1String("57P01")
        || state == QLatin1String("57P02") || state == QLatin1String("57P03"))
        return true;
    // QPSQL's handle is the PGconn* itself.
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // The type name is checked before the cast below, as the handle is an untyped QVariant and
    // another driver's would hold something else.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "PGconn*") != 0)
        return false;
    // data() points at the pointer stored inside the variant, not at the connection, hence the one
    // dereference.
    PGconn* pg = *static_cast<PGconn* const*>(handle.data());
    // PQstatus() tells the state libpq last noticed and sends nothing. It catches a socket that
    // broke under an error whose SQLSTATE does not itself speak of the connection.
    return !pg || PQstatus(pg) != CONNECTION_OK;
}

} // namespace Postgres

// Counts the retries after the first try, so a batch is run six times at most.
const int maxCollisionRetries = 5;

// Qt binds a null QString as SQL NULL but an empty one as ''. Text columns are written through
// this, so that a value not given is stored as empty text.
QString nonNull(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

// Qt keeps its connections by name in one list for the process, and adding a name again replaces
// the earlier connection. The counter gives each journal its own name, also where journals are
// made in several threads: "parvelin-chain-journal-0", then "-1" and so on.
QString nextConnectionName()
{
    static QAtomicInt counter;
    return QStringLiteral("parvelin-chain-journal-%1").arg(counter.fetchAndAddRelaxed(1));
}

// libpq's keywords of a connection URI or keyword string, as "key='value'" joined by blanks; empty
// with |error| set where libpq cannot read it.
QString keywordsOf(const QString& database, QString* error, bool* hasPassword)
{
    // Filled by libpq where parsing fails; it is libpq's memory and goes back through PQfreemem().
    char* message = nullptr;
    PQconninfoOption* options = PQconninfoParse(database.toUtf8().constData(), &message);
    if (!options) {
        *error = message ? QString::fromUtf8(message).trimmed() : QStringLiteral("не хватило памяти");
        PQfreemem(message);
        return QString();
    }
    // From here the address was readable. On the failure path above, hasPassword is not touched,
    // so callers set it to false beforehand.
    QStringList out;
    *hasPassword = false;
    // The array lists each keyword libpq knows and ends with an entry whose keyword is null; those
    // the address did not give have a null value.
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (!o->val)
            continue;
        const QString key = QString::fromUtf8(o->keyword);
        // The password is only reported, not copied, so the returned string can become connection
        // options without carrying it.
        if (key == QLatin1String("password")) {
            *hasPassword = true;
            continue;
        }
        QString value = QString::fromUtf8(o->val);
        // Backslashes are doubled before quotes are escaped; the other way round, the backslash
        // just put before a quote would be doubled and the quote would end the value. For example
        // a'b comes out as 'a\'b'.
        value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        value.replace(QLatin1Char('\''), QStringLiteral("\\'"));
        out << QStringLiteral("%1='%2'").arg(key, value);
    }
    // Releases the array with its strings, so the values had to be copied into QStrings before
    // this.
    PQconninfoFree(options);
    return out.join(QLatin1Char(' '));
}

} // namespace

// Connects to nothing; until open() succeeds, ready() refuses the queries. The member named
// connection is the name of the Qt connection, while the Connection passed in is kept as settings.
ChainJournal::ChainJournal(const Connection& connection)
    : settings(connection)
    , connection(nextConnectionName())
{
}

ChainJournal::~ChainJournal()
{
    close();
}

// Empty where there is no password, and also where the address cannot be read, which connect()
// reports separately. The text has no full stop at the end because connect() sets it into a longer
// sentence.
QString ChainJournal::passwordInDatabase(const QString& database)
{
    QString error;
    bool hasPassword = false;
    keywordsOf(database, &error, &hasPassword);
    if (!hasPassword)
        return QString();
    return QStringLiteral(
        "адрес базы журнала сети содержит пароль: храните его в файле, который читает только "
        "его владелец (password-file), или в переменной окружения (password-env)");
}

// Captures a copy of the settings rather than this journal, so the function may outlive it. Each
// call makes a new journal with its own connection name, not opened yet.
Journal::Opener ChainJournal::opener() const
{
    const Connection same = settings;
    return [same]() -> std::unique_ptr<Journal> { return std::make_unique<ChainJournal>(same); };
}

// The false keeps Qt from opening the connection by itself: opening belongs to connect(), which
// sets the options, the password and the read-only mode first or right after.
QSqlDatabase ChainJournal::database() const
{
    return QSqlDatabase::database(connection, false);
}

// May be called repeatedly, or with nothing connected. It leaves error as it is, so that open()
// can close after a refusal and still tell why.
void ChainJournal::close()
{
    if (!QSqlDatabase::contains(connection))
        return;
    {
        // This handle must be gone before removeDatabase(), hence the inner block: Qt warns of a
        // connection still in use and its queries stop working if a copy is alive.
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    opened = false;
}

// Opens the named connection, or opens it anew where it already exists. open(), migrate() and,
// after a loss, ready() come here; it does not look at the schema, which is why migrate() can use
// it on a database that open() would refuse.
bool ChainJournal::connect()
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        error = QStringLiteral(
            "Журнал сети недоступен: нет драйвера PostgreSQL для Qt (пакет libqt5sql5-psql).");
        return false;
    }
    QString parseError;
    bool hasPassword = false;
    const QString keywords = keywordsOf(settings.database, &parseError, &hasPassword);
    if (!parseError.isEmpty()) {
        error = QStringLiteral("Адрес базы журнала сети не понят: %1.").arg(parseError);
        return false;
    }
    // An address with a password is refused rather than used without it; the password has its own
    // place in the settings.
    if (hasPassword) {
        error = QStringLiteral("Журнал сети не открыт: %1.").arg(passwordInDatabase(settings.database));
        return false;
    }
    // On a reconnect the name is registered already and is kept; only the link beneath it is
    // closed and opened.
    if (!QSqlDatabase::contains(connection))
        QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
    QSqlDatabase db = database();
    // Connection options take effect only when a connection opens, so the old link is closed
    // before they are set.
    db.close();
    // Qt joins its options with blanks where they have ';'.
    QString options = keywords;
    // Defaults are added only where the address gives no value of its own. Without a time limit, a
    // server that does not answer could hold the caller for as long as the system's own network
    // timeouts.
    if (!options.contains(QLatin1String("connect_timeout=")))
        options += QStringLiteral(" connect_timeout='10'");
    if (!options.contains(QLatin1String("application_name=")))
        options += QStringLiteral(" application_name='parvelin'");
    db.setConnectOptions(options);
    db.setPassword(settings.password);
    if (!db.open()) {
        error = QStringLiteral("Не удалось подключиться к журналу сети: %1.")
                    .arg(db.lastError().text().trimmed());
        return false;
    }
    // The window's: whatever its role may do, every transaction of this connection only reads.
    if (settings.readOnly)
        QSqlQuery(db).exec(QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"));
    // Cleared only after the link is open: a failed reconnect leaves it set, and the next ready()
    // tries again.
    lost = false;
    return true;
}

// Succeeds only where the schema version equals ChainSchema::latestVersion(). Each other outcome
// puts its own words into error, and the connection is closed again. An earlier connection of this
// journal is dropped first.
bool ChainJournal::open()
{
    close();
    error.clear();
    if (!connect()) {
        close();
        return false;
    }
    QString why;
    int version = 0;
    {
        // Scoped so that the handle is gone by the time close() below removes the connection.
        QSqlDatabase db = database();
        version = ChainSchema::versionOf(db, &why);
    }
    // The negative versions are failures: -2 is told as a missing right to read, the rest as an
    // unreadable journal. This must come before the general test for less than zero, which would
    // take -2 as well. Zero means a database with no journal in it.
    if (version == -2) {
        error = QStringLiteral(
            "Роли %1 не дано читать журнал сети: её дают роли parvelin_writer и parvelin_reader "
            "(parvelin-monitor --migrate даёт им права) (%2).")
                    .arg(database().userName().isEmpty() ? QStringLiteral("подключения")
                                                         : database().userName(),
                        why.trimmed());
    } else if (version < 0) {
        error = QStringLiteral("Журнал сети не читается: %1.").arg(why);
    } else if (version == 0) {
        error = QStringLiteral("В базе нет журнала сети: создайте его командой parvelin-monitor --migrate.");
    } else if (version < ChainSchema::latestVersion()) {
        error = QStringLiteral("Журнал сети устарел (версия %1, нужна %2): обновите его командой "
                               "parvelin-monitor --migrate.")
                    .arg(version)
                    .arg(ChainSchema::latestVersion());
    } else if (version > ChainSchema::latestVersion()) {
        error = QStringLiteral(
            "Журнал сети новее этой программы (версия %1, она знает %2): обновите программу.")
                    .arg(version)
                    .arg(ChainSchema::latestVersion());
    }
    // An empty error is the mark of success here: error was cleared at the start, and each
    // mismatch above has set it.
    if (!error.isEmpty()) {
        close();
        return false;
    }
    opened = true;
    return true;
}

// Uses connect() and not open(), which refuses the outdated or empty databases a migration is for.
// Returns the words of the failure, empty where neither connecting nor ChainSchema::migrate()
// reported one.
QString ChainJournal::migrate(const Connection& connection, int upTo)
{
    Connection owner = connection;
    // The migration writes, so the read-only mode a caller's settings may carry is lifted, in a
    // copy.
    owner.readOnly = false;
    ChainJournal journal(owner);
    if (!journal.connect()) {
        journal.close();
        return journal.error;
    }
    QString error;
    {
        QSqlDatabase db = journal.database();
        ChainSchema::migrate(db, &error, upTo);
    }
    journal.close();
    return error;
}

// Makes a journal that is open and only reads, or returns null with the reason in error. error
// must be a valid pointer to an empty string, as any text in it after the password step counts as
// a failure. Where both a password file and a variable are named, the file is used.
std::unique_ptr<ChainJournal> ChainJournal::openReadOnly(
    const QString& database, const QString& passwordFile, const QString& passwordEnv, QString* error)
{
    QString password;
    if (!passwordFile.isEmpty())
        password = PasswordFrom::file(passwordFile, QStringLiteral("[JOURNAL] password-file"), error);
    else if (!passwordEnv.isEmpty())
        password = PasswordFrom::environment(passwordEnv, QStringLiteral("[JOURNAL] password-env"), error);
    if (!error->isEmpty())
        return nullptr;
    auto journal = std::make_unique<ChainJournal>(Connection { database, password, true });
    if (journal->open())
        return journal;
    *error = journal->lastError();
    return nullptr;
}

// Asks the database each time; -1 also stands for a journal that is not open or cannot be reached
// again.
int ChainJournal::schemaVersion()
{
    if (!ready())
        return -1;
    QSqlDatabase db = database();
    QString why;
    return ChainSchema::versionOf(db, &why);
}

// The gate in front of the queries. A journal not opened is refused, while one whose connection
// was lost gets one reconnect per call. So the statement that met the loss fails, and the next
// call is the one that recovers.
bool ChainJournal::ready()
{
    if (!opened) {
        // A refusal by open() has left its reason in error, which is worth more than the general
        // words.
        if (error.isEmpty())
            error = QStringLiteral("Журнал сети не открыт.");
        return false;
    }
    // Its caller says so, once (the feed, the page); each retry is no news.
    if (lost && !connect()) {
        qCDebug(chainLog).noquote() << error;
        return false;
    }
    return true;
}

// Sorts an SQL error into words for the user by its SQLSTATE. The lost connection is tested first,
// since it also sets lost; then 42501 (no privilege) and 25006 (read-only transaction), which
// share one message, then 53100 (disk full).
void ChainJournal::fail(const QString& what, const QSqlError& sqlError)
{
    countFailure();
    QSqlDatabase db = database();
    if (Postgres::isLostConnection(sqlError, db)) {
        lost = true;
        error = QStringLiteral("Нет связи с журналом сети: %1.").arg(sqlError.text().trimmed());
    } else if (sqlError.nativeErrorCode() == QLatin1String("42501")
        || sqlError.nativeErrorCode() == QLatin1String("25006")) {
        error = QStringLiteral("Журнал сети открыт только для чтения: %1.")
                    .arg(sqlError.databaseText().trimmed());
    } else if (sqlError.nativeErrorCode() == QLatin1String("53100")) {
        error = QStringLiteral(
            "На сервере журнала сети нет места: документы не сохранены, сохранённые раньше целы.");
    } else {
        error = QStringLiteral("Ошибка журнала сети: %1.").arg(sqlError.text().trimmed());
    }
    // While the connection is away each attempt would fail alike, so those go to the debug log and
    // the others are warnings. Only the first 80 characters of the statement are logged.
    if (lost)
        qCDebug(chainLog).noquote() << error << "(" << what.left(80) << ")";
    else
        qCWarning(chainLog).noquote() << error << "(" << what.left(80) << ")";
}

// Binds by position, so the values must stand in the order of the '?' marks. On failure error is
// set already and the caller need only return; a transaction the caller has open is still the
// caller's to roll back.
bool ChainJournal::exec(QSqlQuery& q, const QVariantList& values)
{
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    if (q.exec())
        return true;
    fail(q.lastQuery(), q.lastError());
    return false;
}

// Returns how many documents are new: 0 where nothing was valid or all were stored before, -1 on
// failure. Three records of which one is invalid and one already stored give 1. The batch goes in
// whole or not at all.
int ChainJournal::add(const QVector<JournalRecord>& records)
{
    if (!ready())
        return -1;
    if (records.isEmpty())
        return 0;
    // The batch as one value: a JSON array of its rows, each the document as received beside the
    // values searched by, and its place in the batch.
    QByteArray batch = "[";
    int place = 0;
    for (const JournalRecord& r : records) {
        if (!r.isValid())
            continue;
        // place numbers the valid records from 1, and InsertBatch gives out ids in that order.
        // Sums pass as doubles, the number type of Qt's JSON, which holds whole numbers exactly up
        // to 2^53.
        const QJsonObject values { { QStringLiteral("place"), ++place },
            { QStringLiteral("serial"), r.serial }, { QStringLiteral("regnumber"), nonNull(r.regNumber) },
            { QStringLiteral("inn"), nonNull(r.inn) }, { QStringLiteral("fd"), r.number },
            { QStringLiteral("doc_time"), nonNull(r.dateTime) },
            { QStringLiteral("doc_month"), ChainSchema::monthOf(r.dateTime).toString(Qt::ISODate) },
            { QStringLiteral("doc_type"), r.docType }, { QStringLiteral("name"), nonNull(r.name) },
            { QStringLiteral("sign"), r.sign }, { QStringLiteral("total"), double(r.total) },
            { QStringLiteral("cash"), double(r.cash) },
            { QStringLiteral("electronic"), double(r.electronic) }, { QStringLiteral("shift"), r.shift },
            { QStringLiteral("shift_number"), r.numberInShift },
            { QStringLiteral("fiscal_sign"), nonNull(r.fiscalSign) },
            { QStringLiteral("items"), nonNull(r.items) },
            { QStringLiteral("items_folded"), nonNull(r.items.toLower()) } };
        QByteArray row = QJsonDocument(values).toJson(QJsonDocument::Compact);
        // The closing brace is taken off so that the document's own JSON can be appended as text,
        // without parsing it here: {"fd":7,"place":1} becomes {"fd":7,"place":1,"json":{...}}.
        // That text must be valid JSON, since one bad document would make the server refuse the
        // whole batch.
        row.chop(1);
        if (place > 1)
            batch += ',';
        batch += row + ",\"json\":" + (r.json.isEmpty() ? QByteArrayLiteral("{}") : r.json) + '}';
    }
    batch += ']';
    if (place == 0)
        return 0;
    // Only a collision with another writer is tried again; other failures return at once. Running
    // the same batch again is harmless, because the failed transaction left nothing behind and
    // stored numbers are skipped.
    for (int attempt = 0;; ++attempt) {
        bool retry = false;
        const int added = addOnce(QString::fromUtf8(batch), &retry);
        if (added >= 0 || !retry || attempt >= maxCollisionRetries)
            return added;
    }
}

// One try at the batch in a transaction of its own. retry is written only when the statement or
// the commit failed, so the caller sets it to false beforehand.
int ChainJournal::addOnce(const QString& batch, bool* retry)
{
    QSqlDatabase db = database();
    if (!db.transaction()) {
        fail(QStringLiteral("BEGIN"), db.lastError());
        return -1;
    }
    QSqlQuery insert(db);
    QSqlError sqlError;
    int added = -1;
    if (!insert.prepare(Postgres::InsertBatch)) {
        sqlError = insert.lastError();
    } else {
        insert.bindValue(0, batch);
        // The affected rows are those of the outer INSERT INTO documents, not of the numbers
        // claimed or the failures dropped inside the WITH, so this is the count of new documents.
        if (insert.exec())
            added = insert.numRowsAffected();
        else
            sqlError = insert.lastError();
    }
    // Ends the query's hold on its result before the transaction is committed or rolled back.
    insert.finish();
    if (!sqlError.isValid() && db.commit())
        return added;
    // A valid sqlError came from the statement, and the commit was not tried; otherwise the commit
    // itself failed. It is copied before the rollback, which could replace the connection's last
    // error.
    if (!sqlError.isValid())
        sqlError = db.lastError();
    db.rollback();
    *retry = Postgres::isCollision(sqlError);
    fail(QStringLiteral("INSERT"), sqlError);
    return -1;
}

// An empty object stands for a document not stored as well as for a failure; only the failure
// changes error.
QJsonObject ChainJournal::document(const QString& serial, int number)
{
    if (!ready())
        return {};
    QSqlQuery q(database());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT json::text FROM documents WHERE serial = ? AND fd = ?"));
    if (!exec(q, { serial, number }) || !q.next())
        return {};
    return QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object();
}

// Oldest first, with the id settling documents of one moment, the reverse of rows(). The fixed
// list of types is joined by AND to the filter, so a filter for a type outside it finds nothing.
QVector<QJsonObject> ChainJournal::documents(const JournalFilter& filter)
{
    QVector<QJsonObject> list;
    if (!ready())
        return list;
    const Where where = whereOf(filter);
    QSqlQuery q(database());
    q.setForwardOnly(true);
    // The fixed condition always follows, so the text must end ready for it: " WHERE " where the
    // filter is empty, " AND " after its terms.
    const QString terms
        = where.text.isEmpty() ? QStringLiteral(" WHERE ") : where.text + QStringLiteral(" AND ");
    q.prepare(QStringLiteral("SELECT json::text FROM documents") + terms
        + QStringLiteral("doc_type IN (2, 3, 4, 5, 31, 41) ORDER BY doc_time, id"));
    if (!exec(q, where.values))
        return list;
    while (q.next())
        list.append(QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object());
    return list;
}

// Asks document_numbers, the table whose unique key decides in InsertBatch what is new, so the
// answer agrees with what add() would skip.
bool ChainJournal::contains(const QString& serial, int number)
{
    if (!ready())
        return false;
    QSqlQuery q(database());
    q.prepare(QStringLiteral("SELECT 1 FROM document_numbers WHERE serial = ? AND fd = ?"));
    return exec(q, { serial, number }) && q.next();
}

// max() over no rows is one row holding NULL, which toInt() turns into 0: a register without
// documents.
int ChainJournal::lastNumber(const QString& serial)
{
    if (!ready())
        return 0;
    QSqlQuery q(database());
    q.prepare(QStringLiteral("SELECT max(fd) FROM document_numbers WHERE serial = ?"));
    return exec(q, { serial }) && q.next() ? q.value(0).toInt() : 0;
}

// Both ends are included. missingNumbers() relies on the ascending order.
QVector<int> ChainJournal::storedNumbers(const QString& serial, int from, int to)
{
    QVector<int> numbers;
    if (!ready())
        return numbers;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral(
        "SELECT fd FROM document_numbers WHERE serial = ? AND fd BETWEEN ? AND ? ORDER BY fd"));
    if (!exec(q, { serial, from, to }))
        return numbers;
    while (q.next())
        numbers.append(q.value(0).toInt());
    return numbers;
}

QString ChainJournal::timeOf(const QString& serial, int number)
{
    if (!ready())
        return {};
    QSqlQuery q(database());
    q.prepare(QStringLiteral("SELECT doc_time FROM documents WHERE serial = ? AND fd = ?"));
    return exec(q, { serial, number }) && q.next() ? q.value(0).toString() : QString();
}

// Turns the filter into SQL text and the values for it. The text is empty or starts with " WHERE
// ", so it can follow a FROM directly; callers adding conditions must check which, and add their
// values after these.
ChainJournal::Where ChainJournal::whereOf(const JournalFilter& filter)
{
    QStringList terms;
    Where out;
    // Text and value are added together, one '?' in each term, which keeps the values in the order
    // exec() binds them.
    const auto term = [&](const QString& text, const QVariant& value) {
        terms << text;
        out.values << value;
    };
    if (!filter.serial.trimmed().isEmpty())
        term(QStringLiteral("serial = ?"), filter.serial.trimmed());
    // The days' months as well: only their partitions are read.
    if (filter.from.isValid()) {
        // Times are stored as ISO text, whose alphabetical order is the order of time, so the day
        // is compared as its midnight in the same form.
        term(QStringLiteral("doc_time >= ?"), QDateTime(filter.from, QTime(0, 0)).toString(Qt::ISODate));
        term(QStringLiteral("doc_month >= ?"), QDate(filter.from.year(), filter.from.month(), 1));
    }
    if (filter.to.isValid()) {
        // The last day counts in full: the bound is the midnight after it, itself left out. For
        // the last day of March that is doc_time before midnight of the first of April, while
        // doc_month goes up to the first of March.
        term(QStringLiteral("doc_time < ?"),
            QDateTime(filter.to.addDays(1), QTime(0, 0)).toString(Qt::ISODate));
        term(QStringLiteral("doc_month <= ?"), QDate(filter.to.year(), filter.to.month(), 1));
    }
    // A negative bound means none, so zero is a real sum to search for. Two equal bounds become
    // one equality instead of a range.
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
    // Folded with the same toLower() that add() uses for items_folded; LIKE minds the case, so the
    // two must stay alike.
    const QString text = filter.itemText.trimmed().toLower();
    if (!text.isEmpty())
        term(Postgres::ItemsHold, Postgres::itemsPattern(text));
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

// Newest first, one page at a time. The next page is asked for by the last row of the one before,
// not by an offset, so documents stored in between do not shift it. A null after gives the first
// page.
QVector<Journal::Row> ChainJournal::rows(const JournalFilter& filter, int limit, const Row* after)
{
    QVector<Row> page;
    if (!ready())
        return page;
    Where where = whereOf(filter);
    QString text = JournalRows::selectFrom() + where.text;
    if (after) {
        text += where.text.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ");
        // The id decides among documents of one moment: after a row with time T and id 40 come
        // those at T with ids below 40, then earlier times. The time is therefore bound twice, and
        // this must match the ORDER BY.
        text += QStringLiteral("(doc_time < ? OR (doc_time = ? AND id < ?))");
        where.values << after->time << after->time << after->id;
    }
    // PostgreSQL refuses a negative LIMIT; here it becomes 0 and gives an empty page.
    text += QStringLiteral(" ORDER BY doc_time DESC, id DESC LIMIT %1").arg(qMax(limit, 0));
    QSqlQuery q(database());
    q.setForwardOnly(true);
    q.prepare(text);
    if (!exec(q, where.values))
        return page;
    page.reserve(limit);
    while (q.next())
        page.append(JournalRows::row(q));
    return page;
}

int ChainJournal::count(const JournalFilter& filter)
{
    if (!ready())
        return 0;
    const Where where = whereOf(filter);
    QSqlQuery q(database());
    q.prepare(QStringLiteral("SELECT count(*) FROM documents") + where.text);
    return exec(q, where.values) && q.next() ? q.value(0).toInt() : 0;
}

QStringList ChainJournal::registers()
{
    QStringList list;
    if (!ready())
        return list;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT DISTINCT serial FROM document_numbers ORDER BY serial"));
    if (!exec(q))
        return list;
    while (q.next())
        list << q.value(0).toString();
    return list;
}

// A blank registration number finds nothing and does not touch the database; a blank taxpayer
// number leaves that condition out.
QString ChainJournal::serialFor(const QString& regNumber, const QString& inn)
{
    if (regNumber.trimmed().isEmpty() || !ready())
        return {};
    QSqlQuery q(database());
    if (inn.trimmed().isEmpty()) {
        q.prepare(QStringLiteral("SELECT serial FROM documents WHERE regnumber = ? LIMIT 1"));
        return exec(q, { regNumber.trimmed() }) && q.next() ? q.value(0).toString() : QString();
    }
    q.prepare(QStringLiteral("SELECT serial FROM documents WHERE regnumber = ? AND inn = ? LIMIT 1"));
    return exec(q, { regNumber.trimmed(), inn.trimmed() }) && q.next() ? q.value(0).toString() : QString();
}

// Removes a register's documents, claimed numbers, failures and wanted ranges in one transaction;
// its returns stay. Were the numbers left behind, add() would take the documents for stored and
// skip them. Returns the count of documents removed, -1 on failure.
int ChainJournal::clear(const QString& serial)
{
    if (!ready())
        return -1;
    QSqlDatabase db = database();
    if (!db.transaction()) {
        fail(QStringLiteral("BEGIN"), db.lastError());
        return -1;
    }
    int removed = -1;
    for (const char* sql :
        { "DELETE FROM documents WHERE serial = ?", "DELETE FROM document_numbers WHERE serial = ?",
            "DELETE FROM failures WHERE serial = ?", "DELETE FROM wanted WHERE serial = ?" }) {
        QSqlQuery q(db);
        q.prepare(QLatin1String(sql));
        if (!exec(q, { serial })) {
            // Before the statement is let go: an aborted transaction refuses even that.
            db.rollback();
            return -1;
        }
        // Keeps the count of the first statement only, so the deletion from documents must stay
        // first in the list.
        if (removed < 0)
            removed = q.numRowsAffected();
    }
    if (db.commit())
        return removed;
    // Words the error before the rollback, which could replace lastError().
    fail(QStringLiteral("COMMIT"), db.lastError());
    db.rollback();
    return -1;
}

// InsertBatch drops the note again when the number arrives in a batch.
bool ChainJournal::noteFailure(const QString& serial, int number, const QString& reason)
{
    if (!ready())
        return false;
    QSqlQuery q(database());
    q.prepare(Postgres::NoteFailure);
    return exec(q, { serial, number, nonNull(reason) });
}

QMap<int, QString> ChainJournal::failures(const QString& serial)
{
    QMap<int, QString> map;
    if (!ready())
        return map;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT fd, reason FROM failures WHERE serial = ? ORDER BY fd"));
    if (!exec(q, { serial }))
        return map;
    while (q.next())
        map.insert(q.value(0).toInt(), q.value(1).toString());
    return map;
}

// Numbers start at 1, and an empty or reversed range is refused before the database is asked. A
// range that meets a unique key of the table counts as success.
bool ChainJournal::addWanted(const QString& serial, int from, int to)
{
    if (from < 1 || to < from || !ready())
        return false;
    QSqlQuery q(database());
    q.prepare(Postgres::insertSkippingStored(
        QStringLiteral("wanted (serial, first_fd, last_fd) VALUES (?, ?, ?)")));
    return exec(q, { serial, from, to });
}

// Numbers wanted, up to upTo, and not stored, in ascending order without repeats. With the ranges
// 1-5 and 4-8, upTo 7 and the numbers 2 and 3 stored, the ranges merge to 1-7 and the result is 1,
// 4, 5, 6, 7.
QVector<int> ChainJournal::missingNumbers(const QString& serial, int upTo)
{
    QVector<int> missing;
    if (!ready())
        return missing;
    QVector<QPair<int, int>> spans;
    {
        QSqlQuery q(database());
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT first_fd, last_fd FROM wanted WHERE serial = ? ORDER BY first_fd"));
        if (!exec(q, { serial }))
            return missing;
        while (q.next()) {
            const int from = q.value(0).toInt();
            // Cut at upTo; a range that starts beyond it turns out empty and is skipped below.
            const int to = qMin(q.value(1).toInt(), upTo);
            if (to < from)
                continue;
            // The query sorts by the first number, so only the last span can touch the new one.
            // The +1 joins neighbours too, 1-5 and 6-9 into 1-9. Unmerged overlaps would list a
            // number twice.
            if (!spans.isEmpty() && from <= spans.constLast().second + 1)
                spans.last().second = qMax(spans.constLast().second, to);
            else
                spans.append({ from, to });
        }
    }
    for (const auto& span : qAsConst(spans)) {
        const QVector<int> stored = storedNumbers(serial, span.first, span.second);
        // Walks the span and its stored numbers side by side, both ascending, so one pass is
        // enough; next is the stored number still to be met.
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

// min() over no rows is NULL, made 0 here: nothing is wanted of this register.
int ChainJournal::firstWanted(const QString& serial)
{
    if (!ready())
        return 0;
    QSqlQuery q(database());
    q.prepare(QStringLiteral("SELECT coalesce(min(first_fd), 0) FROM wanted WHERE serial = ?"));
    return exec(q, { serial }) && q.next() ? q.value(0).toInt() : 0;
}

// Gives the reservations as well as the confirmed returns of a receipt, in the order they were
// written. The items are read by a query per return after the first result has been read through.
QVector<Journal::Return> ChainJournal::returns(const QString& serial, int receipt)
{
    QVector<Return> found;
    if (!ready())
        return found;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT id, session, confirmed, return_number, after_number, cash, electronic "
                             "FROM returns WHERE serial = ? AND receipt = ? ORDER BY id"));
    if (!exec(q, { serial, receipt }))
        return found;
    while (q.next()) {
        Return r;
        r.id = q.value(0).toLongLong();
        r.serial = serial;
        r.receipt = receipt;
        r.sessionId = q.value(1).toString();
        r.confirmed = q.value(2).toBool();
        r.returnNumber = q.value(3).toInt();
        r.after = q.value(4).toInt();
        r.cash = q.value(5).toLongLong();
        r.electronic = q.value(6).toLongLong();
        found.append(r);
    }
    for (Return& r : found) {
        QSqlQuery items(database());
        items.setForwardOnly(true);
        items.prepare(QStringLiteral(
            "SELECT item, name, quantity, sum, vat FROM returned_items WHERE return_id = ? ORDER BY item"));
        if (!exec(items, { r.id }))
            continue;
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

// Writes |entry| and its items in the transaction open on |db| and commits it; 0, the
// transaction rolled back, where anything failed.
qint64 ChainJournal::insertReturn(QSqlDatabase& db, const Return& entry)
{
    QSqlQuery q(db);
    // confirmed and return_number are left out, as confirmReturn() writes them later. RETURNING
    // hands back the new id, which the items below need, without a second query.
    q.prepare(QStringLiteral("INSERT INTO returns (serial, receipt, session, after_number, cash, electronic) "
                             "VALUES (?, ?, ?, ?, ?, ?) RETURNING id"));
    if (!exec(q,
            { entry.serial, entry.receipt, nonNull(entry.sessionId), entry.after, entry.cash,
                entry.electronic })
        || !q.next()) {
        db.rollback();
        return 0;
    }
    const qint64 id = q.value(0).toLongLong();
    for (const ReturnedItem& part : entry.items) {
        QSqlQuery item(db);
        item.prepare(QStringLiteral("INSERT INTO returned_items (return_id, item, name, quantity, sum, vat) "
                                    "VALUES (?, ?, ?, ?, ?, ?)"));
        if (!exec(item, { id, part.line, nonNull(part.name), part.quantity, part.sum, part.vat })) {
            db.rollback();
            return 0;
        }
    }
    if (!db.commit()) {
        fail(QStringLiteral("COMMIT"), db.lastError());
        db.rollback();
        return 0;
    }
    return id;
}

// Writes the return without looking for an unconfirmed one of the same receipt, as reserveReturn()
// does. Returns the new id, or 0 on failure.
qint64 ChainJournal::addReturn(const Return& entry)
{
    if (!ready())
        return 0;
    QSqlDatabase db = database();
    if (!db.transaction()) {
        fail(QStringLiteral("BEGIN"), db.lastError());
        return 0;
    }
    return insertReturn(db, entry);
}

// Returns the new id, ReturnTaken where an unconfirmed return of the receipt exists, or 0 on
// failure. With ReturnTaken the existing one is copied into other, which may be null. Confirmed
// returns do not stand in the way, so a receipt can be returned in several parts.
qint64 ChainJournal::reserveReturn(const Return& entry, Return* other)
{
    if (!ready())
        return 0;
    QSqlDatabase db = database();
    if (!db.transaction()) {
        fail(QStringLiteral("BEGIN"), db.lastError());
        return 0;
    }
    // Two tills reserving a return of one receipt take the receipt's lock in turn, held to the
    // end of the transaction: the second looks only once the first's reservation is written.
    QSqlQuery lock(db);
    // The lock's key is a hash of the register and the receipt. Two receipts that happen to share
    // a hash merely wait for each other.
    lock.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(hashtext(?))"));
    QSqlQuery look(db);
    look.prepare(QStringLiteral("SELECT id FROM returns WHERE serial = ? AND receipt = ? AND NOT confirmed "
                                "ORDER BY id LIMIT 1"));
    // The lock must come first and in its own statement: a look made before it, or within it,
    // could miss a reservation committed while this one waited.
    if (!exec(lock, { QStringLiteral("return %1 %2").arg(entry.serial).arg(entry.receipt) })
        || !exec(look, { entry.serial, entry.receipt })) {
        db.rollback();
        return 0;
    }
    if (look.next()) {
        const qint64 taken = look.value(0).toLongLong();
        // Nothing was written, so the rollback only ends the transaction and frees the lock; the
        // result is let go before it.
        look.finish();
        db.rollback();
        if (other) {
            // Read after the lock is gone, so the reservation may have been removed meanwhile;
            // other then stays as the caller passed it.
            for (const Return& r : returns(entry.serial, entry.receipt)) {
                if (r.id == taken)
                    *other = r;
            }
        }
        return ReturnTaken;
    }
    // Still under the lock; insertReturn() commits or rolls back, and either one releases it.
    return insertReturn(db, entry);
}

// Turns a reservation into a finished return, after which reserveReturn() no longer sees it as
// taking the receipt. True means the statement ran; an id that no row has changes nothing.
bool ChainJournal::confirmReturn(qint64 id, int returnNumber)
{
    if (!ready())
        return false;
    QSqlQuery q(database());
    q.prepare(QStringLiteral("UPDATE returns SET confirmed = true, return_number = ? WHERE id = ?"));
    return exec(q, { returnNumber, id });
}

// Gives a reservation up, which lets the receipt be reserved again.
bool ChainJournal::removeReturn(qint64 id)
{
    if (!ready())
        return false;
    // Its items go with it (ON DELETE CASCADE).
    QSqlQuery q(database());
    q.prepare(QStringLiteral("DELETE FROM returns WHERE id = ?"));
    return exec(q, { id });
}

// The highest document number the register's returns mention, be it a receipt, a return or the
// number noted before one: 10, 12 and 11 give 12. Without returns all three maxima are NULL and
// the result is 0.
int ChainJournal::lastReturnsNumber(const QString& serial)
{
    if (!ready())
        return 0;
    QSqlQuery q(database());
    q.prepare(QStringLiteral("SELECT coalesce(%1, 0) FROM returns WHERE serial = ?")
                  .arg(Postgres::greatest({ QStringLiteral("max(receipt)"),
                      QStringLiteral("max(return_number)"), QStringLiteral("max(after_number)") })));
    return exec(q, { serial }) && q.next() ? q.value(0).toInt() : 0;
}
