// Where the cashiers' passwords live. With a secret store (a private keyring session, see
// secretstore-session.sh) they leave the settings file for the store; where no store answers
// (no session bus) the file keeps them obfuscated as before, and the form says so.
#include "configframe.h"
#include "dialoganswer.h"
#include "makeauth.h"
#include "fsauth.h"
#include "pvconfig.h"
#include "secretstore.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#if defined(Q_OS_WIN)
#include <windows.h>
#include <wincred.h>
#elif defined(PARVELIN_HAVE_KEYCHAIN)
#include <qt5keychain/keychain.h>
#endif

namespace {

const QString Host = QStringLiteral("fs.example.test");
const quint16 Port = 8180;

// Two cashiers of one shop; B's password is what a local attacker who knows A's wants.
const FsAuth CashierA
    = makeAuth(QStringLiteral("79990000001"), QStringLiteral("pass-of-A-4471"), QStringLiteral("shop-1"));
const FsAuth CashierB
    = makeAuth(QStringLiteral("79990000002"), QStringLiteral("pass-of-B-9902"), QStringLiteral("shop-1"));

QByteArray readAll(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The stored list's records as the file holds them (Base64 of the cipher text).
QStringList storedRecords(const QString& fileName)
{
    const QString list = auxkit::FileConfigHelper(fileName, true)
                             .value(QStringLiteral("UTILS"), QStringLiteral("authlist"))
                             .toString();
    QStringList records = list.split(QStringLiteral("#!#"));
    records.removeAll(QString());
    return records;
}

QByteArray xorBytes(const QByteArray& a, const QByteArray& b)
{
    QByteArray out(qMin(a.size(), b.size()), '\0');
    for (int i = 0; i < out.size(); ++i)
        out[i] = char(a.at(i) ^ b.at(i));
    return out;
}

// The tooltip shown now, if any.
QLabel* visibleToolTip()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->inherits("QTipLabel") && w->isVisible())
            return qobject_cast<QLabel*>(w);
    }
    return nullptr;
}

} // namespace

class tst_SecretStore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void passwordsLeaveTheFile_data();
    void passwordsLeaveTheFile();
    void forgottenCashierLeavesTheStore_data();
    void forgottenCashierLeavesTheStore();
    void cashierDecidesOnThePassword_data();
    void cashierDecidesOnThePassword();
    void unreachableStoreIsExplained_data();
    void unreachableStoreIsExplained();
    void answersFromBeforeANewStartAreLeftOut();

private:
    // Which road this run takes: the environment secretstore-session.sh sets up.
    bool withStore() const
    {
#if defined(Q_OS_WIN)
        // The Credential Manager is always there; the suite runs with it switched off.
        return qgetenv("PARVELIN_SECRET_STORE") != "off";
#else
        return !qEnvironmentVariableIsEmpty("PARVELIN_SECRET_STORE");
#endif
    }
    QString storedPassword(const FsAuth& auth);
    void saveThroughTheForm(ConfigFrame& form, const FsAuth& auth);

    std::unique_ptr<QTemporaryDir> dir;
    QString fileName;
};

void tst_SecretStore::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("parvelin"));
    SecretStore::setServiceName(QStringLiteral("parvelin-test"));
    SecretStore::setInsecureFallback(qgetenv("PARVELIN_SECRET_STORE") == "insecure");
}

void tst_SecretStore::init()
{
#if defined(Q_OS_WIN)
    // The Credential Manager outlives the run: each case starts with none of the test's entries.
    DWORD count = 0;
    PCREDENTIALW* found = nullptr;
    if (CredEnumerateW(L"parvelin-test/*", 0, &count, &found)) {
        for (DWORD i = 0; i < count; ++i)
            CredDeleteW(found[i]->TargetName, found[i]->Type, 0);
        CredFree(found);
    }
#endif
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    fileName = dir->filePath(QStringLiteral(".config/pv.conf"));
    PvConfig::setDefaultFileName(fileName);
    SecretStore::instance().reset();
}

void tst_SecretStore::cleanup()
{
    PvConfig::setDefaultFileName(QString());
    dir.reset();
}

QString tst_SecretStore::storedPassword(const FsAuth& auth)
{
    const QString key = QString::fromLatin1(QUrl::toPercentEncoding(PvConfig::serverOf(Host, Port)) + '/'
        + QUrl::toPercentEncoding(auth.cashier()) + '/' + QUrl::toPercentEncoding(auth.client()));
#if defined(Q_OS_WIN)
    // Read straight from the Credential Manager, as another program of this user's would: a
    // generic credential named after the program and the entry, the cashier as its user name,
    // the password's UTF-16 text as its blob.
    const std::wstring target = (QStringLiteral("parvelin-test/") + key).toStdWString();
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential))
        return GetLastError() == ERROR_NOT_FOUND ? QString() : QStringLiteral("<no answer>");
    const QString user = QString::fromWCharArray(credential->UserName ? credential->UserName : L"");
    const QString password = QString::fromUtf16(
        reinterpret_cast<const ushort*>(credential->CredentialBlob), int(credential->CredentialBlobSize / 2));
    CredFree(credential);
    if (user != auth.cashier())
        return QStringLiteral("<kept under the user name %1>").arg(user);
    return password;
#elif defined(PARVELIN_HAVE_KEYCHAIN)
    // Read straight from the store, as another program of this user's would.
    QKeychain::ReadPasswordJob job(QStringLiteral("parvelin-test"));
    job.setAutoDelete(false);
    job.setInsecureFallback(qgetenv("PARVELIN_SECRET_STORE") == "insecure");
    job.setKey(key);
    QSignalSpy done(&job, &QKeychain::Job::finished);
    job.start();
    if (!done.wait(60000))
        return QStringLiteral("<no answer>");
    return job.error() == QKeychain::NoError ? job.textData() : QString();
#else
    Q_UNUSED(auth)
    Q_UNUSED(key)
    return QString();
#endif
}

void tst_SecretStore::saveThroughTheForm(ConfigFrame& form, const FsAuth& auth)
{
    form.findChild<QComboBox*>(QStringLiteral("cbHost"))->setCurrentText(Host);
    form.findChild<QComboBox*>(QStringLiteral("cbPort"))->setCurrentText(QString::number(Port));
    form.findChild<QComboBox*>(QStringLiteral("cbCashier"))->setCurrentText(auth.cashier());
    form.findChild<QLineEdit*>(QStringLiteral("lePassword"))->setText(auth.password());
    form.findChild<QLineEdit*>(QStringLiteral("leClientId"))->setText(auth.client());
    // As after a reply from the server.
    form.onSuccessConnection();
}

void tst_SecretStore::passwordsLeaveTheFile_data()
{
    QTest::addColumn<bool>("fromBefore");

    QTest::newRow("saved by the form") << false;
    QTest::newRow("records of an earlier version, with their passwords") << true;
}

void tst_SecretStore::passwordsLeaveTheFile()
{
    QFETCH(bool, fromBefore);

    if (!withStore())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^no secret store answers")));
    // Where no store answers, the cashier agreed to the file (asked in cashierDecidesOnThePassword).
    if (!withStore())
        PvConfig().setPasswordKeeping(PvConfig::PasswordKeeping::InStoreOrFile);
    if (fromBefore) {
        // The file as the program wrote it before there was a store: passwords and all.
        PvConfig config;
        config.setHost(Host);
        config.setPort(Port);
        config.setAuth(CashierA);
        config.setAuth(CashierB);
        QVERIFY(FsAuth(storedRecords(fileName).first()).isValid());
    }
    {
        ConfigFrame form;
        if (!fromBefore) {
            saveThroughTheForm(form, CashierA);
            saveThroughTheForm(form, CashierB);
        }
        QTRY_VERIFY_WITH_TIMEOUT(SecretStore::instance().state() != SecretStore::Unknown, 60000);
        QCOMPARE(
            SecretStore::instance().state(), withStore() ? SecretStore::Available : SecretStore::Unavailable);
        auto* password = form.findChild<QLineEdit*>(QStringLiteral("lePassword"));
        const QString notice = SecretStore::instance().notice();
        QCOMPARE(!notice.isEmpty() && password->toolTip().contains(notice.toHtmlEscaped()), !withStore());
    }

    if (withStore()) {
        // Each record keeps its exact form, with an empty password...
        QTRY_VERIFY_WITH_TIMEOUT(FsAuth(storedRecords(fileName).constLast()).password().isEmpty()
                && FsAuth(storedRecords(fileName).constFirst()).password().isEmpty(),
            60000);
        QTRY_VERIFY_WITH_TIMEOUT(PvConfig().auth().password().isEmpty(), 60000);
        // ...and the passwords are in the store, one entry per server, cashier and client id.
        QCOMPARE(storedPassword(CashierA), CashierA.password());
        QCOMPARE(storedPassword(CashierB), CashierB.password());
    } else {
        // No store: the records keep their passwords, obfuscated as before.
        for (const QString& record : storedRecords(fileName))
            QVERIFY(FsAuth(record).isValid());
    }

    const QStringList records = storedRecords(fileName);
    QCOMPARE(records.size(), 2);
    if (withStore()) {
        // The attack on the shared keystream: A knows their own record, so its cipher text
        // XOR its plain text is the keystream, which laid over B's record reads it. With the
        // passwords in the store it reads no password.
        const QByteArray plainA
            = (CashierA.cashier() + QStringLiteral("#!##!#") + CashierA.client()).toUtf8();
        for (const QString& record : records) {
            const QByteArray keystream = xorBytes(QByteArray::fromBase64(records.first().toLatin1()), plainA);
            const QByteArray read = xorBytes(QByteArray::fromBase64(record.toLatin1()), keystream);
            QVERIFY(!read.contains(CashierA.password().toUtf8()));
            QVERIFY(!read.contains(CashierB.password().toUtf8()));
        }
        // Nor is either in the file in any plain or encoded form.
        const QByteArray file = readAll(fileName);
        for (const FsAuth& auth : { CashierA, CashierB }) {
            QVERIFY(!file.contains(auth.password().toUtf8()));
            QVERIFY(!file.contains(auth.password().toUtf8().toBase64()));
        }
    }

    // A new start: the form shows the last cashier's password, and picking the other cashier
    // brings theirs, from the store where it holds them.
    SecretStore::instance().reset();
    if (!withStore())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^no secret store answers")));
    ConfigFrame form;
    auto* cashier = form.findChild<QComboBox*>(QStringLiteral("cbCashier"));
    auto* password = form.findChild<QLineEdit*>(QStringLiteral("lePassword"));
    QCOMPARE(cashier->currentText(), CashierB.cashier());
    QTRY_COMPARE_WITH_TIMEOUT(password->text(), CashierB.password(), 60000);
    QCOMPARE(cashier->count(), 2);
    const int a = cashier->findText(CashierA.cashier());
    QVERIFY(a >= 0);
    cashier->setCurrentIndex(a);
    QTRY_COMPARE_WITH_TIMEOUT(password->text(), CashierA.password(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(SecretStore::instance().state() != SecretStore::Unknown, 60000);
}

void tst_SecretStore::forgottenCashierLeavesTheStore_data()
{
    QTest::addColumn<QString>("laterHost");

    QTest::newRow("the server it was saved with") << Host;
    // The password went to the store under the first server; the second answered since.
    QTest::newRow("another server answered since") << QStringLiteral("other.example.test");
}

void tst_SecretStore::forgottenCashierLeavesTheStore()
{
    QFETCH(QString, laterHost);
    // Without a store the passwords stay in the file, as the cashier agreed.
    if (!withStore()) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^no secret store answers")));
        PvConfig().setPasswordKeeping(PvConfig::PasswordKeeping::InStoreOrFile);
    }
    {
        PvConfig config;
        config.setHost(Host);
        config.setPort(Port);
        config.setAuth(CashierA);
        config.setAuth(CashierB);
    }
    if (withStore()) {
        QTRY_VERIFY_WITH_TIMEOUT(PvConfig().auth().password().isEmpty(), 60000);
        QCOMPARE(storedPassword(CashierA), CashierA.password());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(SecretStore::instance().state(), SecretStore::Unavailable, 60000);
    }
    PvConfig().setHost(laterHost);

    // As the cashier does it: the entry of the cashier box's menu.
    ConfigFrame form;
    auto* cashier = form.findChild<QComboBox*>(QStringLiteral("cbCashier"));
    cashier->setCurrentIndex(cashier->findText(CashierA.cashier()));
    QCOMPARE(form.findChild<QLineEdit*>(QStringLiteral("leClientId"))->text(), CashierA.client());
    form.findChild<QAction*>(QStringLiteral("actionForgetCashier"))->trigger();

    if (withStore()) {
        QTRY_COMPARE_WITH_TIMEOUT(storedPassword(CashierA), QString(), 60000);
        QCOMPARE(storedPassword(CashierB), CashierB.password());
    }
    // The other cashier stays, with their password where it was kept.
    const QList<FsAuth> left = PvConfig().authList();
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first().cashier(), CashierB.cashier());
    QCOMPARE(left.first().password(), withStore() ? QString() : CashierB.password());
    for (const QString& record : storedRecords(fileName))
        QVERIFY(FsAuth(record).cashier() != CashierA.cashier());
}

void tst_SecretStore::cashierDecidesOnThePassword_data()
{
    QTest::addColumn<bool>("untick");
    QTest::addColumn<bool>("agree"); // the answer where the store cannot take the password

    QTest::newRow("left ticked, kept where it can be") << false << true;
    QTest::newRow("left ticked, the file declined") << false << false;
    QTest::newRow("unticked before the save") << true << false;
}

void tst_SecretStore::cashierDecidesOnThePassword()
{
    QFETCH(bool, untick);
    QFETCH(bool, agree);
    // Kept: in the store where there is one; where there is none, in the file if the cashier
    // agrees when asked.
    const bool kept = !untick && (withStore() || agree);
    const bool inFile = kept && !withStore();

    // Each box that comes up is noted and answered.
    QStringList asked;
    DialogAnswer::EveryBox answerer([&asked, agree](QMessageBox* box) {
        asked << box->text();
        box->button(agree ? QMessageBox::Yes : QMessageBox::No)->click();
    });

    {
        ConfigFrame form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto* remember = form.findChild<QCheckBox*>(QStringLiteral("cbRememberPassword"));
        QVERIFY(remember);
        QCOMPARE(remember->text(), QStringLiteral("Запомнить пароль"));
        QVERIFY(remember->isChecked());
        if (untick)
            QTest::mouseClick(remember, Qt::LeftButton);
        saveThroughTheForm(form, CashierA);
        QTRY_VERIFY_WITH_TIMEOUT(SecretStore::instance().state() != SecretStore::Unknown, 60000);

        if (!withStore() && !untick) {
            // Where no store answers, the first save says plainly what keeping it would mean.
            QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 60000);
            QVERIFY2(asked.first().contains(QStringLiteral("нестойко")), qPrintable(asked.first()));
            QVERIFY(remember->toolTip().contains(QStringLiteral("нестойко")));
            QTRY_COMPARE_WITH_TIMEOUT(remember->isChecked(), agree, 60000);
            // Asked once: the next save follows the answer.
            saveThroughTheForm(form, CashierA);
        }
        if (withStore() && kept)
            QTRY_COMPARE_WITH_TIMEOUT(storedPassword(CashierA), CashierA.password(), 60000);
        // The password still serves this run's requests.
        QCOMPARE(form.request().auth(), CashierA);
    }
    QCOMPARE(asked.size(), !withStore() && !untick ? 1 : 0);

    // The cashier and client id are remembered in any case; the password only where kept.
    const FsAuth saved = PvConfig().auth();
    QCOMPARE(saved.cashier(), CashierA.cashier());
    QCOMPARE(saved.client(), CashierA.client());
    QCOMPARE(saved.password(), inFile ? CashierA.password() : QString());
    if (withStore())
        QCOMPARE(storedPassword(CashierA), kept ? CashierA.password() : QString());

    // A new start shows the choice and, where kept, the password.
    SecretStore::instance().reset();
    ConfigFrame form;
    QCOMPARE(form.findChild<QCheckBox*>(QStringLiteral("cbRememberPassword"))->isChecked(), kept);
    auto* password = form.findChild<QLineEdit*>(QStringLiteral("lePassword"));
    if (kept)
        QTRY_COMPARE_WITH_TIMEOUT(password->text(), CashierA.password(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(SecretStore::instance().state() != SecretStore::Unknown, 60000);
    QCOMPARE(password->text(), kept ? CashierA.password() : QString());
}

void tst_SecretStore::unreachableStoreIsExplained_data()
{
    QTest::addColumn<bool>("answeredBefore");
    QTest::newRow("store answers while the form is up") << false;
    QTest::newRow("store answered before the form was made") << true;
}

void tst_SecretStore::unreachableStoreIsExplained()
{
    // Where a store answers, it is switched off for this case, as if none did.
    const QByteArray road = qgetenv("PARVELIN_SECRET_STORE");
    if (withStore())
        qputenv("PARVELIN_SECRET_STORE", "off");
    const auto restore = qScopeGuard([road] {
        if (road.isNull())
            qunsetenv("PARVELIN_SECRET_STORE");
        else
            qputenv("PARVELIN_SECRET_STORE", road);
    });
    // The file as a run with a store left it: the records' passwords are in the store.
    {
        PvConfig config;
        config.setHost(Host);
        config.setPort(Port);
        FsAuth held = CashierA;
        held.setPassword(QString());
        config.setAuth(held);
    }
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^no secret store answers")));
    QFETCH(bool, answeredBefore);
    if (answeredBefore) {
        // The store's answer known before the form is made, as in a build without one, where
        // it comes at once.
        SecretStore::instance().fetch(PvConfig::serverOf(Host, Port), CashierA);
        QTRY_COMPARE_WITH_TIMEOUT(SecretStore::instance().state(), SecretStore::Unavailable, 60000);
    }
    ConfigFrame form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTRY_COMPARE_WITH_TIMEOUT(SecretStore::instance().state(), SecretStore::Unavailable, 60000);

    auto* password = form.findChild<QLineEdit*>(QStringLiteral("lePassword"));
    QCOMPARE(password->text(), QString());
    const QString unreachable = SecretStore::instance().unreachableNotice();
    QVERIFY(password->toolTip().contains(unreachable.toHtmlEscaped()));
    // Said once, under the form, until the next request.
    auto* line = form.findChild<QLabel*>(QStringLiteral("lBusy"));
    QCOMPARE(line->text(), unreachable);
    QVERIFY(line->isVisible());
    form.setBusy(true);
    form.setBusy(false);
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&form, &change);
    QVERIFY(!line->isVisible());

    // The tooltip as the cashier sees it, hovering over the field: wrapped into lines, not one
    // line wider than the screen.
    const QPoint inside = password->rect().center();
    QHelpEvent hover(QEvent::ToolTip, inside, password->mapToGlobal(inside));
    QApplication::sendEvent(password, &hover);
    QTRY_VERIFY_WITH_TIMEOUT(visibleToolTip(), 60000);
    QLabel* tip = visibleToolTip();
    QVERIFY(tip->text().contains(unreachable.toHtmlEscaped()));
    QVERIFY2(tip->width() < tip->fontMetrics().horizontalAdvance(unreachable) / 2,
        qPrintable(QString::number(tip->width())));
    QVERIFY(tip->width() <= password->screen()->availableGeometry().width());
}

void tst_SecretStore::answersFromBeforeANewStartAreLeftOut()
{
    // A save still under way at a new start, and the store switched off since: the save's answer
    // comes from the store as it was, and must not overturn what the new start learnt of it.
    bool answered = false;
    SecretStore::instance().store(
        PvConfig::serverOf(Host, Port), CashierA, [&answered](bool) { answered = true; });
    SecretStore::instance().reset();

    const QByteArray road = qgetenv("PARVELIN_SECRET_STORE");
    const auto restore = qScopeGuard([road] {
        if (road.isNull())
            qunsetenv("PARVELIN_SECRET_STORE");
        else
            qputenv("PARVELIN_SECRET_STORE", road);
    });
    qputenv("PARVELIN_SECRET_STORE", "off");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^no secret store answers")));
    SecretStore::instance().fetch(PvConfig::serverOf(Host, Port), CashierB);
    QCOMPARE(SecretStore::instance().state(), SecretStore::Unavailable);

    QTRY_VERIFY_WITH_TIMEOUT(answered, 60000);
    QCoreApplication::processEvents();
    QCOMPARE(SecretStore::instance().state(), SecretStore::Unavailable);
}

QTEST_MAIN(tst_SecretStore)
#include "tst_secretstore.moc"
