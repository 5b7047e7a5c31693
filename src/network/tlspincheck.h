#pragma once

#include <QByteArray>
#include <QList>
#include <QSslError>

// What the client makes of a server's certificate against the one the user accepted for that
// server (its pin): nothing here touches a connection, so each rule can be checked alone.
namespace TlsPinCheck {

enum class Verdict {
    Accept, // go on with the connection
    Untrusted, // the server's own certificate, never accepted: the user may accept it
    Changed, // not the certificate accepted before for this server
    Invalid, // expired, revoked, broken: nothing the user says makes it good
};

struct Finding {
    Verdict verdict = Verdict::Accept;
    // True where the user's word could make the certificate trusted: the server's own one, or
    // one an authority vouches for.
    bool acceptable = false;
    // The certificate is made out to another name than the one asked for.
    bool otherName = false;
};

// The handshake failed the system's checks with |errors|. Only a certificate of the server's
// own (which no authority vouches for, and which may name the server otherwise) can stand on
// the user's word, and only the very one pinned for the server is then let through.
Finding afterErrors(
    const QList<QSslError::SslError>& errors, const QByteArray& fingerprint, const QByteArray& pinned);
// The handshake passed the system's checks: a server whose own certificate the user accepted
// must still show that one, even where an authority vouches for another.
Finding afterHandshake(const QByteArray& fingerprint, const QByteArray& pinned);

} // namespace TlsPinCheck
