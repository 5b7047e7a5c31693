#pragma once

#include "fsoperation.h"
#include "fsoutcome.h"
#include "fsrequest.h"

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

    // The operation for each register given, each request with its own server, register and
    // credentials as |registers| hold them, and |params|. One question for them all, naming each
    // register, where the operation asks; then one request per register.
    void run(FsOperation::Kind kind, const QList<FsRequest>& registers, const QVariantMap& params = {});

signals:
    // Every request's one outcome, as the client told it.
    void finished(FsOutcome outcome);

private:
    void runFromForm(FsOperation::Kind kind, const QVariantMap& params);
    // Asks where the operation asks, then runs |go|; |registerNames| as the question names them.
    void confirm(FsOperation::Kind kind, const QString& registerNames, std::function<void()> go);

    HttpsAccessManager* client;
    QPointer<QWidget> window;
    QPointer<ConfigFrame> form;
};
