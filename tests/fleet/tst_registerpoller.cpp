// The background poller against a simulated fleet of 12 registers, from a program without
// widgets: every register ends with an answer of its own, a failing and an unreachable one
// spoil none of the others, and a shift opened elsewhere has its opening found once and kept.
// A hung and a trickling register hold up none of their server's others, a server back from an
// outage has all its registers asked at once, and passwords are looked up by server.

#include <QCoreApplication>
#include <algorithm>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "fleetrecords.h"
#include "httpsaccessmanager.h"
#include "literals.h"
#include "pvconfig.h"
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

// When each register's polls ended, on one clock, and how.
struct PollLog {
    QElapsedTimer clock;
    QHash<QString, QList<qint64>> at;
    QHash<QString, QList<RegisterPoll>> polls;

    explicit PollLog(RegisterPoller& poller)
    {
        clock.start();
        QObject::connect(&poller, &RegisterPoller::polled, &poller, [this](const RegisterPoll& p) {
            at[p.key()].append(clock.elapsed());
            polls[p.key()].append(p);
        });
    }
    int count(const QString& key) const { return at.value(key).size(); }
    int answered(const QString& key) const
    {
        int n = 0;
        for (const RegisterPoll& p : polls.value(key))
            n += p.ok ? 1 : 0;
        return n;
    }
    // The longest time between two polls of that register that followed one another.
    qint64 longestGap(const QString& key) const
    {
        const QList<qint64> times = at.value(key);
        qint64 gap = 0;
        for (int i = 1; i < times.size(); ++i)
            gap = qMax(gap, times.at(i) - times.at(i - 1));
        return gap;
    }
};

int peakOf(SimulatorProcess& server)
{
    return QJsonDocument::fromJson(server.get("/_sim/inflight"_s)).object().value("peak"_s).toInt(-1);
}

} // namespace

class tst_RegisterPoller : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void roundOfAFleet();
    void atMostTwoRequestsPerServer();
    void hungRegisterDelaysNobody();
    void serverBackAfterOutage();
    void passwordsByServer();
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

void tst_RegisterPoller::atMostTwoRequestsPerServer()
{
    // Two servers, each counting the requests it answers at once: the fleet with its slow register
    // sees at most one more beside the line of the others, the healthy one only ever one; and each
    // line runs beside the other.
    SimulatorProcess other;
    QVERIFY(other.start({ "--registers"_s, "4"_s }));
    QList<RegisterRecord> registers = fleet;
    registers << fleetOf(other);
    RegisterPoller poller;
    poller.setCredentials(credentials());
    poller.setRegisters(registers);
    QVERIFY(peakOf(sim) >= 0);
    QVERIFY(peakOf(other) >= 0);
    int most = 0;
    connect(&poller, &RegisterPoller::polled, this,
        [&](const RegisterPoll& p) { most = qMax(most, poller.inFlightOn(p.record.server())); });
    QSignalSpy finished(&poller, &RegisterPoller::roundFinished);
    poller.pollAll();
    // Both lines started with the round.
    QCOMPARE(poller.inFlightOn(fleet.first().server()), 1);
    QCOMPARE(poller.inFlightOn(fleetOf(other).first().server()), 1);
    QVERIFY(finished.wait(Guard));
    QCOMPARE(poller.done(), registers.size());
    QVERIFY(most <= 2);
    const int peak = peakOf(sim);
    QVERIFY2(peak >= 1 && peak <= 2, qPrintable(QString::number(peak)));
    QCOMPARE(peakOf(other), 1);
    QVERIFY(other.stop());
}

void tst_RegisterPoller::hungRegisterDelaysNobody()
{
    // One register holds every answer for a minute, another sends its answers in pieces over 2.5 s;
    // the ten others of their server are asked every second all the same.
    SimulatorProcess server;
    QVERIFY(server.start({ "--registers"_s, "12"_s, "--slow-register-ms"_s, "60000"_s, "--trickle-register"_s,
        "2"_s, "--trickle-ms"_s, "2500"_s }));
    QHash<QString, QString> serverStates;
    const QList<RegisterRecord> registers = fleetOf(server, &serverStates);
    const RegisterRecord trickling = registers.at(1);
    RegisterRecord hung;
    for (const RegisterRecord& r : registers) {
        if (serverStates.value(r.serial) == "slow"_s)
            hung = r;
    }
    QVERIFY(hung.isValid());
    FsAuth auth;
    auth.setCashier(server.cashier());
    auth.setPassword(server.password());
    auth.setClient(server.client());
    RegisterPoller poller;
    poller.setCredentials([auth](const RegisterRecord&) { return auth; });
    poller.setTimeouts(3000, 6000);
    const int interval = 1000;
    poller.setInterval(interval);
    poller.setRegisters(registers);
    PollLog log(poller);
    int most = 0;
    connect(&poller, &RegisterPoller::polled, this,
        [&](const RegisterPoll& p) { most = qMax(most, poller.inFlightOn(p.record.server())); });
    poller.start();

    const auto healthyPolled = [&](int times) {
        for (const RegisterRecord& r : registers) {
            if (r.key() != hung.key() && r.key() != trickling.key() && log.count(r.key()) < times)
                return false;
        }
        return true;
    };
    // The hung register given up twice, the trickling one answered twice.
    QTRY_VERIFY_WITH_TIMEOUT(log.count(hung.key()) >= 2 && log.answered(trickling.key()) >= 2, Guard);
    QTRY_VERIFY_WITH_TIMEOUT(healthyPolled(6), Guard);
    poller.stop();

    for (const RegisterRecord& r : registers) {
        if (r.key() == hung.key() || r.key() == trickling.key())
            continue;
        QCOMPARE(log.answered(r.key()), log.count(r.key()));
        QVERIFY2(log.longestGap(r.key()) <= interval + 1000,
            qPrintable("%1: %2 ms between polls"_s.arg(r.key()).arg(log.longestGap(r.key()))));
    }
    // Its row says the register, not the server, does not answer.
    const RegisterPoll given = log.polls.value(hung.key()).first();
    QVERIFY(!given.ok);
    QVERIFY2(given.errorText.startsWith("Касса "_s) && given.errorText.contains("не ответила"_s)
            && given.errorText.contains(hung.server()),
        qPrintable(given.errorText));
    QVERIFY(most <= 2);
    QVERIFY(peakOf(server) <= 2);
    QVERIFY(server.stop());
}

void tst_RegisterPoller::serverBackAfterOutage()
{
    // A server that takes connections and answers nothing: its registers fail again and again and
    // pause longer each time. Once it answers again, the first answer brings all the others at once,
    // before any of them is due again.
    SimulatorProcess server;
    QVERIFY(server.start({ "--registers"_s, "4"_s, "--slow-ms"_s, "60000"_s }));
    const QList<RegisterRecord> registers = fleetOf(server);
    FsAuth auth;
    auth.setCashier(server.cashier());
    auth.setPassword(server.password());
    auth.setClient(server.client());
    RegisterPoller poller;
    poller.setCredentials([auth](const RegisterRecord&) { return auth; });
    poller.setTimeouts(800, 3000);
    const int interval = 1000;
    poller.setInterval(interval);
    poller.setMaxPause(60000);
    poller.setRegisters(registers);
    QVERIFY(server.setFault("slow"_s));
    PollLog log(poller);
    poller.start();
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(registers.begin(), registers.end(),
                                 [&](const RegisterRecord& r) { return log.count(r.key()) >= 3; }),
        Guard);
    for (const RegisterRecord& r : registers)
        QCOMPARE(log.answered(r.key()), 0);

    QVERIFY(server.setFault("none"_s));
    const qint64 back = log.clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(registers.begin(), registers.end(),
                                 [&](const RegisterRecord& r) { return log.answered(r.key()) >= 1; }),
        Guard);
    poller.stop();
    // Each register's first answer, and which came first.
    QHash<QString, int> firstAnswer;
    QString first;
    qint64 firstAt = -1;
    qint64 lastAt = -1;
    for (const RegisterRecord& r : registers) {
        const QList<RegisterPoll> polls = log.polls.value(r.key());
        for (int i = 0; i < polls.size(); ++i) {
            if (!polls.at(i).ok)
                continue;
            firstAnswer.insert(r.key(), i);
            const qint64 at = log.at.value(r.key()).at(i);
            if (firstAt < 0 || at < firstAt) {
                firstAt = at;
                first = r.key();
            }
            lastAt = qMax(lastAt, at);
            break;
        }
    }
    // The others were not left to their pauses: all answered before the first was due again.
    QCOMPARE(log.answered(first), 1);
    QVERIFY2(lastAt - firstAt < interval, qPrintable(QString::number(lastAt - firstAt)));
    // However long they had paused, the server was tried within an interval (and a request's time).
    QVERIFY2(firstAt - back <= interval + 3000, qPrintable(QString::number(firstAt - back)));
    QVERIFY(server.stop());
}

void tst_RegisterPoller::passwordsByServer()
{
    // One cashier on two servers with two passwords, none in the settings: each server's registers
    // are left without a password and the poller says so per server; a password that worked in the
    // form for one server serves that server's polls only, at once.
    RegisterPoller::forgetTyped();
    QTemporaryDir dir;
    PvConfig::setDefaultFileName(dir.filePath("pv.conf"_s));
    SimulatorProcess second;
    QVERIFY(second.start({ "--registers"_s, "3"_s, "--password"_s, sim.password() + "-2"_s }));
    QCOMPARE(second.cashier(), sim.cashier());
    const QList<RegisterRecord> first = fleet.mid(0, 3);
    const QList<RegisterRecord> other = fleetOf(second);
    RegisterPoller poller;
    poller.setCredentials(RegisterPoller::savedCredentials());
    poller.setRegisters(first + other);
    PollLog log(poller);
    QSignalSpy missingChanged(&poller, &RegisterPoller::missingPasswordsChanged);
    poller.start();
    QTRY_COMPARE_WITH_TIMEOUT(poller.missingPasswords().size(), 2, Guard);
    QVERIFY(missingChanged.size() >= 2);
    QCOMPARE(poller.missingPasswords().first().cashier, sim.cashier());
    QCOMPARE(poller.requestsSent(), 0);
    for (const RegisterRecord& r : first + other) {
        QTRY_VERIFY_WITH_TIMEOUT(log.count(r.key()) >= 1, Guard);
        QVERIFY(log.polls.value(r.key()).first().passwordMissing);
    }

    // The form's request to the first server was answered with the password typed there.
    FsAuth typed;
    typed.setCashier(sim.cashier());
    typed.setPassword(sim.password());
    typed.setClient(sim.client());
    RegisterPoller::keepTyped(first.first().request(FsOperation::Status, typed));
    QCOMPARE(
        RegisterPoller::typedPassword(first.first().server(), sim.cashier(), sim.client()), sim.password());
    for (const RegisterRecord& r : first)
        QTRY_VERIFY_WITH_TIMEOUT(log.answered(r.key()) >= 1, Guard);
    QCOMPARE(poller.missingPasswords().size(), 1);
    QCOMPARE(poller.missingPasswords().first().server, other.first().server());
    for (const RegisterRecord& r : other)
        QCOMPARE(log.answered(r.key()), 0);

    typed.setPassword(second.password());
    RegisterPoller::keepTyped(other.first().request(FsOperation::Status, typed));
    for (const RegisterRecord& r : other)
        QTRY_VERIFY_WITH_TIMEOUT(log.answered(r.key()) >= 1, Guard);
    QVERIFY(poller.missingPasswords().isEmpty());
    // Each server kept its own password: none of the polls was refused.
    for (const RegisterRecord& r : first + other) {
        for (const RegisterPoll& p : log.polls.value(r.key()))
            QVERIFY2(p.ok || p.passwordMissing, qPrintable(r.key() + ": "_s + p.errorText));
    }
    poller.stop();
    RegisterPoller::forgetTyped();
    PvConfig::setDefaultFileName(QString());
    QVERIFY(second.stop());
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
    QVERIFY(p.passwordMissing);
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
    QTRY_VERIFY_WITH_TIMEOUT(poller.inFlight() == 1, Guard);
    poller.setRegisters({ fleet.first() });
    QVERIFY(finished.count() == 1 || finished.wait(Guard));
    QTRY_COMPARE_WITH_TIMEOUT(poller.inFlight(), 0, Guard);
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
