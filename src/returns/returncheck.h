#pragma once

#include <QObject>
#include <QVector>

#include "fsrequest.h"
#include "returnledger.h"

class FsError;
class FsOutcome;
class HttpsAccessManager;

// Finds out whether returns whose outcome was unknown were made: asks the register for its last
// document number, then fetches its documents after the last one known when each return went out,
// and looks for a return receipt with exactly the items, quantities, sums and payments of each.
// One found confirms its record with the receipt's number; one not found by the last document
// was not made, and its record is removed. Uses a client of its own, so that nothing it fetches
// shows on the window's pages.
class ReturnCheck : public QObject {
    Q_OBJECT
public:
    ReturnCheck(HttpsAccessManager* client, ReturnLedger* ledger, QObject* parent = nullptr);

    // |base| names the server, the cashier and the register (a request from the form).
    void start(const FsRequest& base, const QVector<ReturnLedger::Record>& pending);
    bool isRunning() const { return running; }

    // True when the receipt |doc| (a document as delivered) is the return |record| describes.
    static bool matches(const QVariantMap& doc, const ReturnLedger::Record& record);

signals:
    // |ok|: every pending record is confirmed or removed; otherwise |error| says what failed and
    // the records stay as they were.
    void finished(bool ok, const QString& error);
    // Each document being looked at, for the busy line.
    void progress(int number, int last);

private:
    void onResult(const FsOutcome& outcome);
    void onError(const FsError& error);
    void fetchNext();
    void finish(bool ok, const QString& error);

    HttpsAccessManager* client;
    ReturnLedger* ledger;
    FsRequest base;
    QVector<ReturnLedger::Record> pending;
    int next = 0;
    int last = 0;
    bool running = false;
};
