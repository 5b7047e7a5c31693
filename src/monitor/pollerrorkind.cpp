/*
 * Sorts a failed poll's error into one of a few fixed labels. The tests run from the most specific
 * to the most general: fields of the error's record first, then single codes, then ranges of
 * codes, with "server" for what is left.
 */
#include "pollerrorkind.h"

#include "abstracthttpsreplyhandler.h"
#include "fserror.h"

#include <QNetworkReply>

// Built once, on the first call. A label added to of() has to be added here too.
const QStringList& PollErrorKind::all()
{
    static const QStringList kinds { QStringLiteral("connection"), QStringLiteral("timeout"),
        QStringLiteral("tls"), QStringLiteral("auth"), QStringLiteral("http"), QStringLiteral("reply"),
        QStringLiteral("server"), QStringLiteral("status"), QStringLiteral("canceled") };
    return kinds;
}

QString PollErrorKind::of(const FsError& error)
{
    const QVariantMap record = error.record();
    if (record.contains(QStringLiteral("tlsProblem")))
        return QStringLiteral("tls");
    if (!record.contains(QStringLiteral("result")))
        return QStringLiteral("status");
    const qlonglong code = error.code();
    // These codes must be handled before the ranges below: Qt's timeout and TLS handshake codes
    // are under 100 and would otherwise count as "connection".
    switch (code) {
    case RequestCanceledError:
        return QStringLiteral("canceled");
    case ResultTypeError:
    case NoReplyError:
    case JsonParseError:
    case ReplyTooLargeError:
    case GzipDecodeError:
    case TruncatedBodyError:
        return QStringLiteral("reply");
    case UnexpectedStatusError:
    case RedirectError:
        return QStringLiteral("http");
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        return QStringLiteral("timeout");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("tls");
    case QNetworkReply::AuthenticationRequiredError:
        return QStringLiteral("auth");
    default:
        break;
    }
    // The network layer's own codes: below 100 the connection, from 200 on what HTTP said.
    if (code > 0 && code < 100 && record.size() <= 2)
        return QStringLiteral("connection");
    // The record's size matters as much as the code: 203 in a record of two fields is "http", in
    // one of three it is "server".
    if (code >= 100 && code < NoReplyError && record.size() <= 2)
        return QStringLiteral("http");
    return QStringLiteral("server");
}
