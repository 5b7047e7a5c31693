#include "returncheck.h"

#include "errorwording.h"
#include "fiscaltags.h"
#include "fserror.h"
#include "fsoperation.h"
#include "fsoutcome.h"
#include "httpsaccessmanager.h"

ReturnCheck::ReturnCheck(HttpsAccessManager* c, ReturnLedger* l, QObject* parent)
    : QObject(parent)
    , client(c)
    , ledger(l)
{
    connect(client, &HttpsAccessManager::resultReady, this, &ReturnCheck::onResult);
    connect(client, &HttpsAccessManager::errorOccurred, this, &ReturnCheck::onError);
}

void ReturnCheck::start(const FsRequest& request, const QVector<ReturnLedger::Record>& records)
{
    base = request;
    pending = records;
    running = true;
    next = 0;
    for (const ReturnLedger::Record& r : pending)
        next = next == 0 ? r.after + 1 : qMin(next, r.after + 1);
    FsRequest status = base;
    FsOperation::of(FsOperation::Status).applyTo(status);
    status.setParams({});
    client->getStatus(status);
}

bool ReturnCheck::matches(const QVariantMap& doc, const ReturnLedger::Record& record)
{
    const QVariantMap body = doc.value(QStringLiteral("data")).toMap();
    int sign = 0;
    for (const QVariant& p : body.value(QStringLiteral("fiscprops")).toList()) {
        const QVariantMap prop = p.toMap();
        if (Fiscal::tagOf(prop) == Fiscal::SettlementSign)
            sign = prop.value(QStringLiteral("value")).toInt();
    }
    if (sign != 2 && sign != 4)
        return false;
    const QVector<ReturnItems::Line> lines = ReturnItems::linesOf(body);
    if (lines.size() != record.parts.size() || !(ReturnItems::paymentsOf(body) == record.paid))
        return false;
    for (int i = 0; i < lines.size(); ++i) {
        const ReturnItems::Line& line = lines.at(i);
        const ReturnItems::Part& part = record.parts.at(i);
        if (line.name != record.names.value(i) || line.quantity != part.quantity || line.sum != part.sum)
            return false;
    }
    return true;
}

void ReturnCheck::onResult(const FsOutcome& outcome)
{
    if (!running)
        return;
    const QVariantMap result = outcome.result();
    if (outcome.operation() == FsOperation::Status) {
        const QVariantMap fs = result.value(QStringLiteral("cashboxStatus"))
                                   .toMap()
                                   .value(QStringLiteral("fsStatus"))
                                   .toMap();
        bool ok = false;
        last = fs.value(QStringLiteral("lastDocNumber")).toInt(&ok);
        if (!ok) {
            finish(false, tr("Касса не сообщила номер последнего документа."));
            return;
        }
        fetchNext();
        return;
    }
    if (outcome.operation() != FsOperation::GetDocument)
        return;
    const int number = outcome.request().params().value(QStringLiteral("number")).toInt();
    for (int i = 0; i < pending.size(); ++i) {
        if (number > pending.at(i).after && matches(result, pending.at(i))) {
            if (!ledger->confirm(pending.at(i).id, number)) {
                finish(false, ledger->lastError());
                return;
            }
            pending.removeAt(i);
            break;
        }
    }
    fetchNext();
}

void ReturnCheck::onError(const FsError& error)
{
    if (!running)
        return;
    finish(false, ErrorWording::of(error).joined());
}

void ReturnCheck::fetchNext()
{
    if (pending.isEmpty() || next > last) {
        // Not among the register's documents: the return was not made.
        for (const ReturnLedger::Record& r : qAsConst(pending)) {
            if (!ledger->remove(r.id)) {
                finish(false, ledger->lastError());
                return;
            }
        }
        pending.clear();
        finish(true, QString());
        return;
    }
    emit progress(next, last);
    FsRequest doc = base;
    FsOperation::of(FsOperation::GetDocument).applyTo(doc);
    doc.setParams({ { QStringLiteral("number"), next } });
    ++next;
    client->getReceiptForReturn(doc);
}

void ReturnCheck::finish(bool ok, const QString& error)
{
    running = false;
    emit finished(ok, error);
}
