#pragma once

#include "journal.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVariantMap>
#include <QVector>

#include <memory>

// Writes downloaded documents into the journal on a thread of its own, with a journal object of
// its own there (made by |opener|, opened on that thread): reading a document's values,
// compressing it and the transaction take about as long as fetching it, and so overlap the
// fetching instead of adding to it.
class JournalWriter : public QObject {
    Q_OBJECT
public:
    explicit JournalWriter(Journal::Opener opener);
    ~JournalWriter() override;

    // Hands documents over (as the client gave them); written() tells how it went. |serial| is
    // the register they must be of.
    void write(const QString& serial, const QVector<QJsonObject>& documents);
    // Batches handed over whose written() has not come yet.
    int pending() const { return outstanding; }

signals:
    // One per write(): how many were new, the numbers refused (of another register, or an
    // answer with no document) with the reason, the store's error when the transaction failed,
    // and its notice when the write found the file damaged and started a new one (the documents
    // written before went aside with the old file).
    void written(int added, QVector<int> refused, QString refusedWhy, QString error, QString damaged);
    void writeOnThread(QString serial, QVector<QJsonObject> documents);

private:
    class Worker;
    QThread thread;
    Worker* worker = nullptr;
    int outstanding = 0;
};
