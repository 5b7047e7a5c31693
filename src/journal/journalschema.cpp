#include "journalschema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Item names folded as the store folds them (Qt's lower case, which knows every alphabet; SQLite's
// lower() knows only ASCII).
QString foldItems(QSqlDatabase& db)
{
    QSqlQuery read(db);
    read.setForwardOnly(true);
    if (!read.exec(QStringLiteral("SELECT id, items FROM documents WHERE items <> ''")))
        return read.lastError().text();
    QSqlQuery write(db);
    if (!write.prepare(QStringLiteral("UPDATE documents SET items_folded = ? WHERE id = ?")))
        return write.lastError().text();
    while (read.next()) {
        write.bindValue(0, read.value(1).toString().toLower());
        write.bindValue(1, read.value(0));
        if (!write.exec())
            return write.lastError().text();
    }
    return QString();
}

const QStringList itemsIndexTriggers {
    QStringLiteral("CREATE TRIGGER IF NOT EXISTS items_index_insert AFTER INSERT ON documents BEGIN"
                   " INSERT INTO items_index (rowid, items_folded) VALUES (new.id, new.items_folded); END"),
    QStringLiteral("CREATE TRIGGER IF NOT EXISTS items_index_delete AFTER DELETE ON documents BEGIN"
                   " INSERT INTO items_index (items_index, rowid, items_folded)"
                   " VALUES ('delete', old.id, old.items_folded); END"),
    QStringLiteral(
        "CREATE TRIGGER IF NOT EXISTS items_index_update AFTER UPDATE OF items_folded ON documents BEGIN"
        " INSERT INTO items_index (items_index, rowid, items_folded)"
        " VALUES ('delete', old.id, old.items_folded);"
        " INSERT INTO items_index (rowid, items_folded) VALUES (new.id, new.items_folded); END"),
};

// Step 4: the index where FTS5 and its trigram tokenizer are there; none, and no error, where not.
QString makeItemsIndex(QSqlDatabase& db)
{
    QSqlQuery q(db);
    if (!q.exec(
            QStringLiteral("CREATE VIRTUAL TABLE items_index USING fts5(items_folded, content='documents', "
                           "content_rowid='id', tokenize='trigram')")))
        return QString();
    return JournalSchema::buildItemsIndex(db);
}

} // namespace

namespace JournalSchema {

QString buildItemsIndex(QSqlDatabase& db)
{
    QSqlQuery q(db);
    for (const QString& sql : itemsIndexTriggers) {
        if (!q.exec(sql))
            return q.lastError().text();
    }
    if (!q.exec(QStringLiteral("INSERT INTO items_index (items_index) VALUES ('rebuild')")))
        return q.lastError().text();
    return QString();
}

void dropItemsIndexTriggers(QSqlDatabase& db)
{
    QSqlQuery q(db);
    for (const char* name : { "items_index_insert", "items_index_delete", "items_index_update" })
        q.exec(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(QLatin1String(name)));
}

const QVector<Step>& steps()
{
    static const QVector<Step> list {
        // 1: the documents, one row per register (its serial number) and document number, with
        // the values the finders search by; the document itself in a table of its own, so that
        // a search reads only the small rows.
        { 1,
            {
                QStringLiteral("CREATE TABLE documents ("
                               " id INTEGER PRIMARY KEY,"
                               " serial TEXT NOT NULL,"
                               " regnumber TEXT NOT NULL DEFAULT '',"
                               " inn TEXT NOT NULL DEFAULT '',"
                               " fd INTEGER NOT NULL,"
                               " doc_time TEXT NOT NULL DEFAULT '',"
                               " doc_type INTEGER NOT NULL DEFAULT 0,"
                               " name TEXT NOT NULL DEFAULT '',"
                               " sign INTEGER NOT NULL DEFAULT 0,"
                               " total INTEGER NOT NULL DEFAULT 0,"
                               " cash INTEGER NOT NULL DEFAULT 0,"
                               " electronic INTEGER NOT NULL DEFAULT 0,"
                               " shift INTEGER NOT NULL DEFAULT 0,"
                               " shift_number INTEGER NOT NULL DEFAULT 0,"
                               " fiscal_sign TEXT NOT NULL DEFAULT '',"
                               " items TEXT NOT NULL DEFAULT '',"
                               " stored_at TEXT NOT NULL DEFAULT '',"
                               " UNIQUE (serial, fd))"),
                QStringLiteral("CREATE TABLE bodies ("
                               " id INTEGER PRIMARY KEY REFERENCES documents(id) ON DELETE CASCADE,"
                               " json BLOB NOT NULL)"),
                QStringLiteral("CREATE INDEX documents_time ON documents (serial, doc_time)"),
                QStringLiteral("CREATE INDEX documents_all_time ON documents (doc_time)"),
                QStringLiteral("CREATE INDEX documents_total ON documents (total)"),
                QStringLiteral("CREATE INDEX documents_shift ON documents (shift, shift_number)"),
                QStringLiteral("CREATE INDEX documents_sign ON documents (fiscal_sign)"),
            },
            {} },
        // 2: the numbers each download set out to fetch (so that the next one fetches what that one
        // left, after a cancel, a failure or a restart); numbers the server could not give,
        // retried by the next download; the item names
        // folded to lower case for a search that ignores case in any alphabet; the document's
        // JSON may be kept compressed (encoding 1: zlib, as qCompress writes it).
        { 2,
            {
                QStringLiteral("CREATE TABLE failures ("
                               " serial TEXT NOT NULL,"
                               " fd INTEGER NOT NULL,"
                               " reason TEXT NOT NULL DEFAULT '',"
                               " tries INTEGER NOT NULL DEFAULT 1,"
                               " last_try TEXT NOT NULL DEFAULT '',"
                               " PRIMARY KEY (serial, fd))"),
                QStringLiteral("CREATE TABLE wanted ("
                               " serial TEXT NOT NULL,"
                               " first_fd INTEGER NOT NULL,"
                               " last_fd INTEGER NOT NULL,"
                               " PRIMARY KEY (serial, first_fd, last_fd))"),
                QStringLiteral("ALTER TABLE documents ADD COLUMN items_folded TEXT NOT NULL DEFAULT ''"),
                QStringLiteral("ALTER TABLE bodies ADD COLUMN encoding INTEGER NOT NULL DEFAULT 0"),
            },
            foldItems },
        // 3: what has gone back of each receipt through this program (ReturnLedger): one row per
        // return sent, not confirmed until the server's receipt (or the register's documents)
        // shows it was made, and the quantity (thousandths), sum and VAT (kopecks) of each item
        // it took, the item by its place among the receipt's items.
        { 3,
            {
                QStringLiteral("CREATE TABLE returns ("
                               " id INTEGER PRIMARY KEY,"
                               " serial TEXT NOT NULL,"
                               " receipt INTEGER NOT NULL,"
                               " session TEXT NOT NULL,"
                               " confirmed INTEGER NOT NULL DEFAULT 0,"
                               " return_number INTEGER NOT NULL DEFAULT 0,"
                               " after_number INTEGER NOT NULL DEFAULT 0,"
                               " cash INTEGER NOT NULL DEFAULT 0,"
                               " electronic INTEGER NOT NULL DEFAULT 0,"
                               " made_at TEXT NOT NULL DEFAULT '')"),
                QStringLiteral("CREATE INDEX returns_receipt ON returns (serial, receipt)"),
                QStringLiteral("CREATE TABLE returned_items ("
                               " return_id INTEGER NOT NULL REFERENCES returns(id) ON DELETE CASCADE,"
                               " item INTEGER NOT NULL,"
                               " name TEXT NOT NULL DEFAULT '',"
                               " quantity INTEGER NOT NULL,"
                               " sum INTEGER NOT NULL,"
                               " vat INTEGER NOT NULL DEFAULT 0,"
                               " PRIMARY KEY (return_id, item))"),
            },
            {} },
        // 4: the item names' trigram index (ItemsIndex), where SQLite has FTS5: a piece of a name
        // that no document has is then answered from the index, not by reading every row.
        { 4, {}, makeItemsIndex },
    };
    return list;
}

int latestVersion()
{
    return steps().isEmpty() ? 0 : steps().constLast().version;
}

} // namespace JournalSchema
