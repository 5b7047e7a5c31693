#pragma once

#include "journalfilter.h"
#include "journalrecord.h"

#include <QJsonObject>
#include <QMap>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>

#include <climits>

// The journal: every fiscal document the program has fetched, kept in one SQLite file
// (journal.sqlite in the user's data folder) as the server sent it, with the values the finders
// search by. One row per register and document number, whatever happens: documents never change
// once made, so a second copy of one is simply not stored.
//
// Several copies of the program may write the same file at once: the file is in WAL mode, a
// writer waits for another one's transaction (a busy timeout) rather than failing, and every
// write is one transaction of INSERT OR IGNORE against the unique (register, number). A write
// that fails (a full disk) is rolled back whole; what was stored before stays. A file that cannot
// be read as a journal is moved aside under a new name (never deleted), the user is told where,
// and a new journal is started.
//
// Not thread-safe: one object per thread (Qt's database connections belong to their thread).
class JournalStore {
public:
    // journal.sqlite in QStandardPaths::AppDataLocation, or in the folder PARVELIN_DATA_HOME
    // names where it is set (the tests' own).
    static QString defaultFileName();

    explicit JournalStore(const QString& fileName = defaultFileName());
    ~JournalStore();
    JournalStore(const JournalStore&) = delete;
    JournalStore& operator=(const JournalStore&) = delete;

    // Opens the file, making it (owner-only) and its folder where missing, and brings its tables
    // up to date. A damaged or unreadable file is moved aside and a new one started; notice()
    // then says so. False when no journal could be opened at all (lastError() says why); the
    // rest of the program works on without one.
    bool open();
    bool isOpen() const { return opened; }
    // The file has the item names' trigram index and this SQLite can read it.
    bool hasItemsIndex() const { return itemsIndexed; }
    // Whether a page of the documents whose item names hold |text| is found faster through the
    // index than by reading the rows in time order: where few documents hold it (then reading the
    // rows goes through nearly all of them). Where many do, the rows in time order give a page of
    // them at once, and the index would first collect them all.
    bool itemsIndexHelps(const QString& text);
    void close();

    QString fileName() const { return file; }
    // The last failure, in the user's words.
    QString lastError() const { return error; }
    // What opening had to do that the user should know (a damaged file moved aside); empty when
    // nothing happened.
    QString notice() const { return openNotice; }
    // Where the damaged file was moved; empty when none was.
    QString movedAsideTo() const { return movedAside; }
    int schemaVersion() const;
    // The connection, for a reader on this thread (the journal page's model).
    QSqlDatabase database() const;

    // Stores |records| in one transaction; those already stored (same register and number) are
    // left as they are. The number newly stored, or -1 when the write failed: then nothing of
    // this call is stored and lastError() says why.
    int add(const QVector<JournalRecord>& records);
    // One document as the server sent it; true when it is stored now (new or not).
    bool add(const JournalRecord& record);

    // The document as it was received; empty when not stored.
    QJsonObject document(const QString& serial, int number);
    bool contains(const QString& serial, int number);
    // The receipts and shift reports (types 2 to 5, and corrections) |filter| finds, as received,
    // oldest first: what the shift summaries add up.
    QVector<QJsonObject> documents(const JournalFilter& filter);
    // The highest number stored for the register; 0 when none.
    int lastNumber(const QString& serial);
    // The numbers stored for the register from |from| to |to|, in order.
    QVector<int> storedNumbers(const QString& serial, int from, int to);
    // The date and time (1012) of a stored document; empty when not stored.
    QString timeOf(const QString& serial, int number);
    int count(const QString& serial = QString());
    // The registers that have documents, by serial number.
    QStringList registers();
    // The serial of the register stored under that registration number (and INN where given);
    // empty when none is.
    QString serialFor(const QString& regNumber, const QString& inn = QString());
    // Removes every document of the register (and its noted failures). The count removed, or -1.
    int clear(const QString& serial);

    // A number the server could not give: kept, with the reason, until a download gets it.
    bool noteFailure(const QString& serial, int number, const QString& reason);
    // The numbers noted for the register, with their reasons.
    QMap<int, QString> failures(const QString& serial);

    // The numbers a download sets out to fetch for the register, kept until the register's journal
    // is cleared: a later download fetches whatever of them is still missing.
    bool addWanted(const QString& serial, int from, int to);
    // The numbers wanted (any download's) that are neither stored nor above |upTo|, in order;
    // noted failures among them.
    QVector<int> missingNumbers(const QString& serial, int upTo = INT_MAX);

    // Bounds the file to |pages| database pages (PRAGMA max_page_count); as a full disk does,
    // writes past it fail. For a disk quota of the user's, and for trying a full disk. 0 lifts it.
    void setMaxPages(qint64 pages);

private:
    bool checkItemsIndex();
    bool openFile();
    int addOnce(const QVector<JournalRecord>& records);
    bool migrate();
    bool moveAside(const QString& why);
    // Marks a failure: texts it, and for a file found damaged, moves it aside and starts anew.
    void fail(const QString& what, const class QSqlError& sqlError);
    bool exec(const QString& sql);

    QString file;
    QString connection;
    bool opened = false;
    bool itemsIndexed = false;
    // The last text itemsIndexHelps() was asked about, and its answer.
    QString indexAskedFor;
    bool indexHelped = false;
    // The last openFile() failed on the file's contents or rights, not on a lock or a newer schema.
    bool damagedFile = false;
    QString error;
    QString openNotice;
    QString movedAside;
};
