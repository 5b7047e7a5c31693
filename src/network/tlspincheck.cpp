/*
 * Turns the errors of a TLS handshake and two fingerprints, the one shown and the one pinned, into
 * a verdict. A pin that differs from the fingerprint gives Changed in both functions, whatever
 * else holds.
 */
#include "tlspincheck.h"

#include <QSet>

namespace TlsPinCheck {

Finding afterErrors(
    const QList<QSslError::SslError>& errors, const QByteArray& fingerprint, const QByteArray& pinned)
{
    static const QSet<QSslError::SslError> ownCertificate { QSslError::SelfSignedCertificate,
        QSslError::SelfSignedCertificateInChain, QSslError::UnableToGetLocalIssuerCertificate,
        QSslError::UnableToVerifyFirstCertificate, QSslError::CertificateUntrusted,
        QSslError::HostNameMismatch };
    // Starting from the list not being empty makes a call without errors end as Invalid, unless
    // the pin differs.
    bool onlyOwn = !errors.isEmpty();
    Finding finding;
    for (const QSslError::SslError error : errors) {
        onlyOwn = onlyOwn && ownCertificate.contains(error);
        finding.otherName = finding.otherName || error == QSslError::HostNameMismatch;
    }
    finding.acceptable = onlyOwn && !fingerprint.isEmpty();
    // Past this test the pin is empty or equal; an empty fingerprint is then Invalid, so equality
    // further down means a real pin.
    if (!pinned.isEmpty() && pinned != fingerprint)
        finding.verdict = Verdict::Changed;
    else if (!onlyOwn || fingerprint.isEmpty())
        finding.verdict = Verdict::Invalid;
    else if (pinned == fingerprint)
        finding.verdict = Verdict::Accept;
    else
        finding.verdict = Verdict::Untrusted;
    return finding;
}

Finding afterHandshake(const QByteArray& fingerprint, const QByteArray& pinned)
{
    Finding finding;
    finding.acceptable = true;
    if (!pinned.isEmpty() && pinned != fingerprint)
        finding.verdict = Verdict::Changed;
    return finding;
}

} // namespace TlsPinCheck
