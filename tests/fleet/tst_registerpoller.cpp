// The background poller against a simulated fleet of 12 registers, from a program without
// widgets: every register ends with an answer of its own, a failing and an unreachable one
// spoil none of the others, and a shift opened elsewhere has its opening found once and kept.

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "fleetrecords.h"
#include "httpsaccessmanager.h"
#include "literals.h"
#include "registerpoller.h"
#include "registerwarnings.h"
#include "shiftopenings.h"

namespace {

using W = RegisterWarnings;

const int Guard = 120000;

// The warning each state of the fleet shows.
W::Kind kindOf(const QString& state)
{
    if (state == "shift-open-30h"_s)
        return W::Kind::ShiftTooLong;
    if (state == "fs-closed"_s)
        return W::Kind::FsClosed;
    if (state == "unsent-27-days"_s)
        return W::Kind::Unsent;
    if (state == "clock-10-min-ahead"_s)
        return W::Kind::ClockOff;
    return W::Kind::FsExpiry;
}

} // namespace

class tst_RegisterPoller : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void roundOfAFleet();
    void oneRequestAtATimePerServer();
    void noPassword();
    void removedWhileInFlight();
    void listChangedWhenARoundEnds();

private:
    RegisterPoller::Credentials credentials() const;
    SimulatorProcess sim;
    QList<RegisterRecord> fleet;
    QHash<QString, QString> states;
};

void tst_RegisterPoller::initTestCase()
{
    QVERIFY(sim.start({ "--registers"_s, "12"_s, "--slow-register-ms"_s, "1500"_s }));
    fleet = fleetOf(sim, &states);
    QCOMPARE(fleet.size(), 12);
}

void tst_RegisterPoller::cleanupTestCase()
{
    QVERIFY(sim.stop());
}

RegisterPoller::Credentials tst_RegisterPoller::credentials() const
{
    FsAuth auth;
    auth.setCashier(sim.cashier());
    auth.setPassword(sim.password());
    auth.setClient(sim.client());
    return [auth](const RegisterRecord&) { return auth; };
}

void tst_RegisterPoller::roundOfAFleet()
{
    QTemporaryDir dir;
    ShiftOpenings openings(dir.filePath("shifts.conf"_s));
    RegisterPoller poller;
    poller.setCredentials(credentials());
    poller.setOpenings(&openings);

    QList<RegisterRecord> registers = fleet;
    RegisterRecord unknown = fleet.first();
    unknown.serial = "0491999999999999"_s;
    RegisterRecord unreachable = fleet.first();
    unreachable.port = closedPort();
    registers.insert(3, unknown);
    registers.insert(7, unreachable);
    poller.setRegisters(registers);

    QSignalSpy polled(&poller, &RegisterPoller::polled);
    QSignalSpy finished(&poller, &RegisterPoller::roundFinished);
    QSignalSpy found(&poller, &RegisterPoller::openingFound);
    QSignalSpy progress(&poller, &RegisterPoller::progress);
    poller.pollAll();
    QVERIFY(poller.isPolling());
    QVERIFY(finished.wait(Guard));
    QCOMPARE(poller.done(), 14);
    QCOMPARE(progress.last(), (QVariantList { 14, 14 }));

    // One outcome per register, each with its own register's answer.
    QCOMPARE(polled.size(), 14);
    QHash<QString, RegisterPoll> byKey;
    for (const QList<QVariant>& args : polled) {
        const RegisterPoll p = args.at(0).value<RegisterPoll>();
        QVERIFY2(!byKey.contains(p.key()), qPrintable(p.key()));
        byKey.insert(p.key(), p);
    }
    QCOMPARE(byKey.size(), 14);
    const RegisterPoll failing = byKey.value(unknown.key());
    QVERIFY(!failing.ok);
    QVERIFY2(failing.errorText.contains("0491999999999999"_s), qPrintable(failing.errorText));
    const RegisterPoll away = byKey.value(unreachable.key());
    QVERIFY(!away.ok);
    QVERIFY(!away.errorText.isEmpty());
    QCOMPARE(away.error.request().port(), unreachable.port);

    // The search for the opening of the shift left open 30 h ago runs after its poll, on the same
    // line; wait for it, then read each register's warnings.
    if (found.isEmpty())
        QVERIFY(found.wait(Guard));
    QCOMPARE(found.size(), 1);
    const QString openKey = found.first().at(0).toString();
    const int openShift = found.first().at(1).toInt();
    QCOMPARE(states.value(RegisterRecord(byKey.value(openKey).record).serial), "shift-open-30h"_s);
    QVERIFY(openings.known(openKey, openShift));

    for (const RegisterRecord& r : fleet) {
        const RegisterPoll p = byKey.value(r.key());
        QVERIFY2(p.ok, qPrintable(r.key() + p.errorText));
        const QVariantMap status = p.status.value("cashboxStatus"_s).toMap();
        QCOMPARE(status.value("serial"_s).toString(), r.serial);
        const int shift = status.value("cycleNumber"_s).toInt();
        const QList<W::Warning> warnings = W::of(
            p.status, openings.openedAt(r.key(), shift), QDateTime::currentDateTimeUtc(), W::Thresholds());
        const QString state = states.value(r.serial);
        if (state == "healthy"_s || state == "slow"_s) {
            QVERIFY2(warnings.isEmpty(), qPrintable(r.serial + ": "_s + warnings.value(0).text));
            continue;
        }
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(int(warnings.first().kind), int(kindOf(state)));
        if (state == "shift-open-30h"_s)
            QVERIFY2(
                warnings.first().text.startsWith("Смена открыта 30 ч"_s), qPrintable(warnings.first().text));
    }

    // The next round asks the statuses again and no document: the opening is kept.
    const int sentBefore = poller.requestsSent();
    finished.clear();
    poller.pollAll();
    QVERIFY(finished.wait(Guard));
    QCOMPARE(poller.requestsSent() - sentBefore, 14);

    // A poller made anew (the program started again) finds it kept too.
    RegisterPoller again;
    again.setCredentials(credentials());
    ShiftOpenings reread(dir.filePath("shifts.conf"_s));
    again.setOpenings(&reread);
    again.setRegisters(fleet);
    QSignalSpy againFinished(&again, &RegisterPoller::roundFinished);
    again.pollAll();
    QVERIFY(againFinished.wait(Guard));
    QCOMPARE(again.requestsSent(), 12);
    QVERIFY(reread.openedAt(openKey, openShift).isValid());
}

void tst_RegisterPoller::oneRequestAtATimePerServer()
{
    // Two servers, each counting the requests it answers at once: each line keeps to one, while
    // the other server's line runs beside it.
    SimulatorProcess other;
    QVERIFY(other.start({ "--registers"_s, "4"_s }));
    QList<RegisterRecord> registers = fleet;
    registers << fleetOf(other);
    RegisterPoller poller;
    poller.setCredentials(credentials());
    poller.setRegisters(registers);
    const auto peakOf = [](SimulatorProcess& server) {
        return QJsonDocument::fromJson(server.get("/_sim/inflight"_s)).object().value("peak"_s).toInt(-1);
    };
    QVERIFY(peakOf(sim) >= 0);
    QVERIFY(peakOf(other) >= 0);
    QSignalSpy finished(&poller, &RegisterPoller::roundFinished);
    poller.pollAll();
    // Both lines started with the round.
    QSet<QString> servers;
    for (const FsRequest& r : poller.client()->pendingRequests())
        servers.insert(FsRequest::serverOf(r.host(), r.port()));
    QCOMPARE(servers.size(), 2);
    QVERIFY(finished.wait(Guard));
    QCOMPARE(poller.done(), registers.size());
    QCOMPARE(peakOf(sim), 1);
    QCOMPARE(peakOf(other), 1);
    QVERIFY(other.stop());
}

void tst_RegisterPoller::noPassword()
{
    RegisterPoller poller;
    poller.setCredentials([](const RegisterRecord& r) {
        FsAuth auth;
        auth.setCashier(r.cashier);
        return auth;
    });
    poller.setRegisters({ fleet.first() });
    QSignalSpy polled(&poller, &RegisterPoller::polled);
    QSignalSpy finished(&poller, &RegisterPoller::roundFinished);
    poller.pollAll();
    QVERIFY(finished.count() == 1 || finished.wait(Guard));
    QCOMPARE(polled.size(), 1);
    const RegisterPoll p = polled.first().at(0).value<RegisterPoll>();
    QVERIFY(!p.ok);
    QVERIFY2(p.errorText.contains("Пароль"_s), qPrintable(p.errorText));
    QCOMPARE(poller.requestsSent(), 0);
}

void tst_RegisterPoller::removedWhileInFlight()
{
    // The slow register is dropped while it is asked: the round ends without it, and nothing of it
    // is reported afterwards.
    RegisterPoller poller;
    poller.setCredentials(credentials());
    RegisterRecord slow;
    for (const RegisterRecord& r : fleet) {
        if (states.value(r.serial) == "slow"_s)
            slow = r;
    }
    QVERIFY(slow.isValid());
    poller.setRegisters({ slow, fleet.first() });
    QSignalSpy polled(&poller, &RegisterPoller::polled);
    QSignalSpy finished(&poller, &RegisterPoller::roundFinished);
    poller.pollAll();
    QTRY_VERIFY_WITH_TIMEOUT(poller.client()->pendingCount() == 1, Guard);
    poller.setRegisters({ fleet.first() });
    QVERIFY(finished.count() == 1 || finished.wait(Guard));
    QTRY_COMPARE_WITH_TIMEOUT(poller.client()->pendingCount(), 0, Guard);
    for (const QList<QVariant>& args : polled)
        QVERIFY(args.at(0).value<RegisterPoll>().key() != slow.key());
}

void tst_RegisterPoller::listChangedWhenARoundEnds()
{
    // A program that gives the poller its next list when a round ends (the monitor leaves out
    // registers that keep failing) hears of that round once, and the next round runs as usual.
    RegisterPoller poller;
    poller.setCredentials(credentials());
    poller.setRegisters({ fleet.first() });
    int rounds = 0;
    connect(&poller, &RegisterPoller::roundFinished, this, [&] {
        ++rounds;
        QVERIFY(rounds <= 2);
        poller.setRegisters(rounds == 1 ? fleet.mid(0, 2) : QList<RegisterRecord> { fleet.first() });
    });
    QSignalSpy polled(&poller, &RegisterPoller::polled);
    poller.pollAll();
    QTRY_COMPARE_WITH_TIMEOUT(rounds, 1, Guard);
    QCOMPARE(polled.size(), 1);
    poller.pollAll();
    QTRY_COMPARE_WITH_TIMEOUT(rounds, 2, Guard);
    QCOMPARE(polled.size(), 3);
}

QTEST_GUILESS_MAIN(tst_RegisterPoller)
#include "tst_registerpoller.moc"
