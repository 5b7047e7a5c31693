#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// The journal file's tables, built step by step. The file's version (PRAGMA user_version) is the
// number of steps it has been through; opening a file runs the steps it has not had yet, in order,
// in one transaction, so a file made by any earlier version of the program is brought up to date
// and a file that has the latest version is left as it is.
//
// Adding to the schema is one change in one place: append a step at the end of the list in
// journalschema.cpp, with the statements that take a file of the version before it to the new
// version (CREATE TABLE …, ALTER TABLE … ADD COLUMN …, an UPDATE that fills a new column), and,
// where SQL alone cannot fill what it adds, a function run after them in the same transaction. Never
// change or remove a step that a released program has run: files out there have had it. A step
// runs on a file that may hold a hundred thousand documents, and inside the transaction that also
// sets the version, so a step that fails leaves the file as it was.
namespace JournalSchema {

struct Step {
    int version; // the version the file has after this step: 1 for the first, and so on
    QStringList statements;
    // Run after the statements, on the same connection and transaction; returns an error text,
    // empty when it went well. May be empty.
    std::function<QString(QSqlDatabase&)> fill;
};

// Every step, the first one first.
const QVector<Step>& steps();
// The version of a file that has had every step.
int latestVersion();

// The item names' full-text index (a trigram index: any piece of three letters or more is found
// from it), kept by triggers on the documents table. Made by step 4 where the SQLite in use has
// FTS5; without it the names are searched row by row, as before that step.
inline const QString ItemsIndex = QStringLiteral("items_index");
// Makes the index's triggers and fills it from the documents; an error text, empty when done.
QString buildItemsIndex(QSqlDatabase& db);
// Drops the triggers, so that a driver without FTS5 can still write the documents.
void dropItemsIndexTriggers(QSqlDatabase& db);

} // namespace JournalSchema
