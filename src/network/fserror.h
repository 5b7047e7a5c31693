#pragma once

#include "fsrequest.h"

#include <QMetaType>
#include <QVariantMap>

// How one request failed: the request as sent (its operation, register and server; a default
// request for a reply nobody asked for) and the error record the client also gives in error().
class FsError {
public:
    // What the client could tell of whether the request reached the server before it failed.
    // The network layer sends a request again, on a new connection, when the first one closes
    // unanswered, so a failure seen at the end (a refusal, say) may follow a delivered request.
    enum class Delivery {
        Unknown, // no sign either way (a plain HTTP GET shows none)
        NotSent, // provably not: no TLS handshake done, no byte of the body written
        MaybeSent, // a connection carried it: a handshake done, body bytes written, an answer
    };

    FsError() = default;
    FsError(const FsRequest& request, const QVariantMap& record, Delivery delivery = Delivery::Unknown)
        : request_(request)
        , record_(record)
        , delivery_(delivery)
    {
    }

    FsRequest request() const { return request_; }
    QVariantMap record() const { return record_; }
    FsOperation::Kind operation() const { return request_.operation(); }
    // "result" of the record; 0 when it has none.
    qlonglong code() const { return record_.value(QStringLiteral("result")).toLongLong(); }
    Delivery delivery() const { return delivery_; }

private:
    FsRequest request_;
    QVariantMap record_;
    Delivery delivery_ = Delivery::Unknown;
};

Q_DECLARE_METATYPE(FsError)
Q_DECLARE_METATYPE(FsError::Delivery)
