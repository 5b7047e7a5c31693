// The registers page in the real window against a simulated fleet of 12 registers and one the
// server does not know: each row shows its own register's warning, the failing one leaves the
// others right, polls open no box and change neither the settings file nor the form, and a row
// opened puts its register into the form and shows its answer without a new request. A list of
// registers goes in at once (each bad line named, nothing added while one is bad) and comes out
// in the same format; the evening's close runs over them all, one request at a time, skipping
// what is closed already, and a cancel leaves each row with what is known.

#include "auxkitcore.h"
#include "dialoganswer.h"
#include "operationdispatcher.h"
#include "registerlist.h"
#include "fleetrecords.h"
#include "httpsaccessmanager.h"
#include "mainwidget.h"
#include "pvconfig.h"
#include "qttranslation.h"
#include "registerpoller.h"
#include "registersmodel.h"
#include "registerspage.h"
#include "registerstore.h"
#include "shiftopenings.h"
#include "simulatorfixture.h"
#include "warningsbanner.h"
#include "windowdriver.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QComboBox>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QtTest>

namespace {

constexpr int Guard = 120000;

QByteArray contentsOf(const QString& fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The proxy row of the register with that serial in the page's table; -1 when not shown.
int viewRowOf(QTableView* table, const QString& serial)
{
    for (int r = 0; r < table->model()->rowCount(); ++r) {
        if (table->model()->index(r, 0).data(RegistersModel::KeyRole).toString().endsWith(serial))
            return r;
    }
    return -1;
}

QStringList formFields(WindowDriver& driver)
{
    QStringList out;
    for (const char* name :
        { "cbHost", "cbPort", "cbCashier", "lePassword", "leClientId", "leSerial", "leRegNumber", "leInn" }) {
        QWidget* w = driver.widget(QString::fromLatin1(name));
        if (auto* combo = qobject_cast<QComboBox*>(w))
            out << combo->currentText() + QLatin1Char('|') + QString::number(combo->count());
        else if (auto* edit = qobject_cast<QLineEdit*>(w))
            out << edit->text();
        else
            out << QStringLiteral("?");
    }
    return out;
}

// The window's registers page, its model under the model tester from here on, for as long as it
// lives: the polls, the form's answers, a rename and a removal are each checked as they change it.
RegistersPage* testedPageOf(const MainWidget& window)
{
    auto* page = window.findChild<RegistersPage*>(QStringLiteral("pageRegisters"));
    if (page)
        new QAbstractItemModelTester(
            page->model(), QAbstractItemModelTester::FailureReportingMode::QtTest, page->model());
    return page;
}

} // namespace

class tst_RegistersPage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fleetOfTwelveWithAFailingOne();
    void rowOpensItsRegisterWithoutARequest_data();
    void rowOpensItsRegisterWithoutARequest();
    void formsStatusIsRememberedAndWarned();
    void ownOpeningReportIsKept();
    void nameAndRemove();
    void importList_data();
    void importList();
    void exportRoundTrip();
    void eveningClose();
    void cancelMidRun();
    void noPasswordLineLeadsToTheForm();

private:
    // The dialog of "Добавить кассы…" given |text| and its OK pressed; the problems it then shows
    // (empty when it accepted, once the list is in).
    QString importThroughDialog(WindowDriver& driver, const QString& text);
    // "Закрыть смены…" (or another run's |button|) with the question answered |answer|; false
    // when the run did not end.
    bool closeShifts(WindowDriver& driver, RegistersPage* page, int answer,
        const QString& button = QStringLiteral("pbRegistersCloseShifts"));
    // The fleet remembered as the form would have left it, the failing register among them, and
    // the cashier's credentials saved.
    void rememberFleet();
    // Then the window, its first round of polls done.
    bool startWindow(std::unique_ptr<MainWidget>& window, std::unique_ptr<WindowDriver>& driver);
    SimulatorFixture sim;
    QList<RegisterRecord> fleet;
    QHash<QString, QString> states;
    RegisterRecord failing;
};

void tst_RegistersPage::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("parvelin"));
    auxkit::AppVersionManager::addVersion(QStringLiteral("parvelin"),
        auxkit::AppVersion(QStringLiteral("0.0.1"), QStringLiteral("2019-07-08T11:01:07")));
    QVERIFY(installQtTranslation(QCoreApplication::instance()));
}

void tst_RegistersPage::init()
{
    QVERIFY(sim.start({ QStringLiteral("--registers"), QStringLiteral("12"),
        QStringLiteral("--slow-register-ms"), QStringLiteral("1500") }));
    PvConfig().setPasswordKeeping(PvConfig::PasswordKeeping::InStoreOrFile);
    states.clear();
    fleet = fleetOf(*sim, &states);
    QCOMPARE(fleet.size(), 12);
    failing = fleet.first();
    failing.serial = QStringLiteral("0491999999999999");
}

void tst_RegistersPage::cleanup()
{
    sim.stop();
}

void tst_RegistersPage::rememberFleet()
{
    RegisterStore store;
    for (const RegisterRecord& r : fleet)
        store.remember(r);
    store.remember(failing);
    PvConfig config;
    config.setHost(sim->host());
    config.setPort(sim->port());
    FsAuth auth;
    auth.setCashier(sim->cashier());
    auth.setPassword(sim->password());
    auth.setClient(sim->client());
    config.setAuth(auth, PvConfig::PasswordKeeping::InStoreOrFile);
}

bool tst_RegistersPage::startWindow(
    std::unique_ptr<MainWidget>& window, std::unique_ptr<WindowDriver>& driver)
{
    if (RegisterStore().list().isEmpty())
        rememberFleet();
    window = std::make_unique<MainWidget>();
    RegistersPage* page = testedPageOf(*window);
    if (!page)
        return false;
    driver = std::make_unique<WindowDriver>(window.get());
    window->show();
    // Active, as the user's window is: its shortcuts (F6) work.
    QApplication::setActiveWindow(window.get());
    if (!QTest::qWaitForWindowActive(window.get()))
        return false;
    // The first round starts with the window; the search for the 30 h shift's opening follows it.
    return QTest::qWaitFor(
        [page] { return page->poller()->total() == 13 && !page->poller()->isPolling(); }, Guard);
}

void tst_RegistersPage::fleetOfTwelveWithAFailingOne()
{
    std::unique_ptr<MainWidget> window;
    std::unique_ptr<WindowDriver> driver;
    rememberFleet();
    const QByteArray settingsBefore = contentsOf(sim.settingsFile());
    QVERIFY(!settingsBefore.isEmpty());
    QVERIFY(startWindow(window, driver));
    auto* page = window->findChild<RegistersPage*>(QStringLiteral("pageRegisters"));
    const QStringList formBefore = formFields(*driver);
    QCOMPARE(contentsOf(sim.settingsFile()), settingsBefore);

    // The page from its button; the round again with "Обновить всё", and its progress.
    QVERIFY(driver->click(QStringLiteral("pbRegisters")));
    QCOMPARE(driver->currentPage(), QStringLiteral("pageRegisters"));
    QSignalSpy progress(page->poller(), &RegisterPoller::progress);
    QSignalSpy finished(page->poller(), &RegisterPoller::roundFinished);
    QVERIFY(driver->click(QStringLiteral("pageRegisters/pbRefreshAll")));
    QVERIFY(finished.wait(Guard));
    QVERIFY(progress.size() >= 14);
    QCOMPARE(progress.first(), (QVariantList { 0, 13 }));
    QCOMPARE(driver->find<QLabel>(QStringLiteral("lRegistersProgress"))->text().left(18),
        QStringLiteral("опрошено 13 из 13 "));
    // The slow register kept its place in the round; the others' answers came all the same.
    QTRY_VERIFY_WITH_TIMEOUT(ShiftOpenings().known(fleet.at(1).key(), 3), Guard);

    auto* table = driver->find<QTableView>(QStringLiteral("tvRegisters"));
    QVERIFY(table);
    QCOMPARE(table->model()->rowCount(), 13);
    RegistersModel* model = page->model();
    for (const RegisterRecord& r : fleet) {
        const RegistersModel::Row* row = model->rowOf(r.key());
        QVERIFY(row);
        QVERIFY2(!row->failed, qPrintable(r.serial + row->error));
        QCOMPARE(row->facts.serial, r.serial);
        const QString state = states.value(r.serial);
        const QString words = row->warnings.isEmpty() ? QString() : row->warnings.first().text;
        if (state == QLatin1String("healthy") || state == QLatin1String("slow")) {
            QVERIFY2(row->warnings.isEmpty(), qPrintable(r.serial + words));
            QCOMPARE(int(row->rank), int(RegistersModel::Fine));
            continue;
        }
        QCOMPARE(row->warnings.size(), 1);
        const bool red
            = state != QLatin1String("fs-ends-in-10-days") && state != QLatin1String("clock-10-min-ahead");
        QCOMPARE(int(row->rank), int(red ? RegistersModel::Critical : RegistersModel::Warned));
        const QHash<QString, QString> start { { QStringLiteral("shift-open-30h"),
                                                  QStringLiteral("Смена открыта 30 ч") },
            { QStringLiteral("fs-ends-in-10-days"), QStringLiteral("ФН действует до") },
            { QStringLiteral("fs-ends-in-2-days"), QStringLiteral("ФН действует до") },
            { QStringLiteral("fs-expired"), QStringLiteral("ФН действует до") },
            { QStringLiteral("unsent-27-days"), QStringLiteral("15 документов не переданы в ОФД") },
            { QStringLiteral("clock-10-min-ahead"),
                QStringLiteral("Часы кассы расходятся с компьютером на 10 мин") },
            { QStringLiteral("fs-closed"), QStringLiteral("ФН закрыт") } };
        QVERIFY2(words.startsWith(start.value(state)), qPrintable(state + QStringLiteral(": ") + words));
    }
    const QString tenDays = model->rowOf(fleet.at(2).key())->warnings.first().text;
    QVERIFY2(tenDays.contains(QStringLiteral("осталось 10 дней")), qPrintable(tenDays));
    QVERIFY(model->rowOf(fleet.at(4).key())->warnings.first().text.contains(QStringLiteral("срок ФН истёк")));

    // The register the server does not know: its row says so in its own words.
    const RegistersModel::Row* bad = model->rowOf(failing.key());
    QVERIFY(bad && bad->failed);
    QVERIFY2(bad->error.contains(failing.serial), qPrintable(bad->error));
    const QString pollCell
        = table->model()->index(viewRowOf(table, failing.serial), RegistersModel::Poll).data().toString();
    QVERIFY2(pollCell.contains(failing.serial), qPrintable(pollCell));

    // Worst first: red rows, then the failed one, then yellow, then the healthy.
    int previous = RegistersModel::Critical;
    for (int r = 0; r < table->model()->rowCount(); ++r) {
        const int rank = table->model()->index(r, 0).data(RegistersModel::RankRole).toInt();
        QVERIFY2(rank <= previous, qPrintable(QString::number(r)));
        previous = rank;
    }
    QCOMPARE(table->model()->index(5, 0).data(RegistersModel::KeyRole).toString(), failing.key());

    const QString summary = QStringLiteral("8 из 13 касс требуют внимания");
    QCOMPARE(driver->find<QLabel>(QStringLiteral("lRegistersSummary"))->text(), summary);
    QVERIFY2(window->windowTitle().endsWith(summary), qPrintable(window->windowTitle()));

    // Polls opened no box, left the form as it was and wrote nothing into the settings file.
    QVERIFY(driver->boxes().isEmpty());
    QCOMPARE(formFields(*driver), formBefore);
    QCOMPARE(contentsOf(sim.settingsFile()), settingsBefore);
    QCOMPARE(driver->resultCount(), 0);
}

void tst_RegistersPage::rowOpensItsRegisterWithoutARequest_data()
{
    QTest::addColumn<bool>("doubleClick");
    QTest::newRow("Enter") << false;
    QTest::newRow("double click") << true;
}

void tst_RegistersPage::rowOpensItsRegisterWithoutARequest()
{
    QFETCH(bool, doubleClick);
    std::unique_ptr<MainWidget> window;
    std::unique_ptr<WindowDriver> driver;
    QVERIFY(startWindow(window, driver));
    auto* page = window->findChild<RegistersPage*>(QStringLiteral("pageRegisters"));
    QTRY_VERIFY_WITH_TIMEOUT(ShiftOpenings().known(fleet.at(1).key(), 3), Guard);
    const int sent = page->poller()->requestsSent();

    // F6 opens the page (the button's shortcut presses it, pressed a moment).
    QTest::keyClick(window.get(), Qt::Key_F6);
    QTRY_COMPARE_WITH_TIMEOUT(driver->currentPage(), QStringLiteral("pageRegisters"), Guard);
    auto* table = driver->find<QTableView>(QStringLiteral("tvRegisters"));
    const RegisterRecord& open = fleet.at(1); // the shift open 30 h
    const int row = viewRowOf(table, open.serial);
    QVERIFY(row >= 0);
    const QModelIndex index = table->model()->index(row, RegistersModel::Name);
    table->scrollTo(index);
    if (doubleClick) {
        const QPoint at = table->visualRect(index).center();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
    } else {
        table->setCurrentIndex(index);
        QTest::keyClick(table, Qt::Key_Return);
    }

    QCOMPARE(driver->currentPage(), QStringLiteral("pageStatus"));
    QCOMPARE(driver->find<QLineEdit>(QStringLiteral("leSerial"))->text(), open.serial);
    QCOMPARE(driver->find<QComboBox>(QStringLiteral("cbPort"))->currentText(), QString::number(sim->port()));
    QCOMPARE(driver->find<QComboBox>(QStringLiteral("cbCashier"))->currentText(), sim->cashier());
    QCOMPARE(driver->find<QLineEdit>(QStringLiteral("lePassword"))->text(), sim->password());
    auto* banner = driver->find<WarningsBanner>(QStringLiteral("wWarnings"));
    QVERIFY(banner && banner->isVisible());
    const QList<QLabel*> labels = banner->findChildren<QLabel*>();
    QCOMPARE(labels.size(), 1);
    QVERIFY2(labels.first()->text().startsWith(QStringLiteral("Смена открыта 30 ч: закройте смену")),
        qPrintable(labels.first()->text()));
    // Shown from the poll's answer: no request of the window's, none of the poller's.
    QCOMPARE(driver->resultCount(), 0);
    QCOMPARE(driver->client()->pendingCount(), 0);
    QCOMPARE(page->poller()->requestsSent(), sent);

    // A healthy one next: the banner goes.
    QTest::keyClick(window.get(), Qt::Key_F6);
    QTRY_COMPARE_WITH_TIMEOUT(driver->currentPage(), QStringLiteral("pageRegisters"), Guard);
    const int healthy = viewRowOf(table, fleet.at(0).serial);
    table->setCurrentIndex(table->model()->index(healthy, RegistersModel::Name));
    QTest::keyClick(table, Qt::Key_Enter);
    QCOMPARE(driver->currentPage(), QStringLiteral("pageStatus"));
    QVERIFY(!banner->isVisible());
    QCOMPARE(driver->find<QLineEdit>(QStringLiteral("leSerial"))->text(), fleet.at(0).serial);
}

void tst_RegistersPage::formsStatusIsRememberedAndWarned()
{
    // A first start: nothing remembered. The form's status of the register with a closed storage
    // adds its row and puts its warning above the status tree.
    MainWidget window;
    QVERIFY(testedPageOf(window));
    WindowDriver driver(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* table = driver.find<QTableView>(QStringLiteral("tvRegisters"));
    QCOMPARE(table->model()->rowCount(), 0);
    QVERIFY(driver.fillForm(*sim));
    const RegisterRecord closed = fleet.at(7);
    QCOMPARE(states.value(closed.serial), QStringLiteral("fs-closed"));
    QVERIFY(driver.type(QStringLiteral("leSerial"), closed.serial));
    QVERIFY(driver.click(QStringLiteral("pbStatus")));
    QVERIFY(driver.waitForResults(1, Guard));
    QCOMPARE(driver.currentPage(), QStringLiteral("pageStatus"));
    auto* banner = driver.find<WarningsBanner>(QStringLiteral("wWarnings"));
    QVERIFY(banner->isVisible());
    QCOMPARE(banner->texts(), QStringList { QStringLiteral("ФН закрыт") });
    QCOMPARE(table->model()->rowCount(), 1);
    const QList<RegisterRecord> remembered = RegisterStore().list();
    QCOMPARE(remembered.size(), 1);
    QCOMPARE(remembered.first().serial, closed.serial);
    QCOMPARE(remembered.first().cashier, sim->cashier());
    QVERIFY(!contentsOf(sim.settingsFile()).contains(sim->password().toUtf8()));
    QVERIFY2(window.windowTitle().endsWith(QStringLiteral("1 из 1 кассы требует внимания")),
        qPrintable(window.windowTitle()));

    // The same register again: still one row.
    QVERIFY(driver.click(QStringLiteral("pbStatus")));
    QVERIFY(driver.waitForResults(2, Guard));
    QCOMPARE(RegisterStore().list().size(), 1);
}

void tst_RegistersPage::ownOpeningReportIsKept()
{
    MainWidget window;
    QVERIFY(testedPageOf(window));
    WindowDriver driver(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(driver.fillForm(*sim));
    QVERIFY(driver.click(QStringLiteral("pbStatus")));
    QVERIFY(driver.waitForResults(1, Guard));
    QVERIFY(driver.click(QStringLiteral("pbCycleOpen")));
    QVERIFY(driver.waitForResults(2, Guard));
    QCOMPARE(driver.currentPage(), QStringLiteral("pageDocView"));
    const QString key = fleet.first().key();
    // The shift the status named was 2, the one opened is 3.
    QVERIFY(ShiftOpenings().known(key, 3));
    QVERIFY(ShiftOpenings().openedAt(key, 3).isValid());
    QVERIFY(driver.click(QStringLiteral("pbStatus")));
    QVERIFY(driver.waitForResults(3, Guard));
    auto* page = window.findChild<RegistersPage*>(QStringLiteral("pageRegisters"));
    const RegistersModel::Row* row = page->model()->rowOf(key);
    QVERIFY(row && row->facts.shiftOpen && row->facts.shiftOpened.isValid());
    QVERIFY(!driver.find<WarningsBanner>(QStringLiteral("wWarnings"))->isVisible());
    // Known from the program's own report: the poller searched for nothing.
    QCOMPARE(page->poller()->requestsSent(), 0);
}

void tst_RegistersPage::nameAndRemove()
{
    std::unique_ptr<MainWidget> window;
    std::unique_ptr<WindowDriver> driver;
    QVERIFY(startWindow(window, driver));
    QVERIFY(driver->click(QStringLiteral("pbRegisters")));
    auto* table = driver->find<QTableView>(QStringLiteral("tvRegisters"));
    const RegisterRecord target = fleet.at(9);
    table->setCurrentIndex(table->model()->index(viewRowOf(table, target.serial), RegistersModel::Name));
    table->setFocus();
    QTest::keyClick(table, Qt::Key_F2);
    QInputDialog* dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (dialog = window->findChild<QInputDialog*>(QStringLiteral("dlgRenameRegister"))), Guard);
    auto* edit = dialog->findChild<QLineEdit*>();
    edit->selectAll();
    for (const QChar c : QStringLiteral("Касса 2, у входа"))
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(
        RegisterStore().find(target.key()).name, QStringLiteral("Касса 2, у входа"), Guard);
    const int row = viewRowOf(table, target.serial);
    QCOMPARE(table->model()->index(row, RegistersModel::Name).data().toString(),
        QStringLiteral("Касса 2, у входа"));
    // Its answer stayed with it.
    QVERIFY(!table->model()->index(row, RegistersModel::Poll).data().toString().isEmpty());

    table->setCurrentIndex(table->model()->index(row, RegistersModel::Name));
    QVERIFY(driver->click(QStringLiteral("pbRemoveRegister")));
    QCOMPARE(table->model()->rowCount(), 12);
    QCOMPARE(viewRowOf(table, target.serial), -1);
    QVERIFY(RegisterStore().find(target.key()).host.isEmpty());
    QCOMPARE(window->findChild<RegistersPage*>()->poller()->registers().size(), 12);
}

QString tst_RegistersPage::importThroughDialog(WindowDriver& driver, const QString& text)
{
    QString problems;
    bool answered = false;
    DialogAnswer::onNext(this, [&](QDialog* dialog) {
        answered = true;
        if (dialog->objectName() != QLatin1String("RegistersImportDialog")) {
            problems = QStringLiteral("another dialog: ") + dialog->objectName();
            dialog->reject();
            return;
        }
        dialog->findChild<QPlainTextEdit*>(QStringLiteral("teRegistersImport"))->setPlainText(text);
        auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("pbRegistersImportOk"));
        QTest::mouseClick(ok, Qt::LeftButton);
        if (dialog->isVisible()) {
            problems = dialog->findChild<QLabel*>(QStringLiteral("lRegistersImportProblems"))->text();
            dialog->reject();
        }
    });
    auto* page = driver.window()->findChild<RegistersPage*>(QStringLiteral("pageRegisters"));
    QSignalSpy added(page, &RegistersPage::registersAdded);
    if (!driver.click(QStringLiteral("pbRegistersAdd")))
        return QStringLiteral("no button");
    if (!QTest::qWaitFor([&] { return answered; }, Guard))
        return QStringLiteral("no dialog");
    // An accepted list is written off the window's thread: in once the page says so.
    if (problems.isEmpty() && added.isEmpty() && !added.wait(Guard))
        return QStringLiteral("the list was not added");
    return problems;
}

void tst_RegistersPage::importList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("added"); // the keys' registers, in order; empty: none
    QTest::addColumn<QStringList>("problems"); // each shown line, after the first one

    const QString good
        = QStringLiteral("# the shop's registers\n"
                         "host;port;scheme;cashier;serial-or-regnumber;name\n"
                         "\n"
                         "kassa.shop;8180;https;79990000001;0491000000000101;Касса 1, у входа\n"
                         "kassa.shop;8180;HTTP;79990000001;ЗН 0491000000000102;\"Касса 2; у окна\"\r\n"
                         "kassa.shop;8181;HTTPS;79990000001;РН 0000000001024815 ИНН 7700000000;\n"
                         "kassa.shop\t8180\tHTTPS\t79990000001\t0491000000000103\tиз таблицы\n");
    QTest::newRow("good lines, comments, titles, quotes and tabs")
        << good
        << QStringList { QStringLiteral("kassa.shop:8180 ЗН 0491000000000101"),
               QStringLiteral("kassa.shop:8180 ЗН 0491000000000102"),
               QStringLiteral("kassa.shop:8181 РН 0000000001024815 ИНН 7700000000"),
               QStringLiteral("kassa.shop:8180 ЗН 0491000000000103") }
        << QStringList();
    QTest::newRow("every bad line named, nothing added")
        << QStringLiteral("kassa.shop;8180;HTTPS;79990000001;0491000000000101;Касса 1\n"
                          "kassa.shop;80a;HTTPS;79990000001;0491000000000102;\n"
                          "kassa.shop;8180;FTP;79990000001;0491000000000103;\n"
                          "kassa.shop;8180;HTTPS;79990000001\n"
                          "kassa.shop;8180;HTTPS;;0491000000000104;\n"
                          "kassa.shop;8180;HTTPS;79990000001;РН 0000000001024815 ИНН 77;\n"
                          "kassa.shop;8180;HTTPS;79990000001;;\n"
                          "kassa shop;8180;HTTPS;79990000001;0491000000000105;\n"
                          "kassa.shop;8180;HTTPS;79990000002;ЗН 0491000000000101;дубль\n"
                          "kassa.shop;70000;HTTPS;79990000001;0491000000000106;\n")
        << QStringList()
        << QStringList { QStringLiteral("Строка 2: порт «80a» — нужно число от 1 до 65535"),
               QStringLiteral("Строка 3: схема «FTP» — нужно HTTP или HTTPS"),
               QStringLiteral(
                   "Строка 4: нужно не меньше пяти полей через «;» (сервер;порт;схема;кассир;ЗН или "
                   "РН;название), а их 4"),
               QStringLiteral("Строка 5: не указан кассир"),
               QStringLiteral("Строка 6: ИНН «77» — нужно 10 или 12 цифр"),
               QStringLiteral("Строка 7: не указана касса: её заводской номер или «РН … ИНН …»"),
               QStringLiteral("Строка 8: в имени сервера «kassa shop» пробел"),
               QStringLiteral("Строка 9: та же касса, что в строке 1"),
               QStringLiteral("Строка 10: порт «70000» — нужно число от 1 до 65535") };
    QTest::newRow("only comments") << QStringLiteral("# nothing yet\n\n") << QStringList() << QStringList();
}

void tst_RegistersPage::importList()
{
    QFETCH(QString, text);
    QFETCH(QStringList, added);
    QFETCH(QStringList, problems);
    MainWidget window;
    RegistersPage* page = testedPageOf(window);
    QVERIFY(page);
    WindowDriver driver(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(driver.click(QStringLiteral("pbRegisters")));
    QCOMPARE(page->count(), 0);

    const QString shown = importThroughDialog(driver, text);
    QStringList keys;
    for (const RegisterRecord& r : RegisterStore().list())
        keys << r.key();
    QCOMPARE(keys, added);
    QCOMPARE(page->count(), added.size());
    if (!added.isEmpty()) {
        QCOMPARE(shown, QString());
        const QList<RegisterRecord> stored = RegisterStore().list();
        QCOMPARE(stored.at(0).name, QStringLiteral("Касса 1, у входа"));
        QCOMPARE(stored.at(0).scheme, QStringLiteral("HTTPS"));
        QCOMPARE(stored.at(1).name, QStringLiteral("Касса 2; у окна"));
        QCOMPARE(stored.at(1).scheme, QStringLiteral("HTTP"));
        QCOMPARE(stored.at(2).inn, QStringLiteral("7700000000"));
        QCOMPARE(stored.at(2).name, QString());
        QCOMPARE(driver.find<QLabel>(QStringLiteral("lRegistersRun"))->text(),
            QStringLiteral("Добавлено касс: 4; уже были в списке: 0."));
        // The list again, one name changed: no second row of any, the new name taken.
        QCOMPARE(importThroughDialog(
                     driver, text.replace(QStringLiteral("из таблицы"), QStringLiteral("у склада"))),
            QString());
        QCOMPARE(page->count(), 4);
        QCOMPARE(RegisterStore().list().at(3).name, QStringLiteral("у склада"));
        return;
    }
    const QStringList lines = shown.split(QLatin1Char('\n'));
    if (problems.isEmpty()) {
        QCOMPARE(shown, QStringLiteral("В списке нет ни одной кассы."));
        return;
    }
    QCOMPARE(lines.first(),
        QStringLiteral("Ничего не добавлено: исправьте строки с ошибками (%1 из %2).")
            .arg(problems.size())
            .arg(problems.size() + 1));
    QCOMPARE(lines.mid(1), problems);
}

void tst_RegistersPage::exportRoundTrip()
{
    // The fleet with a name that needs quotes and a register by its registration number: saved
    // through the dialog, read back through the import into an empty list, the same list.
    rememberFleet();
    RegisterStore store;
    QVERIFY(store.rename(fleet.at(3).key(), QStringLiteral("Касса \"у входа\"; вторая")));
    RegisterRecord byRegNumber = fleet.at(4);
    byRegNumber.serial.clear();
    byRegNumber.regNumber = QStringLiteral("0000000001024815");
    byRegNumber.inn = QStringLiteral("7700000000");
    QVERIFY(store.remember(byRegNumber));
    const QList<RegisterRecord> before = store.list();

    std::unique_ptr<MainWidget> window;
    std::unique_ptr<WindowDriver> driver;
    window = std::make_unique<MainWidget>();
    RegistersPage* page = testedPageOf(*window);
    driver = std::make_unique<WindowDriver>(window.get());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(driver->click(QStringLiteral("pbRegisters")));
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("Кассы.csv"));
    bool asked = false;
    DialogAnswer::fileOnNext(this, path, &asked);
    QVERIFY(driver->click(QStringLiteral("pbRegistersExport")));
    QTRY_VERIFY_WITH_TIMEOUT(asked && QFile::exists(path), Guard);
    const QString text = QString::fromUtf8(contentsOf(path));
    QVERIFY2(text.startsWith(QStringLiteral("# host;port;scheme;cashier;serial-or-regnumber;name")),
        qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral(";\"Касса \"\"у входа\"\"; вторая\"")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral(";РН 0000000001024815 ИНН 7700000000;")), qPrintable(text));

    for (const RegisterRecord& r : before)
        QVERIFY(store.remove(r.key()));
    QTRY_COMPARE_WITH_TIMEOUT(RegisterStore().count(), 0, Guard);
    QCOMPARE(importThroughDialog(*driver, text), QString());
    QCOMPARE(RegisterStore().list(), before);
    QCOMPARE(page->count(), before.size());
}

bool tst_RegistersPage::closeShifts(
    WindowDriver& driver, RegistersPage* page, int answer, const QString& button)
{
    QSignalSpy ended(page, &RegistersPage::runFinished);
    const int boxes = driver.boxes().size();
    driver.setAnswer(answer);
    if (!driver.click(button))
        return false;
    if (answer == QMessageBox::No)
        return QTest::qWaitFor([&] { return driver.boxes().size() > boxes && !driver.boxIsUp(); }, Guard);
    return !ended.isEmpty() || ended.wait(Guard);
}

void tst_RegistersPage::eveningClose()
{
    std::unique_ptr<MainWidget> window;
    std::unique_ptr<WindowDriver> driver;
    QVERIFY(startWindow(window, driver));
    auto* page = window->findChild<RegistersPage*>(QStringLiteral("pageRegisters"));
    QVERIFY(driver->click(QStringLiteral("pbRegisters")));
    auto* table = driver->find<QTableView>(QStringLiteral("tvRegisters"));
    auto* dispatcher = window->findChild<OperationDispatcher*>();
    QVERIFY(dispatcher);
    // Never more than one request of the window's in flight: one server, one line.
    int most = 0;
    connect(driver->client(), &HttpsAccessManager::pendingChanged, this,
        [&most](int n) { most = qMax(most, n); });

    // The morning: every shift opened but the first register's, chosen by selecting the others.
    table->clearSelection();
    for (int i = 1; i < fleet.size(); ++i)
        table->selectionModel()->select(table->model()->index(viewRowOf(table, fleet.at(i).serial), 0),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QVERIFY(closeShifts(*driver, page, QMessageBox::Yes, QStringLiteral("pbRegistersOpenShifts")));
    QCOMPARE(driver->boxes().last().title, QStringLiteral("Открыть смены"));
    QVERIFY2(page->runSummary().startsWith(QStringLiteral("открыто ")), qPrintable(page->runSummary()));
    // The one open for 30 h was open already.
    QCOMPARE(page->model()->rowOf(fleet.at(1).key())->opText, QStringLiteral("Пропущена: смена уже открыта"));
    QCOMPARE(page->model()->rowOf(fleet.at(2).key())->opText.left(13), QStringLiteral("Открыта: ФД №"));

    // The evening, over all of them: nothing selected. What the rows know before: the registers
    // whose shift is closed already.
    QStringList closed;
    QStringList open;
    for (const RegisterRecord& r : fleet) {
        bool known = false;
        (page->model()->rowOf(r.key())->shiftOpen(&known) ? open : closed) << r.key();
        QVERIFY(known);
    }
    QVERIFY2(
        closed.contains(fleet.at(0).key()) && open.size() > 5, qPrintable(closed.join(QLatin1Char(','))));
    table->clearSelection();
    QSignalSpy outcomes(dispatcher, &OperationDispatcher::finished);

    // "Нет" first: nothing goes out, no row changes.
    QVERIFY(closeShifts(*driver, page, QMessageBox::No));
    const WindowDriver::Box question = driver->boxes().last();
    QCOMPARE(question.title, QStringLiteral("Закрыть смены"));
    QVERIFY(question.defaultButton);
    QVERIFY2(
        question.defaultButtonText.contains(QStringLiteral("Нет")), qPrintable(question.defaultButtonText));
    const QString asked = question.text + question.details;
    QVERIFY2(asked.startsWith(QStringLiteral("Закрыть смену на кассах (%1)?").arg(open.size() + 1)),
        qPrintable(asked));
    for (const QString& key : qAsConst(open)) {
        const RegistersModel::Row* row = page->model()->rowOf(key);
        QVERIFY2(asked.contains(QStringLiteral("• %1: смена № %2 ")
                                    .arg(row->record.displayName())
                                    .arg(row->facts.shiftNumber)),
            qPrintable(asked));
    }
    QVERIFY2(asked.contains(QStringLiteral("• %1: состояние смены неизвестно").arg(failing.displayName())),
        qPrintable(asked));
    for (const QString& key : qAsConst(closed))
        QVERIFY2(asked.contains(page->model()->rowOf(key)->record.displayName()), qPrintable(key));
    QVERIFY(asked.contains(QStringLiteral("Уже закрыта, пропускается: ")));
    QTest::qWait(0);
    QCOMPARE(outcomes.size(), 0);
    QVERIFY(!page->isRunning());

    // "Да": each register its own result.
    QVERIFY(closeShifts(*driver, page, QMessageBox::Yes));
    QCOMPARE(most, 1);
    QCOMPARE(outcomes.size(), open.size() + 1);
    for (const QString& key : qAsConst(open)) {
        const RegistersModel::Row* row = page->model()->rowOf(key);
        if (states.value(row->record.serial) == QLatin1String("fs-closed")) {
            QVERIFY2(row->op == RegistersModel::Op::Failed
                    && row->opText.startsWith(QStringLiteral("Не закрыта: ")),
                qPrintable(row->opText));
            continue;
        }
        QVERIFY2(
            row->op == RegistersModel::Op::Done && row->opText.startsWith(QStringLiteral("Закрыта: ФД № ")),
            qPrintable(key + QLatin1Char(' ') + row->opText));
    }
    for (const QString& key : qAsConst(closed)) {
        const RegistersModel::Row* row = page->model()->rowOf(key);
        QCOMPARE(int(row->op), int(RegistersModel::Op::Skipped));
        QCOMPARE(row->opText, QStringLiteral("Пропущена: смена уже закрыта"));
    }
    const RegistersModel::Row* bad = page->model()->rowOf(failing.key());
    QCOMPARE(int(bad->op), int(RegistersModel::Op::Failed));
    QVERIFY2(bad->opText.contains(failing.serial), qPrintable(bad->opText));
    QCOMPARE(
        table->model()->index(viewRowOf(table, failing.serial), RegistersModel::Operation).data().toString(),
        bad->opText);
    // The summary names what did not close and what was closed already; no box for the failures.
    const QString summary = page->runSummary();
    int failed = 1;
    for (const QString& key : qAsConst(open))
        failed
            += states.value(page->model()->rowOf(key)->record.serial) == QLatin1String("fs-closed") ? 1 : 0;
    QVERIFY2(summary.startsWith(QStringLiteral("закрыто %1 из %2; не закрыто: ")
                                    .arg(open.size() + 1 - failed)
                                    .arg(open.size() + 1)),
        qPrintable(summary));
    QVERIFY2(summary.contains(failing.displayName() + QStringLiteral(" (")), qPrintable(summary));
    QVERIFY2(summary.contains(QStringLiteral("уже были закрыты: ")), qPrintable(summary));
    QCOMPARE(driver->find<QLabel>(QStringLiteral("lRegistersRun"))->text(), summary);
    // The questions were the only boxes: no failure came up as a box of its own.
    QCOMPARE(driver->boxes().size(), 3);
    for (const WindowDriver::Box& box : driver->boxes())
        QCOMPARE(box.icon, int(QMessageBox::Question));
    QCOMPARE(driver->currentPage(), QStringLiteral("pageRegisters"));

    // Never twice: at once again, the closed ones are skipped; only the failed ones are asked.
    outcomes.clear();
    QVERIFY(closeShifts(*driver, page, QMessageBox::No));
    const QString again = driver->boxes().last().text;
    QVERIFY2(
        again.startsWith(QStringLiteral("Закрыть смену на кассах (%1)?").arg(failed)), qPrintable(again));
    QCOMPARE(outcomes.size(), 0);
}

void tst_RegistersPage::cancelMidRun()
{
    std::unique_ptr<MainWidget> window;
    std::unique_ptr<WindowDriver> driver;
    QVERIFY(startWindow(window, driver));
    auto* page = window->findChild<RegistersPage*>(QStringLiteral("pageRegisters"));
    QVERIFY(driver->click(QStringLiteral("pbRegisters")));
    auto* table = driver->find<QTableView>(QStringLiteral("tvRegisters"));
    // The slow register (1.5 s an answer) and the healthy ones after it in the fleet, their
    // shifts closed: the morning's opening, cancelled.
    QStringList chosen;
    for (int i = 8; i < fleet.size(); ++i)
        chosen << fleet.at(i).key();
    const QString slow = fleet.at(8).key();
    QCOMPARE(states.value(fleet.at(8).serial), QStringLiteral("slow"));
    table->clearSelection();
    for (int i = 8; i < fleet.size(); ++i)
        table->selectionModel()->select(table->model()->index(viewRowOf(table, fleet.at(i).serial), 0),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);

    driver->setAnswer(QMessageBox::Yes);
    QVERIFY(driver->click(QStringLiteral("pbRegistersOpenShifts")));
    // Cancelled while the slow one is in flight, as the user would from the busy line.
    QTRY_VERIFY_WITH_TIMEOUT(!driver->client()->pendingRequests().isEmpty()
            && RegisterRecord::of(driver->client()->pendingRequests().first()).key() == slow,
        Guard);
    QSignalSpy ended(page, &RegistersPage::runFinished);
    QVERIFY(driver->click(QStringLiteral("pbCancel")));
    QVERIFY(!ended.isEmpty() || ended.wait(Guard));
    QVERIFY(!page->isRunning());
    const RegistersModel::Row* held = page->model()->rowOf(slow);
    QCOMPARE(int(held->op), int(RegistersModel::Op::Unknown));
    QVERIFY2(held->opText.startsWith(QStringLiteral("Итог неизвестен: ")), qPrintable(held->opText));
    QStringList notSent;
    for (const QString& key : qAsConst(chosen)) {
        const RegistersModel::Row* row = page->model()->rowOf(key);
        QVERIFY2(row->op == RegistersModel::Op::Done || row->op == RegistersModel::Op::Unknown
                || row->op == RegistersModel::Op::NotSent,
            qPrintable(key + row->opText));
        if (row->op == RegistersModel::Op::NotSent) {
            QCOMPARE(row->opText, QStringLiteral("Не отправлено: отменено"));
            notSent << key;
        }
    }
    QVERIFY2(page->runSummary().contains(
                 QStringLiteral("итог неизвестен (проверьте статус): %1").arg(held->record.displayName())),
        qPrintable(page->runSummary()));
    // Nothing was sent after the cancel: the client has nothing in flight or queued.
    QCOMPARE(driver->client()->pendingCount(), 0);
    QCOMPARE(window->findChild<OperationDispatcher*>()->queued(), 0);

    // Again: the register whose outcome is unknown is asked its status before anything else, and
    // what the status says decides: skipped where the shift did open, opened once where not.
    auto* dispatcher = window->findChild<OperationDispatcher*>();
    QSignalSpy outcomes(dispatcher, &OperationDispatcher::finished);
    QVERIFY(closeShifts(*driver, page, QMessageBox::Yes, QStringLiteral("pbRegistersOpenShifts")));
    QVERIFY(!outcomes.isEmpty());
    const FsOutcome first = outcomes.first().at(0).value<FsOutcome>();
    QCOMPARE(first.operation(), FsOperation::Status);
    QCOMPARE(RegisterRecord::of(first.request()).key(), slow);
    const bool openedBefore = first.result()
                                  .value(QStringLiteral("cashboxStatus"))
                                  .toMap()
                                  .value(QStringLiteral("cycleOpened"))
                                  .toBool();
    int opens = 0;
    for (const QList<QVariant>& args : qAsConst(outcomes)) {
        const FsOutcome o = args.at(0).value<FsOutcome>();
        opens += o.operation() == FsOperation::OpenShift && RegisterRecord::of(o.request()).key() == slow ? 1
                                                                                                          : 0;
    }
    QCOMPARE(opens, openedBefore ? 0 : 1);
    QCOMPARE(int(page->model()->rowOf(slow)->op),
        int(openedBefore ? RegistersModel::Op::Skipped : RegistersModel::Op::Done));
    for (const QString& key : qAsConst(notSent))
        QCOMPARE(int(page->model()->rowOf(key)->op), int(RegistersModel::Op::Done));
}

void tst_RegistersPage::noPasswordLineLeadsToTheForm()
{
    // The fleet remembered, its cashier saved without a password: one line above the table says
    // so for the server, its button puts the server and the cashier into the form, and the
    // password typed there and answered makes the line go.
    RegisterStore store;
    for (const RegisterRecord& r : fleet)
        QVERIFY(store.remember(r));
    PvConfig config;
    config.setHost(QStringLiteral("kassa.elsewhere"));
    FsAuth auth;
    auth.setCashier(sim->cashier());
    auth.setClient(sim->client());
    config.setAuth(auth, PvConfig::PasswordKeeping::InStoreOrFile);

    MainWidget window;
    RegistersPage* page = testedPageOf(window);
    QVERIFY(page);
    WindowDriver driver(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(driver.click(QStringLiteral("pbRegisters")));
    auto* line = driver.find<QLabel>(QStringLiteral("lRegistersNoPassword"));
    QVERIFY(line);
    QTRY_VERIFY_WITH_TIMEOUT(line->isVisible(), Guard);
    const QString server = fleet.first().server();
    QCOMPARE(line->text(),
        QStringLiteral("Пароль кассира %1 для сервера %2 не известен: кассы этого сервера не опрашиваются. "
                       "Введите его в форме — он будет использован до конца работы программы.")
            .arg(sim->cashier(), server));
    QVERIFY(driver.boxes().isEmpty());

    QVERIFY(driver.click(QStringLiteral("pbRegistersEnterPassword")));
    QCOMPARE(driver.find<QComboBox>(QStringLiteral("cbHost"))->currentText(), sim->host());
    QCOMPARE(driver.find<QComboBox>(QStringLiteral("cbPort"))->currentText(), QString::number(sim->port()));
    QCOMPARE(driver.find<QComboBox>(QStringLiteral("cbCashier"))->currentText(), sim->cashier());
    auto* password = driver.find<QLineEdit>(QStringLiteral("lePassword"));
    QTRY_VERIFY_WITH_TIMEOUT(password->hasFocus(), Guard);
    QVERIFY(driver.type(QStringLiteral("lePassword"), sim->password()));
    QVERIFY(driver.click(QStringLiteral("pbStatus")));
    QVERIFY(driver.waitForResults(1, Guard));
    QTRY_VERIFY_WITH_TIMEOUT(!line->isVisible(), Guard);
}

QTEST_MAIN(tst_RegistersPage)
#include "tst_registerspage.moc"
