/*
 * Stores returns in two tables, one row per return in returns and one per item taken in
 * returned_items, and adds up what they took. add() and remove() change both tables in one
 * transaction, so a return is never left with only some of its items. confirm() touches the main
 * row alone. A failed call leaves its text in error, which a later success does not clear, so
 * lastError() means something only right after a failure.
 */
#include "returnledger.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

ReturnLedger::ReturnLedger(const QSqlDatabase& database)
    : db(database)
{
}

// Reads in two passes: first the returns of the receipt in the order of their ids, then the items
// of each. An empty result can mean no returns or a failed query.
QVector<ReturnLedger::Record> ReturnLedger::records(const QString& serial, int receipt) const
{
    QVector<Record> found;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT id, session, confirmed, return_number, after_number, cash, electronic "
                             "FROM returns WHERE serial = ? AND receipt = ? ORDER BY id"));
    q.addBindValue(serial);
    q.addBindValue(receipt);
    if (!q.exec()) {
        error = q.lastError().text();
        return found;
    }
    while (q.next()) {
        Record r;
        r.id = q.value(0).toLongLong();
        r.serial = serial;
        r.receipt = receipt;
        r.sessionId = q.value(1).toString();
        r.confirmed = q.value(2).toInt() != 0;
        r.returnNumber = q.value(3).toInt();
        r.after = q.value(4).toInt();
        r.paid.cash = q.value(5).toLongLong();
        r.paid.electronic = q.value(6).toLongLong();
        found.append(r);
    }
    // Taken by reference, because the parts and names are filled into the records already in the
    // list.
    for (Record& r : found) {
        QSqlQuery items(db);
        items.prepare(QStringLiteral(
            "SELECT item, name, quantity, sum, vat FROM returned_items WHERE return_id = ? ORDER BY item"));
        items.addBindValue(r.id);
        if (!items.exec()) {
            error = items.lastError().text();
            continue;
        }
        // Parts and names are appended together, which keeps them aligned by index. They come in
        // the order of the item number, and ReturnCheck::matches() relies on positions.
        while (items.next()) {
            ReturnItems::Part part;
            part.line = items.value(0).toInt();
            part.quantity = items.value(2).toLongLong();
            part.sum = items.value(3).toLongLong();
            part.vat = items.value(4).toLongLong();
            r.parts.append(part);
            r.names.append(items.value(1).toString());
        }
    }
    return found;
}

// Opens a transaction of its own, so the caller must not hold one on this connection. The
// confirmed flag and the return number are written as 0 whatever the record holds; only confirm()
// sets them.
qint64 ReturnLedger::add(const Record& record)
{
    if (!db.transaction()) {
        error = db.lastError().text();
        return 0;
    }
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO returns (serial, receipt, session, confirmed, return_number, "
                             "after_number, cash, electronic, made_at) VALUES (?, ?, ?, 0, 0, ?, ?, ?, ?)"));
    q.addBindValue(record.serial);
    q.addBindValue(record.receipt);
    q.addBindValue(record.sessionId);
    q.addBindValue(record.after);
    q.addBindValue(record.paid.cash);
    q.addBindValue(record.paid.electronic);
    q.addBindValue(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    if (!q.exec()) {
        error = q.lastError().text();
        db.rollback();
        return 0;
    }
    // Read before the item inserts, since the items refer to the return by this id.
    const qint64 id = q.lastInsertId().toLongLong();
    for (int i = 0; i < record.parts.size(); ++i) {
        const ReturnItems::Part& part = record.parts.at(i);
        QSqlQuery item(db);
        item.prepare(QStringLiteral("INSERT INTO returned_items (return_id, item, name, quantity, sum, vat) "
                                    "VALUES (?, ?, ?, ?, ?, ?)"));
        item.addBindValue(id);
        item.addBindValue(part.line);
        // value(i) gives an empty name when there are fewer names than parts, where at(i) would be
        // out of range.
        item.addBindValue(record.names.value(i));
        item.addBindValue(part.quantity);
        item.addBindValue(part.sum);
        item.addBindValue(part.vat);
        if (!item.exec()) {
            error = item.lastError().text();
            db.rollback();
            return 0;
        }
    }
    if (!db.commit()) {
        error = db.lastError().text();
        // A failed commit may leave the transaction open, which would get in the way of the next
        // one.
        db.rollback();
        return 0;
    }
    return id;
}

bool ReturnLedger::confirm(qint64 id, int returnNumber)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("UPDATE returns SET confirmed = 1, return_number = ? WHERE id = ?"));
    q.addBindValue(returnNumber);
    q.addBindValue(id);
    if (!q.exec()) {
        error = q.lastError().text();
        return false;
    }
    return true;
}

// Deletes the return with its items or neither. An id that is not there deletes nothing and still
// gives true.
bool ReturnLedger::remove(qint64 id)
{
    if (!db.transaction()) {
        error = db.lastError().text();
        return false;
    }
    // Items go first, so that no item row refers to a return already gone.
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

int ReturnLedger::lastKnownNumber(const QString& serial) const
{
    QSqlQuery q(db);
    // The inner MAX calls run over the rows, the outer one picks the largest of the three results:
    // 40, 57 and 55 give 57. A register without returns yields one row with NULL, which toInt()
    // turns into 0.
    q.prepare(QStringLiteral("SELECT MAX(MAX(receipt), MAX(return_number), MAX(after_number)) FROM returns "
                             "WHERE serial = ?"));
    q.addBindValue(serial);
    if (!q.exec() || !q.next()) {
        error = q.lastError().text();
        return 0;
    }
    return q.value(0).toInt();
}

// Adds up the parts by item number over all given records, confirmed or not, so a return of
// unknown outcome counts as taken. Two records taking 1000 and 2000 of item 2 add 3000 to
// returned[2].
QVector<ReturnItems::Returned> ReturnLedger::returnedOf(const QVector<Record>& records, int lineCount)
{
    QVector<ReturnItems::Returned> returned(lineCount);
    for (const Record& r : records) {
        for (const ReturnItems::Part& part : r.parts) {
            // An item number outside the receipt would index past the vector.
            if (part.line < 0 || part.line >= lineCount)
                continue;
            returned[part.line].quantity += part.quantity;
            returned[part.line].sum += part.sum;
            returned[part.line].vat += part.vat;
        }
    }
    return returned;
}

ReturnItems::Payments ReturnLedger::paidBackOf(const QVector<Record>& records)
{
    ReturnItems::Payments paid;
    for (const Record& r : records) {
        paid.cash += r.paid.cash;
        paid.electronic += r.paid.electronic;
    }
    return paid;
}
