// The simulator as a fleet (--registers N): the start-up lines name every register, each answers
// with its own status, and numbers it cannot take are refused before it serves.

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "simulatorprocess.h"

// The start-up lines are the source of truth here: serials and states are read from them, then
// compared with what each register says over HTTP.
class tst_SimFleet : public QObject {
    Q_OBJECT

private slots:
    void refused_data();
    void refused();
    void everyRegisterAnswers();
};

void tst_SimFleet::refused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("none") << QStringList { QStringLiteral("--registers"), QStringLiteral("0") };
    QTest::newRow("negative") << QStringList { QStringLiteral("--registers"), QStringLiteral("-3") };
    QTest::newRow("words") << QStringList { QStringLiteral("--registers"), QStringLiteral("много") };
    QTest::newRow("too many") << QStringList { QStringLiteral("--registers"), QStringLiteral("10001") };
    // The count of 3 is one the other test's range covers, so the words given for
    // --slow-register-ms are what must be refused.
    QTest::newRow("slow in words") << QStringList { QStringLiteral("--registers"), QStringLiteral("3"),
        QStringLiteral("--slow-register-ms"), QStringLiteral("долго") };
}

void tst_SimFleet::refused()
{
    QFETCH(QStringList, args);
    QProcess sim;
    sim.start(QStringLiteral(PARVELIN_SIM_PATH),
        QStringList { QStringLiteral("--port"), QStringLiteral("0") } + args);
    // A simulator that took the numbers would go on serving; the wait then returns false after a
    // minute and the case fails instead of hanging.
    QVERIFY(sim.waitForFinished(60000));
    QCOMPARE(sim.exitCode(), 2);
    QVERIFY(!sim.readAllStandardOutput().contains("ready"));
    // Looks for the dashes of an option name, not for a whole message, so the wording may change
    // without touching the test.
    QVERIFY(sim.readAllStandardError().contains("--"));
}

void tst_SimFleet::everyRegisterAnswers()
{
    SimulatorProcess sim;
    // Ten registers, one more than the nine different states expected below, so the start of the
    // second round is checked too.
    QVERIFY(sim.start({ QStringLiteral("--registers"), QStringLiteral("10"),
        QStringLiteral("--slow-register-ms"), QStringLiteral("0") }));
    QCOMPARE(sim.value(QStringLiteral("registers")), QStringLiteral("10"));
    QStringList serials;
    QStringList states;
    for (int i = 1; i <= 10; ++i) {
        // The register lines are numbered from 1 and hold four fields split by single blanks; the
        // serial comes first and the state last.
        const QStringList fields = sim.value(QStringLiteral("register.%1").arg(i)).split(QLatin1Char(' '));
        QCOMPARE(fields.size(), 4);
        serials << fields.at(0);
        states << fields.at(3);
    }
    QCOMPARE(serials.first(), sim.serial());
    // Returns how many entries it removed, so 0 means that all serials differ. It also means the
    // list is unchanged, and serials and states still match index by index in the loop below.
    QCOMPARE(serials.removeDuplicates(), 0);
    QCOMPARE(states,
        (QStringList { QStringLiteral("healthy"), QStringLiteral("shift-open-30h"),
            QStringLiteral("fs-ends-in-10-days"), QStringLiteral("fs-ends-in-2-days"),
            QStringLiteral("fs-expired"), QStringLiteral("unsent-27-days"),
            QStringLiteral("clock-10-min-ahead"), QStringLiteral("fs-closed"), QStringLiteral("slow"),
            QStringLiteral("healthy") }));

    QNetworkAccessManager manager;
    for (int i = 0; i < serials.size(); ++i) {
        QNetworkRequest req(
            QUrl(sim.url(QStringLiteral("/cashboxstatus.json?frmodel=200&frserial=") + serials.at(i))));
        // Sent with the first request, so no challenge from the server is needed. Basic
        // authentication takes base64 of "name:password", here from UTF-8.
        req.setRawHeader("Authorization",
            "Basic " + (sim.cashier() + QLatin1Char(':') + sim.password()).toUtf8().toBase64());
        QNetworkReply* reply = manager.get(req);
        // The reply finishes from the event loop, which does not run before wait(), so the spy
        // cannot miss the signal.
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(60000));
        const QJsonObject status = QJsonDocument::fromJson(reply->readAll())
                                       .object()
                                       .value(QStringLiteral("cashboxStatus"))
                                       .toObject();
        reply->deleteLater();
        // A failed request or a body that is not JSON ends as an empty object, whose serial is
        // empty, and is caught here.
        QCOMPARE(status.value(QStringLiteral("serial")).toString(), serials.at(i));
        const QJsonObject fs = status.value(QStringLiteral("fsStatus")).toObject();
        // Checked both ways: the second register must report an open shift and the other nine must
        // not.
        QCOMPARE(status.value(QStringLiteral("cycleOpened")).toBool(),
            states.at(i) == QLatin1String("shift-open-30h"));
        QCOMPARE(
            fs.value(QStringLiteral("phase")).toInt(), states.at(i) == QLatin1String("fs-closed") ? 7 : 3);
        const int unsent = fs.value(QStringLiteral("transport"))
                               .toObject()
                               .value(QStringLiteral("offlineDocsCount"))
                               .toInt();
        // A missing count reads as 0, so a register without unsent documents may leave the field
        // out.
        QCOMPARE(unsent > 0, states.at(i) == QLatin1String("unsent-27-days"));
    }
    QVERIFY(sim.stop());
}

QTEST_GUILESS_MAIN(tst_SimFleet)
#include "tst_simfleet.moc"
