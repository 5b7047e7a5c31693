// HTTPS against the simulator serving throwaway certificates made here with openssl: one that an
// authority of the system vouches for, the server's own one (asked about, then accepted), and
// one that is not the certificate accepted before.
#include "clientsignallog.h"
#include "httpsaccessmanager.h"
#include "mainwidget.h"
#include "pvconfig.h"
#include "settingstlstrust.h"
#include "simrequest.h"
#include "simulatorprocess.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The certificates are made once and shared by all rows, while init() and cleanup() run around
// each row and give it a settings file of its own. A fingerprint accepted in one row is therefore
// unknown in the next.
class tst_HttpsTls : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void certificates_data();
    void certificates();
    void windowAsksThenTrusts_data();
    void windowAsksThenTrusts();

private:
    // Reports failure by its return value so that the caller can wrap it in QVERIFY, which can
    // leave only the function it stands in.
    bool openssl(const QStringList& arguments);
    QString file(const QString& name) const { return certs.filePath(name); }
    QByteArray fingerprintOf(const QString& name) const;

    // Lives as long as the test object, since the simulator and the fingerprint checks read the
    // files in it in each row.
    QTemporaryDir certs;
    std::unique_ptr<QTemporaryDir> settings;
};

bool tst_HttpsTls::openssl(const QStringList& arguments)
{
    QProcess process;
    // The file names passed to openssl are relative, so keys and certificates end up in the
    // certificate folder.
    process.setWorkingDirectory(certs.path());
    process.start(QStringLiteral("openssl"), arguments);
    // The wait also returns false when the program could not be started, so that case and a
    // timeout end here as well as a non-zero exit code.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning() << "openssl" << arguments << process.readAllStandardError();
        return false;
    }
    return true;
}

QByteArray tst_HttpsTls::fingerprintOf(const QString& name) const
{
    QFile pem(file(name));
    if (!pem.open(QIODevice::ReadOnly))
        return {};
    // The digest is the raw 32 bytes of SHA-256 over the certificate, the form in which PvConfig
    // takes and returns it; fingerprintText() makes the readable form. A file that cannot be
    // opened gives an empty array.
    return QSslCertificate(&pem, QSsl::Pem).digest(QCryptographicHash::Sha256);
}

void tst_HttpsTls::initTestCase()
{
    QVERIFY(QSslSocket::supportsSsl());
#ifdef Q_OS_WIN
    // A skip in initTestCase() skips all the tests of the class, not just this function.
    QSKIP("the simulator's Windows build serves no HTTPS (it is built without OpenSSL)");
#endif
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        QSKIP("openssl is not installed");
    QVERIFY(certs.isValid());
    // The options shared by all certificates: a new elliptic curve key for each, left unencrypted
    // by -nodes so that no passphrase is asked for, and valid for two days, which outlasts a run.
    const QStringList key { QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-days"),
        QStringLiteral("2") };
    // The client reaches the simulator by its address, so the alternative name is of the IP kind;
    // a DNS entry would not match an address.
    const QStringList forLoopback { QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
        QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1") };
    // Two certificates of the server's own, the second one for a server that is not the first.
    for (const QString& name : { QStringLiteral("own"), QStringLiteral("other") }) {
        // With -x509 the result is a self-signed certificate instead of a signing request. Each
        // run makes a new key, so "own" and "other" have different fingerprints although their
        // subjects are the same.
        QVERIFY(openssl(QStringList { QStringLiteral("req"), QStringLiteral("-x509") } + key + forLoopback
            + QStringList { QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                name + QStringLiteral(".pem") }));
    }
    // The server's own one, made out to another host.
    QVERIFY(openssl(QStringList { QStringLiteral("req"), QStringLiteral("-x509") } + key
        + QStringList { QStringLiteral("-subj"), QStringLiteral("/CN=fs.other.test"),
            QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:fs.other.test"),
            QStringLiteral("-keyout"), QStringLiteral("misnamed.key"), QStringLiteral("-out"),
            QStringLiteral("misnamed.pem") }));
    // An authority, and a certificate it signed.
    QVERIFY(openssl(QStringList { QStringLiteral("req"), QStringLiteral("-x509") } + key
        + QStringList { QStringLiteral("-subj"), QStringLiteral("/CN=parvelin test authority"),
            QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
            QStringLiteral("ca.pem") }));
    // With -CA and -CAkey the authority signs instead of the new key itself, so ca.pem and ca.key
    // have to exist by now.
    QVERIFY(openssl(QStringList { QStringLiteral("req"), QStringLiteral("-x509") } + key + forLoopback
        + QStringList { QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"),
            QStringLiteral("ca.key"), QStringLiteral("-keyout"), QStringLiteral("signed.key"),
            QStringLiteral("-out"), QStringLiteral("signed.pem") }));

    // The authority joins the system's: the client's checks are the ones it makes for any server.
    QFile ca(file(QStringLiteral("ca.pem")));
    QVERIFY(ca.open(QIODevice::ReadOnly));
    // The default configuration holds for the whole process and is taken up by connections made
    // later, so it is extended before any client or window exists. Of the server certificates just
    // "signed" gains by it; the self-signed ones stay unknown.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(QSslCertificate(&ca, QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(config);
}

void tst_HttpsTls::init()
{
    settings = std::make_unique<QTemporaryDir>();
    QVERIFY(settings->isValid());
    // Set before anything constructs a PvConfig, so that the test and the code it drives read and
    // write the same file.
    PvConfig::setDefaultFileName(settings->filePath(QStringLiteral("pv.conf")));
}

void tst_HttpsTls::cleanup()
{
    // The file name is given up first, so that no PvConfig points into a folder that is already
    // deleted.
    PvConfig::setDefaultFileName(QString());
    settings.reset();
}

void tst_HttpsTls::certificates_data()
{
    QTest::addColumn<QString>("served"); // the certificate the simulator serves; empty for plain HTTP
    QTest::addColumn<QString>("accepted"); // the one the user accepted before, if any
    QTest::addColumn<QString>("problem"); // what the error record says; empty when the status comes

    QTest::newRow("vouched for by an authority of the system")
        << QStringLiteral("signed") << QString() << QString();
    QTest::newRow("the server's own, first time: asked about")
        << QStringLiteral("own") << QString() << HttpsAccessManager::TlsUntrusted;
    QTest::newRow("the server's own, accepted before")
        << QStringLiteral("own") << QStringLiteral("own") << QString();
    // This certificate differs from the accepted one in its key alone; host and subject agree, so
    // the fingerprint is what decides.
    QTest::newRow("not the one accepted before: refused")
        << QStringLiteral("other") << QStringLiteral("own") << HttpsAccessManager::TlsChanged;
    // An authority's word does not outweigh the user's: another certificate is refused too.
    QTest::newRow("an authority's, where the server's own was accepted")
        << QStringLiteral("signed") << QStringLiteral("own") << HttpsAccessManager::TlsChanged;
    // Two things are wrong at once, an unknown issuer and a foreign name, and they still make one
    // question; the name is told in a field of its own.
    QTest::newRow("the server's own, for another host: asked about")
        << QStringLiteral("misnamed") << QString() << HttpsAccessManager::TlsUntrusted;
    // The dash stands for a failure that has no certificate to show. The simulator is started
    // without --tls, while the request still uses HTTPS.
    QTest::newRow("HTTPS to a plain HTTP server") << QString() << QString() << QStringLiteral("-");
}

// Sends one status request to a simulator with the row's certificate and compares the signals and
// the error record. Nothing is asked here: the client just reports the problem, and asking is left
// to the window.
void tst_HttpsTls::certificates()
{
    QFETCH(QString, served);
    QFETCH(QString, accepted);
    QFETCH(QString, problem);

    SimulatorProcess sim;
    QStringList args;
    if (!served.isEmpty())
        args << QStringLiteral("--tls") << file(served + QStringLiteral(".pem"))
             << file(served + QStringLiteral(".key"));
    QVERIFY(sim.start(args));
    // Makes sure that the simulator really serves what the row is about before the client is
    // judged.
    QCOMPARE(sim.value(QStringLiteral("scheme")),
        served.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"));
    // Trust is kept under this key, made of host and port, and the error record must name the
    // server by the same text.
    const QString server = PvConfig::serverOf(sim.host(), sim.port());
    if (!accepted.isEmpty())
        PvConfig().setTrustedFingerprint(server, fingerprintOf(accepted + QStringLiteral(".pem")));

    // HTTPS is requested in every row, whatever the simulator speaks; the last row depends on it.
    const FsRequest req = simRequest(sim, QStringLiteral("/cashboxstatus.json"), PvConfig::HttpsScheme);

    HttpsAccessManager client;
    client.setTrust(std::make_shared<SettingsTlsTrust>());
    // Attached before the request is sent, so that no signal is missed.
    ClientSignalLog log(client);
    client.getStatus(req);
    QTRY_VERIFY_WITH_TIMEOUT(log.done(), 60000);

    if (problem.isEmpty()) {
        // The whole list is compared, so a missing signal, an extra one or another order fails.
        QCOMPARE(log.names, (QStringList { QStringLiteral("statusLoaded"), QStringLiteral("success") }));
        return;
    }
    // One failure gives one signal: no success, and no second error for the same handshake.
    QCOMPARE(log.names, QStringList { QStringLiteral("error") });
    const QVariantMap err = log.payload();
    const QString text = err.value(QStringLiteral("resultDescription")).toString();
    QVERIFY2(!text.isEmpty(), qPrintable(logvariant(err).toString()));
    if (problem == QLatin1String("-")) {
        // No certificate at all: the network layer's error, as a record like any other.
        QVERIFY(!err.contains(QStringLiteral("tlsProblem")));
        // The code itself differs between network failures, so it just has to be something other
        // than zero.
        QVERIFY(err.value(QStringLiteral("result")).toInt() != 0);
        return;
    }
    QCOMPARE(err.value(QStringLiteral("tlsProblem")).toString(), problem);
    QCOMPARE(err.value(QStringLiteral("tlsServer")).toString(), server);
    // Worked out again from the served file, so the record must show the certificate that really
    // came, not the accepted one.
    const QString shown = HttpsAccessManager::fingerprintText(fingerprintOf(served + QStringLiteral(".pem")));
    QCOMPARE(err.value(QStringLiteral("tlsFingerprint")).toString(), shown);
    QVERIFY2(text.contains(shown), qPrintable(text));
    QCOMPARE(err.value(QStringLiteral("result")).toInt(), int(QNetworkReply::SslHandshakeFailedError));
    // The other host's name is told, and only then.
    QCOMPARE(err.value(QStringLiteral("tlsNamedFor")).toStringList(),
        served == QLatin1String("misnamed") ? QStringList { QStringLiteral("fs.other.test") }
                                            : QStringList());
    // Checked in both directions: the name has to be in the text for "misnamed" and must be absent
    // for the others.
    QCOMPARE(text.contains(QStringLiteral("fs.other.test")), served == QLatin1String("misnamed"));
    if (problem == HttpsAccessManager::TlsChanged) {
        QVERIFY(text.contains(
            HttpsAccessManager::fingerprintText(fingerprintOf(accepted + QStringLiteral(".pem")))));
        // The accepted one stays.
        QCOMPARE(PvConfig().trustedFingerprint(server), fingerprintOf(accepted + QStringLiteral(".pem")));
    }
}

void tst_HttpsTls::windowAsksThenTrusts_data()
{
    QTest::addColumn<QString>("served");
    QTest::addColumn<QString>("accepted"); // the one the user accepted before, if any
    // The value "own" is a marker, not a text to look for: the test replaces it with the
    // fingerprint accepted before. Other non-empty values are searched for as they stand.
    QTest::addColumn<QString>("told"); // what the question says beside the fingerprint
    QTest::addColumn<bool>("yes"); // answered "Да"; otherwise Esc

    QTest::newRow("the server's own") << QStringLiteral("own") << QString() << QString() << true;
    QTest::newRow("the server's own, for another host")
        << QStringLiteral("misnamed") << QString() << QStringLiteral("fs.other.test") << true;
    QTest::newRow("for another host, Esc: nothing trusted")
        << QStringLiteral("misnamed") << QString() << QStringLiteral("fs.other.test") << false;
    // The accepted fingerprint is shown beside the new one.
    QTest::newRow("changed certificate, trusted anew")
        << QStringLiteral("other") << QStringLiteral("own") << QStringLiteral("own") << true;
    QTest::newRow("changed certificate, Esc: the old one stays")
        << QStringLiteral("other") << QStringLiteral("own") << QStringLiteral("own") << false;
}

// Sends a status request from the real window, answers the question that comes up, and compares
// the stored fingerprint before the question, while it is open and after the answer. Only a Yes
// may change it, and the request is then repeated by hand.
void tst_HttpsTls::windowAsksThenTrusts()
{
    QFETCH(QString, served);
    QFETCH(QString, accepted);
    QFETCH(QString, told);
    QFETCH(bool, yes);

    SimulatorProcess sim;
    QVERIFY(sim.start({ QStringLiteral("--tls"), file(served + QStringLiteral(".pem")),
        file(served + QStringLiteral(".key")) }));
    const QString server = PvConfig::serverOf(sim.host(), sim.port());
    // Stays empty when nothing was accepted, which is also what PvConfig has to return for a
    // server it does not know. The same comparison thus serves both kinds of row.
    const QByteArray before
        = accepted.isEmpty() ? QByteArray() : fingerprintOf(accepted + QStringLiteral(".pem"));
    if (!before.isEmpty())
        PvConfig().setTrustedFingerprint(server, before);

    MainWidget window;
    window.show();
    auto* form = window.findChild<QWidget*>(QStringLiteral("frameConfig"));
    QVERIFY(form);
    const auto combo = [form](const char* name) { return form->findChild<QComboBox*>(QLatin1String(name)); };
    const auto edit = [form](const char* name) { return form->findChild<QLineEdit*>(QLatin1String(name)); };
    combo("cbHost")->setCurrentText(sim.host());
    combo("cbPort")->setCurrentText(QString::number(sim.port()));
    // A stored fingerprint does not switch the form to HTTPS: with no scheme kept for this host
    // and port it shows HTTP, and the test chooses the other one.
    QCOMPARE(combo("cbScheme")->currentText(), PvConfig::HttpScheme);
    combo("cbScheme")->setCurrentText(PvConfig::HttpsScheme);
    combo("cbCashier")->setCurrentText(sim.cashier());
    edit("lePassword")->setText(sim.password());
    edit("leClientId")->setText(sim.client());
    edit("leSerial")->setText(sim.serial());
    auto* status = form->findChild<QPushButton*>(QStringLiteral("pbStatus"));

    QTest::mouseClick(status, Qt::LeftButton);
    // The question, with the fingerprint to compare.
    const QString shown = HttpsAccessManager::fingerprintText(fingerprintOf(served + QStringLiteral(".pem")));
    // The question comes after a handshake that runs in the event loop, so the box is looked for
    // again and again. It has to be visible as well, since it could be found before it is shown.
    QMessageBox* box = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((box = window.findChild<QMessageBox*>()) && box->isVisible(), 60000);
    // The fingerprint may be in either part of the box, so both are searched as one text.
    const QString text = box->text() + box->detailedText();
    QVERIFY2(text.contains(shown), qPrintable(text));
    if (told == QLatin1String("own"))
        QVERIFY2(text.contains(HttpsAccessManager::fingerprintText(before)), qPrintable(text));
    else if (!told.isEmpty())
        QVERIFY2(text.contains(told), qPrintable(text));
    // Enter and Esc both say no.
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
    QCOMPARE(box->escapeButton(), box->button(QMessageBox::No));
    // Showing the question must not store anything yet.
    QCOMPARE(PvConfig().trustedFingerprint(server), before);
    if (!yes) {
        QTest::keyClick(box, Qt::Key_Escape);
        QTRY_VERIFY(!box->isVisible());
        // After Esc the store holds what it held: nothing, or the old certificate's fingerprint.
        QCOMPARE(PvConfig().trustedFingerprint(server), before);
        return;
    }
    QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    // Compared without waiting, so the answer has to be stored by the time the click returns.
    QCOMPARE(PvConfig().trustedFingerprint(server), fingerprintOf(served + QStringLiteral(".pem")));

    // Asked again, the server answers; the scheme is kept with the host.
    auto* pages = window.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    // The first request has to be over: a click on a disabled button does nothing.
    QTRY_VERIFY_WITH_TIMEOUT(status->isEnabled(), 60000);
    QTest::mouseClick(status, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(pages->currentWidget()->objectName(), QStringLiteral("pageStatus"), 60000);
    // The scheme is kept per host and port, so the port has to be passed here too.
    QCOMPARE(PvConfig().schemeFor(sim.host(), sim.port()), PvConfig::HttpsScheme);
}

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(tst_HttpsTls)
#include "tst_httpstls.moc"
