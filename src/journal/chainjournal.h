#pragma once

#include "journal.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

class QSqlError;
class QSqlQuery;

// The chain's journal on a PostgreSQL server (Qt's QPSQL driver): the same documents, filters,
// pages and ledgers as the SQLite file (JournalStore), in the same tables and columns, for every
// register of a chain's tills at once. Its schema is ChainSchema's, made and brought up to date
// only by a migration (`parvelin-monitor --migrate`); opening finds the database's version and
// refuses one it does not have the latest of, never changing it.
//
// What PostgreSQL says its own way is in the Postgres namespace at the top of chainjournal.cpp:
// the insert that skips a number stored already (ON CONFLICT DO NOTHING, on the one table that
// knows every stored number), GREATEST, the id an insert returns, the month a day's documents are
// kept under, and the search of the item names (LIKE through the trigram index, with '%', '_' and
// '\' of the user's text taken as themselves).
//
// Several writers at once (one feed per region, or two by mistake) never store a document twice
// nor fail on one another: a batch is one statement in one transaction, its numbers claimed in
// their order (two batches over the same numbers then never wait for each other in a circle)
// with ids in the batch's order (documents of one moment keep the order they came in),
// and a batch that still collides (a deadlock, a serialization failure) is run again. A lost
// connection (the server restarted) is opened again by the next call.
class ChainJournal final : public Journal {
public:
    struct Connection {
        // libpq's connection URI (postgresql://user@host/db?sslmode=verify-full&sslrootcert=…)
        // or its keywords (host=… dbname=… user=…); never the password.
        QString database;
        QString password;
        // Every transaction read-only, whatever the role may do: the window's.
        bool readOnly = false;
    };

    explicit ChainJournal(const Connection& connection);
    ~ChainJournal() override;

    // Where |database| names a password (a URI's user:password@, or password=), the words to
    // tell the user: a password is kept in a file of its own or the environment.
    static QString passwordInDatabase(const QString& database);
    // Makes the journal's tables, or brings them up to date, as |connection|'s role (the
    // database's owner), up to |upTo| (the latest where -1). An error text, empty when done.
    static QString migrate(const Connection& connection, int upTo = -1);
    // The window's: the journal at |database| opened read-only, its password from |passwordFile|
    // (owner-only) or the variable |passwordEnv| where one is named; null with |error| in the
    // user's words where it cannot be opened.
    static std::unique_ptr<ChainJournal> openReadOnly(
        const QString& database, const QString& passwordFile, const QString& passwordEnv, QString* error);

    bool open() override;
    bool isOpen() const override { return opened; }
    void close() override;
    QString lastError() const override { return error; }
    QString notice() const override { return QString(); }
    Opener opener() const override;

    int schemaVersion();
    // The connection of this thread, for the journal's own tests and benchmarks.
    QSqlDatabase database() const;

    using Journal::add;
    using Journal::count;
    int add(const QVector<JournalRecord>& records) override;
    QJsonObject document(const QString& serial, int number) override;
    bool contains(const QString& serial, int number) override;
    QVector<QJsonObject> documents(const JournalFilter& filter) override;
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
    qint64 insertReturn(QSqlDatabase& db, const Return& entry);
    struct Where {
        QString text;
        QVariantList values;
    };
    static Where whereOf(const JournalFilter& filter);
    // Opens the connection (again, after one was lost); false with |error| set.
    bool connect();
    // Before a call: true when the connection is there, opened again where it was lost.
    bool ready();
    // Runs a prepared query with |values|; on failure texts the error and notes a lost connection.
    bool exec(QSqlQuery& q, const QVariantList& values = {});
    void fail(const QString& what, const QSqlError& sqlError);
    // |batch|: the rows as Postgres::InsertBatch reads them.
    int addOnce(const QString& batch, bool* retry);

    Connection settings;
    QString connection;
    bool opened = false;
    bool lost = false;
    QString error;
};
