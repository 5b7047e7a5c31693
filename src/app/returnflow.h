#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <memory>

#include "fserror.h"
#include "fsoutcome.h"
#include "fsrequest.h"
#include "returnledger.h"

class Journal;
class JournalDownloader;
class ReturnCheck;
class ReturnDialog;
class QWidget;

// A return as the cashier makes it, from the receipt on the screen to the request handed on:
// first any earlier return of that receipt whose outcome was unknown is looked up among the
// register's documents, then the dialog offers what remains of each item, then the question names
// the total, the split and the register. What goes back is written into the ledger before it is
// sent and confirmed or removed by the outcome.
class ReturnFlow : public QObject {
    Q_OBJECT
public:
    // |window| parents the dialog and the boxes; the ledger is kept in |journal|, and
    // |downloader| fetches the register's documents when an earlier return needs checking.
    ReturnFlow(QWidget* window, Journal* journal, JournalDownloader* downloader);
    ~ReturnFlow() override;

    // |receipt| is the receipt's body, |sessionId| the one the page proposes, |form| a request
    // from the form (server, cashier, register), |registerName| the register as the form words it.
    void begin(const QVariantMap& receipt, const QString& sessionId, const FsRequest& form,
        const QString& registerName);
    bool isBusy() const;

    // Every outcome of the window's client: a return's confirms or removes its ledger record.
    void onResult(const FsOutcome& outcome);
    void onFailure(const FsError& error);

    // The longest session id the server takes, and the length of the part that names the attempt.
    static constexpr int MaxSessionLength = 64;
    static constexpr int AttemptLength = 8;

signals:
    // The return body to send, once the user has said yes.
    void send(const QVariantMap& body);
    // A line for the busy line while earlier returns are being looked up; empty when done.
    void busyText(const QString& text);

private:
    bool openLedger();
    void offer();
    void ask(ReturnDialog* dialog);
    void warn(const QString& text);
    // The session of a new attempt: the one typed where it is the cashier's own and not used yet,
    // otherwise the proposed one with a random part that names this attempt, so no other attempt
    // (on this computer or another) has it and a request sent again is known for a repetition.
    QString attemptSession(const QVector<ReturnLedger::Record>& records) const;

    QWidget* window;
    Journal* journal;
    JournalDownloader* downloader;
    std::unique_ptr<ReturnLedger> ledger;
    ReturnCheck* check = nullptr;
    QPointer<ReturnDialog> dialog;
    // The return in hand.
    QVariantMap receipt;
    QString proposedSession;
    QString sessionId;
    QString serial;
    int number = 0;
    FsRequest form;
    QString registerName;
    // Ledger records of returns sent, by session id, until their outcome comes.
    QHash<QString, ReturnLedger::Record> sent;
};
