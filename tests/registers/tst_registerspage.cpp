// The registers page in the real window against a simulated fleet of 12 registers and one the
// server does not know: each row shows its own register's warning, the failing one leaves the
// others right, polls open no box and change neither the settings file nor the form, and a row
// opened puts its register into the form and shows its answer without a new request.

#include "auxkitcore.h"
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

private:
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

QTEST_MAIN(tst_RegistersPage)
#include "tst_registerspage.moc"
