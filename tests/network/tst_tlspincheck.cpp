// What the client makes of a server's certificate and the pin the user accepted for it.

#include "tlspincheck.h"

#include <QTest>

// Checks the two decisions a client takes on a server's certificate: one after TLS errors were
// reported, one after a handshake. Each test method is paired with a _data method, which Qt Test
// runs first; the test then runs once per row. Rows hold the inputs with the expected finding, and
// the decisions are called directly with plain values, so no connection is opened. The verdict
// type is registered as a metatype here because the test columns carry it inside a QVariant.
Q_DECLARE_METATYPE(TlsPinCheck::Verdict)

namespace {

using Errors = QList<QSslError::SslError>;

// The rows need only two non-empty values that differ; an empty array means no certificate seen,
// or no pin.
const QByteArray Seen = QByteArrayLiteral("seen-certificate-digest");
const QByteArray Other = QByteArrayLiteral("other-certificate-digest");

} // namespace

class tst_TlsPinCheck : public QObject {
    Q_OBJECT

private slots:
    void afterErrors_data();
    void afterErrors();
    void afterHandshake_data();
    void afterHandshake();
};

// Values are streamed in the order the columns are added, so a new or moved column means changing
// each row too.
void tst_TlsPinCheck::afterErrors_data()
{
    QTest::addColumn<Errors>("errors");
    QTest::addColumn<QByteArray>("fingerprint");
    QTest::addColumn<QByteArray>("pinned");
    QTest::addColumn<TlsPinCheck::Verdict>("verdict");
    // Separate from the verdict: a Changed row can be acceptable (self-signed, another pinned) or
    // not (expired, another pinned).
    QTest::addColumn<bool>("acceptable");
    QTest::addColumn<bool>("otherName");

    using V = TlsPinCheck::Verdict;
    const Errors selfSigned { QSslError::SelfSignedCertificate };
    const Errors ownWithOtherName { QSslError::SelfSignedCertificate, QSslError::HostNameMismatch };
    const Errors expired { QSslError::CertificateExpired };
    // One error outside the tolerated kinds is enough: self-signed alone gives Untrusted and
    // acceptable, with expiry added it gives Invalid and not acceptable.
    const Errors ownButExpired { QSslError::SelfSignedCertificate, QSslError::CertificateExpired };

    QTest::newRow("own, never accepted")
        << selfSigned << Seen << QByteArray() << V::Untrusted << true << false;
    QTest::newRow("own, the one accepted") << selfSigned << Seen << Seen << V::Accept << true << false;
    QTest::newRow("own, another accepted before")
        << selfSigned << Seen << Other << V::Changed << true << false;
    // The four errors go in together, so the row passes only if every one of them is tolerated.
    QTest::newRow("each kind of own certificate")
        << Errors { QSslError::SelfSignedCertificateInChain, QSslError::UnableToGetLocalIssuerCertificate,
               QSslError::UnableToVerifyFirstCertificate, QSslError::CertificateUntrusted }
        << Seen << QByteArray() << V::Untrusted << true << false;
    QTest::newRow("own, made out to another name")
        << ownWithOtherName << Seen << QByteArray() << V::Untrusted << true << true;
    QTest::newRow("own, another name, the one accepted")
        << ownWithOtherName << Seen << Seen << V::Accept << true << true;
    // No word of the user makes a broken certificate good, pinned or not.
    QTest::newRow("expired") << expired << Seen << QByteArray() << V::Invalid << false << false;
    QTest::newRow("expired, though pinned") << expired << Seen << Seen << V::Invalid << false << false;
    QTest::newRow("own and expired") << ownButExpired << Seen << QByteArray() << V::Invalid << false << false;
    // A pin that does not match says so before anything else is weighed.
    QTest::newRow("expired, another pinned") << expired << Seen << Other << V::Changed << false << false;
    // No certificate to name: nothing to accept, whatever the errors.
    QTest::newRow("no certificate seen")
        << selfSigned << QByteArray() << QByteArray() << V::Invalid << false << false;
    // The empty fingerprint differs from the pin, hence Changed, but with no certificate there is
    // still nothing to accept.
    QTest::newRow("no certificate seen, one pinned")
        << selfSigned << QByteArray() << Seen << V::Changed << false << false;
    // A matching pin does not give Accept by itself here; the error list must also be non-empty.
    QTest::newRow("no errors named") << Errors() << Seen << Seen << V::Invalid << false << false;
}

void tst_TlsPinCheck::afterErrors()
{
    // QFETCH looks a column up by the variable's name and type, so both must match the addColumn
    // call.
    QFETCH(Errors, errors);
    QFETCH(QByteArray, fingerprint);
    QFETCH(QByteArray, pinned);
    QFETCH(TlsPinCheck::Verdict, verdict);
    QFETCH(bool, acceptable);
    QFETCH(bool, otherName);

    const TlsPinCheck::Finding finding = TlsPinCheck::afterErrors(errors, fingerprint, pinned);
    QCOMPARE(finding.verdict, verdict);
    QCOMPARE(finding.acceptable, acceptable);
    QCOMPARE(finding.otherName, otherName);
}

void tst_TlsPinCheck::afterHandshake_data()
{
    QTest::addColumn<QByteArray>("fingerprint");
    QTest::addColumn<QByteArray>("pinned");
    QTest::addColumn<TlsPinCheck::Verdict>("verdict");

    using V = TlsPinCheck::Verdict;
    // An empty pin counts as no pin, not as a mismatch.
    QTest::newRow("nothing pinned") << Seen << QByteArray() << V::Accept;
    QTest::newRow("the one pinned") << Seen << Seen << V::Accept;
    // An authority vouches for it, yet the user accepted another: what the user said yes to holds.
    QTest::newRow("another pinned") << Seen << Other << V::Changed;
}

void tst_TlsPinCheck::afterHandshake()
{
    QFETCH(QByteArray, fingerprint);
    QFETCH(QByteArray, pinned);
    QFETCH(TlsPinCheck::Verdict, verdict);

    const TlsPinCheck::Finding finding = TlsPinCheck::afterHandshake(fingerprint, pinned);
    QCOMPARE(finding.verdict, verdict);
    // The user may always accept it in place of the pinned one.
    QVERIFY(finding.acceptable);
    // No errors are passed in, so a name mismatch is never reported from this call.
    QVERIFY(!finding.otherName);
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(tst_TlsPinCheck)
#include "tst_tlspincheck.moc"
