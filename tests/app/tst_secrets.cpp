// A whole session through the window against the simulator, logging and settings in a private
// folder as at a real start; afterwards no file the session wrote may hold the cashier's login
// or password in any readable form, and no logged URL may carry user-info.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "auxkitcore.h"
#include "httpsaccessmanager.h"
#include "mainwidget.h"
#include "pvconfig.h"
#include "simulatorprocess.h"

namespace {

QString operator""_s(const char* text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// QTest types Latin-1 keys only.
const QString WrongPassword = "not-the-password-7Qx"_s;

} // namespace

class tst_Secrets : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sessionLeavesNoSecrets();

private:
    QWidget* widget(const QString& path) const;
    bool type(const QString& field, const QString& text);
    bool click(const QString& button);
    // Releases the button and waits for the client's next outcome (success or error).
    bool operate(const QString& button, QStringList* signalsSeen);

    SimulatorProcess sim;
    QTemporaryDir dir;
    QString logFile;
    MainWidget* window = nullptr;
    HttpsAccessManager* client = nullptr;
    QStringList boxes;
    int outcomes = 0;
    QStringList names;
};

void tst_Secrets::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(sim.start());
    PvConfig::setDefaultFileName(dir.filePath("pv.conf"_s));

    // As at start-up, with the log in this test's folder.
    PvConfig settings;
    LoggerManager::setKeepLogHandlers(settings.keepLogsHandlers());
    LoggerManager::setDebugOuts(LoggerManager::QtDebugOuts(3));
    QVERIFY(LoggerManager::initLog(dir.filePath("log"_s), settings.keepLogs(), true, QtDebugMsg));
    logFile = LoggerManager::logFileName();
    QVERIFY(logFile.startsWith(dir.path()));
}

void tst_Secrets::cleanupTestCase()
{
    LoggerManager::releaseLog();
    PvConfig::setDefaultFileName(QString());
}

QWidget* tst_Secrets::widget(const QString& path) const
{
    QWidget* w = window;
    for (const QString& name : path.split(QLatin1Char('/')))
        w = w ? w->findChild<QWidget*>(name) : nullptr;
    return w;
}

bool tst_Secrets::type(const QString& field, const QString& text)
{
    QWidget* w = widget(field);
    if (!w)
        return false;
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_Delete);
    QTest::keyClicks(w, text);
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return combo->currentText() == text;
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text() == text;
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(w))
        return spin->text() == text;
    return false;
}

bool tst_Secrets::click(const QString& button)
{
    auto* b = qobject_cast<QAbstractButton*>(widget(button));
    if (!b || !b->isVisible() || !b->isEnabled())
        return false;
    QTest::mouseClick(b, Qt::LeftButton);
    return true;
}

bool tst_Secrets::operate(const QString& button, QStringList* signalsSeen)
{
    const int before = outcomes;
    const int first = names.size();
    if (!click(button))
        return false;
    const bool answered = QTest::qWaitFor([&] { return outcomes > before; }, 120000);
    *signalsSeen = names.mid(first);
    return answered;
}

void tst_Secrets::sessionLeavesNoSecrets()
{
    MainWidget mainWidget;
    window = &mainWidget;
    client = mainWidget.findChild<HttpsAccessManager*>();
    QVERIFY(client);
    auto note = [this](const char* name) {
        return [this, name] {
            names << QString::fromLatin1(name);
            if (names.last() == "error"_s || names.last() == "success"_s)
                ++outcomes;
        };
    };
    connect(client, &HttpsAccessManager::statusLoaded, this, note("statusLoaded"));
    connect(client, &HttpsAccessManager::docLoaded, this, note("docLoaded"));
    connect(client, &HttpsAccessManager::receiptLoaded, this, note("receiptLoaded"));
    connect(client, &HttpsAccessManager::error, this, note("error"));
    connect(client, &HttpsAccessManager::success, this, note("success"));

    // Boxes come up over the window; this answers them as a user would: a warning with its Ok
    // (noted), a question (closing the shift, the return) with yes.
    QTimer boxCloser;
    boxCloser.setInterval(20);
    connect(&boxCloser, &QTimer::timeout, this, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            boxes << box->text();
            QTest::mouseClick(ok, Qt::LeftButton);
        } else if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
            QTest::mouseClick(yes, Qt::LeftButton);
        } else {
            box->reject();
        }
    });
    boxCloser.start();

    mainWidget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mainWidget));

    QVERIFY(type("cbHost"_s, sim.host()));
    QVERIFY(type("cbPort"_s, QString::number(sim.port())));
    QVERIFY(type("cbCashier"_s, sim.cashier()));
    QVERIFY(type("lePassword"_s, sim.password()));
    QVERIFY(type("leClientId"_s, sim.client()));
    QVERIFY(type("leSerial"_s, sim.serial()));

    QStringList seen;
    QVERIFY(operate("pbStatus"_s, &seen));
    QCOMPARE(seen, (QStringList { "statusLoaded"_s, "success"_s }));
    QVERIFY(operate("pbCycleOpen"_s, &seen));
    QCOMPARE(seen, (QStringList { "docLoaded"_s, "success"_s }));
    QVERIFY(type("sbDocNo"_s, "5"_s));
    QVERIFY(operate("frameConfig/pbReturn"_s, &seen));
    QCOMPARE(seen, (QStringList { "receiptLoaded"_s, "success"_s }));
    QVERIFY(operate("pageDocView/pbReturn"_s, &seen));
    QCOMPARE(seen, (QStringList { "receiptLoaded"_s, "success"_s }));
    QVERIFY(operate("pbCycleClose"_s, &seen));
    QCOMPARE(seen, (QStringList { "docLoaded"_s, "success"_s }));
    QVERIFY(boxes.isEmpty());

    // The server turns the wrong password away; the user is told so, in the program's words.
    QVERIFY(type("lePassword"_s, WrongPassword));
    QVERIFY(operate("pbStatus"_s, &seen));
    QCOMPARE(seen, QStringList { "error"_s });
    QTRY_COMPARE_WITH_TIMEOUT(boxes,
        QStringList { "Неверный телефон кассира или пароль. Проверьте их и повторите запрос."_s }, 60000);

    mainWidget.close();
    window = nullptr;
    client = nullptr;
    LoggerManager::releaseLog();

    // Everything the session wrote: the settings and every log file.
    QList<QPair<QString, QByteArray>> files;
    QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        files.append({ file.fileName(), file.readAll() });
    }
    QByteArray log;
    QByteArray settings;
    for (const auto& file : qAsConst(files)) {
        if (file.first == logFile)
            log = file.second;
        if (file.first == dir.filePath("pv.conf"_s))
            settings = file.second;
    }
    // The files do hold the session, or the checks below would prove nothing.
    QVERIFY(log.contains("/cashboxstatus.json"));
    QVERIFY(log.contains("/fiscalcheck.json"));
    QVERIFY(log.contains("Host requires authentication"));
    QVERIFY(settings.contains(sim.host().toUtf8()));
    QVERIFY(settings.contains("auth"));
    qInfo("checked %d files, log %d bytes, settings %d bytes", int(files.size()), int(log.size()),
        int(settings.size()));

    QList<QPair<QString, QByteArray>> secrets;
    const QString cashier = sim.cashier();
    for (const QString& password : { sim.password(), WrongPassword }) {
        const QByteArray credentials = (cashier + QLatin1Char(':') + password).toUtf8();
        secrets.append({ "Basic header value"_s, "Basic " + credentials.toBase64() });
        secrets.append({ "Base64 of the credentials"_s, credentials.toBase64() });
        secrets.append({ "password, UTF-8"_s, password.toUtf8() });
        secrets.append({ "password, UTF-16"_s,
            QByteArray(reinterpret_cast<const char*>(password.utf16()), password.size() * 2) });
        secrets.append({ "password, Base64"_s, password.toUtf8().toBase64(QByteArray::OmitTrailingEquals) });
        secrets.append({ "password, percent-encoded"_s, password.toUtf8().toPercentEncoding() });
    }
    secrets.append({ "cashier, UTF-8"_s, cashier.toUtf8() });
    secrets.append({ "cashier, UTF-16"_s,
        QByteArray(reinterpret_cast<const char*>(cashier.utf16()), cashier.size() * 2) });
    secrets.append({ "cashier, Base64"_s, cashier.toUtf8().toBase64(QByteArray::OmitTrailingEquals) });

    for (const auto& file : qAsConst(files))
        for (const auto& secret : qAsConst(secrets)) {
            const int at = file.second.indexOf(secret.second);
            QVERIFY2(at < 0,
                qPrintable("%1 in %2 at byte %3: %4"_s.arg(secret.first, file.first, QString::number(at),
                    QString::fromUtf8(file.second.mid(qMax(0, at - 60), 160)))));
        }

    // No URL of the log names a user, whatever the scheme.
    static const QRegularExpression userInfo(R"([A-Za-z][A-Za-z0-9+.-]*://[^/?#\s"']*@)"_s);
    const QString text = QString::fromUtf8(log);
    QVERIFY(text.contains("http://"_s));
    const QRegularExpressionMatch match = userInfo.match(text);
    QVERIFY2(!match.hasMatch(), qPrintable(match.captured()));
}

QTEST_MAIN(tst_Secrets)

#include "tst_secrets.moc"
