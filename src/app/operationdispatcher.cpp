#include "operationdispatcher.h"

#include "boxes.h"
#include "configframe.h"
#include "errorwording.h"
#include "httpsaccessmanager.h"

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
        client, qOverload<FsOutcome>(&HttpsAccessManager::finished), this, &OperationDispatcher::finished);
}

void OperationDispatcher::setForm(ConfigFrame* frame)
{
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
        if (!form)
            return;
        if (const std::optional<FsRequest> req = form->requestFor(kind, params))
            client->send(*req);
    });
}

void OperationDispatcher::run(
    FsOperation::Kind kind, const QList<FsRequest>& registers, const QVariantMap& params)
{
    if (registers.isEmpty() || kind == FsOperation::Unspecified)
        return;
    QStringList names;
    for (const FsRequest& req : registers)
        names << nameOf(req);
    confirm(kind, names.join(QStringLiteral(", ")), [this, kind, registers, params] {
        for (FsRequest req : registers) {
            FsOperation::of(kind).applyTo(req);
            req.setParams(params);
            client->send(req);
        }
    });
}
