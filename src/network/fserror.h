#pragma once

#include "fsrequest.h"

#include <QMetaType>
#include <QVariantMap>

// How one request failed: the request as sent (its operation, register and server; a default
// request for a reply nobody asked for) and the error record the client also gives in error().
class FsError {
public:
    FsError() = default;
    FsError(const FsRequest& request, const QVariantMap& record)
        : request_(request)
        , record_(record)
    {
    }

    FsRequest request() const { return request_; }
    QVariantMap record() const { return record_; }
    FsOperation::Kind operation() const { return request_.operation(); }
    // "result" of the record; 0 when it has none.
    qlonglong code() const { return record_.value(QStringLiteral("result")).toLongLong(); }

private:
    FsRequest request_;
    QVariantMap record_;
};

Q_DECLARE_METATYPE(FsError)
