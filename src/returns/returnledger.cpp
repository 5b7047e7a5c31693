/*
 * Keeps the records of returns sent by translating between the ledger's Record and the journal's
 * own entry type, with the journal doing the storing. A record goes in through add() or reserve(),
 * and the id they give is what confirm() and remove() take later. The two static methods touch no
 * storage: they add up records already read, by receipt line and by kind of payment.
 */
#include "returnledger.h"

#include "journal.h"

// The journal is not owned and has to outlive the ledger.
ReturnLedger::ReturnLedger(Journal* j)
    : journal(j)
{
}

namespace {

ReturnLedger::Record recordOf(const Journal::Return& entry)
{
    ReturnLedger::Record r;
    r.id = entry.id;
    r.serial = entry.serial;
    r.receipt = entry.receipt;
    r.sessionId = entry.sessionId;
    r.confirmed = entry.confirmed;
    r.returnNumber = entry.returnNumber;
    r.after = entry.after;
    r.paid.cash = entry.cash;
    r.paid.electronic = entry.electronic;
    // Parts and names grow together, so the same index in both means the same item.
    for (const Journal::ReturnedItem& item : entry.items) {
        ReturnItems::Part part;
        part.line = item.line;
        part.quantity = item.quantity;
        part.sum = item.sum;
        part.vat = item.vat;
        r.parts.append(part);
        r.names.append(item.name);
    }
    return r;
}

// The id, the confirmed flag and the return number are not carried over, so a record written
// through here cannot arrive as already confirmed.
Journal::Return entryOf(const ReturnLedger::Record& record)
{
    Journal::Return entry;
    entry.serial = record.serial;
    entry.receipt = record.receipt;
    entry.sessionId = record.sessionId;
    entry.after = record.after;
    entry.cash = record.paid.cash;
    entry.electronic = record.paid.electronic;
    for (int i = 0; i < record.parts.size(); ++i) {
        const ReturnItems::Part& part = record.parts.at(i);
        Journal::ReturnedItem item;
        item.line = part.line;
        // value() gives an empty name when |names| is shorter than |parts|, where at() would run
        // out of range.
        item.name = record.names.value(i);
        item.quantity = part.quantity;
        item.sum = part.sum;
        item.vat = part.vat;
        entry.items.append(item);
    }
    return entry;
}

} // namespace

QVector<ReturnLedger::Record> ReturnLedger::records(const QString& serial, int receipt) const
{
    QVector<Record> found;
    for (const Journal::Return& entry : journal->returns(serial, receipt))
        found.append(recordOf(entry));
    return found;
}

qint64 ReturnLedger::add(const Record& record)
{
    return journal->addReturn(entryOf(record));
}

qint64 ReturnLedger::reserve(const Record& record, Record* other)
{
    Journal::Return taken;
    const qint64 id = journal->reserveReturn(entryOf(record), &taken);
    // |other| is left untouched on any other outcome, so the caller must look at the returned id
    // first.
    if (id == Journal::ReturnTaken && other)
        *other = recordOf(taken);
    return id;
}

bool ReturnLedger::confirm(qint64 id, int returnNumber)
{
    return journal->confirmReturn(id, returnNumber);
}

bool ReturnLedger::remove(qint64 id)
{
    return journal->removeReturn(id);
}

int ReturnLedger::lastKnownNumber(const QString& serial) const
{
    return journal->lastReturnsNumber(serial);
}

// The ledger keeps no error text of its own; this is the journal's.
QString ReturnLedger::lastError() const
{
    return journal->lastError();
}

QVector<ReturnItems::Returned> ReturnLedger::returnedOf(const QVector<Record>& records, int lineCount)
{
    QVector<ReturnItems::Returned> returned(lineCount);
    for (const Record& r : records) {
        for (const ReturnItems::Part& part : r.parts) {
            // A part pointing outside the receipt's lines is left out rather than written past the
            // end.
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
