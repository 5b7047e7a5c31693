// The dispatcher of operations with the real form and client against the fiscal-server simulator:
// the question an operation asks, the request built once the user has said yes, and each
// outcome handed on with the request it was for.

#include "configframe.h"
#include "httpsaccessmanager.h"
#include "literals.h"
#include "operationdispatcher.h"
#include "simrequest.h"
#include "simulatorfixture.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

namespace {

// The second register the simulator plays.
const QString OtherSerial = QStringLiteral("0491000000010204");

enum class Answer { None, Yes, No };

} // namespace

Q_DECLARE_METATYPE(Answer)

class tst_OperationDispatcher : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void formOperation_data();
    void formOperation();
    void manyRegisters_data();
    void manyRegisters();

private:
    // The fiscal requests the simulator has received since the last reset, as "METHOD target".
    QStringList seen();
    // The question up now, answered; false when none is up.
    bool answer(Answer answer, const QString& mentions);

    SimulatorFixture sim;
};

void tst_OperationDispatcher::initTestCase()
{
    QVERIFY(sim.start());
}

void tst_OperationDispatcher::init()
{
    QVERIFY(!sim->get("/_sim/reset"_s).isEmpty());
}

QStringList tst_OperationDispatcher::seen()
{
    QStringList list;
    const QVariantList requests = QJsonDocument::fromJson(sim->get("/_sim/requests"_s))
                                      .toVariant()
                                      .toMap()
                                      .value("requests"_s)
                                      .toList();
    for (const QVariant& r : requests) {
        const QVariantMap request = r.toMap();
        const QString target = request.value("target"_s).toString();
        if (!target.startsWith("/_sim"_s))
            list << request.value("method"_s).toString() + QLatin1Char(' ') + target;
    }
    return list;
}

bool tst_OperationDispatcher::answer(Answer answer, const QString& mentions)
{
    auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!question) {
        qWarning("no question is up");
        return false;
    }
    // Enter or Esc never runs an operation that cannot be undone.
    if (question->defaultButton() != question->button(QMessageBox::No)) {
        qWarning("the question's default is not \"Нет\"");
        return false;
    }
    if (!question->text().contains(mentions)) {
        qWarning(
            "the question does not name %s: %s", qUtf8Printable(mentions), qUtf8Printable(question->text()));
        return false;
    }
    QTest::mouseClick(
        question->button(answer == Answer::Yes ? QMessageBox::Yes : QMessageBox::No), Qt::LeftButton);
    return true;
}

void tst_OperationDispatcher::formOperation_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<FsOperation::Kind>("kind");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("target"); // empty: nothing goes out

    QTest::newRow("status") << "pbStatus"_s << FsOperation::Status << Answer::None << "/cashboxstatus.json"_s;
    QTest::newRow("open shift") << "pbCycleOpen"_s << FsOperation::OpenShift << Answer::None
                                << "/cycleopen.json"_s;
    QTest::newRow("settlement report")
        << "pbCalcReport"_s << FsOperation::SettlementReport << Answer::None << "/calcreport.json"_s;
    QTest::newRow("document") << "pbReturn"_s << FsOperation::GetDocument << Answer::None
                              << "/fiscaldoc.json"_s;
    QTest::newRow("close shift, yes")
        << "pbCycleClose"_s << FsOperation::CloseShift << Answer::Yes << "/cycleclose.json"_s;
    QTest::newRow("close shift, no") << "pbCycleClose"_s << FsOperation::CloseShift << Answer::No
                                     << QString();
    QTest::newRow("close fiscal storage, yes")
        << "pbCloseFs"_s << FsOperation::CloseFiscalStorage << Answer::Yes << "/closefs.json"_s;
    QTest::newRow("close fiscal storage, no")
        << "pbCloseFs"_s << FsOperation::CloseFiscalStorage << Answer::No << QString();
}

// A button of the form: asked where its operation asks, built from the form once the user said
// yes, sent once, and its outcome handed on with the very request that went out.
void tst_OperationDispatcher::formOperation()
{
    QFETCH(QString, button);
    QFETCH(FsOperation::Kind, kind);
    QFETCH(Answer, answer);
    QFETCH(QString, target);

    QWidget window;
    auto* form = new ConfigFrame(&window);
    HttpsAccessManager client;
    OperationDispatcher dispatcher(&client, &window);
    dispatcher.setForm(form);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const FsRequest shown = simRequest(*sim, QString(), "HTTP"_s);
    form->showRegister(shown);
    form->findChild<QLineEdit*>("lePassword"_s)->setText(sim->password());
    form->findChild<QSpinBox*>("sbDocNo"_s)->setValue(4);

    QSignalSpy outcomes(&dispatcher, &OperationDispatcher::finished);
    QSignalSpy asked(form, &ConfigFrame::requested);
    QTest::mouseClick(form->findChild<QPushButton*>(button), Qt::LeftButton);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.at(0).at(0).value<FsOperation::Kind>(), kind);
    if (answer != Answer::None) {
        // Nothing goes out while the question is up.
        QCOMPARE(client.pendingCount(), 0);
        QVERIFY(this->answer(answer, "ЗН "_s + sim->serial()));
    }
    if (target.isEmpty()) {
        QCOMPARE(client.pendingCount(), 0);
        QCOMPARE(seen(), QStringList());
        return;
    }
    QCOMPARE(client.pendingCount(), 1);
    QVERIFY(outcomes.wait(60000));
    QCOMPARE(outcomes.size(), 1);
    const FsOutcome outcome = outcomes.at(0).at(0).value<FsOutcome>();
    QCOMPARE(outcome.operation(), kind);
    QCOMPARE(outcome.request().serial(), sim->serial());
    QCOMPARE(outcome.request().path(), target);
    // The server's own answer, whatever it said of the operation.
    QVERIFY(outcome.answered());
    const QStringList sent = seen();
    QCOMPARE(sent.size(), 1);
    QVERIFY2(sent.first().startsWith("GET "_s + target + QLatin1Char('?')), qPrintable(sent.first()));
    QVERIFY2(sent.first().contains("frserial="_s + sim->serial()), qPrintable(sent.first()));
}

void tst_OperationDispatcher::manyRegisters_data()
{
    QTest::addColumn<FsOperation::Kind>("kind");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("target"); // empty: nothing goes out

    QTest::newRow("status") << FsOperation::Status << Answer::None << "/cashboxstatus.json"_s;
    QTest::newRow("close shift, yes") << FsOperation::CloseShift << Answer::Yes << "/cycleclose.json"_s;
    QTest::newRow("close shift, no") << FsOperation::CloseShift << Answer::No << QString();
}

// Registers as a registers page holds them, each with its own server, register and cashier:
// one question naming them all, then one request and one outcome per register.
void tst_OperationDispatcher::manyRegisters()
{
    QFETCH(FsOperation::Kind, kind);
    QFETCH(Answer, answer);
    QFETCH(QString, target);

    QWidget window;
    HttpsAccessManager client;
    OperationDispatcher dispatcher(&client, &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const FsRequest first = simRequest(*sim, QString(), "HTTP"_s);
    FsRequest second = first;
    second.setSerial(OtherSerial);
    QSignalSpy outcomes(&dispatcher, &OperationDispatcher::finished);
    dispatcher.run(kind, { first, second });
    if (answer != Answer::None) {
        QCOMPARE(client.pendingCount(), 0);
        QVERIFY(this->answer(answer, "ЗН "_s + sim->serial() + ", ЗН "_s + OtherSerial));
    }
    if (target.isEmpty()) {
        QCOMPARE(client.pendingCount(), 0);
        QCOMPARE(seen(), QStringList());
        return;
    }
    // Both are for one server: one request at a time on its line, the second after the first's outcome.
    QCOMPARE(client.pendingCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 2, 60000);
    QStringList serials;
    for (const QList<QVariant>& args : qAsConst(outcomes)) {
        const FsOutcome outcome = args.at(0).value<FsOutcome>();
        QCOMPARE(outcome.operation(), kind);
        QCOMPARE(outcome.request().path(), target);
        QVERIFY(outcome.answered());
        serials << outcome.request().serial();
    }
    serials.sort();
    QStringList expected { sim->serial(), OtherSerial };
    expected.sort();
    QCOMPARE(serials, expected);
    const QStringList sent = seen();
    QCOMPARE(sent.size(), 2);
    for (const QString& serial : qAsConst(expected))
        QVERIFY2(sent.filter("frserial="_s + serial).size() == 1, qPrintable(sent.join(QLatin1Char('\n'))));
}

QTEST_MAIN(tst_OperationDispatcher)
#include "tst_operationdispatcher.moc"
