#pragma once

#include <QObject>
#include <QVector>

#include "fsrequest.h"
#include "journaldownloader.h"
#include "returnledger.h"

class Journal;

// Finds out whether returns whose outcome was unknown were made: the journal's download fetches
// the register's documents after the last one known when each return went out, up to the
// status's last document, and the journal is searched for a return receipt with exactly the
// items, quantities, sums and payments of each. One found confirms its record with the receipt's
// number; one not among the documents up to the last was not made, and its record is removed.
class ReturnCheck : public QObject {
    Q_OBJECT
public:
    ReturnCheck(
        Journal* journal, JournalDownloader* downloader, ReturnLedger* ledger, QObject* parent = nullptr);

    // |base| names the server, the cashier and the register (a request from the form).
    void start(const FsRequest& base, const QVector<ReturnLedger::Record>& pending);
    // The same, and the journal of register |serial| brought up to date from document |from| (the
    // one after the receipt returned from) whatever is pending: what has been returned is read
    // from it.
    void start(
        const FsRequest& base, const QString& serial, int from, const QVector<ReturnLedger::Record>& pending);
    bool isRunning() const { return running; }

    // True when the receipt |doc| (a document as delivered) is the return |record| describes.
    static bool matches(const QVariantMap& doc, const ReturnLedger::Record& record);

signals:
    // |ok|: every pending record is confirmed or removed; otherwise |error| says what failed and
    // the records stay as they were.
    void finished(bool ok, const QString& error);
    void progress(int done, int total);

private:
    void downloaded(const JournalDownloader::Result& result);
    void finish(bool ok, const QString& error);

    Journal* journal;
    JournalDownloader* downloader;
    ReturnLedger* ledger;
    QVector<ReturnLedger::Record> pending;
    QString serial;
    bool running = false;
};
