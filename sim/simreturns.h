#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class SimRegister;

// The checks a fiscal server makes of a return before the register prints it: the receipt it
// returns from is one of this register's, and no item, quantity, sum or payment goes back beyond
// what that receipt sold less what earlier returns took.
namespace SimReturns {

// The longest session id the server takes.
constexpr int MaxSessionLength = 64;
// The error code of a session id already used for a return with other contents.
constexpr int SessionTaken = 37;

struct Verdict {
    int result = 0; // 0: the return may be made; otherwise the error code of the document reply
    QString text;
    int original = 0; // the document number of the receipt returned from
};

// |data| is the return's "document" → "data"; |returns| the returns made so far, each with its
// "serial", "original" and "request" (the whole body).
Verdict check(
    const QJsonObject& data, const QString& sessionId, const SimRegister& reg, const QJsonArray& returns);

} // namespace SimReturns
