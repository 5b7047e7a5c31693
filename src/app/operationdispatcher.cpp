/*
 * Puts the user's operations through the client by two routes. An operation from the form is
 * confirmed, built from the form and sent straight away. A batch given to run() is confirmed once,
 * then split into one line per server. Each line has at most one batch request in flight, and its
 * outcome, coming back through onFinished(), releases the next one. Outcomes of both routes leave
 * by the same finished() signal, as do the ones made up for cancelled requests.
 */
#include "operationdispatcher.h"

#include "abstracthttpsreplyhandler.h"
#include "boxes.h"
#include "configframe.h"
#include "errorwording.h"
#include "httpsaccessmanager.h"

#include <QMessageBox>
#include <QStringList>
#include <QWidget>

namespace {

// The register as the question names it; its server where the request names none.
QString nameOf(const FsRequest& req)
{
    const QString name = req.registerName();
    return name.isEmpty() ? ErrorWording::serverOf(req) : name;
}

} // namespace

OperationDispatcher::OperationDispatcher(HttpsAccessManager* client, QWidget* window, QObject* parent)
    : QObject(parent)
    , client(client)
    , window(window)
{
    connect(
        client, qOverload<FsOutcome>(&HttpsAccessManager::finished), this, &OperationDispatcher::onFinished);
}

void OperationDispatcher::onFinished(const FsOutcome& outcome)
{
    // Handed on first: whoever listens has the outcome before the next request of its server goes.
    emit finished(outcome);
    // Looked up after the signal, since a listener may have called run() or cancelQueued() and
    // changed the lines. Outcomes of form requests pass through here too; one that isn't its
    // line's request in flight must not free that line.
    const QString server = FsRequest::serverOf(outcome.request().host(), outcome.request().port());
    const auto it = lines.find(server);
    if (it == lines.end() || !it->busy || it->inFlight != outcome.request())
        return;
    it->busy = false;
    it->inFlight = FsRequest();
    next(server);
}

void OperationDispatcher::next(const QString& server)
{
    const auto it = lines.find(server);
    if (it == lines.end())
        return;
    if (it->busy)
        return;
    // A drained line is removed, so the hash keeps no entry for a server that has nothing left to
    // do.
    if (it->waiting.isEmpty()) {
        lines.erase(it);
        return;
    }
    // Marked busy before sending, so an outcome that arrived during send() would already find its
    // request in flight.
    it->busy = true;
    it->inFlight = it->waiting.takeFirst();
    const FsRequest req = it->inFlight;
    client->send(req);
}

void OperationDispatcher::cancelQueued()
{
    // Collected first and reported afterwards: a listener may queue new requests, which would
    // change the hash under the loop. Busy lines stay, and go once their outcome finds nothing
    // waiting.
    QList<FsRequest> dropped;
    for (Line& line : lines) {
        dropped += line.waiting;
        line.waiting.clear();
    }
    for (const FsRequest& req : qAsConst(dropped)) {
        QVariantMap record;
        record.insert(QStringLiteral("result"), int(RequestCanceledError));
        // The wording is taken from a first error that holds just the code, then stored in the
        // record the final error is built from.
        record.insert(QStringLiteral("resultDescription"), ErrorWording::of(FsError(req, record)).text);
        emit finished(FsOutcome(FsError(req, record, FsError::Delivery::NotSent)));
    }
}

int OperationDispatcher::queued() const
{
    int n = 0;
    for (const Line& line : lines)
        n += line.waiting.size();
    return n;
}

void OperationDispatcher::setForm(ConfigFrame* frame)
{
    // The old form is let go first, so its requests no longer run here; a null form just detaches.
    if (form)
        disconnect(form, nullptr, this, nullptr);
    form = frame;
    if (form)
        connect(form, &ConfigFrame::requested, this, &OperationDispatcher::runFromForm);
}

void OperationDispatcher::confirm(
    FsOperation::Kind kind, const QString& registerNames, std::function<void()> go)
{
    const FsOperation& operation = FsOperation::of(kind);
    if (!operation.asks()) {
        go();
        return;
    }
    Boxes::ask(window, operation.questionTitle(), operation.questionText(registerNames), std::move(go));
}

void OperationDispatcher::runFromForm(FsOperation::Kind kind, const QVariantMap& params)
{
    if (!form)
        return;
    // The request is built once the user has said yes, from what the form shows then.
    confirm(kind, form->registerName(), [this, kind, params] {
        // The form may have been destroyed while the question was open.
        if (!form)
            return;
        if (const std::optional<FsRequest> req = form->requestFor(kind, params))
            client->send(*req);
    });
}

void OperationDispatcher::run(FsOperation::Kind kind, const QList<FsRequest>& registers,
    const QVariantMap& params, const Question& question)
{
    if (registers.isEmpty() || kind == FsOperation::Unspecified)
        return;
    // Everything is captured by value, because the answer comes after run() has returned.
    const auto go = [this, kind, registers, params] {
        QStringList servers;
        QList<FsRequest> requests;
        for (FsRequest req : registers) {
            FsOperation::of(kind).applyTo(req);
            req.setParams(params);
            requests << req;
        }
        // Announced before the first send, so listeners know the whole batch before its outcomes
        // come in.
        emit started(kind, requests);
        for (const FsRequest& req : qAsConst(requests)) {
            const QString server = FsRequest::serverOf(req.host(), req.port());
            lines[server].waiting.append(req);
            if (!servers.contains(server))
                servers << server;
        }
        // Started once all are queued. For registers on servers A, B, A, the first two go now and
        // the third waits for A's outcome.
        for (const QString& server : qAsConst(servers))
            next(server);
    };
    const FsOperation& operation = FsOperation::of(kind);
    QString title = question.title;
    QString text = question.text;
    if (text.isEmpty() && operation.asks()) {
        QStringList names;
        for (const FsRequest& req : registers)
            names << nameOf(req);
        title = operation.questionTitle();
        text = operation.questionText(names.join(QStringLiteral(", ")));
    }
    if (text.isEmpty()) {
        go();
        return;
    }
    QMessageBox* box = Boxes::ask(window, title, text, go);
    connect(box, &QMessageBox::finished, this, [this, box, kind, registers] {
        // Closing the box without a choice counts as a no as well.
        if (box->clickedButton() != box->button(QMessageBox::Yes))
            emit declined(kind, registers);
    });
}
