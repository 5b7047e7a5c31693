#pragma once

#include "fsoperation.h"
#include "fsoutcome.h"
#include "fsrequest.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>

class ConfigFrame;
class HttpsAccessManager;
class QWidget;

// Runs the fiscal operations the user asks for: asks the operation's question where it has one,
// builds each request from a register and its credentials, sends it through the client and
// hands every outcome of that client on. The register comes from the connection form (its
// requested() signal) or, for any number of registers at once, from the caller (a registers page
// row holds the server, the register and the cashier as a request). What an operation is, where
// it goes and what it asks is FsOperation's table; nothing here is per operation.
class OperationDispatcher : public QObject {
    Q_OBJECT
public:
    // |window| is where the questions are asked; the client is the one that sends.
    OperationDispatcher(HttpsAccessManager* client, QWidget* window, QObject* parent = nullptr);

    // The form whose operations run here: each requested() is asked, then built by the form
    // from what it shows once the user has said yes.
    void setForm(ConfigFrame* form);

    // A question asked in place of the operation's own (a page that lists each register with its
    // state); asked whether or not the operation asks one of its own.
    struct Question {
        QString title;
        QString text;
        bool isEmpty() const { return text.isEmpty(); }
    };

    // The operation for each register given, each request with its own server, register and
    // credentials as |registers| hold them, and |params|. One question for them all, naming each
    // register, where the operation asks (or |question|, where given); then one request per
    // register, one at a time per server: the next for a server goes once the one before has its
    // outcome, so that the server's line is never held by more than one of them.
    void run(FsOperation::Kind kind, const QList<FsRequest>& registers, const QVariantMap& params = {},
        const Question& question = {});
    // What run() has not sent yet is not sent: each ends at once in its outcome, cancelled and
    // provably never sent. What is in flight is the client's to cancel.
    void cancelQueued();
    // Requests run() holds back until their server's line is free.
    int queued() const;

signals:
    // Every request's one outcome, as the client told it.
    void finished(FsOutcome outcome);
    // run() was answered yes (or asks nothing): these requests go, in this order.
    void started(FsOperation::Kind kind, QList<FsRequest> requests);
    // run()'s question was answered no: nothing of it goes.
    void declined(FsOperation::Kind kind, QList<FsRequest> registers);

private:
    void runFromForm(FsOperation::Kind kind, const QVariantMap& params);
    // Asks where the operation asks, then runs |go|; |registerNames| as the question names them.
    void confirm(FsOperation::Kind kind, const QString& registerNames, std::function<void()> go);
    void onFinished(const FsOutcome& outcome);
    // Sends the next request of |server|'s line, when that line is free.
    void next(const QString& server);

    struct Line {
        QList<FsRequest> waiting;
        FsRequest inFlight;
        bool busy = false;
    };
    QHash<QString, Line> lines; // by server, for run()

    HttpsAccessManager* client;
    QPointer<QWidget> window;
    QPointer<ConfigFrame> form;
};
