#pragma once

#include "fsoutcome.h"

#include <QJsonObject>
#include <QVariantMap>

// What a reply that passed the client's checks says, read by what was asked for: a status under
// "cashboxStatus", a document under "document" (with its own "result" and "message"). The
// client moves bytes and checks them; only this reader knows where the payload sits in a reply.
namespace ReplyReader {

// The whole reply as the status, when it holds a "cashboxStatus" object; a failure otherwise
// (the reply as received where the key is missing).
FsOutcome status(const FsRequest& request, const QVariantMap& reply);
// The object under "document" (empty when the reply has none) when its "result" is the whole
// number 0 or missing; a failure naming the code and the server's message otherwise.
// |read| is the same document as the reply's reader made it (made here where it is null).
FsOutcome document(const FsRequest& request, const QVariantMap& reply, const FsDocument& read = FsDocument());
// document() for a caller that reads a few values of many documents: a good one stays JSON.
FsOutcome documentJson(const FsRequest& request, const QJsonObject& reply);

} // namespace ReplyReader
