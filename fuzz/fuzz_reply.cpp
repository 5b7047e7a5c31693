// The reply checks: a body and a "Content-Encoding" header served by a finished reply, through
// HttpsReplyHandler::prepareReply. Each reply ends in exactly one of a value or an error record.
//
// Input: one byte of switches (bits 0-1 the expected type, bit 2 a transport error), then the
// header value up to the first newline, then the body. Without a newline there is no header.
#include "abstracthttpsreplyhandler.h"
#include "fuzzsupport.h"
#include "servedreply.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::ensureApplication();
    if (size == 0)
        return 0;
    const uint8_t switches = data[0];
    const QByteArray rest = fuzzsupport::bytes(data + 1, size - 1);
    const int newline = rest.indexOf('\n');
    const bool hasEncoding = newline >= 0;
    const QByteArray encoding = hasEncoding ? rest.left(newline) : QByteArray();
    const QByteArray body = hasEncoding ? rest.mid(newline + 1) : rest;

    static const QVariant::Type types[] = { QVariant::Map, QVariant::List, QVariant::Invalid, QVariant::Map };
    HttpsReplyHandler handler(types[switches & 3], nullptr);
    int values = 0;
    int errors = 0;
    QVariantMap record;
    QObject::connect(&handler, &HttpsReplyHandler::dataLoaded, [&](const QVariant&) { ++values; });
    QObject::connect(&handler, &AbstractHttpsReplyHandler::error, [&](const QVariantMap& err) {
        ++errors;
        record = err;
    });

    const bool failed = switches & 4;
    ServedReply::Headers headers;
    if (hasEncoding)
        headers.append({ QByteArrayLiteral("Content-Encoding"), encoding });
    ServedReply reply(
        QUrl(QStringLiteral("http://127.0.0.1:8180/cashboxstatus.json?brief=1")), body, headers);
    reply.setAttribute(QNetworkRequest::HttpStatusCodeAttribute, failed ? 500 : 200);
    if (failed)
        reply.setError(QNetworkReply::InternalServerError, QStringLiteral("Internal Server Error"));
    const bool ok = handler.prepareReply(&reply);

    if (values + errors != 1 || ok != (values == 1))
        abort();
    // Whatever went wrong, the error record carries a code (a server's own reply may come
    // without a text).
    if (errors && !record.contains(QStringLiteral("result")))
        abort();
    return 0;
}
