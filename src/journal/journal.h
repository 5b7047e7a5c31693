#pragma once

#include "journalfilter.h"
#include "journalrecord.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <climits>
#include <functional>
#include <memory>

// The journal as the rest of the program sees it: the fiscal documents kept, the table's pages and
// counts for a filter, what a download set out to fetch and could not get, and the ledger of what
// has gone back of each receipt. Where and how it is kept is the implementation's alone (JournalStore:
// a SQLite file); nothing outside one opens its storage or speaks its query language, so another
// storage (a database server shared by a chain's tills) is another implementation of this class.
//
// Every implementation keeps these promises, which tests/journal/tst_journalcontract.cpp checks
// over each:
// - one document per register and number, whatever happens: a second copy of one is not stored,
//   and a batch is stored whole or not at all;
// - a filter's fields left at their defaults match everything; what the user typed is only ever a
//   value looked for;
// - a failure leaves lastError() in the user's words, and what was stored before stays.
//
// An object serves the one thread that opened it (a connection to a database serves only the
// thread that made it): another thread makes its own with opener().
class Journal {
public:
    // One document as the journal's table shows it: the values searched by, without the document.
    struct Row {
        // The journal's own key of the row: it orders documents of the same time as they were
        // stored, and the next page goes on after it.
        qint64 id = 0;
        QString serial;
        int number = 0;
        QString time; // ISO text without zone, as JournalRecord::dateTime
        int docType = 0;
        QString name;
        int sign = 0;
        qint64 total = 0;
        qint64 cash = 0;
        qint64 electronic = 0;
        int shift = 0;
        int numberInShift = 0;
        QString fiscalSign;
        QString items;
    };

    // What a return took of one item of its receipt.
    struct ReturnedItem {
        int line = 0; // the item's place among the receipt's items, from 0
        QString name;
        qint64 quantity = 0; // thousandths, as ReturnItems counts them
        qint64 sum = 0; // kopecks
        qint64 vat = 0;
    };
    // One return through this program, written down before it is sent (ReturnLedger).
    struct Return {
        qint64 id = 0; // the journal's, given when it is written
        QString serial;
        int receipt = 0; // the document number of the receipt returned from
        QString sessionId;
        bool confirmed = false;
        int returnNumber = 0; // the return receipt's document number once known
        int after = 0; // the register's last document known when the return went out
        qint64 cash = 0; // money given back, kopecks
        qint64 electronic = 0;
        QVector<ReturnedItem> items; // in the order of their lines
    };

    // Makes an object of its own over the same journal, not yet open. It may be called on any
    // thread; what it makes is opened, used and destroyed on the thread that uses it.
    using Opener = std::function<std::unique_ptr<Journal>()>;

    virtual ~Journal();

    // Opens the journal, making its storage where there is none yet. False when no journal could
    // be opened at all (lastError() says why); the rest of the program works on without one.
    virtual bool open() = 0;
    virtual bool isOpen() const = 0;
    virtual void close() = 0;
    // The last failure, in the user's words.
    virtual QString lastError() const = 0;
    // How many calls of this object have failed so far (writes and reads alike): a caller that
    // compares it before and after a call knows whether that call failed, even when its answer
    // (an empty page, a count of 0) could be a true one. An implementation counts each failure
    // with countFailure().
    int failureCount() const { return failuresCounted; }
    // What opening had to do that the user should know; empty when nothing happened.
    virtual QString notice() const = 0;
    virtual Opener opener() const = 0;

    // Stores |records| in one transaction; those already stored (same register and number) are
    // left as they are. The number newly stored, or -1 when the write failed: then nothing of
    // this call is stored and lastError() says why. A stored document's noted failure is dropped.
    virtual int add(const QVector<JournalRecord>& records) = 0;
    // One document as the server sent it; true when it is stored now (new or not).
    bool add(const JournalRecord& record) { return add(QVector<JournalRecord> { record }) >= 0; }

    // The document as it was received; empty when not stored.
    virtual QJsonObject document(const QString& serial, int number) = 0;
    virtual bool contains(const QString& serial, int number) = 0;
    // The receipts and shift reports (types 2 to 5, and corrections) |filter| finds, as received,
    // oldest first: what the shift summaries add up.
    virtual QVector<QJsonObject> documents(const JournalFilter& filter) = 0;
    // The same, read a piece at a time for work that may be stopped: |goOn| is asked after each
    // piece with the count read so far, and false stops the read (|stopped| then says so, and
    // what was read so far is returned: freeing thousands of parsed documents takes longer than
    // a stop may, so the caller frees them where it will). This one reads them all at once and
    // asks once; an implementation that can read in pieces does.
    virtual QVector<QJsonObject> documentsInPieces(
        const JournalFilter& filter, const std::function<bool(int read)>& goOn, bool* stopped);
    // Up to |limit| of the documents |filter| finds, newest first (by time, then as stored),
    // continuing after |after| (the last row of the page before; none for the first page).
    virtual QVector<Row> rows(const JournalFilter& filter, int limit, const Row* after = nullptr) = 0;
    // All the documents |filter| finds.
    virtual int count(const JournalFilter& filter) = 0;
    // The documents of the register, or of all where |serial| is empty.
    int count(const QString& serial = QString());
    // The highest number stored for the register; 0 when none.
    virtual int lastNumber(const QString& serial) = 0;
    // The numbers stored for the register from |from| to |to|, in order.
    virtual QVector<int> storedNumbers(const QString& serial, int from, int to) = 0;
    // The date and time (1012) of a stored document; empty when not stored.
    virtual QString timeOf(const QString& serial, int number) = 0;
    // The registers that have documents, by serial number.
    virtual QStringList registers() = 0;
    // The serial of the register stored under that registration number (and INN where given);
    // empty when none is.
    virtual QString serialFor(const QString& regNumber, const QString& inn = QString()) = 0;
    // Removes every document of the register, its noted failures and what downloads wanted of it.
    // The count removed, or -1.
    virtual int clear(const QString& serial) = 0;

    // The download's ledger. A number the server could not give: kept, with the reason, until a
    // download gets it.
    virtual bool noteFailure(const QString& serial, int number, const QString& reason) = 0;
    // The numbers noted for the register, with their reasons.
    virtual QMap<int, QString> failures(const QString& serial) = 0;
    // The numbers a download sets out to fetch for the register, kept until the register's journal
    // is cleared: a later download fetches whatever of them is still missing.
    virtual bool addWanted(const QString& serial, int from, int to) = 0;
    // The numbers wanted (any download's) that are neither stored nor above |upTo|, in order;
    // noted failures among them.
    virtual QVector<int> missingNumbers(const QString& serial, int upTo = INT_MAX) = 0;
    // The lowest number any download of the register set out to fetch (addWanted); 0 when none
    // did: the register's journal then holds only documents that came in one by one.
    virtual int firstWanted(const QString& serial) = 0;

    // The returns' ledger. The returns of the receipt, in the order they were written.
    virtual QVector<Return> returns(const QString& serial, int receipt) = 0;
    // Writes |entry| with its items, as not confirmed, in one transaction; its id, or 0 when the
    // write failed.
    virtual qint64 addReturn(const Return& entry) = 0;
    // Writes |entry| as addReturn does, but only when no other return of the same receipt (register
    // and receipt number) is written and not confirmed: the look and the write are one transaction,
    // so of two copies of the program reserving a return of one receipt at once, one only gets it.
    // Its id; ReturnTaken (and |other|, where given, is that return) when another is under way; 0
    // when the write failed.
    static constexpr qint64 ReturnTaken = -1;
    virtual qint64 reserveReturn(const Return& entry, Return* other = nullptr) = 0;
    virtual bool confirmReturn(qint64 id, int returnNumber) = 0;
    virtual bool removeReturn(qint64 id) = 0;
    // The highest document number of the register the returns name (receipts, returns and the
    // last known when each went out); 0 when none.
    virtual int lastReturnsNumber(const QString& serial) = 0;

protected:
    Journal() = default;
    void countFailure() { ++failuresCounted; }
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

private:
    int failuresCounted = 0;
};
