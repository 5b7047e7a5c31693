#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include "returnitems.h"

class Journal;

// What has gone back of each receipt through this program: one record per return sent, with the
// quantity, sum and VAT of each item it took and the money it gave back each way. Kept in the
// journal beside the documents (Journal's returns), per register (serial number), receipt and item.
//
// A return is written down before it is sent, as not confirmed; the server's receipt confirms
// it, a refusal removes it. One whose outcome is unknown stays not confirmed until the register's
// documents show whether it was made (ReturnCheck).
class ReturnLedger {
public:
    struct Record {
        qint64 id = 0;
        QString serial;
        int receipt = 0; // the document number of the receipt returned from
        QString sessionId;
        bool confirmed = false;
        int returnNumber = 0; // the return receipt's document number once known
        // The register's last document known when the return went out: a return made is after it.
        int after = 0;
        ReturnItems::Payments paid;
        QVector<ReturnItems::Part> parts;
        QStringList names; // of the parts' items, in the same order
    };

    // Works on |journal|, open on this thread.
    explicit ReturnLedger(Journal* journal);

    QVector<Record> records(const QString& serial, int receipt) const;
    // Writes the record as not confirmed; its id, or 0 when the write failed.
    qint64 add(const Record& record);
    // Writes the record as add() does unless another return of its receipt is not confirmed, in
    // one transaction (Journal::reserveReturn): its id; Journal::ReturnTaken, with that return in
    // |other| where given; 0 when the write failed.
    qint64 reserve(const Record& record, Record* other = nullptr);
    bool confirm(qint64 id, int returnNumber);
    bool remove(qint64 id);
    // The highest document number of the register the ledger knows (receipts and returns).
    int lastKnownNumber(const QString& serial) const;
    QString lastError() const;

    // What |records| took of each of |lineCount| items, and the money they gave back.
    static QVector<ReturnItems::Returned> returnedOf(const QVector<Record>& records, int lineCount);
    static ReturnItems::Payments paidBackOf(const QVector<Record>& records);

private:
    Journal* journal;
};
