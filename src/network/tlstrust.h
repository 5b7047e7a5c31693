#pragma once

#include <QByteArray>
#include <QString>

// The certificates the user has accepted, as the client needs them: the SHA-256 digest pinned
// for a "host:port" server. The client asks at every handshake, so a certificate accepted
// between two requests holds for the next one; where the pins are kept is its owner's business.
class TlsTrust {
public:
    virtual ~TlsTrust() = default;
    // Empty when no certificate of the server has been accepted.
    virtual QByteArray pinnedFingerprint(const QString& server) const = 0;
};
