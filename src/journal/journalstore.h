#pragma once

#include "journal.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

class QSqlError;

// The journal kept in one SQLite file (journal.sqlite in the user's data folder): the documents as
// the server sent them, with the values the finders search by, and the tables of the downloads and
// the returns beside them. All of the journal's SQL is here and in its schema (journalschema.cpp);
// what SQLite says its own way (the write transaction, the insert that skips a row already stored,
// the search of the item names) is in one place at the top of journalstore.cpp.
//
// Several copies of the program may write the same file at once: the file is in WAL mode, a
// writer waits for another one's transaction (a busy timeout) rather than failing, and every
// write is one transaction of INSERT OR IGNORE against the unique (register, number). A write
// that fails (a full disk) is rolled back whole; what was stored before stays. A file that cannot
// be read as a journal is moved aside under a new name (never deleted), the user is told where,
// and a new journal is started.
//
// Not thread-safe: one object per thread (Qt's database connections belong to their thread).
class JournalStore final : public Journal {
public:
    // journal.sqlite in QStandardPaths::AppDataLocation, or in the folder PARVELIN_DATA_HOME
    // names where it is set (the tests' own).
    static QString defaultFileName();

    explicit JournalStore(const QString& fileName = defaultFileName());
    ~JournalStore() override;

    // Opens the file, making it (owner-only) and its folder where missing, and brings its tables
    // up to date. A damaged or unreadable file is moved aside and a new one started; notice()
    // then says so.
    bool open() override;
    bool isOpen() const override { return opened; }
    void close() override;
    QString lastError() const override { return error; }
    QString notice() const override { return openNotice; }
    // Another JournalStore over the same file.
    Opener opener() const override;

    // The file has the item names' trigram index and this SQLite can read it.
    bool hasItemsIndex() const { return itemsIndexed; }
    QString fileName() const { return file; }
    // Where the damaged file was moved; empty when none was.
    QString movedAsideTo() const { return movedAside; }
    int schemaVersion() const;
    // The connection of this thread, for the store's own tests and benchmarks.
    QSqlDatabase database() const;
    // Bounds the file to |pages| database pages (PRAGMA max_page_count); as a full disk does,
    // writes past it fail. For a disk quota of the user's, and for trying a full disk. 0 lifts it.
    void setMaxPages(qint64 pages);

    using Journal::add;
    using Journal::count;
    int add(const QVector<JournalRecord>& records) override;
    QJsonObject document(const QString& serial, int number) override;
    bool contains(const QString& serial, int number) override;
    QVector<QJsonObject> documents(const JournalFilter& filter) override;
    QVector<QJsonObject> documentsInPieces(
        const JournalFilter& filter, const std::function<bool(int read)>& goOn, bool* stopped) override;
    QVector<Row> rows(const JournalFilter& filter, int limit, const Row* after = nullptr) override;
    int count(const JournalFilter& filter) override;
    int lastNumber(const QString& serial) override;
    QVector<int> storedNumbers(const QString& serial, int from, int to) override;
    QString timeOf(const QString& serial, int number) override;
    QStringList registers() override;
    QString serialFor(const QString& regNumber, const QString& inn = QString()) override;
    int clear(const QString& serial) override;

    bool noteFailure(const QString& serial, int number, const QString& reason) override;
    QMap<int, QString> failures(const QString& serial) override;
    bool addWanted(const QString& serial, int from, int to) override;
    QVector<int> missingNumbers(const QString& serial, int upTo = INT_MAX) override;
    int firstWanted(const QString& serial) override;

    QVector<Return> returns(const QString& serial, int receipt) override;
    qint64 addReturn(const Return& entry) override;
    qint64 reserveReturn(const Return& entry, Return* other = nullptr) override;
    bool confirmReturn(qint64 id, int returnNumber) override;
    bool removeReturn(qint64 id) override;
    int lastReturnsNumber(const QString& serial) override;

private:
    // " WHERE …" (or an empty text) over the documents table for |filter|, and the values for its
    // "?" in order: the user's values reach SQL only as bound parameters, never as its text.
    struct Where {
        QString text;
        QVariantList values;
    };
    // |itemsIndex|: search the item names through the trigram index (JournalSchema::ItemsIndex),
    // which finds a piece of three letters or more.
    static Where whereOf(const JournalFilter& filter, bool itemsIndex);
    // Whether a page of the documents whose item names hold |text| is found faster through the
    // index than by reading the rows in time order: where few documents hold it (then reading the
    // rows goes through nearly all of them). Where many do, the rows in time order give a page of
    // them at once, and the index would first collect them all.
    bool itemsIndexHelps(const QString& text);
    bool checkItemsIndex();
    bool openFile();
    int addOnce(const QVector<JournalRecord>& records);
    bool migrate();
    bool moveAside(const QString& why, const QString& mark = QStringLiteral("damaged"));
    // Marks a failure: texts it, and for a file found damaged, moves it aside and starts anew.
    void fail(const QString& what, const QSqlError& sqlError);
    // A read that failed, on its query or on a row it stepped to: fail() it and say true. A read
    // is checked after its last row, since a page damaged in the middle of a file fails there.
    bool readFailed(const QString& what, const QSqlQuery& query);
    bool exec(const QString& sql);
    // Writes a return and its items within the transaction of the caller; its id, or 0.
    qint64 insertReturn(const Return& entry);

    QString file;
    QString connection;
    bool opened = false;
    bool itemsIndexed = false;
    // The last text itemsIndexHelps() was asked about, and its answer.
    QString indexAskedFor;
    bool indexHelped = false;
    // The last openFile() failed on the file's contents or rights, not on a lock or a newer schema.
    bool damagedFile = false;
    bool strangersFile = false; // owned by another user, or open to other writers
    QString error;
    QString openNotice;
    QString movedAside;
};
