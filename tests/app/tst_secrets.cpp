// A whole session through the window against the simulator, logging and settings in a private
// folder as at a real start; afterwards no file the session wrote may hold the cashier's login
// or password in any readable form, and no logged URL may carry user-info.

#include <QDirIterator>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "auxkitcore.h"
#include "datahome.h"
#include "literals.h"
#include "mainwidget.h"
#include "pvconfig.h"
#include "simulatorprocess.h"
#include "windowdriver.h"

namespace {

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
    // Releases the button and waits for the client's next outcome (success or error).
    bool operate(WindowDriver& driver, const QString& button, QStringList* signalsSeen);

    SimulatorProcess sim;
    QTemporaryDir dir;
    QString logFile;
};

void tst_Secrets::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(sim.start());
    PvConfig::setDefaultFileName(dir.filePath("pv.conf"_s));
    // The journal (and what it keeps of returns) in this test's folder too: a new simulator
    // knows nothing of what an earlier run returned.
    useDataHome(dir.filePath("data"_s));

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

namespace {

int outcomes(const WindowDriver& driver)
{
    const QStringList names = driver.signalNames();
    return int(names.count("error"_s) + names.count("success"_s));
}

// The texts of the warnings the user was shown (the questions are answered, not counted).
QStringList warnings(const WindowDriver& driver)
{
    QStringList texts;
    for (const WindowDriver::Box& box : driver.boxes())
        if (box.icon != QMessageBox::Question)
            texts << box.text;
    return texts;
}

} // namespace

bool tst_Secrets::operate(WindowDriver& driver, const QString& button, QStringList* signalsSeen)
{
    const int before = outcomes(driver);
    const int first = int(driver.signalNames().size());
    if (!driver.click(button))
        return false;
    const bool answered = QTest::qWaitFor([&] { return outcomes(driver) > before; }, 120000);
    *signalsSeen = driver.signalNames().mid(first);
    return answered;
}

void tst_Secrets::sessionLeavesNoSecrets()
{
    MainWidget mainWidget;
    // Notes what reached the window and answers its boxes as a user would: a warning with its
    // Ok, a question (closing the shift, the return) with yes.
    WindowDriver driver(&mainWidget);
    QVERIFY(driver.client());

    mainWidget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mainWidget));

    QVERIFY(driver.fillForm(sim));

    QStringList seen;
    QVERIFY(operate(driver, "pbStatus"_s, &seen));
    QCOMPARE(seen, (QStringList { "statusLoaded"_s, "success"_s }));
    QVERIFY(operate(driver, "pbCycleOpen"_s, &seen));
    QCOMPARE(seen, (QStringList { "docLoaded"_s, "success"_s }));
    QVERIFY(driver.type("sbDocNo"_s, "5"_s));
    QVERIFY(operate(driver, "frameConfig/pbReturn"_s, &seen));
    QCOMPARE(seen, (QStringList { "receiptLoaded"_s, "success"_s }));
    QVERIFY(operate(driver, "pageDocView/pbReturn"_s, &seen));
    QCOMPARE(seen, (QStringList { "receiptLoaded"_s, "success"_s }));
    QVERIFY(operate(driver, "pbCycleClose"_s, &seen));
    QCOMPARE(seen, (QStringList { "docLoaded"_s, "success"_s }));
    QVERIFY(warnings(driver).isEmpty());

    // The server turns the wrong password away; the user is told so, in the program's words.
    QVERIFY(driver.type("lePassword"_s, WrongPassword));
    QVERIFY(operate(driver, "pbStatus"_s, &seen));
    QCOMPARE(seen, QStringList { "error"_s });
    QTRY_COMPARE_WITH_TIMEOUT(warnings(driver),
        QStringList { "Неверный телефон кассира или пароль. Проверьте их и повторите запрос."_s }, 60000);

    mainWidget.close();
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
