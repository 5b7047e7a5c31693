// The window while requests are in flight, as a cashier meets it: presses that overlap, failures
// that overlap with boxes still up, the busy line and its cancel button, the questions before
// the operations that cannot be undone, and the words in the boxes. The real window, driven
// through its widgets, against the fiscal-server simulator over loopback.
#include "abstracthttpsreplyhandler.h"
#include "auxkitcore.h"
#include "configframe.h"
#include "docviewwidget.h"
#include "fsoperation.h"
#include "httpsaccessmanager.h"
#include "mainwidget.h"
#include "pvconfig.h"
#include "qttranslation.h"
#include "simulatorfixture.h"
#include "windowdriver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QScreen>
#include <QWindow>
#include <QtTest>

namespace {

// Only a guard against a hang: every wait below ends on an event long before this.
constexpr int ReplyTimeout = 120000;
// The simulator's "slow" answer never comes while a test runs; what ends such a request is the
// client's timeout or the cancel button.
const QString SlowMs = QStringLiteral("600000");
// The client's timeout where the test is about that timeout (the server never answers then).
constexpr int ClientTimeout = 1000;
// Everywhere else: longer than any answer of the simulator takes on a loaded machine.
constexpr int GenerousTimeout = 100000;
// The second register the simulator plays.
const QString OtherSerial = QStringLiteral("0491000000010204");
const QString OtherRegNumber = QStringLiteral("0000000002036927");

const QString mayHaveBeenDone = QStringLiteral(
    "Операция могла быть выполнена. Прежде чем повторять её, проверьте статус кассы или получите документ.");

} // namespace

class tst_RequestFlow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void overlappingFailuresEachGetTheirBox_data();
    void overlappingFailuresEachGetTheirBox();
    void pressingAgainSendsNothingMore();
    void busyLineAndCancel_data();
    void busyLineAndCancel();
    void questionsBeforeWhatCannotBeUndone_data();
    void questionsBeforeWhatCannotBeUndone();
    void returnGoesOnlyToItsRegister_data();
    void returnGoesOnlyToItsRegister();
    void boxesSpeakRussian_data();
    void boxesSpeakRussian();
    void closingMidRequestAsks();
    void closingNamesEveryPendingRequest();

private:
    bool start(MainWidget& window, WindowDriver& driver);
    // The paths of the requests the simulator received, from the one numbered `from` on.
    QStringList requestPaths(int from = 0);
    int requestsReceived() { return listed(QStringLiteral("requests")); }
    int returnsReceived() { return listed(QStringLiteral("returns")); }
    // The length of one of the simulator's lists ("requests", "returns").
    int listed(const QString& list);
    FsRequest statusRequest(const WindowDriver& driver) const;

    SimulatorFixture sim;
};

void tst_RequestFlow::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("parvelin"));
    auxkit::AppVersionManager::addVersion(QStringLiteral("parvelin"),
        auxkit::AppVersion(QStringLiteral("0.0.1"), QStringLiteral("2019-07-08T11:01:07")));
    // As the program does: Qt's own texts (network errors, buttons) in Russian.
    QVERIFY(installQtTranslation(QCoreApplication::instance()));
}

void tst_RequestFlow::init()
{
    QVERIFY(sim.start({ QStringLiteral("--slow-ms"), SlowMs }));
    // No secret store here: the cashier agreed before to a password in the file, so that no
    // question about it comes between the operations and their boxes.
    PvConfig().setPasswordKeeping(PvConfig::PasswordKeeping::InStoreOrFile);
}

void tst_RequestFlow::cleanup()
{
    sim.stop();
}

bool tst_RequestFlow::start(MainWidget& window, WindowDriver& driver)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    driver.client()->setTransferTimeout(GenerousTimeout);
    return driver.fillForm(*sim) && driver.type(QStringLiteral("sbDocNo"), QStringLiteral("5"));
}

int tst_RequestFlow::listed(const QString& list)
{
    return QJsonDocument::fromJson(sim->get(QStringLiteral("/_sim/") + list))
        .object()
        .value(list)
        .toArray()
        .size();
}

QStringList tst_RequestFlow::requestPaths(int from)
{
    const QJsonArray all = QJsonDocument::fromJson(sim->get(QStringLiteral("/_sim/requests")))
                               .object()
                               .value(QStringLiteral("requests"))
                               .toArray();
    QStringList paths;
    for (int i = from; i < all.size(); ++i)
        paths << all.at(i).toObject().value(QStringLiteral("path")).toString();
    return paths;
}

FsRequest tst_RequestFlow::statusRequest(const WindowDriver& driver) const
{
    FsRequest req = driver.find<ConfigFrame>(QStringLiteral("frameConfig"))->request();
    req.setPath(QStringLiteral("/cashboxstatus.json"));
    return req;
}

void tst_RequestFlow::overlappingFailuresEachGetTheirBox_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("answerDelay"); // how long the user takes to close each box

    for (const QString& failure : { QStringLiteral("password"), QStringLiteral("http500"),
             QStringLiteral("slow"), QStringLiteral("drop"), QStringLiteral("nostatus") }) {
        for (int requests : { 2, 3 }) {
            for (int delay : { 0, 300 })
                QTest::addRow("%s, %d requests, box closed after %d ms", qPrintable(failure), requests, delay)
                    << failure << requests << delay;
        }
    }
}

void tst_RequestFlow::overlappingFailuresEachGetTheirBox()
{
    QFETCH(QString, failure);
    QFETCH(int, requests);
    QFETCH(int, answerDelay);

    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(start(window, driver));
    driver.setAnswerDelay(answerDelay);
    if (failure == QLatin1String("slow"))
        driver.client()->setTransferTimeout(ClientTimeout);
    if (failure == QLatin1String("password"))
        QVERIFY(driver.type(QStringLiteral("lePassword"), sim->password() + QStringLiteral("0")));
    else
        QVERIFY(sim->setFault(failure));

    // The first from the button, the others straight into the client, as two windows or a
    // press that slipped through would send them: every reply fails while a box may be up.
    QVERIFY(driver.click(QStringLiteral("pbStatus")));
    for (int i = 1; i < requests; ++i)
        QVERIFY(
            QMetaObject::invokeMethod(driver.client(), "getStatus", Q_ARG(FsRequest, statusRequest(driver))));
    QVERIFY(driver.waitForResults(requests, ReplyTimeout));

    // One box per request, each answered, and nothing left running.
    QCOMPARE(driver.boxes().size(), requests);
    QCOMPARE(driver.resultCount(), requests);
    QCOMPARE(driver.client()->pendingCount(), 0);
    QVERIFY(driver.find<QPushButton>(QStringLiteral("pbStatus"))->isEnabled());

    // Put right, the next request works.
    driver.setAnswerDelay(0);
    driver.client()->setTransferTimeout(GenerousTimeout);
    if (failure == QLatin1String("password"))
        QVERIFY(driver.type(QStringLiteral("lePassword"), sim->password()));
    else
        QVERIFY(sim->setFault(QStringLiteral("none")));
    QVERIFY(driver.click(QStringLiteral("pbStatus")));
    QVERIFY(driver.waitForResults(requests + 1, ReplyTimeout));
    QCOMPARE(driver.currentPage(), QStringLiteral("pageStatus"));
}

void tst_RequestFlow::pressingAgainSendsNothingMore()
{
    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(start(window, driver));
    QVERIFY(sim->setFault(QStringLiteral("slow")));

    // The answer is held for as long as the presses go on, so none of them can land after it.
    auto* status = driver.find<QPushButton>(QStringLiteral("pbStatus"));
    QTest::mouseClick(status, Qt::LeftButton);
    QTest::mouseClick(status, Qt::LeftButton);
    QTest::mouseClick(status, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(requestsReceived(), 1, ReplyTimeout);
    QCOMPARE(driver.client()->pendingCount(), 1);
    QVERIFY(driver.click(QStringLiteral("pbCancel")));
    QVERIFY(driver.waitForResults(1, ReplyTimeout));
    QCOMPARE(driver.signalNames(), QStringList { QStringLiteral("error") });
    QCOMPARE(requestsReceived(), 1);
    QVERIFY(status->isEnabled());

    // Free again, one press is one request.
    QVERIFY(sim->setFault(QStringLiteral("none")));
    QTest::mouseClick(status, Qt::LeftButton);
    QVERIFY(driver.waitForResults(2, ReplyTimeout));
    QCOMPARE(driver.signalNames(),
        (QStringList { QStringLiteral("error"), QStringLiteral("statusLoaded"), QStringLiteral("success") }));
    QCOMPARE(requestsReceived(), 2);
}

void tst_RequestFlow::busyLineAndCancel_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("changesRegister");

    QTest::newRow("status") << QStringLiteral("pbStatus") << QStringLiteral("Выполняется: статус кассы…")
                            << false;
    QTest::newRow("open shift") << QStringLiteral("pbCycleOpen")
                                << QStringLiteral("Выполняется: открытие смены…") << true;
}

void tst_RequestFlow::busyLineAndCancel()
{
    QFETCH(QString, button);
    QFETCH(QString, line);
    QFETCH(bool, changesRegister);

    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(start(window, driver));
    QVERIFY(sim->setFault(QStringLiteral("slow")));
    // The designed size, or the screen's where that is smaller (offscreen's is 800×600).
    const QSize designed = QSize(1024, 600).boundedTo(
        window.screen()->availableGeometry().marginsRemoved(window.windowHandle()->frameMargins()).size());
    QCOMPARE(window.size(), designed);

    // The line wraps inside the form: neither the form nor a button of it changes its size,
    // however long the line (the fields scroll where the window is too short for them).
    auto* form = driver.widget(QStringLiteral("frameConfig"));
    QVERIFY(form);
    const QStringList operations { QStringLiteral("pbStatus"), QStringLiteral("pbCalcReport"),
        QStringLiteral("frameConfig/pbReturn"), QStringLiteral("pbCycleOpen"), QStringLiteral("pbCycleClose"),
        QStringLiteral("pbCloseFs") };
    const auto sizes = [&] {
        QList<QSize> list { form->size() };
        for (const QString& name : operations)
            list << driver.widget(name)->size();
        return list;
    };
    // The layouts are redone from posted events, and one pass can post the next (the fields'
    // scroll area takes their width, then the form takes the area's): once none is left, the
    // sizes are final.
    const auto settle = [] {
        for (int pass = 0; pass < 3; ++pass) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    settle();
    const QList<QSize> idle = sizes();
    const auto keepsItsSize = [&](const char* shot) {
        settle();
        QCOMPARE(sizes(), idle);
        for (const QString& name : operations)
            QVERIFY2(
                driver.widget(name)->height() >= driver.widget(name)->sizeHint().height(), qPrintable(name));
        const QString tag
            = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString path
            = QDir(QCoreApplication::applicationDirPath())
                  .filePath(QStringLiteral("requestflow-%1-%2.png").arg(tag, QLatin1String(shot)));
        QVERIFY(window.grab().save(path, "PNG"));
        qInfo("screenshot: %s", qPrintable(path));
    };

    QVERIFY(driver.click(button));
    auto* busy = driver.find<QLabel>(QStringLiteral("lBusy"));
    auto* cancel = driver.find<QPushButton>(QStringLiteral("pbCancel"));
    QVERIFY(busy && cancel);
    QVERIFY(busy->isVisible());
    QCOMPARE(busy->text(), line);
    QVERIFY(cancel->isVisible() && cancel->isEnabled());
    keepsItsSize("busy");
    for (const char* name : { "pbStatus", "pbCalcReport", "frameConfig/pbReturn", "pbCycleOpen",
             "pbCycleClose", "pbCloseFs", "pageDocView/pbReturn" })
        QVERIFY2(!driver.find<QPushButton>(QLatin1String(name))->isEnabled(), name);
    QCOMPARE(window.cursor().shape(), Qt::BusyCursor);
    QCOMPARE(cancel->cursor().shape(), Qt::ArrowCursor);
    QTRY_COMPARE_WITH_TIMEOUT(requestsReceived(), 1, ReplyTimeout);

    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY(driver.waitForResults(1, ReplyTimeout));
    QCOMPARE(driver.signalNames(), QStringList { QStringLiteral("error") });
    QCOMPARE(driver.results().first().map.value(QStringLiteral("result")).toInt(), int(RequestCanceledError));
    // No box: the line says it.
    QCOMPARE(driver.boxes().size(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!cancel->isVisible(), ReplyTimeout);
    QVERIFY(busy->isVisible());
    QVERIFY(busy->text().startsWith(QStringLiteral("Запрос отменён.")));
    QCOMPARE(busy->text().contains(mayHaveBeenDone), changesRegister);
    keepsItsSize("notice");
    QVERIFY(driver.find<QPushButton>(QStringLiteral("pbStatus"))->isEnabled());
    QCOMPARE(window.cursor().shape(), Qt::ArrowCursor);

    // The next request goes out and clears the line.
    QVERIFY(sim->setFault(QStringLiteral("none")));
    QVERIFY(driver.click(QStringLiteral("pbStatus")));
    QVERIFY(driver.waitForResults(2, ReplyTimeout));
    QVERIFY(!busy->isVisible());
    QCOMPARE(driver.currentPage(), QStringLiteral("pageStatus"));
}

void tst_RequestFlow::questionsBeforeWhatCannotBeUndone_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("asked"); // parts of the question

    const QString serial = QStringLiteral("ЗН 0491000000010203");
    for (int answer : { int(QMessageBox::No), int(QMessageBox::Yes) }) {
        const char* said = answer == QMessageBox::Yes ? "yes" : "no";
        QTest::addRow("close the fiscal storage, %s", said)
            << QStringLiteral("pbCloseFs") << answer
            << QStringList { serial, QStringLiteral("закрывается навсегда"),
                   QStringLiteral("нельзя оформить ни одного чека") };
        QTest::addRow("close the shift, %s", said) << QStringLiteral("pbCycleClose") << answer
                                                   << QStringList { QStringLiteral("Закрыть смену"), serial };
        QTest::addRow("return, %s", said)
            << QStringLiteral("pageDocView/pbReturn") << answer
            << QStringList { QStringLiteral("по документу ФД № 5 "), QStringLiteral("930.14"), serial };
    }
}

void tst_RequestFlow::questionsBeforeWhatCannotBeUndone()
{
    QFETCH(QString, button);
    QFETCH(int, answer);
    QFETCH(QStringList, asked);

    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(start(window, driver));
    const bool isReturn = button.startsWith(QLatin1String("pageDocView"));
    if (isReturn) {
        QVERIFY(driver.click(QStringLiteral("frameConfig/pbReturn")));
        QVERIFY(driver.waitForResults(1, ReplyTimeout));
    }
    if (button == QLatin1String("pbCycleClose")) {
        // The register starts the day with its shift closed: open it, so that there is one to close.
        QVERIFY(driver.click(QStringLiteral("pbCycleOpen")));
        QTRY_VERIFY_WITH_TIMEOUT(driver.signalNames().contains(QStringLiteral("success")), ReplyTimeout);
        QVERIFY(driver.waitForResults(0, ReplyTimeout));
    }
    QVERIFY2(driver.boxes().isEmpty(), qPrintable(driver.boxes().value(0).text));
    int sent = requestsReceived();
    const int before = driver.results().size();
    // A return first brings the register's documents up to date (status, documents): counted from
    // the question on.
    if (isReturn) {
        driver.setBoxHook([&](QMessageBox*) {
            if (driver.boxes().size() == 1)
                sent = requestsReceived();
        });
    }

    driver.setAnswer(answer);
    QVERIFY(driver.click(button));
    // The question comes up and is answered; what follows is the request's own end.
    QTRY_VERIFY_WITH_TIMEOUT(!driver.boxes().isEmpty(), ReplyTimeout);
    const WindowDriver::Box question = driver.boxes().first();
    QCOMPARE(question.icon, int(QMessageBox::Question));
    QCOMPARE(question.buttons.size(), 2);
    QCOMPARE(question.defaultButtonText, QStringLiteral("&Нет"));
    for (const QString& part : asked)
        QVERIFY2(question.text.contains(part), qPrintable(question.text));

    if (answer == QMessageBox::No) {
        QVERIFY(driver.waitForResults(0, ReplyTimeout));
        // Nothing went out: the next request to reach the server is the status asked for now.
        QVERIFY(driver.click(QStringLiteral("pbStatus")));
        QTRY_COMPARE_WITH_TIMEOUT(driver.results().size(), before + 2, ReplyTimeout);
        QVERIFY(driver.waitForResults(0, ReplyTimeout));
        QCOMPARE(driver.signalNames().mid(before),
            (QStringList { QStringLiteral("statusLoaded"), QStringLiteral("success") }));
        QCOMPARE(requestPaths(sent), QStringList { QStringLiteral("/cashboxstatus.json") });
        QCOMPARE(returnsReceived(), 0);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(driver.results().size() > before, ReplyTimeout);
        QVERIFY(driver.waitForResults(0, ReplyTimeout));
        QCOMPARE(requestsReceived(), sent + 1);
        QCOMPARE(returnsReceived(), isReturn ? 1 : 0);
        QCOMPARE(driver.signalNames().constLast(), QStringLiteral("success"));
    }
    // The question was the only box: the operation, when it went out, went through.
    QStringList texts;
    for (const WindowDriver::Box& box : driver.boxes())
        texts << box.text;
    QCOMPARE(texts, QStringList { question.text });
}

void tst_RequestFlow::returnGoesOnlyToItsRegister_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("regNumber");

    QTest::newRow("another factory number") << OtherSerial << QString();
    QTest::newRow("another registration number") << QString() << OtherRegNumber;
}

void tst_RequestFlow::returnGoesOnlyToItsRegister()
{
    QFETCH(QString, serial);
    QFETCH(QString, regNumber);

    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(start(window, driver));
    QVERIFY(driver.click(QStringLiteral("frameConfig/pbReturn")));
    QVERIFY(driver.waitForResults(1, ReplyTimeout));
    QCOMPARE(driver.currentPage(), QStringLiteral("pageDocView"));

    // The cashier moves on to another register with the receipt still on the screen.
    QVERIFY(driver.type(QStringLiteral("leSerial"), serial));
    QVERIFY(driver.type(QStringLiteral("leRegNumber"), regNumber));
    const int sent = requestsReceived();
    QVERIFY(driver.click(QStringLiteral("pageDocView/pbReturn")));
    QTRY_VERIFY_WITH_TIMEOUT(!driver.boxes().isEmpty(), ReplyTimeout);
    QVERIFY(driver.waitForResults(1, ReplyTimeout));
    QCOMPARE(driver.boxes().size(), 1);

    const WindowDriver::Box box = driver.boxes().first();
    QVERIFY2(box.text.startsWith(QStringLiteral("Возврат не отправлен: документ ФД № 5 пробит")),
        qPrintable(box.text));
    QCOMPARE(box.icon, int(QMessageBox::Warning));
    QVERIFY(box.text.contains(sim->serial()));
    QVERIFY(box.text.contains(serial.isEmpty() ? regNumber : serial));
    QCOMPARE(requestsReceived(), sent);
    QCOMPARE(returnsReceived(), 0);
}

void tst_RequestFlow::boxesSpeakRussian_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text"); // a part of the box's text
    QTest::addColumn<bool>("note"); // the "may have been done" note

    QTest::newRow("no answer in time")
        << QStringLiteral("slow") << QStringLiteral("pbStatus")
        << QStringLiteral("Сервер не ответил за 1 с. Проверьте связь с сервером и "
                          "повторите запрос.")
        << false;
    QTest::newRow("no answer in time, shift opened")
        << QStringLiteral("slow") << QStringLiteral("pbCycleOpen")
        << QStringLiteral("Сервер не ответил за 1 с.") << true;
    QTest::newRow("connection dropped after sending, report")
        << QStringLiteral("drop") << QStringLiteral("pbCalcReport")
        << QStringLiteral("Нет связи с сервером 127.0.0.1:") << true;
    QTest::newRow("server error") << QStringLiteral("http500") << QStringLiteral("pbStatus")
                                  << QStringLiteral("Сервер не смог выполнить запрос") << false;
    QTest::newRow("unreadable answer, return of a document fetch")
        << QStringLiteral("badencoding") << QStringLiteral("frameConfig/pbReturn")
        << QStringLiteral("Ответ сервера повреждён") << false;
}

void tst_RequestFlow::boxesSpeakRussian()
{
    QFETCH(QString, failure);
    QFETCH(QString, button);
    QFETCH(QString, text);
    QFETCH(bool, note);

    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(start(window, driver));
    if (failure == QLatin1String("slow"))
        driver.client()->setTransferTimeout(ClientTimeout);
    QVERIFY(sim->setFault(failure));
    QVERIFY(driver.click(button));
    QVERIFY(driver.waitForResults(1, ReplyTimeout));
    QCOMPARE(driver.boxes().size(), 1);
    const WindowDriver::Box box = driver.boxes().first();
    QCOMPARE(box.title, QStringLiteral("FS REQUEST"));
    QVERIFY2(box.text.contains(text), qPrintable(box.text));
    QCOMPARE(box.text.contains(mayHaveBeenDone), note);
    // No English left for the cashier: take away the address and every word is Cyrillic.
    QString words = box.text;
    words.remove(QRegularExpression(QStringLiteral("127\\.0\\.0\\.1:\\d+")));
    QVERIFY2(!words.contains(QRegularExpression(QStringLiteral("[A-Za-z]{3,}"))), qPrintable(box.text));
}

void tst_RequestFlow::closingMidRequestAsks()
{
    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(start(window, driver));
    QVERIFY(sim->setFault(QStringLiteral("slow")));
    QVERIFY(driver.click(QStringLiteral("pbCycleOpen")));
    QTRY_COMPARE_WITH_TIMEOUT(requestsReceived(), 1, ReplyTimeout);

    // "Нет": the window stays and the request goes on.
    driver.setAnswer(QMessageBox::No);
    QVERIFY(!window.close());
    QTRY_VERIFY_WITH_TIMEOUT(!driver.boxes().isEmpty() && !driver.boxIsUp(), ReplyTimeout);
    QCOMPARE(driver.boxes().size(), 1);
    QVERIFY(window.isVisible());
    QCOMPARE(driver.client()->pendingCount(), 1);
    QVERIFY(driver.boxes().first().text.contains(QStringLiteral("открытие смены")));
    QVERIFY(driver.boxes().first().text.contains(QStringLiteral("Операция могла быть уже выполнена")));

    // "Да": the request is given up and the window goes.
    driver.setAnswer(QMessageBox::Yes);
    QVERIFY(!window.close());
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), ReplyTimeout);
    QCOMPARE(driver.boxes().size(), 2);
    QCOMPARE(driver.boxes().at(1).icon, int(QMessageBox::Question));
}

void tst_RequestFlow::closingNamesEveryPendingRequest()
{
    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(start(window, driver));
    driver.client()->setTransferTimeout(10000);
    QVERIFY(sim->setFault(QStringLiteral("slow")));
    QVERIFY(driver.click(QStringLiteral("pbCycleOpen")));
    // A second register asked at the same time, as a page for several registers would.
    FsRequest other = statusRequest(driver);
    FsOperation::of(FsOperation::Status).applyTo(other);
    other.setSerial(OtherSerial);
    driver.client()->getStatus(other);
    QTRY_COMPARE_WITH_TIMEOUT(requestsReceived(), 2, ReplyTimeout);

    driver.setAnswer(QMessageBox::No);
    QVERIFY(!window.close());
    QTRY_COMPARE(driver.boxes().size(), 1);
    const QString text = driver.boxes().first().text;
    QVERIFY2(text.contains(QStringLiteral("открытие смены (ЗН %1)").arg(sim->serial())), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("статус кассы (ЗН %1)").arg(OtherSerial)), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Операция могла быть уже выполнена")));
    QTRY_VERIFY(!driver.boxIsUp());
    driver.client()->abortAll();
    QTRY_COMPARE(driver.client()->pendingCount(), 0);
}

QTEST_MAIN(tst_RequestFlow)
#include "tst_requestflow.moc"
