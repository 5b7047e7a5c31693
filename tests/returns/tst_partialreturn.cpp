#include "auxkitcore.h"
#include "datahome.h"
#include "journalstore.h"
#include "returnflow.h"
#include "fsoutcome.h"
#include "httpsaccessmanager.h"
#include "mainwidget.h"
#include "pvconfig.h"
#include "qttranslation.h"
#include "returndialog.h"
#include "returnitems.h"
#include "returnreceipt.h"
#include "simrequest.h"
#include "simulatorfixture.h"
#include "windowdriver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableView>
#include <QtTest>

namespace {

constexpr int ReplyTimeout = 120000;

// One item of a return as it went to the server or came back: name, quantity (thousandths),
// sum and VAT (kopecks, -1 for none).
struct Sent {
    QString name;
    qint64 quantity;
    qint64 sum;
    qint64 vat;
    bool operator==(const Sent& o) const
    {
        return name == o.name && quantity == o.quantity && sum == o.sum && vat == o.vat;
    }
};
using SentList = QList<Sent>;

char* toString(const Sent& s)
{
    return QTest::toString(
        QStringLiteral("%1 × %2 = %3 (VAT %4)").arg(s.name).arg(s.quantity).arg(s.sum).arg(s.vat));
}

// Quantities to return by item, in thousandths; -1 for all of it.
using Quantities = QList<qint64>;

QVariantList propsOf(const QVariantMap& data)
{
    return data.value(QStringLiteral("fiscprops")).toList();
}

QVariant valueOf(const QVariantList& props, int tag)
{
    QVariant found;
    for (const QVariant& p : props) {
        if (p.toMap().value(QStringLiteral("tag")).toInt() == tag)
            found = p.toMap().value(QStringLiteral("value"));
    }
    return found;
}

SentList itemsOf(const QVariantMap& data)
{
    SentList items;
    for (const QVariant& p : propsOf(data)) {
        const QVariantMap prop = p.toMap();
        if (prop.value(QStringLiteral("tag")).toInt() != 1059)
            continue;
        const QVariantList children = prop.value(QStringLiteral("fiscprops")).toList();
        qint64 quantity = 0;
        ReturnItems::quantityOf(valueOf(children, 1023), &quantity);
        const QVariant vat = valueOf(children, 1200);
        items << Sent { valueOf(children, 1030).toString(), quantity,
            qRound64(valueOf(children, 1043).toDouble()), vat.isValid() ? qRound64(vat.toDouble()) : -1 };
    }
    return items;
}

// Another computer: a data folder of its own (journal and ledger) for the windows made while it
// lives; the folder in use before comes back after it.
class Computer {
public:
    Computer()
        : before(dataHome())
    {
        useDataHome(folder.path());
    }
    ~Computer() { setDataHome(before); }
    Computer(const Computer&) = delete;
    Computer& operator=(const Computer&) = delete;
    bool isValid() const { return folder.isValid(); }

private:
    QTemporaryDir folder;
    DataHome before;
};

// The ledger's records of a receipt in the journal of the data folder in use.
QVector<Journal::Return> ledgerOf(const QString& serial, int receipt)
{
    JournalStore journal;
    if (!journal.open())
        return {};
    return journal.returns(serial, receipt);
}

// The box either driver saw whose text holds |text| (both answer whatever box is up, so one may
// have answered it before the other saw it).
bool boxSaid(const WindowDriver& one, const WindowDriver& two, const QString& text, WindowDriver::Box* found)
{
    for (const WindowDriver* driver : { &one, &two }) {
        for (const WindowDriver::Box& box : driver->boxes()) {
            if (box.text.contains(text)) {
                *found = box;
                return true;
            }
        }
    }
    return false;
}

QString cell(ReturnDialog* dialog, int row, int column)
{
    return dialog->findChild<QTableView*>(QStringLiteral("tvReturnItems"))
        ->model()
        ->index(row, column)
        .data()
        .toString();
}

} // namespace

Q_DECLARE_METATYPE(Sent)
Q_DECLARE_METATYPE(SentList)
Q_DECLARE_METATYPE(Quantities)

class tst_PartialReturn : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void returnsWhatIsChosen_data();
    void returnsWhatIsChosen();
    void secondReturnOffersOnlyTheRemainder_data();
    void secondReturnOffersOnlyTheRemainder();
    void fullyReturnedReceiptSendsNothing();
    void unknownOutcomeIsLookedUpFirst_data();
    void unknownOutcomeIsLookedUpFirst();
    void serverRefusalIsShown();
    void questionListsTheItemsAndNoGoesBack();
    void secondComputerOffersOnlyTheRemainder();
    void replayedAnswerIsNotAConfirmation();
    void ledgerLostMidWay_data();
    void ledgerLostMidWay();
    void twoCopiesOnOneDataFolder();
    void twoComputersAtOnce();

private:
    bool start(MainWidget& window, WindowDriver& driver);
    // Fetches the document, presses "Оформить возврат" and waits for the dialog.
    ReturnDialog* openDialog(MainWidget& window, WindowDriver& driver, int number);
    // Types the quantities into the dialog's "Вернуть" column as a user.
    bool choose(ReturnDialog* dialog, const Quantities& quantities);
    QJsonArray simReturns();
    // The data of the return the simulator received last.
    QVariantMap lastReturnData();
    // The return requests the server received.
    int returnsPosted();
    // Another computer (a client of its own, no journal) returns |quantity| of the item in row
    // |row| of receipt |number|, in cash; true once the server has made it.
    bool returnElsewhere(int number, int row, qint64 quantity);

    SimulatorFixture sim;
};

void tst_PartialReturn::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("parvelin"));
    auxkit::AppVersionManager::addVersion(QStringLiteral("parvelin"),
        auxkit::AppVersion(QStringLiteral("0.0.1"), QStringLiteral("2019-07-08T11:01:07")));
    QVERIFY(installQtTranslation(QCoreApplication::instance()));
}

void tst_PartialReturn::init()
{
    QVERIFY(sim.start());
    PvConfig().setPasswordKeeping(PvConfig::PasswordKeeping::InStoreOrFile);
}

void tst_PartialReturn::cleanup()
{
    sim.stop();
}

bool tst_PartialReturn::start(MainWidget& window, WindowDriver& driver)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    driver.setLeaveReturnDialog(true);
    return driver.fillForm(*sim);
}

ReturnDialog* tst_PartialReturn::openDialog(MainWidget& window, WindowDriver& driver, int number)
{
    const int before = driver.resultCount();
    if (!driver.type(QStringLiteral("sbDocNo"), QString::number(number))
        || !driver.click(QStringLiteral("frameConfig/pbReturn"))
        || !driver.waitForResults(before + 1, ReplyTimeout))
        return nullptr;
    if (!driver.click(QStringLiteral("pageDocView/pbReturn")))
        return nullptr;
    QDeadlineTimer deadline(ReplyTimeout);
    while (!deadline.hasExpired()) {
        auto* dialog = window.findChild<ReturnDialog*>(QStringLiteral("ReturnDialog"));
        if (dialog && dialog->isVisible())
            return dialog;
        if (driver.boxIsUp())
            return nullptr;
        QTest::qWait(10);
    }
    return nullptr;
}

bool tst_PartialReturn::choose(ReturnDialog* dialog, const Quantities& quantities)
{
    auto* table = dialog->findChild<QTableView*>(QStringLiteral("tvReturnItems"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pbReturnNone")), Qt::LeftButton);
    for (int row = 0; row < quantities.size(); ++row) {
        if (quantities.at(row) == 0)
            continue;
        const QModelIndex index = table->model()->index(row, ReturnDialog::ReturnColumn);
        const QString sold = table->model()->index(row, ReturnDialog::SoldColumn).data().toString();
        const bool weighed = sold.contains(QLatin1Char('.'));
        const QString text = quantities.at(row) < 0
            ? QStringLiteral("999")
            : (weighed ? QStringLiteral("%1.%2")
                             .arg(quantities.at(row) / 1000)
                             .arg(quantities.at(row) % 1000, 3, 10, QLatin1Char('0'))
                       : QString::number(quantities.at(row) / 1000));
        table->setCurrentIndex(index);
        table->setFocus();
        QTest::keyClick(table->viewport(), Qt::Key_F2);
        // The editor open now (one closed before may still wait for its deletion).
        QSpinBox* editor = nullptr;
        for (QSpinBox* box : table->findChildren<QSpinBox*>(QStringLiteral("sbReturnQuantity"))) {
            if (box->isVisible())
                editor = box;
        }
        if (!editor)
            return false;
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, text);
        QPointer<QSpinBox> typed = editor;
        QTest::keyClick(editor, Qt::Key_Return);
        // The item view takes the value and closes the editor from its event loop.
        if (!QTest::qWaitFor([&] { return !typed || !typed->isVisible(); }, ReplyTimeout))
            return false;
    }
    return true;
}

QJsonArray tst_PartialReturn::simReturns()
{
    return QJsonDocument::fromJson(sim->get(QStringLiteral("/_sim/returns")))
        .object()
        .value(QStringLiteral("returns"))
        .toArray();
}

QVariantMap tst_PartialReturn::lastReturnData()
{
    return simReturns()
        .last()
        .toObject()
        .value(QStringLiteral("request"))
        .toObject()
        .value(QStringLiteral("document"))
        .toObject()
        .value(QStringLiteral("data"))
        .toObject()
        .toVariantMap();
}

int tst_PartialReturn::returnsPosted()
{
    int posted = 0;
    for (const QJsonValue& r : QJsonDocument::fromJson(sim->get(QStringLiteral("/_sim/requests")))
                                   .object()
                                   .value(QStringLiteral("requests"))
                                   .toArray())
        posted += r.toObject().value(QStringLiteral("path")).toString() == QLatin1String("/fiscalcheck.json");
    return posted;
}

bool tst_PartialReturn::returnElsewhere(int number, int row, qint64 quantity)
{
    HttpsAccessManager other;
    FsRequest fetch = simRequest(*sim, QStringLiteral("/fiscaldoc.json"), QStringLiteral("http"));
    fetch.setParams({ { QStringLiteral("number"), number } });
    QSignalSpy results(&other, &HttpsAccessManager::resultReady);
    other.getReceiptForReturn(fetch);
    if (!results.wait(ReplyTimeout))
        return false;
    const QVariantMap receipt
        = results.takeFirst().first().value<FsOutcome>().result().value(QStringLiteral("data")).toMap();
    const QVector<ReturnItems::Line> lines = ReturnItems::linesOf(receipt);
    const ReturnItems::Part part = ReturnItems::partOf(lines.value(row), row, quantity, {});
    const ReturnItems::Payments split = ReturnItems::defaultSplit(part.sum, ReturnItems::paymentsOf(receipt));
    FsRequest post = simRequest(*sim, QStringLiteral("/fiscalcheck.json"), QStringLiteral("http"));
    post.setMethod(1);
    post.setParams(ReturnItems::request(
        receipt, QStringLiteral("RET-%1-%2-elsewhere").arg(sim->regNumber()).arg(number), { part }, split));
    const int before = simReturns().size();
    other.makeReturn(post);
    return results.wait(ReplyTimeout) && simReturns().size() == before + 1;
}

void tst_PartialReturn::returnsWhatIsChosen_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<Quantities>("quantities");
    QTest::addColumn<QString>("cash"); // typed into the cash box; empty keeps the proposal
    QTest::addColumn<SentList>("items");
    QTest::addColumn<qint64>("cashBack");
    QTest::addColumn<qint64>("electronicBack");

    // The simulator's history: 4 bread ×2 and milk, in cash; 5 coffee, 1.356 kg of apples and a
    // bag, electronically; 11 0.412 kg of cheese, three waters and a delivery, 300.00 in cash
    // and the rest electronically. VAT 10 % is 10/110 of the sum, 20 % is 20/120.
    QTest::newRow("one item") << 4 << Quantities { 0, -1 } << QString()
                              << SentList { { QStringLiteral("Молоко 3,2% 1 л"), 1000, 8990, 817 } }
                              << qint64(8990) << qint64(0);
    QTest::newRow("part of a weighed item")
        << 5 << Quantities { 0, 500, 0 } << QString()
        << SentList { { QStringLiteral("Яблоки Гала"), 500, 6495, 590 } } << qint64(0) << qint64(6495);
    QTest::newRow("everything") << 5 << Quantities { -1, -1, -1 } << QString()
                                << SentList { { QStringLiteral("Кофе в зернах 1 кг"), 1000, 74900, 12483 },
                                       { QStringLiteral("Яблоки Гала"), 1356, 17614, 1601 },
                                       { QStringLiteral("Пакет-майка"), 1000, 500, 83 } }
                                << qint64(0) << qint64(93014);
    // 287.99 of cheese and 59.90 of water: the 300.00 paid in cash first, the rest electronically.
    QTest::newRow("mixed payments, cash first")
        << 11 << Quantities { -1, 1000, 0 } << QString()
        << SentList { { QStringLiteral("Сыр российский"), 412, 28799, 2618 },
               { QStringLiteral("Вода питьевая 1,5 л"), 1000, 5990, 998 } }
        << qint64(30000) << qint64(4789);
    QTest::newRow("mixed payments, moved by the cashier")
        << 11 << Quantities { 0, 2000, 0 } << QStringLiteral("50.00")
        << SentList { { QStringLiteral("Вода питьевая 1,5 л"), 2000, 11980, 1997 } } << qint64(5000)
        << qint64(6980);
    // 699.00 × 0.123 = 85.977 → 85.98; its VAT 10/110 is 7.816… → 7.82.
    QTest::newRow("rounding up") << 11 << Quantities { 123, 0, 0 } << QString()
                                 << SentList { { QStringLiteral("Сыр российский"), 123, 8598, 782 } }
                                 << qint64(8598) << qint64(0);
    // 699.00 × 0.001 = 0.699 → 0.70; its VAT 6.36… kopecks → 0.06.
    QTest::newRow("a gram") << 11 << Quantities { 1, 0, 0 } << QString()
                            << SentList { { QStringLiteral("Сыр российский"), 1, 70, 6 } } << qint64(70)
                            << qint64(0);
}

void tst_PartialReturn::returnsWhatIsChosen()
{
    QFETCH(int, number);
    QFETCH(Quantities, quantities);
    QFETCH(QString, cash);
    QFETCH(SentList, items);
    QFETCH(qint64, cashBack);
    QFETCH(qint64, electronicBack);

    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(start(window, driver));
    ReturnDialog* dialog = openDialog(window, driver, number);
    QVERIFY(dialog);
    const QVariantMap receipt = driver.results().first().map.value(QStringLiteral("data")).toMap();
    QVERIFY(choose(dialog, quantities));
    if (!cash.isEmpty()) {
        auto* box = dialog->findChild<QSpinBox*>(QStringLiteral("sbReturnCash"));
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, cash);
        QTest::keyClick(box, Qt::Key_Tab);
    }
    qint64 total = 0;
    for (const Sent& s : items)
        total += s.sum;
    QCOMPARE(dialog->total(), total);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pbReturnOk")), Qt::LeftButton);
    QVERIFY(driver.waitForResults(2, ReplyTimeout));

    // The question named the total, the split and the register, with "Нет" as the default.
    QCOMPARE(driver.boxes().size(), 1);
    const WindowDriver::Box question = driver.boxes().first();
    QCOMPARE(question.icon, int(QMessageBox::Question));
    QCOMPARE(question.defaultButtonText, QStringLiteral("&Нет"));
    QVERIFY2(
        question.text.contains(
            QStringLiteral("ФД № %1 на сумму %2 ")
                .arg(number)
                .arg(QStringLiteral("%1.%2").arg(total / 100).arg(total % 100, 2, 10, QLatin1Char('0')))),
        qPrintable(question.text));
    QVERIFY2(question.text.contains(sim->serial()), qPrintable(question.text));
    if (cashBack > 0 && electronicBack > 0)
        QVERIFY2(question.text.contains(QStringLiteral("наличными %1").arg(cashBack / 100)),
            qPrintable(question.text));

    // What the server received.
    QCOMPARE(simReturns().size(), 1);
    const QVariantMap data = lastReturnData();
    QCOMPARE(itemsOf(data), items);
    const QVariantList props = propsOf(data);
    QCOMPARE(qRound64(valueOf(props, 1031).toDouble()), cashBack);
    QCOMPARE(qRound64(valueOf(props, 1081).toDouble()), electronicBack);
    if (QTest::currentDataTag() == QByteArray("everything")) {
        // Exactly what a whole return has always sent.
        const QVariantMap today
            = ReturnReceipt::request(receipt, QStringLiteral("RET-%1-%2").arg(sim->regNumber()).arg(number));
        QCOMPARE(QJsonDocument::fromVariant(data).toJson(QJsonDocument::Compact),
            QJsonDocument::fromVariant(
                today.value(QStringLiteral("document")).toMap().value(QStringLiteral("data")))
                .toJson(QJsonDocument::Compact));
    }

    // Its answer: the return receipt with those items and sums, shown on the page.
    const QVariantMap answer = driver.results().at(2).map;
    QCOMPARE(driver.results().at(2).signal, QStringLiteral("receiptLoaded"));
    const QVariantMap made = answer.value(QStringLiteral("data")).toMap();
    QCOMPARE(valueOf(propsOf(made), 1054).toInt(), 2);
    QCOMPARE(qRound64(valueOf(propsOf(made), 1020).toDouble()), total);
    QCOMPARE(itemsOf(made), items);
    QCOMPARE(qRound64(valueOf(propsOf(made), 1031).toDouble()), cashBack);
    QCOMPARE(qRound64(valueOf(propsOf(made), 1081).toDouble()), electronicBack);
    QCOMPARE(driver.currentPage(), QStringLiteral("pageDocView"));
}

void tst_PartialReturn::secondReturnOffersOnlyTheRemainder_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("item"); // the row of the item returned in two parts
    QTest::addColumn<int>("untouched"); // a row of another item, not returned
    QTest::addColumn<qint64>("first"); // thousandths
    QTest::addColumn<QString>("returned"); // what the dialog shows as gone back, then as left
    QTest::addColumn<QString>("left");
    QTest::addColumn<Sent>("rest");

    QTest::newRow("apples") << 5 << 1 << 0 << qint64(500) << QStringLiteral("0.500")
                            << QStringLiteral("0.856")
                            << Sent { QStringLiteral("Яблоки Гала"), 856, 11119, 1011 };
    // 699.00 × 0.106 = 74.094 → 74.09, its VAT 6.7354… → 6.74; the 287.99 sold and its 26.18 VAT
    // leave 213.90 and 19.44, where 699.00 × 0.306 would be 213.89 and 10/110 of 213.90 is 19.45.
    QTest::newRow("cheese, the first part rounded down")
        << 11 << 0 << 1 << qint64(106) << QStringLiteral("0.106") << QStringLiteral("0.306")
        << Sent { QStringLiteral("Сыр российский"), 306, 21390, 1944 };
}

void tst_PartialReturn::secondReturnOffersOnlyTheRemainder()
{
    QFETCH(int, number);
    QFETCH(int, item);
    QFETCH(int, untouched);
    QFETCH(qint64, first);
    QFETCH(QString, returned);
    QFETCH(QString, left);
    QFETCH(Sent, rest);

    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(start(window, driver));
    ReturnDialog* dialog = openDialog(window, driver, number);
    QVERIFY(dialog);
    Quantities quantities;
    while (quantities.size() <= item)
        quantities << 0;
    quantities[item] = first;
    QVERIFY(choose(dialog, quantities));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pbReturnOk")), Qt::LeftButton);
    QVERIFY(driver.waitForResults(2, ReplyTimeout));
    QCOMPARE(simReturns().size(), 1);

    // The customer comes back with the rest of it.
    dialog = openDialog(window, driver, number);
    QVERIFY(dialog);
    auto* table = dialog->findChild<QTableView*>(QStringLiteral("tvReturnItems"));
    QCOMPARE(table->model()->index(item, ReturnDialog::ReturnedColumn).data().toString(), returned);
    QCOMPARE(table->model()->index(untouched, ReturnDialog::ReturnedColumn).data().toString(),
        QStringLiteral("0"));
    quantities[item] = -1;
    QVERIFY(choose(dialog, quantities));
    QCOMPARE(table->model()->index(item, ReturnDialog::ReturnColumn).data().toString(), left);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pbReturnOk")), Qt::LeftButton);
    QVERIFY(driver.waitForResults(4, ReplyTimeout));

    // Each attempt a session of its own (the proposed one and a part that names the attempt,
    // within what the server takes), and the rest of the sum and VAT, so both returns add up to
    // what was sold.
    const QJsonArray made = simReturns();
    QCOMPARE(made.size(), 2);
    const QRegularExpression attempt(
        QStringLiteral("^RET-%1-%2-[0-9a-z]{8}$").arg(sim->regNumber()).arg(number));
    const QString firstSession = made.at(0).toObject().value(QStringLiteral("sessionId")).toString();
    const QString secondSession = made.at(1).toObject().value(QStringLiteral("sessionId")).toString();
    QVERIFY2(attempt.match(firstSession).hasMatch(), qPrintable(firstSession));
    QVERIFY2(attempt.match(secondSession).hasMatch(), qPrintable(secondSession));
    QVERIFY(firstSession != secondSession);
    QCOMPARE(itemsOf(lastReturnData()), SentList { rest });
    QCOMPARE(driver.results().at(4).signal, QStringLiteral("receiptLoaded"));
}

void tst_PartialReturn::fullyReturnedReceiptSendsNothing()
{
    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(start(window, driver));
    ReturnDialog* dialog = openDialog(window, driver, 4);
    QVERIFY(dialog);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pbReturnAll")), Qt::LeftButton);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pbReturnOk")), Qt::LeftButton);
    QVERIFY(driver.waitForResults(2, ReplyTimeout));
    QCOMPARE(simReturns().size(), 1);
    const int posted = returnsPosted();

    // Fetched again from the form, the receipt says it has nothing left: no dialog, nothing sent.
    QVERIFY(driver.type(QStringLiteral("sbDocNo"), QStringLiteral("4")));
    QVERIFY(driver.click(QStringLiteral("frameConfig/pbReturn")));
    QVERIFY(driver.waitForResults(3, ReplyTimeout));
    QVERIFY(driver.click(QStringLiteral("pageDocView/pbReturn")));
    QTRY_COMPARE_WITH_TIMEOUT(driver.boxes().size(), 2, ReplyTimeout);
    QVERIFY(driver.waitForResults(3, ReplyTimeout));
    const WindowDriver::Box box = driver.boxes().last();
    QCOMPARE(box.icon, int(QMessageBox::Information));
    QVERIFY2(box.text.contains(QStringLiteral("Чек ФД № 4 уже возвращён полностью")), qPrintable(box.text));
    QVERIFY(!window.findChild<ReturnDialog*>(QStringLiteral("ReturnDialog")));
    QCOMPARE(simReturns().size(), 1);
    // No return went to the server: only the document fetched again and the register's status.
    QCOMPARE(returnsPosted(), posted);
}

void tst_PartialReturn::unknownOutcomeIsLookedUpFirst_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("made");

    // The server makes the return, and its answer is lost on the way.
    QTest::newRow("made, answer lost") << QStringLiteral("returnlost") << true;
    // The connection is cut before the server does anything.
    QTest::newRow("not made") << QStringLiteral("drop") << false;
}

void tst_PartialReturn::unknownOutcomeIsLookedUpFirst()
{
    QFETCH(QString, fault);
    QFETCH(bool, made);

    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(start(window, driver));
    driver.client()->setTransferTimeout(100000);
    ReturnDialog* dialog = openDialog(window, driver, 5);
    QVERIFY(dialog);
    QVERIFY(choose(dialog, { 0, 500, 0 }));
    QVERIFY(sim->setFault(fault));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pbReturnOk")), Qt::LeftButton);
    QVERIFY(driver.waitForResults(2, ReplyTimeout));
    // The question, then the failure, which says it may have gone through.
    QCOMPARE(driver.boxes().size(), 2);
    QVERIFY2(driver.boxes().last().text.contains(QStringLiteral("могла быть выполнена")),
        qPrintable(driver.boxes().last().text));
    QCOMPARE(simReturns().size(), made ? 1 : 0);
    QVERIFY(sim->setFault(QStringLiteral("none")));

    // The next return from that receipt first fetches the register's documents since then.
    dialog = openDialog(window, driver, 5);
    QVERIFY(dialog);
    auto* table = dialog->findChild<QTableView*>(QStringLiteral("tvReturnItems"));
    QCOMPARE(table->model()->index(1, ReturnDialog::ReturnedColumn).data().toString(),
        made ? QStringLiteral("0.500") : QStringLiteral("0.000"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pbReturnAll")), Qt::LeftButton);
    QCOMPARE(table->model()->index(1, ReturnDialog::ReturnColumn).data().toString(),
        made ? QStringLiteral("0.856") : QStringLiteral("1.356"));
    const QJsonArray requests = QJsonDocument::fromJson(sim->get(QStringLiteral("/_sim/requests")))
                                    .object()
                                    .value(QStringLiteral("requests"))
                                    .toArray();
    QStringList paths;
    for (const QJsonValue& r : requests)
        paths << r.toObject().value(QStringLiteral("path")).toString();
    QVERIFY2(paths.contains(QStringLiteral("/cashboxstatus.json")), qPrintable(paths.join(QLatin1Char(' '))));

    // And a return of the rest goes through: the server agrees with what the dialog offered.
    QVERIFY(choose(dialog, { 0, -1, 0 }));
    const int before = driver.resultCount();
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pbReturnOk")), Qt::LeftButton);
    QVERIFY(driver.waitForResults(before + 1, ReplyTimeout));
    QCOMPARE(driver.results().last().signal, QStringLiteral("success"));
    QCOMPARE(simReturns().size(), made ? 2 : 1);
    QCOMPARE(itemsOf(lastReturnData()).first().quantity, made ? 856 : 1356);
}

void tst_PartialReturn::serverRefusalIsShown()
{
    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(start(window, driver));
    ReturnDialog* dialog = openDialog(window, driver, 5);
    QVERIFY(dialog);

    // While the dialog is open, another computer returns the coffee of receipt 5.
    QVERIFY(returnElsewhere(5, 0, 1000));
    QCOMPARE(simReturns().size(), 1);

    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pbReturnAll")), Qt::LeftButton);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pbReturnOk")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(driver.boxes().size(), 2, ReplyTimeout);
    QVERIFY(driver.waitForResults(2, ReplyTimeout));
    // The server's own words, as a warning; nothing made.
    const WindowDriver::Box refusal = driver.boxes().last();
    QCOMPARE(refusal.icon, int(QMessageBox::Warning));
    QVERIFY2(refusal.text.contains(
                 QStringLiteral("Количество «Кофе в зернах 1 кг» в возврате 1.000 больше остатка 0.000")),
        qPrintable(refusal.text));
    QCOMPARE(simReturns().size(), 1);

    // The refused return is not kept, and the coffee returned elsewhere is counted now: the
    // apples and the bag can still go back.
    dialog = openDialog(window, driver, 5);
    QVERIFY(dialog);
    auto* table = dialog->findChild<QTableView*>(QStringLiteral("tvReturnItems"));
    QCOMPARE(table->model()->index(0, ReturnDialog::ReturnedColumn).data().toString(), QStringLiteral("1"));
    QCOMPARE(
        table->model()->index(1, ReturnDialog::ReturnedColumn).data().toString(), QStringLiteral("0.000"));
    QVERIFY(choose(dialog, { 0, -1, -1 }));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pbReturnOk")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(simReturns().size(), 2, ReplyTimeout);
}

void tst_PartialReturn::questionListsTheItemsAndNoGoesBack()
{
    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(start(window, driver));
    ReturnDialog* dialog = openDialog(window, driver, 11);
    QVERIFY(dialog);
    QVERIFY(choose(dialog, { 100, 2000, 0 }));
    driver.setAnswer(QMessageBox::No);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pbReturnOk")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(driver.boxes().size(), 1, ReplyTimeout);
    // Each item with its quantity and sum, not only the total.
    const QString question = driver.boxes().first().text;
    QVERIFY2(question.contains(QStringLiteral("Сыр российский — 0.100 на 69.90")), qPrintable(question));
    QVERIFY2(question.contains(QStringLiteral("Вода питьевая 1,5 л — 2 на 119.80")), qPrintable(question));
    QVERIFY2(!question.contains(QStringLiteral("Доставка")), qPrintable(question));

    // "Нет": back to the dialog, the quantities as they were; nothing sent.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible() && !driver.boxIsUp(), ReplyTimeout);
    QCOMPARE(cell(dialog, 0, ReturnDialog::ReturnColumn), QStringLiteral("0.100"));
    QCOMPARE(cell(dialog, 1, ReturnDialog::ReturnColumn), QStringLiteral("2"));
    QCOMPARE(dialog->total(), 6990 + 11980);
    QCOMPARE(returnsPosted(), 0);

    // And "Да" the second time sends just that.
    driver.setAnswer(QMessageBox::Yes);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pbReturnOk")), Qt::LeftButton);
    QVERIFY(driver.waitForResults(2, ReplyTimeout));
    QCOMPARE(driver.boxes().size(), 2);
    QCOMPARE(simReturns().size(), 1);
    QCOMPARE(itemsOf(lastReturnData()),
        (SentList { { QStringLiteral("Сыр российский"), 100, 6990, 635 },
            { QStringLiteral("Вода питьевая 1,5 л"), 2000, 11980, 1997 } }));
}

void tst_PartialReturn::secondComputerOffersOnlyTheRemainder()
{
    // Computer 1 returns one water of receipt 11.
    {
        MainWidget one;
        WindowDriver driver(&one);
        QVERIFY(start(one, driver));
        ReturnDialog* dialog = openDialog(one, driver, 11);
        QVERIFY(dialog);
        QVERIFY(choose(dialog, { 0, 1000, 0 }));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pbReturnOk")), Qt::LeftButton);
        QVERIFY(driver.waitForResults(2, ReplyTimeout));
        QCOMPARE(simReturns().size(), 1);
    }

    // Computer 2 has its own journal and ledger, and none of that return in them.
    Computer two;
    QVERIFY(two.isValid());
    QVERIFY(ledgerOf(sim->serial(), 11).isEmpty());
    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(start(window, driver));
    auto* flow = window.findChild<ReturnFlow*>();
    QVERIFY(flow);
    QSignalSpy busy(flow, &ReturnFlow::busyText);
    ReturnDialog* dialog = openDialog(window, driver, 11);
    QVERIFY(dialog);
    // It said what it was doing while it brought the register's documents in.
    QVERIFY(!busy.isEmpty());
    QVERIFY2(busy.first().first().toString().contains(QStringLiteral("загрузка возвратов кассы")),
        qPrintable(busy.first().first().toString()));
    QCOMPARE(busy.last().first().toString(), QString());
    // The water returned on computer 1 is counted: two of three remain.
    QCOMPARE(cell(dialog, 1, ReturnDialog::ReturnedColumn), QStringLiteral("1"));
    QCOMPARE(cell(dialog, 0, ReturnDialog::ReturnedColumn), QStringLiteral("0.000"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pbReturnAll")), Qt::LeftButton);
    QCOMPARE(cell(dialog, 1, ReturnDialog::ReturnColumn), QStringLiteral("2"));

    // 0.100 kg of cheese: a return of its own, made and confirmed as such.
    QVERIFY(choose(dialog, { 100, 0, 0 }));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pbReturnOk")), Qt::LeftButton);
    QVERIFY(driver.waitForResults(2, ReplyTimeout));
    const QJsonArray made = simReturns();
    QCOMPARE(made.size(), 2);
    QVERIFY(made.at(0).toObject().value(QStringLiteral("sessionId"))
        != made.at(1).toObject().value(QStringLiteral("sessionId")));
    QCOMPARE(driver.results().at(2).signal, QStringLiteral("receiptLoaded"));
    QCOMPARE(itemsOf(driver.results().at(2).map.value(QStringLiteral("data")).toMap()),
        (SentList { { QStringLiteral("Сыр российский"), 100, 6990, 635 } }));
    const QVector<Journal::Return> ledger = ledgerOf(sim->serial(), 11);
    QCOMPARE(ledger.size(), 1);
    QVERIFY(ledger.first().confirmed);
    QCOMPARE(ledger.first().returnNumber, made.at(1).toObject().value(QStringLiteral("docNumber")).toInt());

    // The next return offers what both computers left.
    dialog = openDialog(window, driver, 11);
    QVERIFY(dialog);
    QCOMPARE(cell(dialog, 0, ReturnDialog::ReturnedColumn), QStringLiteral("0.100"));
    QCOMPARE(cell(dialog, 1, ReturnDialog::ReturnedColumn), QStringLiteral("1"));
}

void tst_PartialReturn::replayedAnswerIsNotAConfirmation()
{
    // Another computer returned one water of receipt 11 (FD 15).
    QVERIFY(returnElsewhere(11, 1, 1000));
    const int replayed = simReturns().last().toObject().value(QStringLiteral("docNumber")).toInt();

    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(start(window, driver));
    ReturnDialog* dialog = openDialog(window, driver, 11);
    QVERIFY(dialog);
    QVERIFY(choose(dialog, { 100, 0, 0 }));
    // The server takes it for a repetition and answers with the water's receipt.
    QVERIFY(sim->setFault(QStringLiteral("returnreplay")));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pbReturnOk")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(driver.boxes().size(), 2, ReplyTimeout);
    QVERIFY(driver.waitForResults(2, ReplyTimeout));
    QVERIFY(sim->setFault(QStringLiteral("none")));
    const WindowDriver::Box told = driver.boxes().last();
    QCOMPARE(told.icon, int(QMessageBox::Warning));
    QVERIFY2(told.text.contains(
                 QStringLiteral("прежним документом, ФД № %1: новый возврат не пробит").arg(replayed)),
        qPrintable(told.text));
    QVERIFY2(told.text.contains(QStringLiteral("ничего не записано")), qPrintable(told.text));
    QCOMPARE(simReturns().size(), 1);
    // Nothing recorded as returned: the cheese is all there, the water returned elsewhere counted.
    QVERIFY(ledgerOf(sim->serial(), 11).isEmpty());
    dialog = openDialog(window, driver, 11);
    QVERIFY(dialog);
    QCOMPARE(cell(dialog, 0, ReturnDialog::ReturnedColumn), QStringLiteral("0.000"));
    QCOMPARE(cell(dialog, 1, ReturnDialog::ReturnedColumn), QStringLiteral("1"));
}

void tst_PartialReturn::ledgerLostMidWay_data()
{
    QTest::addColumn<QString>("fault");

    // The ledger goes after the return was confirmed (its rows deleted, or its file lost).
    QTest::newRow("after the return") << QStringLiteral("none");
    // The return was made and its answer lost; the ledger goes before anyone looked.
    QTest::newRow("while its outcome is unknown") << QStringLiteral("returnlost");
}

void tst_PartialReturn::ledgerLostMidWay()
{
    QFETCH(QString, fault);

    MainWidget window;
    WindowDriver driver(&window);
    QVERIFY(start(window, driver));
    driver.client()->setTransferTimeout(100000);
    ReturnDialog* dialog = openDialog(window, driver, 11);
    QVERIFY(dialog);
    QVERIFY(choose(dialog, { 0, 1000, 0 }));
    QVERIFY(sim->setFault(fault));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pbReturnOk")), Qt::LeftButton);
    QVERIFY(driver.waitForResults(2, ReplyTimeout));
    QVERIFY(sim->setFault(QStringLiteral("none")));
    QCOMPARE(simReturns().size(), 1);

    {
        JournalStore journal;
        QVERIFY(journal.open());
        const QVector<Journal::Return> rows = journal.returns(sim->serial(), 11);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().confirmed, fault == QLatin1String("none"));
        QVERIFY(journal.removeReturn(rows.first().id));
    }

    // What the register says still counts: one water has gone back, two remain.
    dialog = openDialog(window, driver, 11);
    QVERIFY(dialog);
    QCOMPARE(cell(dialog, 1, ReturnDialog::ReturnedColumn), QStringLiteral("1"));
    QVERIFY(choose(dialog, { 0, -1, 0 }));
    QCOMPARE(cell(dialog, 1, ReturnDialog::ReturnColumn), QStringLiteral("2"));
    const int before = driver.resultCount();
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pbReturnOk")), Qt::LeftButton);
    QVERIFY(driver.waitForResults(before + 1, ReplyTimeout));
    QCOMPARE(driver.results().last().signal, QStringLiteral("success"));
    QCOMPARE(simReturns().size(), 2);
    QCOMPARE(itemsOf(lastReturnData()).first().quantity, 2000);
}

void tst_PartialReturn::twoCopiesOnOneDataFolder()
{
    // Two copies of the program on one computer: one journal file, one ledger.
    MainWidget first;
    WindowDriver one(&first);
    QVERIFY(start(first, one));
    MainWidget second;
    WindowDriver two(&second);
    QVERIFY(start(second, two));
    one.client()->setTransferTimeout(100000);
    ReturnDialog* firstDialog = openDialog(first, one, 11);
    QVERIFY(firstDialog);
    ReturnDialog* secondDialog = openDialog(second, two, 11);
    QVERIFY(secondDialog);

    // The first sends one water; its outcome is not known yet (here: never, its answer lost).
    QVERIFY(choose(firstDialog, { 0, 1000, 0 }));
    QVERIFY(sim->setFault(QStringLiteral("returnlost")));
    QTest::mouseClick(firstDialog->findChild<QPushButton*>(QStringLiteral("pbReturnOk")), Qt::LeftButton);
    QVERIFY(one.waitForResults(2, ReplyTimeout));
    QVERIFY(sim->setFault(QStringLiteral("none")));
    QCOMPARE(simReturns().size(), 1);
    const QString underWay = ledgerOf(sim->serial(), 11).value(0).sessionId;
    QVERIFY(!underWay.isEmpty());

    // The second, its dialog open all along, sends one water too: the reservation stops it.
    QVERIFY(choose(secondDialog, { 0, 1000, 0 }));
    QTest::mouseClick(secondDialog->findChild<QPushButton*>(QStringLiteral("pbReturnOk")), Qt::LeftButton);
    WindowDriver::Box told;
    QTRY_VERIFY_WITH_TIMEOUT(
        boxSaid(one, two, QStringLiteral("уже оформляется другой возврат (сессия %1)").arg(underWay), &told),
        ReplyTimeout);
    QVERIFY(two.waitForResults(0, ReplyTimeout));
    QCOMPARE(told.icon, int(QMessageBox::Warning));
    // Nothing of the second went out (the first's lost request may have been sent again, as
    // itself).
    QCOMPARE(simReturns().size(), 1);
    QCOMPARE(ledgerOf(sim->serial(), 11).size(), 1);
}

void tst_PartialReturn::twoComputersAtOnce()
{
    MainWidget first;
    WindowDriver one(&first);
    QVERIFY(start(first, one));
    Computer other;
    QVERIFY(other.isValid());
    MainWidget second;
    WindowDriver two(&second);
    QVERIFY(start(second, two));
    // Both cashiers have receipt 11 open, all three waters left.
    ReturnDialog* firstDialog = openDialog(first, one, 11);
    QVERIFY(firstDialog);
    ReturnDialog* secondDialog = openDialog(second, two, 11);
    QVERIFY(secondDialog);
    QCOMPARE(cell(secondDialog, 1, ReturnDialog::ReturnedColumn), QStringLiteral("0"));

    QVERIFY(choose(firstDialog, { 0, 3000, 0 }));
    QTest::mouseClick(firstDialog->findChild<QPushButton*>(QStringLiteral("pbReturnOk")), Qt::LeftButton);
    QVERIFY(one.waitForResults(2, ReplyTimeout));
    QCOMPARE(one.results().last().signal, QStringLiteral("success"));
    QCOMPARE(simReturns().size(), 1);

    // The second is refused by the server, told so in its words, and keeps nothing.
    QVERIFY(choose(secondDialog, { 0, 1000, 0 }));
    QTest::mouseClick(secondDialog->findChild<QPushButton*>(QStringLiteral("pbReturnOk")), Qt::LeftButton);
    WindowDriver::Box refusal;
    QTRY_VERIFY_WITH_TIMEOUT(
        boxSaid(one, two,
            QStringLiteral("Количество «Вода питьевая 1,5 л» в возврате 1.000 больше остатка 0.000"),
            &refusal),
        ReplyTimeout);
    QVERIFY(two.waitForResults(1, ReplyTimeout));
    QCOMPARE(refusal.icon, int(QMessageBox::Warning));
    QCOMPARE(simReturns().size(), 1);
    QVERIFY(ledgerOf(sim->serial(), 11).isEmpty());

    // Opened again, the second offers no water: all three have gone back.
    secondDialog = openDialog(second, two, 11);
    QVERIFY(secondDialog);
    QCOMPARE(cell(secondDialog, 1, ReturnDialog::ReturnedColumn), QStringLiteral("3"));
    QVERIFY(!(secondDialog->findChild<QTableView*>(QStringLiteral("tvReturnItems"))
                  ->model()
                  ->index(1, ReturnDialog::ReturnColumn)
                  .flags()
        & Qt::ItemIsEditable));
}

QTEST_MAIN(tst_PartialReturn)
#include "tst_partialreturn.moc"
