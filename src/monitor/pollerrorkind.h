#pragma once

#include <QString>
#include <QStringList>

class FsError;

// The kind of a failed poll, as the errors counter labels it: few and stable values, so that
// a rule can tell a network down from a cashier's password gone wrong.
namespace PollErrorKind {

// "connection", "timeout", "tls", "auth", "http", "reply" (not readable: JSON, gzip, a cut
// body, a wrong type), "server" (the server's own error code), "status" (an answer without the
// status) or "canceled".
QString of(const FsError& error);
// Every kind of() can give, in that order.
const QStringList& all();

} // namespace PollErrorKind
