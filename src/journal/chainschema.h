#pragma once

#include <QDate>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>

// The chain's journal on a PostgreSQL server, built step by step as the SQLite file is
// (journalschema.h): the database's version is the highest step in its own table
// (journal_schema, one row per step with when it ran), and a step is one transaction that also
// writes its row, so a step that fails leaves the database as it was. The steps are run only by
// `parvelin-monitor --migrate`, as the database's owner; a journal that opens the database finds
// its version and refuses one that is not the latest rather than changing it.
//
// The tables and columns are the SQLite journal's, in PostgreSQL's types: `documents` (partitioned
// by the month of its document, `doc_month`), with `document_numbers` beside it, the one table
// that says which register and number are stored (a unique key of a partitioned table has to hold
// its month, and a document is one per register and number whatever its month).
//
// The document as received is kept as jsonb, not as compressed bytes as in the file: the office's
// own SQL and its BI tools read any property of a document with PostgreSQL's JSON operators,
// which opaque bytes would deny them, and PostgreSQL compresses a large value on its own (TOAST).
// A receipt read back is the same JSON object (jsonb keeps every value; only the order of keys,
// which an object does not have, and blanks are its own).
namespace ChainSchema {

// The role the feed writes as (inserts and reads the documents; keeps the download's ledger)
// and the one the window and BI tools read as. Both are made without a login by the steps where
// missing; the logins that are members of them are the administrator's.
inline const QString WriterRole = QStringLiteral("parvelin_writer");
inline const QString ReaderRole = QStringLiteral("parvelin_reader");

struct Step {
    int version;
    QStringList statements;
};

// Every step, the first one first. Never change or remove one a released program has run.
const QVector<Step>& steps();
int latestVersion();

// The version of the database behind |db|: 0 where it has no journal yet, -1 where it could not
// be read (|error| says why), -2 where the role may not read it.
int versionOf(QSqlDatabase& db, QString* error);

// Runs the steps the database has not had, up to |upTo|, each in its own transaction, while
// holding a lock that a second migration waits for. Then makes the monthly partitions from the
// month before |today| to a year after it, and for every month of the documents kept in the
// default partition so far (moved into their month's). False, with |error|, where a step failed.
bool migrate(QSqlDatabase& db, QString* error, int upTo = -1, const QDate& today = QDate::currentDate());

// The partition's name and the first day of the month a document of that time is kept under
// (documents without a time go to the default partition).
QString partitionName(const QDate& month);
QDate monthOf(const QString& isoTime);

} // namespace ChainSchema
