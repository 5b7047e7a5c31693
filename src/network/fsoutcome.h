#pragma once

#include "fsdocument.h"
#include "fserror.h"
#include "fsrequest.h"

#include <QJsonObject>
#include <QMetaType>
#include <QVariantMap>

// How one request ended, well or not: the request as sent (its operation, register and server)
// with the result the client also gives in statusLoaded, docLoaded or receiptLoaded, or with the
// failure it also gives in error(). Every request sent ends in exactly one outcome.
class FsOutcome {
public:
    FsOutcome() = default;
    FsOutcome(const FsRequest& request, const QVariantMap& result)
        : request_(request)
        , result_(result)
        , answered_(true)
    {
    }
    // A document read: its map is the result.
    FsOutcome(const FsRequest& request, const FsDocument& document)
        : request_(request)
        , result_(document.map())
        , document_(document)
        , answered_(true)
    {
    }
    // A failure. |answered| where the server's reply was read and was the one saying so (a status
    // without its object, a document with a code of its own), not the transport or the checks.
    explicit FsOutcome(const FsError& error, bool answered = false)
        : request_(error.request())
        , error_(error)
        , failed_(true)
        , answered_(answered)
    {
    }
    // A document read for a few of its values only: the object under "document", as parsed.
    static FsOutcome ofJson(const FsRequest& request, const QJsonObject& document)
    {
        FsOutcome outcome;
        outcome.request_ = request;
        outcome.json_ = document;
        outcome.answered_ = true;
        outcome.jsonOnly_ = true;
        return outcome;
    }

    FsRequest request() const { return request_; }
    QVariantMap result() const { return result_; }
    // The document of a result that is one, as read once where the reply was read; null for a
    // status, a failure and a document read as JSON only.
    FsDocument document() const { return document_; }
    FsOperation::Kind operation() const { return request_.operation(); }
    bool failed() const { return failed_; }
    // The failure; a default one for an outcome that is a result.
    FsError error() const { return error_; }
    // True when the server's reply passed the client's checks and was read, whatever it said.
    bool answered() const { return answered_; }
    // True for a document read as JSON only (json() holds it, result() is empty).
    bool jsonOnly() const { return jsonOnly_; }
    QJsonObject json() const { return json_; }

private:
    FsRequest request_;
    QVariantMap result_;
    FsDocument document_;
    QJsonObject json_;
    FsError error_;
    bool failed_ = false;
    bool answered_ = false;
    bool jsonOnly_ = false;
};

Q_DECLARE_METATYPE(FsOutcome)
