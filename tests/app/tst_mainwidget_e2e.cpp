// The whole program as a user meets it: the real window, driven through its widgets, against the
// fiscal-server simulator over loopback.
#include "auxkitcore.h"
#include "dialoganswer.h"
#include "httpsaccessmanager.h"
#include "mainwidget.h"
#include "pvconfig.h"
#include "hosttool.h"
#include "qrcodeimage.h"
#include "qttranslation.h"
#include "qrreader.h"
#include "simulatorfixture.h"
#include "windowdriver.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

namespace {

// Long enough for the client's own transfer timeout to decide first.
constexpr int ReplyTimeout = 120000;

// These are the page names that WindowDriver::currentPage() and Box::pageUnder are compared with.
// The data tables of the failure tests carry them too, and those tests branch on them to pick the
// request that brings the page up first.
const QString pageEmpty = QStringLiteral("pageEmpty");
const QString pageStatus = QStringLiteral("pageStatus");
const QString pageDocView = QStringLiteral("pageDocView");

// Walks data.fiscprops in order and gives back the first property with this tag, whole, so that
// callers can take either "value" or "printable" from it. A document without the tag, or without
// the list, gives an empty map; a chained value() then reads as 0 or an empty string, which is why
// callers check a QR text for emptiness before comparing it.
QVariantMap propertyOf(const QVariantMap& doc, int tag)
{
    const QVariantList props
        = doc.value(QStringLiteral("data")).toMap().value(QStringLiteral("fiscprops")).toList();
    for (const QVariant& p : props) {
        if (p.toMap().value(QStringLiteral("tag")).toInt() == tag)
            return p.toMap();
    }
    return {};
}

// The text of the QR symbol in a PNG file, read by zbarimg; a null string when it is not there.
QString decodeQr(const QString& pngPath, const QString& workDir)
{
    // Both callers of this function ask hostTool() themselves before they compare, so for them a
    // null string means that the symbol could not be read, not that the tool is absent.
    if (hostTool(QStringLiteral("zbarimg")).isEmpty())
        return QString();
    const QrReading reading = readQr(QImage(pngPath, "PNG"), workDir);
    return reading.read() ? reading.text : QString();
}

// Takes the file URLs the program would open in the system's file manager.
class UrlCatcher final : public QObject {
    Q_OBJECT
public:
    // The handler for a URL scheme belongs to the whole process, so the catcher has to exist
    // before the click under test, and its destructor gives the scheme back to the system. The
    // slot is found by the name "open": renaming it, or changing its argument, breaks the link at
    // run time and not at compile time.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

} // namespace

// Each test function builds its own MainWidget and drives it through a WindowDriver, fills the
// form from the simulator, presses a button, waits for the outcome and then checks the page, the
// boxes, the signals and the saved settings. QtTest pairs a function with the one of the same name
// ending in _data, and runs init() and cleanup() around every data row, so a row cannot lean on
// what an earlier row did to the register.
class tst_MainWidgetE2e : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void statusShowsTheRegisterAndSavesTheValues();
    void savedStatusNamesWhereAndWhenItWasRead_data();
    void savedStatusNamesWhereAndWhenItWasRead();
    void pickingTheSameCashierKeepsThePassword_data();
    void pickingTheSameCashierKeepsThePassword();
    void operationShowsItsDocument_data();
    void operationShowsItsDocument();
    void openingAnOpenShiftWarnsAndStillSaves();
    void fetchedDocumentShowsItsQrCodeAndReturnControls_data();
    void fetchedDocumentShowsItsQrCodeAndReturnControls();
    void documentKeysWorkWhereverTheFocusIs_data();
    void documentKeysWorkWhereverTheFocusIs();
    void savedPdfIsNamedUnderThePage();
    void returnIsPostedStoredAndShown();
    void errorShowsOneBoxOverTheBlankPage_data();
    void errorShowsOneBoxOverTheBlankPage();
    void replyWithoutDocumentIsAWarning_data();
    void replyWithoutDocumentIsAWarning();

private:
    // Returns bool instead of checking for itself: QVERIFY leaves its function with a bare return,
    // which a function with a result cannot have. Callers wrap the call in QVERIFY.
    bool showWindow(MainWidget& window);
    // Asked of the fixture at each call and not kept in a member, so that no copy of the path has
    // to be renewed when a test calls useFreshSettings().
    QString settingsFile() const { return sim.settingsFile(); }
    void verifySaved(const WindowDriver& driver);

    // The dot reaches the fixture and the arrow reaches the simulator inside it. The difference
    // matters for stop(): sim.stop() in cleanup() ends the fixture's run, while sim->stop() within
    // a test takes down just the server, which the same test later starts again.
    SimulatorFixture sim;
};

void tst_MainWidgetE2e::initTestCase()
{
    // Set before any window is built, because Qt derives its standard paths from the application
    // name. The version below is entered under the same name.
    QCoreApplication::setApplicationName(QStringLiteral("parvelin"));
    auxkit::AppVersionManager::addVersion(QStringLiteral("parvelin"),
        auxkit::AppVersion(QStringLiteral("0.0.1"), QStringLiteral("2019-07-08T11:01:07")));
    // As the program does: Qt's own texts (network errors, buttons) in Russian.
    QVERIFY(installQtTranslation(QCoreApplication::instance()));
}

void tst_MainWidgetE2e::init()
{
    // A failed check in init() makes QtTest pass over the test function for that row, so a
    // simulator that does not start is reported here and not as a string of timeouts later on.
    QVERIFY(sim.start());
    // No secret store here: the cashier agreed before to a password in the file, so that no
    // question about it comes between the operations and their boxes.
    PvConfig().setPasswordKeeping(PvConfig::PasswordKeeping::InStoreOrFile);
}

void tst_MainWidgetE2e::cleanup()
{
    sim.stop();
}

bool tst_MainWidgetE2e::showWindow(MainWidget& window)
{
    window.show();
    // Exposure is waited for because the tests go on to check isVisible(), to place mouse clicks
    // by widget geometry and to open popups, all of which need a window that is really on the
    // screen.
    return QTest::qWaitForWindowExposed(&window);
}

// The values of the form reached the settings file and the form's lists.
void tst_MainWidgetE2e::verifySaved(const WindowDriver& driver)
{
    // A new PvConfig is read here, separate from anything the window holds. A failed check returns
    // from this helper and not from its caller: the row is marked as failed, but the caller's next
    // lines still run. The password is expected in the settings, so this check suits the keeping
    // mode that init() sets, not the "kept nowhere" row.
    const PvConfig settings;
    QCOMPARE(settings.host(), sim->host());
    QCOMPARE(settings.port(), sim->port());
    QCOMPARE(settings.auth().cashier(), sim->cashier());
    QCOMPARE(settings.auth().password(), sim->password());
    QCOMPARE(settings.auth().client(), sim->client());
    // The lists are searched and not compared whole, since they may hold other entries beside the
    // one in use.
    QVERIFY(settings.hostList().contains(sim->host()));
    QVERIFY(settings.portList().contains(QString::number(sim->port())));

    auto* host = driver.find<QComboBox>(QStringLiteral("cbHost"));
    auto* port = driver.find<QComboBox>(QStringLiteral("cbPort"));
    auto* cashier = driver.find<QComboBox>(QStringLiteral("cbCashier"));
    QVERIFY(host && port && cashier);
    QVERIFY(host->findText(sim->host()) >= 0);
    QVERIFY(port->findText(QString::number(sim->port())) >= 0);
    // findText() gives -1 when the text is absent, so the check on the next line must come before
    // itemData(). The cashier's entry carries a map with the password and the client beside the
    // visible name.
    const int item = cashier->findText(sim->cashier());
    QVERIFY(item >= 0);
    const QVariantMap stored = cashier->itemData(item).toMap();
    QCOMPARE(stored.value(QStringLiteral("password")).toString(), sim->password());
    QCOMPARE(stored.value(QStringLiteral("client")).toString(), sim->client());
    // The fields still show what is in use.
    QCOMPARE(host->currentText(), sim->host());
    QCOMPARE(port->currentText(), QString::number(sim->port()));
    QCOMPARE(driver.find<QLineEdit>(QStringLiteral("lePassword"))->text(), sim->password());
}

void tst_MainWidgetE2e::statusShowsTheRegisterAndSavesTheValues()
{
    // The window is declared before the driver that points to it, so that it is destroyed after
    // the driver. The other tests keep the same order.
    MainWidget window;
    QVERIFY(showWindow(window));
    WindowDriver driver(&window);
    QCOMPARE(driver.currentPage(), pageEmpty);
    QVERIFY(driver.fillForm(*sim));
    // Nothing saved before the server has answered (the file holds only the cashier's earlier
    // word on passwords).
    QCOMPARE(
        auxkit::FileConfigHelper(settingsFile(), true).value(QStringLiteral("UTILS"), QStringLiteral("host")),
        QVariant());

    QVERIFY(driver.click(QStringLiteral("pbStatus")));
    // The number waited for counts finished requests, while results() holds one entry for each
    // signal. A status adds two entries, statusLoaded and success, so after one request the count
    // is 1 and results() has 2 entries, and a second request starts at index 2. Indexes into
    // results() and counts for waitForResults() must not be mixed.
    QVERIFY(driver.waitForResults(1, ReplyTimeout));
    QCOMPARE(
        driver.signalNames(), QStringList({ QStringLiteral("statusLoaded"), QStringLiteral("success") }));
    QCOMPARE(driver.currentPage(), pageStatus);
    QVERIFY(driver.boxes().isEmpty());

    auto* tree = driver.find<QTreeView>(QStringLiteral("pageStatus/treeView"));
    QVERIFY(tree && tree->isVisible());
    QAbstractItemModel* model = tree->model();
    // The whole status hangs under a single root row that names the register. A second row here
    // would mean that an old status was left beside the new one.
    QCOMPARE(model->rowCount(), 1);
    const QModelIndex root = model->index(0, 0);
    QCOMPARE(root.data().toString(), QStringLiteral("Статус кассы № ") + sim->serial());
    QVERIFY(tree->isExpanded(root));
    QVERIFY(model->rowCount(root) > 0);
    QStringList values;
    // Column 1 of the root's children holds the values. They are joined and searched as one text,
    // so the check does not depend on the row in which the registration number stands, and a
    // failure prints all the values.
    for (int r = 0; r < model->rowCount(root); ++r)
        values << model->index(r, 1, root).data().toString();
    QVERIFY2(values.join(QLatin1Char('\n')).contains(sim->regNumber()),
        qPrintable(values.join(QLatin1Char('\n'))));

    verifySaved(driver);
}

void tst_MainWidgetE2e::savedStatusNamesWhereAndWhenItWasRead_data()
{
    QTest::addColumn<QString>("entry"); // the entry of the tree's menu
    QTest::addColumn<QString>("file");

    // The first string has to equal the text of the menu's action exactly, the ellipsis included,
    // because the test finds the action by comparing texts. The suffix of the file name then picks
    // the branch that reads the file back.
    QTest::newRow("text") << QStringLiteral("Сохранить как текст…") << QStringLiteral("status.txt");
    QTest::newRow("JSON") << QStringLiteral("Сохранить как JSON…") << QStringLiteral("status.json");
}

// A status saved from its page for a support ticket: the server, the register, when it was read
// and the warnings the page shows come first.
void tst_MainWidgetE2e::savedStatusNamesWhereAndWhenItWasRead()
{
    QFETCH(QString, entry);
    QFETCH(QString, file);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    MainWidget window;
    QVERIFY(showWindow(window));
    WindowDriver driver(&window);
    QVERIFY(driver.fillForm(*sim));
    // The saved time has whole seconds, so the window of accepted times is widened by one second
    // at both ends. For example, a click at 12:00:05.300 and a reading at 12:00:05.400 are saved
    // as 12:00:05; without the margin that would lie before the click, while with it the lower
    // bound is 12:00:04.300.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    QVERIFY(driver.click(QStringLiteral("pbStatus")));
    QVERIFY(driver.waitForResults(1, ReplyTimeout));
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    QCOMPARE(driver.currentPage(), pageStatus);
    auto* banner = driver.widget(QStringLiteral("pageStatus/wWarnings"));
    QVERIFY(banner);
    // The labels are taken in the order of the banner's children, and the comparison at the end is
    // of whole lists, so the file must give the same warnings in the same order. With no warnings
    // both lists are empty.
    QStringList warnings;
    for (const QLabel* label : banner->findChildren<QLabel*>())
        warnings << label->text();

    // The menu of the tree (the menu key), its entry, then the file.
    const QString path = dir.filePath(file);
    // The answer to the file dialog and the timer for the menu are both set up before the menu is
    // opened. A popup or dialog that runs its own event loop holds up the lines that follow it, so
    // nothing placed after the event could answer it.
    bool asked = false;
    DialogAnswer::fileOnNext(this, path, &asked);
    QTimer pick;
    // Polls until a popup menu is there, as the menu comes up only after the event sent below. A
    // tick that finds none simply leaves the timer running.
    QObject::connect(&pick, &QTimer::timeout, this, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // Stopped before the key is pressed: the entry may open a dialog with its own event loop,
        // in which further ticks would go on looking for a menu.
        pick.stop();
        for (QAction* action : menu->actions()) {
            if (action->text() == entry)
                menu->setActiveAction(action);
        }
        QTest::keyClick(menu, Qt::Key_Return);
    });
    pick.start(10);
    auto* tree = driver.find<QTreeView>(QStringLiteral("pageStatus/treeView"));
    // A context menu event with the Keyboard reason stands for the menu key. It goes to the
    // viewport, since an item view takes such events through it.
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(10, 10));
    QApplication::sendEvent(tree->viewport(), &menuKey);
    // Both conditions are polled, because the dialog's answer and the writing of the file may come
    // after sendEvent() has returned.
    QTRY_VERIFY(asked);
    QTRY_VERIFY(QFile::exists(path));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();

    const QString server = sim->host() + QLatin1Char(':') + QString::number(sim->port());
    const QString registerName = QStringLiteral("ЗН ") + sim->serial();
    QDateTime readAt;
    QStringList savedWarnings;
    if (file.endsWith(QLatin1String(".json"))) {
        const QJsonObject top = QJsonDocument::fromJson(bytes).object();
        QCOMPARE(top.value(QStringLiteral("server")).toString(), server);
        QCOMPARE(top.value(QStringLiteral("register")).toString(), registerName);
        readAt = QDateTime::fromString(top.value(QStringLiteral("readAt")).toString(), Qt::ISODate);
        for (const QJsonValue& w : top.value(QStringLiteral("warnings")).toArray())
            savedWarnings << w.toString();
        QVERIFY(top.contains(QStringLiteral("cashboxStatus")));
        // The order of the fields is checked on the raw bytes, since a parsed QJsonObject no
        // longer knows it: it keeps its keys sorted, and "cashboxStatus" would stand before
        // "server". This also fixes the indent at four spaces.
        QVERIFY(bytes.startsWith("{\n    \"server\": "));
    } else {
        QString text = QString::fromUtf8(bytes);
        // A byte order mark and carriage returns are dropped, so the same line checks hold
        // whichever line endings the file was written with.
        text.remove(QChar(0xFEFF)).remove(QLatin1Char('\r'));
        const QStringList lines = text.split(QLatin1Char('\n'));
        QCOMPARE(lines.at(0), QStringLiteral("Сервер: ") + server);
        QCOMPARE(lines.at(1), QStringLiteral("Касса: ") + registerName);
        QVERIFY2(lines.at(2).startsWith(QStringLiteral("Прочитан: ")), qPrintable(lines.at(2)));
        // "Прочитан: " is 10 characters long: eight letters, the colon and the space. What is left
        // after mid(10) is the bare date and time for the format given here.
        readAt = QDateTime::fromString(lines.at(2).mid(10), QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        // This line has two forms: the single line "Предупреждения: нет", or a heading followed by
        // one warning to a line, indented by two spaces. The loop ends at the first line without
        // the indent, and mid(2) takes the indent off before the texts are compared with the
        // labels.
        if (lines.at(3) != QStringLiteral("Предупреждения: нет")) {
            QCOMPARE(lines.at(3), QStringLiteral("Предупреждения:"));
            for (int i = 4; i < lines.size() && lines.at(i).startsWith(QLatin1String("  ")); ++i)
                savedWarnings << lines.at(i).mid(2);
        }
        // The two line feeds require an empty line between the heading and the status, which
        // begins with the same title as the root of the tree.
        QVERIFY(text.contains(QStringLiteral("\n\nСтатус кассы № ") + sim->serial()));
    }
    QVERIFY2(readAt >= before && readAt <= after, qPrintable(readAt.toString(Qt::ISODate)));
    QCOMPARE(savedWarnings, warnings);
}

void tst_MainWidgetE2e::pickingTheSameCashierKeepsThePassword_data()
{
    QTest::addColumn<bool>("remember"); // "Запомнить пароль" ticked

    QTest::newRow("password kept") << true;
    QTest::newRow("password kept nowhere") << false;
}

// The status went through; the cashier picks the same entry of the list again, as after a
// glance at the list: the password that just worked stays in its field.
void tst_MainWidgetE2e::pickingTheSameCashierKeepsThePassword()
{
    QFETCH(bool, remember);
    // Overrides the mode set in init(), and does so before the window is built. The check of the
    // "cbRememberPassword" box below confirms that the window took the mode up.
    if (!remember)
        PvConfig().setPasswordKeeping(PvConfig::PasswordKeeping::Nowhere);

    MainWidget window;
    QVERIFY(showWindow(window));
    WindowDriver driver(&window);
    QVERIFY(driver.fillForm(*sim));
    QCOMPARE(driver.find<QCheckBox>(QStringLiteral("cbRememberPassword"))->isChecked(), remember);
    QVERIFY(driver.click(QStringLiteral("pbStatus")));
    QVERIFY(driver.waitForResults(1, ReplyTimeout));
    QCOMPARE(driver.currentPage(), pageStatus);
    auto* password = driver.find<QLineEdit>(QStringLiteral("lePassword"));
    QCOMPARE(password->text(), sim->password());

    auto* cashier = driver.find<QComboBox>(QStringLiteral("cbCashier"));
    const int item = cashier->findText(sim->cashier());
    QVERIFY(item >= 0);
    // The entry is picked with the mouse in the open list, because setCurrentIndex() with the
    // index already current does nothing. A user's choice of the same entry does send the combo
    // box's activated signal, and that is the case tested here.
    cashier->showPopup();
    QAbstractItemView* list = cashier->view();
    QTRY_VERIFY(list->isVisible());
    // The index is built in the column the combo box shows, and its rectangle is asked for only
    // after the list has become visible, when the view has been laid out.
    const QModelIndex entry = list->model()->index(item, cashier->modelColumn());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(entry).center());
    // The fields are read after the list has closed, so that whatever the choice sets off has had
    // its turn.
    QTRY_VERIFY(!list->isVisible());
    QCOMPARE(cashier->currentText(), sim->cashier());
    QCOMPARE(password->text(), sim->password());
    QCOMPARE(driver.find<QLineEdit>(QStringLiteral("leClientId"))->text(), sim->client());

    // The next request goes out with it.
    QVERIFY(driver.click(QStringLiteral("pbStatus")));
    QVERIFY(driver.waitForResults(2, ReplyTimeout));
    // Entries 0 and 1 belong to the first status, so index 2 is the first signal of the second
    // request. A password lost on the way would show here as an error instead of statusLoaded.
    QCOMPARE(driver.results().at(2).signal, QStringLiteral("statusLoaded"));
    QVERIFY(driver.boxes().isEmpty());
}

void tst_MainWidgetE2e::operationShowsItsDocument_data()
{
    // Buttons pressed before the one under test, to bring the register into the needed state. A
    // shift can be closed only after it has been opened, hence the one row with an entry.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("title");

    // The register starts with its shift closed.
    QTest::newRow("open shift") << QStringList() << QStringLiteral("pbCycleOpen")
                                << QStringLiteral("ОТЧЕТ ОБ ОТКРЫТИИ СМЕНЫ");
    QTest::newRow("close shift") << QStringList { QStringLiteral("pbCycleOpen") }
                                 << QStringLiteral("pbCycleClose")
                                 << QStringLiteral("ОТЧЕТ О ЗАКРЫТИИ СМЕНЫ");
    QTest::newRow("settlement report") << QStringList() << QStringLiteral("pbCalcReport")
                                       << QStringLiteral("ОТЧЕТ О ТЕКУЩЕМ СОСТОЯНИИ РАСЧЕТОВ");
    QTest::newRow("close the fiscal storage") << QStringList() << QStringLiteral("pbCloseFs")
                                              << QStringLiteral("ОТЧЕТ О ЗАКРЫТИИ ФИСКАЛЬНОГО НАКОПИТЕЛЯ");
}

void tst_MainWidgetE2e::operationShowsItsDocument()
{
    QFETCH(QStringList, before);
    QFETCH(QString, button);
    QFETCH(QString, title);

    MainWidget window;
    QVERIFY(showWindow(window));
    WindowDriver driver(&window);
    QVERIFY(driver.fillForm(*sim));
    for (const QString& b : before) {
        // The target is worked out before the click, from the requests already finished. Taken
        // after the click, the count might include the answer that is about to be waited for.
        const int n = driver.resultCount() + 1;
        QVERIFY(driver.click(b));
        QVERIFY(driver.waitForResults(n, ReplyTimeout));
    }
    const int n = driver.resultCount() + 1;
    const auto* browser = driver.find<QTextBrowser>(QStringLiteral("pageDocView/textBrowser"));
    QVERIFY(browser);
    // Shows that the title is not on the page yet, so finding it later proves that this operation
    // put it there. In the "close shift" row the browser already holds the opening report, which
    // has another title.
    QVERIFY(!browser->toPlainText().contains(title));

    QVERIFY(driver.click(button));
    QVERIFY(driver.waitForResults(n, ReplyTimeout));
    // Closing the shift or the fiscal storage is asked first (the driver says yes); no warning.
    for (const WindowDriver::Box& box : driver.boxes())
        QCOMPARE(box.icon, int(QMessageBox::Question));
    // Counted from the end, as the number of earlier entries differs between rows. In "close
    // shift" there are four entries, and the document of the second operation is at index 4 - 2 =
    // 2.
    const WindowDriver::Result last = driver.results().at(driver.results().size() - 2);
    QCOMPARE(last.signal, QStringLiteral("docLoaded"));
    QCOMPARE(driver.results().last().signal, QStringLiteral("success"));
    QCOMPARE(driver.currentPage(), pageDocView);
    QVERIFY(browser->isVisible());
    QVERIFY2(browser->toPlainText().contains(title), qPrintable(browser->toPlainText()));
    // A report offers no return.
    QVERIFY(!driver.widget(QStringLiteral("pageDocView/pbReturn"))->isVisible());
    verifySaved(driver);
}

void tst_MainWidgetE2e::openingAnOpenShiftWarnsAndStillSaves()
{
    {
        // The inner block destroys the first window and its driver before the settings are
        // changed. The simulator keeps running in between, so the shift opened here is still open
        // for the second window.
        MainWidget window;
        QVERIFY(showWindow(window));
        WindowDriver driver(&window);
        QVERIFY(driver.fillForm(*sim));
        QVERIFY(driver.click(QStringLiteral("pbCycleOpen")));
        QVERIFY(driver.waitForResults(1, ReplyTimeout));
        QCOMPARE(driver.currentPage(), pageDocView);
    }

    // Another workplace, nothing saved yet, opens the same shift again.
    QVERIFY(sim.useFreshSettings());
    // Repeated from init(), because the fresh settings no longer hold the answer written there,
    // and the question about the password would add a box to the one expected below.
    PvConfig().setPasswordKeeping(PvConfig::PasswordKeeping::InStoreOrFile);
    MainWidget window;
    QVERIFY(showWindow(window));
    WindowDriver driver(&window);
    QVERIFY(driver.fillForm(*sim));
    QVERIFY(driver.click(QStringLiteral("pbCycleOpen")));
    QVERIFY(driver.waitForResults(1, ReplyTimeout));

    // "success" after "error" does not mean that the shift was opened. It comes when the server
    // gave a readable reply, even a refusal, and it goes together with the saving of the form's
    // values, which verifySaved() confirms at the end.
    QCOMPARE(driver.signalNames(), QStringList({ QStringLiteral("error"), QStringLiteral("success") }));
    QCOMPARE(driver.boxes().size(), 1);
    const WindowDriver::Box box = driver.boxes().first();
    QCOMPARE(box.title, QStringLiteral("FS REQUEST"));
    QCOMPARE(box.text, QStringLiteral("[22] : Смена уже открыта"));
    QCOMPARE(box.icon, int(QMessageBox::Warning));
    QCOMPARE(box.buttons, QStringList { QStringLiteral("OK") });
    // pageUnder is the page that was shown while the box was up. Here it equals the page after the
    // box, because this window had shown nothing before.
    QCOMPARE(box.pageUnder, pageEmpty);
    QCOMPARE(driver.currentPage(), pageEmpty);
    // The server did answer: the values are kept for next time.
    verifySaved(driver);
}

void tst_MainWidgetE2e::fetchedDocumentShowsItsQrCodeAndReturnControls_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("title");
    // One flag governs three things in the test: the QR image in the page, the return button and
    // the session field. They are expected to come and go together.
    QTest::addColumn<bool>("returnable");

    // The simulator's history: 3 shift opening, 4 and 5 sales, 6 an expense, 7 a strict reporting form.
    QTest::newRow("sale") << 4 << QStringLiteral("КАССОВЫЙ ЧЕК") << true;
    QTest::newRow("expense") << 6 << QStringLiteral("КАССОВЫЙ ЧЕК") << true;
    QTest::newRow("strict reporting form") << 7 << QStringLiteral("БЛАНК СТРОГОЙ ОТЧЕТНОСТИ") << true;
    QTest::newRow("shift report") << 3 << QStringLiteral("ОТЧЕТ ОБ ОТКРЫТИИ СМЕНЫ") << false;
}

void tst_MainWidgetE2e::fetchedDocumentShowsItsQrCodeAndReturnControls()
{
    QFETCH(int, number);
    QFETCH(QString, title);
    QFETCH(bool, returnable);

    MainWidget window;
    QVERIFY(showWindow(window));
    WindowDriver driver(&window);
    QVERIFY(driver.fillForm(*sim));
    QVERIFY(driver.type(QStringLiteral("sbDocNo"), QString::number(number)));
    // Two buttons are called "pbReturn", so the path has to say which one is meant. The one in
    // frameConfig fetches the document whose number is in "sbDocNo"; the one in pageDocView makes
    // a return from the document shown.
    QVERIFY(driver.click(QStringLiteral("frameConfig/pbReturn")));
    QVERIFY(driver.waitForResults(1, ReplyTimeout));
    QCOMPARE(
        driver.signalNames(), QStringList({ QStringLiteral("receiptLoaded"), QStringLiteral("success") }));
    QCOMPARE(driver.currentPage(), pageDocView);
    const QVariantMap doc = driver.results().first().map;
    QCOMPARE(doc.value(QStringLiteral("data")).toMap().value(QStringLiteral("docNumber")).toInt(), number);

    auto* browser = driver.find<QTextBrowser>(QStringLiteral("pageDocView/textBrowser"));
    QVERIFY(browser && browser->isVisible());
    QVERIFY2(browser->toPlainText().contains(title), qPrintable(browser->toPlainText()));

    // Tag 1196 holds the text that the QR image on the page must decode to.
    const QString qrText = propertyOf(doc, 1196).value(QStringLiteral("value")).toString();
    // The address of the image is taken from the browser's own HTML. For a document that cannot be
    // returned no image at all may be found, so a match there fails the row.
    const QRegularExpressionMatch img
        = QRegularExpression(QStringLiteral("<img src=\"([^\"]+)\"")).match(browser->toHtml());
    QCOMPARE(img.hasMatch(), returnable);
    if (returnable) {
        QVERIFY(!qrText.isEmpty());
        // toLocalFile() gives an empty path for an address that is not a file URL, and the
        // existence check then fails.
        const QUrl source(img.captured(1));
        const QString path = source.toLocalFile();
        QVERIFY2(QFile::exists(path), qPrintable(path));
        QImageReader reader(path);
        QCOMPARE(reader.format(), QByteArray("png"));
        QVERIFY(!reader.read().isNull());
        // The browser has the image itself, not a broken-image placeholder.
        const QVariant resource = browser->document()->resource(QTextDocument::ImageResource, source);
        QVERIFY(resource.isValid());
        // A document may keep an image resource as raw bytes or as a decoded image. The PNG
        // signature can be looked for in the bytes alone; the other form has passed the validity
        // check by then. In the literal, the hex escape ends at "P", which is not a hex digit.
        if (resource.type() == QVariant::ByteArray)
            QVERIFY(resource.toByteArray().startsWith("\x89PNG"));

        QTemporaryDir work;
        QVERIFY(work.isValid());
        // A missing decoder costs this one comparison and leaves a warning in the log; the rest of
        // the row still counts.
        if (hostTool(QStringLiteral("zbarimg")).isEmpty())
            qWarning("zbarimg (zbar-tools) is not installed: the QR image is not decoded");
        else
            QCOMPARE(decodeQr(path, work.path()), qrText);
    }

    QCOMPARE(driver.widget(QStringLiteral("pageDocView/pbReturn"))->isVisible(), returnable);
    auto* session = driver.find<QLineEdit>(QStringLiteral("pageDocView/leSessionId"));
    QVERIFY(session);
    QCOMPARE(session->isVisible(), returnable);
    // The suggested session name is built from the registration number and the document number, so
    // receipt 4 gives "RET-", the registration number and "-4". It uses regNumber() and not
    // serial().
    if (returnable)
        QCOMPARE(session->text(), QStringLiteral("RET-%1-%2").arg(sim->regNumber()).arg(number));
}

void tst_MainWidgetE2e::documentKeysWorkWhereverTheFocusIs_data()
{
    // An empty string leaves the focus where the fetched page put it. The keys travel as int, a
    // type that QVariant knows already, and are turned back into Qt::Key at the press.
    QTest::addColumn<QString>("focus"); // where the cashier's focus is when the key is pressed
    QTest::addColumn<int>("key");

    QTest::newRow("Ctrl+F in the number box") << QStringLiteral("sbDocNo") << int(Qt::Key_F);
    QTest::newRow("Ctrl+F in the password") << QStringLiteral("lePassword") << int(Qt::Key_F);
    QTest::newRow("Ctrl+P in the number box") << QStringLiteral("sbDocNo") << int(Qt::Key_P);
    QTest::newRow("Ctrl+P on the page") << QString() << int(Qt::Key_P);
}

// Enter in the number box fetches the receipt; the page takes the focus, and its keys work
// from anywhere in the window while it is shown.
void tst_MainWidgetE2e::documentKeysWorkWhereverTheFocusIs()
{
    QFETCH(QString, focus);
    QFETCH(int, key);

    MainWidget window;
    QVERIFY(showWindow(window));
    // Keyboard focus and shortcuts work only in the active window, so being exposed is not enough
    // for this test.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    WindowDriver driver(&window);
    QVERIFY(driver.fillForm(*sim));
    QVERIFY(driver.type(QStringLiteral("sbDocNo"), QStringLiteral("4")));
    auto* number = driver.widget(QStringLiteral("sbDocNo"));
    number->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(number, Qt::Key_Return);
    QVERIFY(driver.waitForResults(1, ReplyTimeout));
    QCOMPARE(driver.currentPage(), pageDocView);
    auto* browser = driver.find<QTextBrowser>(QStringLiteral("pageDocView/textBrowser"));
    QVERIFY(browser);
    // Polled, because the page may take the focus slightly after the request is reported as
    // finished. The focus must have settled here before it is moved elsewhere below, or the late
    // change would undo that.
    QTRY_COMPARE(QApplication::focusWidget(), browser);

    if (!focus.isEmpty()) {
        driver.widget(focus)->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(driver.widget(focus)->hasFocus());
    }
    // The key is sent to the widget that really has the focus, as a keyboard would do. For the row
    // without a focus name this is the browser.
    QWidget* pressedIn = QApplication::focusWidget();
    QVERIFY(pressedIn);
    auto* bar = driver.widget(QStringLiteral("pageDocView/findBar"));
    // The bar must start hidden, or its being visible after Ctrl+F would prove nothing.
    QVERIFY(bar && !bar->isVisible());
#ifdef Q_OS_WIN
    // The system's own print dialog (Qt's is not used on Windows) cannot be answered from here.
    if (key == Qt::Key_P)
        QSKIP("QPrintDialog on Windows is the system's own, which a test cannot answer");
#endif
    // Declared before rowContext and therefore destroyed after it, so the answer that holds a
    // reference to this flag is gone first.
    bool printAsked = false;
    // Nothing of the answer outlives the row, whatever came up.
    QObject rowContext;
    if (key == Qt::Key_P) {
        // Set up before the key press, as a modal dialog would not let the next line run. The flag
        // becomes true only for a print dialog, and reject() closes whatever came up without
        // printing.
        DialogAnswer::onNext(&rowContext, [&printAsked](QDialog* dialog) {
            printAsked = dialog->inherits("QPrintDialog");
            dialog->reject();
        });
    }
    QTest::keyClick(pressedIn, Qt::Key(key), Qt::ControlModifier);
    // The two keys are checked in different ways: the find bar has to be open and to hold the
    // focus as soon as the press returns, while the print dialog is waited for and must leave the
    // find bar hidden.
    if (key == Qt::Key_F) {
        QVERIFY(bar->isVisible());
        QCOMPARE(QApplication::focusWidget(), driver.widget(QStringLiteral("pageDocView/leFind")));
    } else {
        QTRY_VERIFY(printAsked);
        QVERIFY(!bar->isVisible());
    }
}

// "PDF…" of a fetched receipt: the line under the page ends with the file's name, and a click on
// it opens the folder the file went to.
void tst_MainWidgetE2e::savedPdfIsNamedUnderThePage()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    MainWidget window;
    QVERIFY(showWindow(window));
    WindowDriver driver(&window);
    QVERIFY(driver.fillForm(*sim));
    QVERIFY(driver.type(QStringLiteral("sbDocNo"), QStringLiteral("4")));
    QVERIFY(driver.click(QStringLiteral("frameConfig/pbReturn")));
    QVERIFY(driver.waitForResults(1, ReplyTimeout));
    QCOMPARE(driver.currentPage(), pageDocView);

    // The name has a space and Cyrillic letters, so it also tries the way from the dialog through
    // the link's text to the file on disk.
    const QString chosen = dir.filePath(QStringLiteral("чек 4.pdf"));
    bool asked = false;
    DialogAnswer::fileOnNext(this, chosen, &asked);
    QTest::mouseClick(driver.find<QToolButton>(QStringLiteral("pageDocView/tbPdf")), Qt::LeftButton);
    QVERIFY(asked);
    auto* line = driver.find<QLabel>(QStringLiteral("pageDocView/lPageProgress"));
    QVERIFY(line);
    // The text must end with the closing tag of the link, which makes the file name the last thing
    // on the line. The wait is needed because the line appears when the saving is done, not when
    // the click returns.
    QTRY_VERIFY_WITH_TIMEOUT(
        line->isVisible() && line->text().endsWith(QStringLiteral("чек 4.pdf</a>")), HangGuard);
    QVERIFY(QFile::exists(chosen));
    QVERIFY(driver.boxes().isEmpty());

    UrlCatcher catcher;
    // Finds a point inside the link by measuring text. What stands before the first "<" is plain
    // text, so its width is where the link begins, and the width of "чек" is added to land within
    // the name. If the prefix were 80 pixels wide and "чек" 20, the click would go 100 pixels from
    // the left edge. This relies on left-aligned text and on a prefix without markup.
    const QString before = line->text().section(QLatin1Char('<'), 0, 0);
    const QFontMetrics metrics(line->font());
    const QPoint onName(line->contentsRect().left() + metrics.horizontalAdvance(before)
            + metrics.horizontalAdvance(QStringLiteral("чек")),
        line->contentsRect().center().y());
    QTest::mouseClick(line, Qt::LeftButton, {}, onName);
    // Comparing the whole list also proves that one click opened the folder once, and that it was
    // the folder and not the file.
    QCOMPARE(catcher.opened, QList<QUrl> { QUrl::fromLocalFile(dir.path()) });

    // Another document: the line is gone.
    QVERIFY(driver.type(QStringLiteral("sbDocNo"), QStringLiteral("5")));
    QVERIFY(driver.click(QStringLiteral("frameConfig/pbReturn")));
    QVERIFY(driver.waitForResults(2, ReplyTimeout));
    QVERIFY(!line->isVisible());
}

void tst_MainWidgetE2e::returnIsPostedStoredAndShown()
{
    MainWidget window;
    QVERIFY(showWindow(window));
    WindowDriver driver(&window);
    QVERIFY(driver.fillForm(*sim));
    QVERIFY(driver.type(QStringLiteral("sbDocNo"), QStringLiteral("5")));
    QVERIFY(driver.click(QStringLiteral("frameConfig/pbReturn")));
    QVERIFY(driver.waitForResults(1, ReplyTimeout));
    QCOMPARE(driver.currentPage(), pageDocView);
    const QVariantMap sale = driver.results().first().map;
    // Tag 1054 tells the kind of settlement: 1 in this sale and 2 in the return checked further
    // down. It is read first, so that the later 2 is known to be a change.
    QCOMPARE(propertyOf(sale, 1054).value(QStringLiteral("value")).toInt(), 1);
    // The starting point for the count. A missing key would read as 0 as well; the comparison with
    // 1 after the return shows that the key is really there.
    QCOMPARE(QJsonDocument::fromJson(sim->get(QStringLiteral("/_sim/returns")))
                 .object()
                 .value(QStringLiteral("count"))
                 .toInt(),
        0);

    auto* makeReturn = driver.find<QPushButton>(QStringLiteral("pageDocView/pbReturn"));
    QVERIFY(makeReturn);
    QCOMPARE(makeReturn->text(), QStringLiteral("Оформить возврат"));
    // The cashier names the return session.
    QVERIFY(driver.type(QStringLiteral("pageDocView/leSessionId"), QStringLiteral("RET-desk-2")));
    QVERIFY(driver.click(QStringLiteral("pageDocView/pbReturn")));
    QVERIFY(driver.waitForResults(2, ReplyTimeout));
    // Asked once (the driver says yes), warned never.
    QCOMPARE(driver.boxes().size(), 1);
    QCOMPARE(driver.boxes().first().icon, int(QMessageBox::Question));
    // Entries 0 and 1 belong to the fetched sale, and 2 and 3 to the return, which arrives through
    // the same signal as a fetched receipt. The return's document is therefore taken from index 2
    // below.
    QCOMPARE(driver.signalNames(),
        QStringList({ QStringLiteral("receiptLoaded"), QStringLiteral("success"),
            QStringLiteral("receiptLoaded"), QStringLiteral("success") }));

    // The server holds the return, made from the shown sale.
    const QJsonObject stored = QJsonDocument::fromJson(sim->get(QStringLiteral("/_sim/returns"))).object();
    QCOMPARE(stored.value(QStringLiteral("count")).toInt(), 1);
    const QJsonObject record = stored.value(QStringLiteral("returns")).toArray().first().toObject();
    QCOMPARE(record.value(QStringLiteral("sessionId")).toString(), QStringLiteral("RET-desk-2"));
    QCOMPARE(record.value(QStringLiteral("serial")).toString(), sim->serial());
    // Looks into the request as the server received it, in contrast to the document it sent back.
    // A missing level gives an empty object, so type would read as 0 and fail the comparison with
    // 2.
    const QJsonObject data = record.value(QStringLiteral("request"))
                                 .toObject()
                                 .value(QStringLiteral("document"))
                                 .toObject()
                                 .value(QStringLiteral("data"))
                                 .toObject();
    QCOMPARE(data.value(QStringLiteral("type")).toInt(), 2);

    // The page now shows the return receipt the server made.
    const QVariantMap ret = driver.results().at(2).map;
    const QVariantMap sign = propertyOf(ret, 1054);
    QCOMPARE(sign.value(QStringLiteral("value")).toInt(), 2);
    // The server gives the return a number of its own. It must be the same in the server's record
    // and in the reply, and greater than 5, the number of the sale.
    const int retNumber
        = ret.value(QStringLiteral("data")).toMap().value(QStringLiteral("docNumber")).toInt();
    QCOMPARE(record.value(QStringLiteral("docNumber")).toInt(), retNumber);
    QVERIFY(retNumber > 5);
    QCOMPARE(driver.currentPage(), pageDocView);
    const QString page = driver.find<QTextBrowser>(QStringLiteral("pageDocView/textBrowser"))->toPlainText();
    QVERIFY2(page.contains(sign.value(QStringLiteral("printable")).toString()), qPrintable(page));
    QVERIFY(page.contains(QString::number(retNumber)));
    // A return is not returned again.
    QVERIFY(!makeReturn->isVisible());

    // The page shows the return's own QR code, not the sale's (both images may be written within
    // the same second).
    auto* browser = driver.find<QTextBrowser>(QStringLiteral("pageDocView/textBrowser"));
    const QRegularExpressionMatch img
        = QRegularExpression(QStringLiteral("<img src=\"([^\"]+)\"")).match(browser->toHtml());
    QVERIFY(img.hasMatch());
    // The image is taken from the browser's document and not from the file its address names, so
    // the check is on what the user sees. An older image kept under a repeated address would be
    // found out here.
    const QVariant resource
        = browser->document()->resource(QTextDocument::ImageResource, QUrl(img.captured(1)));
    QImage shown;
    if (resource.type() == QVariant::ByteArray)
        shown = QImage::fromData(resource.toByteArray());
    else
        shown = qvariant_cast<QImage>(resource);
    QVERIFY(!shown.isNull());
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString shownPng = work.filePath(QStringLiteral("shown.png"));
    // Written out as PNG because decodeQr() reads a PNG file, whichever form the resource had.
    QVERIFY(shown.save(shownPng));
    if (!hostTool(QStringLiteral("zbarimg")).isEmpty()) {
        const QString qrText = propertyOf(ret, 1196).value(QStringLiteral("value")).toString();
        QVERIFY(!qrText.isEmpty());
        // If the return and the sale had the same text, decoding the image could not tell which of
        // the two codes is shown.
        QVERIFY(qrText != propertyOf(sale, 1196).value(QStringLiteral("value")).toString());
        QCOMPARE(decodeQr(shownPng, work.path()), qrText);
    }
}

void tst_MainWidgetE2e::errorShowsOneBoxOverTheBlankPage_data()
{
    // The first column makes each failure start from a page with something on it, so that a row
    // can show both that the page is blank under the box and that it comes back.
    QTest::addColumn<QString>("previous"); // the page shown before the failing request
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("button"); // the request that fails
    QTest::addColumn<QString>("text"); // a part of the box's text that is known in advance
    // Decides both the second signal expected after "error" and whether the settings file exists
    // again afterwards.
    QTest::addColumn<bool>("answered"); // the server's reply was readable: the values are saved

    // What the user reads: what went wrong in words of the till, and what to do next.
    QTest::newRow("wrong password") << pageStatus << QStringLiteral("password") << QStringLiteral("pbStatus")
                                    << QStringLiteral(
                                           "Неверный телефон кассира или пароль. Проверьте их и повторите "
                                           "запрос.")
                                    << false;
    // The number inside the quotes is the one the test types into "leSerial" for this failure; the
    // two must be changed together.
    QTest::newRow("unknown register")
        << pageDocView << QStringLiteral("register") << QStringLiteral("frameConfig/pbReturn")
        << QStringLiteral("ККТ с заводским номером \"0491999999999999\" не найдена") << false;
    // The report may have been printed: the user is told to look before pressing again.
    QTest::newRow("HTTP 500") << pageStatus << QStringLiteral("http500") << QStringLiteral("pbCalcReport")
                              << QStringLiteral(
                                     "Операция могла быть выполнена. Прежде чем повторять её, проверьте "
                                     "статус кассы или получите документ.")
                              << false;
    QTest::newRow("broken JSON") << pageDocView << QStringLiteral("badjson") << QStringLiteral("pbStatus")
                                 << QStringLiteral("Ответ сервера не читается") << false;
    // The port is left as a mark and filled in when the box is checked, because QtTest builds the
    // table before init() has started the simulator for the row.
    QTest::newRow("server gone") << pageStatus << QStringLiteral("gone") << QStringLiteral("pbCycleOpen")
                                 << QStringLiteral(
                                        "Сервер недоступен по адресу 127.0.0.1:%PORT%. Проверьте адрес и "
                                        "порт и что сервер запущен.")
                                 << false;
    // The record is the reply itself, which has no "resultDescription".
    QTest::newRow("status without cashboxStatus")
        << pageDocView << QStringLiteral("nostatus") << QStringLiteral("pbStatus")
        << QStringLiteral("Сервер вернул ответ без ожидаемых данных и без описания ошибки.") << true;
}

void tst_MainWidgetE2e::errorShowsOneBoxOverTheBlankPage()
{
    QFETCH(QString, previous);
    QFETCH(QString, failure);
    QFETCH(QString, button);
    QFETCH(QString, text);
    QFETCH(bool, answered);

    MainWidget window;
    QVERIFY(showWindow(window));
    WindowDriver driver(&window);
    QVERIFY(driver.fillForm(*sim));
    // Document 4 serves twice: as the receipt put on the page beforehand and, in the "unknown
    // register" row, as the document of the failing request.
    QVERIFY(driver.type(QStringLiteral("sbDocNo"), QStringLiteral("4")));

    // Something on the page first, looked at by the user.
    auto* tree = driver.find<QTreeView>(QStringLiteral("pageStatus/treeView"));
    auto* browser = driver.find<QTextBrowser>(QStringLiteral("pageDocView/textBrowser"));
    QVERIFY(tree && browser);
    QVERIFY(driver.click(
        previous == pageStatus ? QStringLiteral("pbStatus") : QStringLiteral("frameConfig/pbReturn")));
    QVERIFY(driver.waitForResults(1, ReplyTimeout));
    QCOMPARE(driver.currentPage(), previous);
    // In the rows that start from a receipt the tree need not hold anything, so this index may be
    // invalid; it is used only under the check for the status page.
    const QModelIndex root = tree->model()->index(0, 0);
    // The tree is clicked and keyed as a user would do it, so what has to survive the failure is a
    // tree in use, with its root expanded, and not one just filled.
    if (previous == pageStatus) {
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(root).center());
        QTest::keyClick(tree, Qt::Key_Right);
        QVERIFY(tree->isExpanded(root));
    }
    const QString shownDocument = browser->toPlainText();
    // Applies to the receipt rows alone: for a status page the first half is true, and the
    // browser's text does not matter.
    QVERIFY(previous != pageDocView || shownDocument.contains(QStringLiteral("КАССОВЫЙ ЧЕК")));

    // Three failures are made by the test itself: an extra digit on the password, a register the
    // server does not know, and a stopped server. The remaining names are handed to the simulator
    // as they stand, so such a name in the table must be one that setFault() accepts.
    if (failure == QLatin1String("password")) {
        QVERIFY(driver.type(QStringLiteral("lePassword"), sim->password() + QStringLiteral("0")));
    } else if (failure == QLatin1String("register")) {
        QVERIFY(driver.type(QStringLiteral("leSerial"), QStringLiteral("0491999999999999")));
    } else if (failure == QLatin1String("gone")) {
        QVERIFY(sim->stop());
    } else {
        QVERIFY(sim->setFault(failure));
    }
    // The first request has already saved the values. With the file removed, its presence after
    // the failing request tells whether that request saved them.
    QFile::remove(settingsFile());

    // This is an index into results(), that is 2 after the first request, and it marks where the
    // signals of the failing request begin. The 2 passed to waitForResults() below is a count of
    // requests and equals it by chance.
    const int before = driver.results().size();
    QVERIFY(driver.click(button));
    QVERIFY(driver.waitForResults(2, ReplyTimeout));

    QStringList expected { QStringLiteral("error") };
    if (answered)
        expected << QStringLiteral("success");
    QCOMPARE(driver.signalNames().mid(before), expected);
    const QVariantMap record = driver.results().at(before).map;

    QCOMPARE(driver.boxes().size(), 1);
    const WindowDriver::Box box = driver.boxes().first();
    QCOMPARE(box.title, QStringLiteral("FS REQUEST"));
    QCOMPARE(box.icon, int(QMessageBox::Warning));
    QCOMPARE(box.buttons, QStringList { QStringLiteral("OK") });
    QCOMPARE(box.pageUnder, pageEmpty);
    // replace() changes the string it is called on, so it works on a copy of the fetched text. For
    // rows without the mark the copy stays as it was.
    QVERIFY2(box.text.contains(QString(text).replace(QStringLiteral("%PORT%"), QString::number(sim->port()))),
        qPrintable(box.text));
    // The note about an operation that may have been done only where the register may have done it.
    // A refused shift over plain HTTP is among them: the network layer sends a request again after
    // a connection closed unanswered, and shows no sign of a GET having been written.
    QCOMPARE(box.text.contains(QStringLiteral("Операция могла быть выполнена")),
        failure == QLatin1String("http500") || failure == QLatin1String("gone"));

    // Once the box is closed, the page the user was looking at comes back as it was.
    QCOMPARE(driver.currentPage(), previous);
    if (previous == pageStatus) {
        QVERIFY(tree->isVisible());
        QCOMPARE(tree->model()->rowCount(), 1);
        QCOMPARE(
            tree->model()->index(0, 0).data().toString(), QStringLiteral("Статус кассы № ") + sim->serial());
        QVERIFY(tree->isExpanded(tree->model()->index(0, 0)));
    } else {
        QVERIFY(browser->isVisible());
        QCOMPARE(browser->toPlainText(), shownDocument);
    }
    // Checks both directions: an unreadable or refused request must leave no file, and a readable
    // reply must write one even though the status itself was missing.
    QCOMPARE(QFile::exists(settingsFile()), answered);
    if (answered)
        verifySaved(driver);

    // Put right what went wrong; the next request works.
    if (failure == QLatin1String("password")) {
        QVERIFY(driver.type(QStringLiteral("lePassword"), sim->password()));
    } else if (failure == QLatin1String("register")) {
        QVERIFY(driver.type(QStringLiteral("leSerial"), sim->serial()));
    } else if (failure == QLatin1String("gone")) {
        // Back on the same port with the same password.
        const QString port = QString::number(sim->port());
        // Port and password are read before start() and passed back to it, because the form still
        // holds them; a server with other values would make the next request fail for a new
        // reason.
        const QString password = sim->password();
        QVERIFY(sim->start({ QStringLiteral("--port"), port, QStringLiteral("--password"), password }));
        QCOMPARE(QString::number(sim->port()), port);
    } else {
        QVERIFY(sim->setFault(QStringLiteral("none")));
    }
    // Two requests are finished by now, so the wait is for the third.
    const int done = driver.resultCount();
    QVERIFY(driver.click(QStringLiteral("pbStatus")));
    QVERIFY(driver.waitForResults(done + 1, ReplyTimeout));
    // Counted from the end, because the failing request left one entry or two, depending on
    // "answered".
    QCOMPARE(driver.results().at(driver.results().size() - 2).signal, QStringLiteral("statusLoaded"));
    QCOMPARE(driver.currentPage(), pageStatus);
    QVERIFY(tree->isVisible());
    // A fresh tree: one root, open on the register's rows.
    QCOMPARE(tree->model()->rowCount(), 1);
    QVERIFY(tree->isExpanded(tree->model()->index(0, 0)));
    // Still the one box from the failure: the request that put things right added none.
    QCOMPARE(driver.boxes().size(), 1);
    verifySaved(driver);
}

void tst_MainWidgetE2e::replyWithoutDocumentIsAWarning_data()
{
    QTest::addColumn<QString>("previous"); // the page shown before the request
    QTest::addColumn<QString>("button");
    // Parts and not the whole text, each of which must occur. The operations that act on the
    // register say that the work was most likely done, while fetching a document advises repeating
    // the request.
    QTest::addColumn<QStringList>("text"); // parts of the box's text

    QTest::newRow("settlement report over the status")
        << pageStatus << QStringLiteral("pbCalcReport")
        << QStringList { QStringLiteral(
                             "Сервер ответил на запрос «отчёт о расчётах», но не прислал документ"),
               QStringLiteral("Операция, скорее всего, выполнена.") };
    QTest::newRow("shift opened over a receipt")
        << pageDocView << QStringLiteral("pbCycleOpen")
        << QStringList { QStringLiteral("«открытие смены»"), QStringLiteral("скорее всего, выполнена") };
    // The number in the text is the one typed into "sbDocNo" at the start of the test, so the two
    // have to stay the same.
    QTest::newRow("document fetched over a receipt")
        << pageDocView << QStringLiteral("frameConfig/pbReturn")
        << QStringList { QStringLiteral("«получение документа № 4», но не прислал документ"),
               QStringLiteral("Повторите запрос") };
}

void tst_MainWidgetE2e::replyWithoutDocumentIsAWarning()
{
    QFETCH(QString, previous);
    QFETCH(QString, button);
    QFETCH(QStringList, text);

    MainWidget window;
    QVERIFY(showWindow(window));
    WindowDriver driver(&window);
    QVERIFY(driver.fillForm(*sim));
    QVERIFY(driver.type(QStringLiteral("sbDocNo"), QStringLiteral("4")));
    auto* browser = driver.find<QTextBrowser>(QStringLiteral("pageDocView/textBrowser"));
    QVERIFY(browser);
    QVERIFY(driver.click(
        previous == pageStatus ? QStringLiteral("pbStatus") : QStringLiteral("frameConfig/pbReturn")));
    QVERIFY(driver.waitForResults(1, ReplyTimeout));
    QCOMPARE(driver.currentPage(), previous);
    const QString shownDocument = browser->toPlainText();

    // The fault is switched on after the first request, which needs a proper document, and off
    // again once the second has been answered.
    QVERIFY(sim->setFault(QStringLiteral("nodocument")));
    QVERIFY(driver.click(button));
    QVERIFY(driver.waitForResults(2, ReplyTimeout));
    QVERIFY(sim->setFault(QStringLiteral("none")));

    // One warning, through the window's usual way for a failure, over the blank page.
    QCOMPARE(driver.boxes().size(), 1);
    const WindowDriver::Box box = driver.boxes().first();
    QCOMPARE(box.title, QStringLiteral("FS REQUEST"));
    QCOMPARE(box.icon, int(QMessageBox::Warning));
    QCOMPARE(box.pageUnder, pageEmpty);
    for (const QString& part : text)
        QVERIFY2(box.text.contains(part), qPrintable(box.text));
    // Then the page the user was looking at, as it was: no blank document passed for a result.
    QCOMPARE(driver.currentPage(), previous);
    // For the rows that start from the status, the return of the page is the whole check; the text
    // is compared where the browser is the page shown.
    if (previous == pageDocView)
        QCOMPARE(browser->toPlainText(), shownDocument);
}

// Supplies main() with an application object and runs the test class. The moc file is included
// after the classes because both Q_OBJECT classes are defined in this source file, and their
// generated code needs the full definitions.
QTEST_MAIN(tst_MainWidgetE2e)
#include "tst_mainwidget_e2e.moc"
