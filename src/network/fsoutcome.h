#pragma once

#include "fsrequest.h"

#include <QMetaType>
#include <QVariantMap>

// How one request ended well: the request as sent (its operation, register and server) and the
// result the client also gives in statusLoaded, docLoaded or receiptLoaded.
class FsOutcome {
public:
    FsOutcome() = default;
    FsOutcome(const FsRequest& request, const QVariantMap& result)
        : request_(request)
        , result_(result)
    {
    }

    FsRequest request() const { return request_; }
    QVariantMap result() const { return result_; }
    FsOperation::Kind operation() const { return request_.operation(); }

private:
    FsRequest request_;
    QVariantMap result_;
};

Q_DECLARE_METATYPE(FsOutcome)
