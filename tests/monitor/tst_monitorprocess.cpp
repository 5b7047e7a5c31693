// parvelin-monitor as a program, against simulated fleets: what it serves for registers in every
// state, a register that stops answering, servers that answer garbage, --check and the command
// line.

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QProcess>
#include <QTcpServer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>

#include "hosttool.h"
#include "pvconfig.h"
#include "registerstore.h"
#include "monitorprocess.h"
#include "simulatorprocess.h"

#include <cmath>

namespace {

using Labels = QMap<QString, QString>;

// Selects a sample by its serial alone. The labels passed to a lookup may be a part of those the
// sample carries, which also include the server and the name.
Labels bySerial(const QString& serial)
{
    return { { QStringLiteral("serial"), serial } };
}

// An interval of 5 seconds is the shortest the configuration accepts, so the next round comes
// soon. extra holds further keys of [monitor]; the line feed after it lets another section follow
// directly.
QString monitorSection(const QString& extra = {})
{
    return QStringLiteral("[monitor]\ninterval=5\ntimeout=10\n") + extra + QLatin1Char('\n');
}

// The simulator's fleet of 12 in every state watched by the monitor, with a register named with
// quotes and a comma; started, it has every register answered and the 30 h shift's opening found.
struct WatchedFleet {
    SimulatorProcess sim;
    MonitorProcess monitor;
    QStringList serials;
    // The metrics page once all that is in it.
    QByteArray page;

    bool start()
    {
        if (!sim.start({ QStringLiteral("--registers"), QStringLiteral("12"),
                QStringLiteral("--slow-register-ms"), QStringLiteral("500") }))
            return false;
        serials = MonitorProcess::fleetSerials(sim);
        if (serials.size() != 12)
            return false;
        monitor.writeConfig(monitorSection(QStringLiteral("shifts-file=%1/shifts.conf").arg(monitor.folder()))
            + MonitorProcess::serverSection(QStringLiteral("sim"), sim, serials)
            + QStringLiteral("[register.door]\nserver=sim\nserial=%1\nname=Касса 2, у \"входа\"\n")
                  .arg(serials.at(1)));
        if (!monitor.start())
            return false;
        const auto allIn = [this] {
            page = monitor.get(QStringLiteral("/metrics"));
            const Exposition e(page);
            for (const QString& serial : qAsConst(serials)) {
                if (e.value(QStringLiteral("parvelin_up"), bySerial(serial)) != 1)
                    return false;
            }
            return e.has(QStringLiteral("parvelin_shift_opened_timestamp_seconds"), bySerial(serials.at(1)));
        };
        return QTest::qWaitFor(allIn, HangGuard);
    }
};

} // namespace

class tst_MonitorProcess : public QObject {
    Q_OBJECT

private slots:
    void fleetInEveryState();
    void pageAcceptedByPromtool();
    void registerThatStopsAnsweringLeavesTheOthers();
    void garbageReplies_data();
    void garbageReplies();
    void check();
    void quietLogsAndReadingAgain();
    void secretStoreUnderAService();
    void fromTheWindowsSettings();
    void commandLine_data();
    void commandLine();
};

void tst_MonitorProcess::fleetInEveryState()
{
    WatchedFleet fleet;
    QVERIFY(fleet.start());
    const QStringList& serials = fleet.serials;
    const QByteArray& page = fleet.page;
    MonitorProcess& monitor = fleet.monitor;

    const Exposition e(page);
    const double now = double(QDateTime::currentSecsSinceEpoch());
    const double day = 86400;
    const auto of = [&](const char* name, int index) {
        return e.value(QString::fromLatin1(name), bySerial(serials.at(index)));
    };
    // The simulator's fleet: 1 healthy, 2 a shift open 30 h, 3 and 4 the storage ending in 10 and
    // 2 days, 5 expired, 6 27 days unsent, 7 a clock 10 min ahead, 8 a closed storage, 9 slow.
    QCOMPARE(of("parvelin_shift_open", 1), 1.0);
    QVERIFY(std::abs(now - of("parvelin_shift_opened_timestamp_seconds", 1) - 30 * 3600) < 3600);
    QVERIFY(e.value(QStringLiteral("parvelin_up"),
                { { QStringLiteral("name"), QStringLiteral("Касса 2, у \"входа\"") } })
        == 1);
    const double tenDays = of("parvelin_fn_expiry_timestamp_seconds", 2) - now;
    QVERIFY2(tenDays > 9 * day && tenDays <= 11 * day, qPrintable(QString::number(tenDays)));
    const double twoDays = of("parvelin_fn_expiry_timestamp_seconds", 3) - now;
    QVERIFY2(twoDays > 1 * day && twoDays <= 3 * day, qPrintable(QString::number(twoDays)));
    QVERIFY(of("parvelin_fn_expiry_timestamp_seconds", 4) < now);
    QVERIFY(of("parvelin_ofd_unsent_documents", 5) > 0);
    const double unsentAge = now - of("parvelin_ofd_first_unsent_timestamp_seconds", 5);
    QVERIFY2(unsentAge > 26 * day && unsentAge < 28 * day, qPrintable(QString::number(unsentAge)));
    QVERIFY2(std::abs(of("parvelin_clock_offset_seconds", 6) - 600) <= 5,
        qPrintable(QString::number(of("parvelin_clock_offset_seconds", 6))));
    QVERIFY(std::abs(of("parvelin_clock_offset_seconds", 0)) <= 5);
    QCOMPARE(of("parvelin_fn_phase", 7), 7.0);
    QCOMPARE(of("parvelin_fn_phase", 0), 3.0);
    QVERIFY(of("parvelin_poll_duration_seconds", 8) >= 0.5);
    QVERIFY(of("parvelin_last_document_number", 0) > 0);
    // Every kind of failure is counted from 0 for every register, none has failed.
    for (const QString& serial : serials) {
        for (const QString& kind : { QStringLiteral("connection"), QStringLiteral("timeout"),
                 QStringLiteral("auth"), QStringLiteral("credentials") }) {
            Labels labels = bySerial(serial);
            labels.insert(QStringLiteral("kind"), kind);
            QCOMPARE(e.value(QStringLiteral("parvelin_poll_errors_total"), labels), 0.0);
        }
    }
    QCOMPARE(monitor.get(QStringLiteral("/healthz")), QByteArray("ok\n"));
}

void tst_MonitorProcess::pageAcceptedByPromtool()
{
    const QString promtool = hostTool(QStringLiteral("promtool"));
    if (promtool.isEmpty())
        QSKIP("promtool is not installed (Debian package prometheus): the page is not checked by it");
    WatchedFleet fleet;
    QVERIFY(fleet.start());
    QProcess check;
    check.start(promtool, { QStringLiteral("check"), QStringLiteral("metrics") });
    QVERIFY(check.waitForStarted(HangGuard));
    check.write(fleet.page);
    check.closeWriteChannel();
    QVERIFY(check.waitForFinished(HangGuard));
    QVERIFY2(check.exitCode() == 0, check.readAll() + check.readAllStandardError());
}

void tst_MonitorProcess::registerThatStopsAnsweringLeavesTheOthers()
{
    SimulatorProcess stays;
    SimulatorProcess goes;
    QVERIFY(stays.start({ QStringLiteral("--registers"), QStringLiteral("3") }));
    QVERIFY(goes.start({ QStringLiteral("--registers"), QStringLiteral("2") }));
    const QStringList staying = MonitorProcess::fleetSerials(stays);
    const QStringList going = MonitorProcess::fleetSerials(goes);
    MonitorProcess monitor;
    // The same serials on both simulators: the server tells them apart.
    monitor.writeConfig(monitorSection() + MonitorProcess::serverSection(QStringLiteral("a"), stays, staying)
        + MonitorProcess::serverSection(QStringLiteral("b"), goes, going.mid(1)));
    QVERIFY(monitor.start());
    const QString goneServer = QStringLiteral("%1:%2").arg(goes.host()).arg(goes.port());
    const QString stayingServer = QStringLiteral("%1:%2").arg(stays.host()).arg(stays.port());
    // Fetches a new page on each call, so the waiting macros below see every later round.
    const auto up = [&](const QString& server, const QString& serial) {
        return Exposition(monitor.get(QStringLiteral("/metrics")))
            .value(QStringLiteral("parvelin_up"),
                { { QStringLiteral("server"), server }, { QStringLiteral("serial"), serial } });
    };
    // Both servers have to answer once before the outage: a register that was never up would have
    // no last figures to keep.
    QTRY_COMPARE_WITH_TIMEOUT(up(goneServer, going.at(1)), 1.0, HangGuard);
    QTRY_COMPARE_WITH_TIMEOUT(up(stayingServer, staying.at(2)), 1.0, HangGuard);

    goes.stop();
    QTRY_COMPARE_WITH_TIMEOUT(up(goneServer, going.at(1)), 0.0, HangGuard);
    const Labels gone { { QStringLiteral("server"), goneServer }, { QStringLiteral("serial"), going.at(1) } };
    // One page taken after the outage showed. The error count, the figures that were kept and the
    // time to compare with all come from it.
    Exposition after(monitor.get(QStringLiteral("/metrics")));
    // At least 1 and not exactly 1, since another round may have failed before this page was
    // fetched.
    QVERIFY(after.value(QStringLiteral("parvelin_poll_errors_total"),
                { { QStringLiteral("server"), goneServer },
                    { QStringLiteral("kind"), QStringLiteral("connection") } })
        >= 1);
    // What it said last stays, beside the 0.
    QVERIFY(after.has(QStringLiteral("parvelin_fn_expiry_timestamp_seconds"), gone));
    // The others go on being polled: their last answer moves on after the outage began.
    const Labels other { { QStringLiteral("server"), stayingServer },
        { QStringLiteral("serial"), staying.at(0) } };
    const double before = after.value(QStringLiteral("parvelin_last_success_timestamp_seconds"), other);
    // A success time later than the one noted can come only from a poll that was answered after
    // that page, so the outage has not held up the other server.
    QTRY_VERIFY_WITH_TIMEOUT(Exposition(monitor.get(QStringLiteral("/metrics")))
                                 .value(QStringLiteral("parvelin_last_success_timestamp_seconds"), other)
            > before,
        HangGuard);
    for (const QString& serial : staying)
        QCOMPARE(up(stayingServer, serial), 1.0);
}

// The kind tells how far the poll got: connection when no complete answer arrived, http for an
// error code, reply for a body that cannot be read as expected, status for a readable answer that
// lacks the status.
void tst_MonitorProcess::garbageReplies_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("kind");
    QTest::newRow("HTTP 500") << "http500"
                              << "http";
    QTest::newRow("broken JSON") << "badjson"
                                 << "reply";
    QTest::newRow("an array for an object") << "array"
                                            << "reply";
    // The headers did arrive, but a body shorter than promised counts as a broken connection and
    // not as a bad reply.
    QTest::newRow("a body cut short") << "truncated"
                                      << "connection";
    QTest::newRow("gzip announced, plain sent") << "badencoding"
                                                << "reply";
    QTest::newRow("connection dropped unanswered") << "drop"
                                                   << "connection";
    QTest::newRow("an answer without the status") << "nostatus"
                                                  << "status";
    QTest::newRow("the server dies") << "die"
                                     << "connection";
}

void tst_MonitorProcess::garbageReplies()
{
    QFETCH(QString, fault);
    QFETCH(QString, kind);
    SimulatorProcess healthy;
    SimulatorProcess broken;
    QVERIFY(healthy.start());
    QVERIFY(broken.start());
    MonitorProcess monitor;
    monitor.writeConfig(monitorSection()
        + MonitorProcess::serverSection(QStringLiteral("healthy"), healthy, { healthy.serial() })
        + MonitorProcess::serverSection(QStringLiteral("broken"), broken, { broken.serial() }));
    QVERIFY(monitor.start());
    // The server address tells the two simulators apart, as they may give their registers the same
    // serial.
    const Labels brokenOne { { QStringLiteral("server"),
        QStringLiteral("%1:%2").arg(broken.host()).arg(broken.port()) } };
    const Labels healthyOne { { QStringLiteral("server"),
        QStringLiteral("%1:%2").arg(healthy.host()).arg(healthy.port()) } };
    const auto value = [&](const char* name, Labels labels) {
        return Exposition(monitor.get(QStringLiteral("/metrics"))).value(QString::fromLatin1(name), labels);
    };
    // Waits for one good round before anything breaks; the last check needs the figures from it.
    QTRY_COMPARE_WITH_TIMEOUT(value("parvelin_up", brokenOne), 1.0, HangGuard);
    // The fault is switched on in a running simulator, so the monitor meets it between two rounds
    // and not at its start.
    QVERIFY(broken.setFault(fault));

    Labels withKind = brokenOne;
    withKind.insert(QStringLiteral("kind"), kind);
    // Waits for the counter under the expected kind. A failure counted under another kind would
    // leave this waiting until the guard ends it.
    QTRY_VERIFY_WITH_TIMEOUT(value("parvelin_poll_errors_total", withKind) >= 1, HangGuard);
    QCOMPARE(value("parvelin_up", brokenOne), 0.0);
    QVERIFY(monitor.isRunning());
    QCOMPARE(monitor.get(QStringLiteral("/healthz")), QByteArray("ok\n"));
    QCOMPARE(value("parvelin_up", healthyOne), 1.0);
    // The last good answer's figures stay as they were, nothing of the garbage in them.
    QVERIFY(value("parvelin_last_document_number", brokenOne) > 0);
}

void tst_MonitorProcess::check()
{
    SimulatorProcess sim;
    QVERIFY(sim.start({ QStringLiteral("--registers"), QStringLiteral("3") }));
    const QStringList serials = MonitorProcess::fleetSerials(sim);
    MonitorProcess monitor;
    const QString good = monitor.writeConfig(
        monitorSection() + MonitorProcess::serverSection(QStringLiteral("sim"), sim, serials));
    const MonitorProcess::Run answered
        = MonitorProcess::run({ QStringLiteral("--check"), QStringLiteral("--config"), good });
    QCOMPARE(answered.exitCode, 0);
    QCOMPARE(answered.out.count(QStringLiteral("ответила")), 3);
    // With what each said: its shift, its storage's days left, what it has not sent.
    QCOMPARE(answered.out.count(QRegularExpression(
                 QStringLiteral("ответила\tсмена (открыта|закрыта)[^\n]*"
                                "\tФН: осталось -?\\d+ дн\\.\tне передано в ОФД: \\d+\n"))),
        3);

    // A server nobody listens on: its register fails, the others answer.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 nobody = closed.serverPort();
    closed.close();
    const QString config = monitor.writeConfig(monitorSection()
        + MonitorProcess::serverSection(QStringLiteral("sim"), sim, serials)
        + QStringLiteral(
            "[server.gone]\nhost=127.0.0.1\nport=%1\ncashier=c\nclient=k\npassword=p\nserials=0001\n")
              .arg(nobody));
    const MonitorProcess::Run failed
        = MonitorProcess::run({ QStringLiteral("--check"), QStringLiteral("--config"), config });
    QCOMPARE(failed.exitCode, 1);
    QCOMPARE(failed.out.count(QStringLiteral("ответила")), 3);
    QVERIFY2(failed.out.contains(QStringLiteral("127.0.0.1:%1\tЗН 0001\t-\tнет ответа: ").arg(nobody)),
        qPrintable(failed.out));
}

// The registers the window remembers, asked with the cashier it keeps (the password in its file
// here, since the tests have no secret store).
// What an operator keeps: healthy polls write nothing above debug, a register that goes down
// writes one line however often it fails, and SIGHUP takes a changed configuration keeping what
// was known of the registers still listed.
void tst_MonitorProcess::quietLogsAndReadingAgain()
{
#ifndef Q_OS_UNIX
    QSKIP("SIGHUP is POSIX");
#else
    SimulatorProcess sim;
    QVERIFY(sim.start({ QStringLiteral("--registers"), QStringLiteral("2") }));
    const QStringList serials = MonitorProcess::fleetSerials(sim);
    MonitorProcess monitor;
    const QString log = monitor.folder() + QStringLiteral("/stderr.log");
    monitor.setLogFile(log);
    monitor.writeConfig(
        monitorSection() + MonitorProcess::serverSection(QStringLiteral("sim"), sim, { serials.at(0) }));
    QVERIFY(monitor.start());
    const auto page = [&monitor] { return Exposition(monitor.get(QStringLiteral("/metrics"))); };
    const auto value = [&](const char* name, const QString& serial) {
        return page().value(QString::fromLatin1(name), bySerial(serial));
    };
    QTRY_COMPARE_WITH_TIMEOUT(value("parvelin_up", serials.at(0)), 1.0, HangGuard);
    const double first = value("parvelin_last_success_timestamp_seconds", serials.at(0));
    // A second round, to be sure polls go on.
    QTRY_VERIFY_WITH_TIMEOUT(
        value("parvelin_last_success_timestamp_seconds", serials.at(0)) > first, HangGuard);
    const auto linesAboveDebug = [&log] {
        QFile file(log);
        QStringList lines;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
                if (!line.isEmpty() && !line.contains(QLatin1String(" DEBUG ")))
                    lines << line;
            }
        }
        return lines;
    };
    QStringList said = linesAboveDebug();
    QVERIFY2(said.size() == 1 && said.first().contains(QLatin1String("listening on")),
        qPrintable(said.join(QLatin1Char('\n'))));

    // Read again with the second register: the first keeps its answer's figures and counters.
    monitor.writeConfig(
        monitorSection() + MonitorProcess::serverSection(QStringLiteral("sim"), sim, serials));
    monitor.hangUp();
    QTRY_COMPARE_WITH_TIMEOUT(value("parvelin_up", serials.at(1)), 1.0, HangGuard);
    QVERIFY(value("parvelin_last_success_timestamp_seconds", serials.at(0)) >= first);
    // The second register's fleet state (a shift open for long) is said once, as a warning.
    QTRY_COMPARE_WITH_TIMEOUT(linesAboveDebug().filter(QLatin1String("read again")).size(), 1, HangGuard);
    // A configuration that does not do leaves the running one as it is, and says why.
    monitor.writeConfig(monitorSection() + QStringLiteral("intreval=5\n")
        + MonitorProcess::serverSection(QStringLiteral("sim"), sim, serials));
    monitor.hangUp();
    QTRY_COMPARE_WITH_TIMEOUT(linesAboveDebug().filter(QLatin1String("not taken")).size(), 1, HangGuard);
    QVERIFY2(linesAboveDebug().filter(QLatin1String("not taken")).first().contains(QLatin1String("intreval")),
        qPrintable(linesAboveDebug().filter(QLatin1String("not taken")).first()));
    QCOMPARE(value("parvelin_up", serials.at(1)), 1.0);

    // Down: one line per register, however many polls fail.
    sim.stop();
    Labels connection = bySerial(serials.at(0));
    connection.insert(QStringLiteral("kind"), QStringLiteral("connection"));
    QTRY_VERIFY_WITH_TIMEOUT(
        page().value(QStringLiteral("parvelin_poll_errors_total"), connection) >= 2, HangGuard);
    said = linesAboveDebug();
    for (const QString& serial : serials)
        QCOMPARE(said.filter(QStringLiteral("ЗН %1 on").arg(serial))
                     .filter(QLatin1String("does not answer"))
                     .size(),
            1);
    // And nothing else of the monitor's own but what was said above: no line per poll. (The
    // network layer says why each failed request failed, as it does in the window.)
    QCOMPARE(said.filter(QLatin1String("warns:")).size(), 1);
    int own = 0;
    for (const QString& line : qAsConst(said))
        own += line.contains(QLatin1String(" src/network/")) ? 0 : 1;
    QCOMPARE(own, 6);
#endif
}

// A service has no user's session and so no secret store: what to do instead is said, and the
// cashier's number (the login) is not.
void tst_MonitorProcess::secretStoreUnderAService()
{
    MonitorProcess monitor;
    const QString config = monitor.writeConfig(monitorSection()
        + QStringLiteral("[server.shop]\nhost=127.0.0.1\nport=1\ncashier=79990000001\nclient=k\n"
                         "password-store=yes\nserials=0001\n"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    const MonitorProcess::Run run
        = MonitorProcess::run({ QStringLiteral("--check"), QStringLiteral("--config"), config });
    if (environment.contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")))
        qputenv("DBUS_SESSION_BUS_ADDRESS",
            environment.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).toUtf8());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(
        run.out.contains(QLatin1String("password-file=")) && run.out.contains(QLatin1String("password-env=")),
        qPrintable(run.out));
    QVERIFY2(run.out.contains(QLatin1String("/etc/default/parvelin-monitor")), qPrintable(run.out));
    QVERIFY2(!run.out.contains(QLatin1String("79990000001")), qPrintable(run.out));
}

// The registers the window remembers, asked with the cashier it keeps (the password in its file
// here, since the tests have no secret store).
void tst_MonitorProcess::fromTheWindowsSettings()
{
    SimulatorProcess sim;
    QVERIFY(sim.start());
    QTemporaryDir home;
    const QString file = home.filePath(QStringLiteral("Orvak/parvelin/pv.conf"));
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    // Settings opened without a file name now use this one, so what is written below lands where
    // the monitor will look and not in the settings of whoever runs the tests.
    PvConfig::setDefaultFileName(file);
    {
        // The block ends the life of settings before RegisterStore opens the same file below.
        PvConfig settings;
        settings.setHost(sim.host());
        settings.setPort(sim.port());
        FsAuth auth;
        auth.setCashier(sim.cashier());
        auth.setPassword(sim.password());
        auth.setClient(sim.client());
        settings.setAuth(auth, PvConfig::PasswordKeeping::InStoreOrFile);
    }
    PvConfig::setDefaultFileName(QString());
    // Host, port, cashier and client repeat what was saved above, so the remembered register
    // belongs to the cashier whose password was kept.
    RegisterRecord record;
    record.host = sim.host();
    record.port = sim.port();
    record.scheme = PvConfig::HttpScheme;
    record.cashier = sim.cashier();
    record.client = sim.client();
    record.serial = sim.serial();
    QVERIFY(RegisterStore(file).remember(record));
    // Goes by the record's key, so the register has to be remembered first.
    QVERIFY(RegisterStore(file).rename(record.key(), QStringLiteral("Касса у окна")));

    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    // The monitor inherits this environment and finds its settings folder through it, so it has to
    // be set before the run.
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    const MonitorProcess::Run run
        = MonitorProcess::run({ QStringLiteral("--from-settings"), QStringLiteral("--check") });
    qputenv("XDG_CONFIG_HOME", before);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QStringLiteral("ЗН %1\tКасса у окна\tответила").arg(sim.serial())),
        qPrintable(run.out + run.err));
}

// Exit code 2 stands for a command line that cannot be used and 78 for a configuration that cannot
// be read.
void tst_MonitorProcess::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::newRow("help") << QStringList { QStringLiteral("--help") } << 0 << "--config";
    QTest::newRow("version") << QStringList { QStringLiteral("--version") } << 0 << "parvelin-monitor 0.0.1";
    QTest::newRow("nothing") << QStringList {} << 2 << "--config FILE";
    QTest::newRow("unknown option") << QStringList { QStringLiteral("--frobnicate") } << 2 << "frobnicate";
    QTest::newRow("stray argument") << QStringList { QStringLiteral("--config"), QStringLiteral("x"),
        QStringLiteral("y") } << 2 << "Лишний аргумент: y";
    // 9531 has no colon, so it is not an address with a port. Code 2 and not 78 shows that the
    // option is refused before the file x matters.
    QTest::newRow("bad listen") << QStringList { QStringLiteral("--config"), QStringLiteral("x"),
        QStringLiteral("--listen"), QStringLiteral("9531") }
                                << 2 << "--listen";
    QTest::newRow("missing configuration")
        << QStringList { QStringLiteral("--config"), QStringLiteral("/nonexistent/m.conf") } << 78
        << "/nonexistent/m.conf не читается";
}

void tst_MonitorProcess::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    const MonitorProcess::Run run = MonitorProcess::run(arguments);
    QCOMPARE(run.exitCode, exitCode);
    // Both streams are searched together, as the table does not say which of them a text is
    // printed to.
    QVERIFY2((run.out + run.err).contains(says), qPrintable(run.out + run.err));
}

QTEST_GUILESS_MAIN(tst_MonitorProcess)
#include "tst_monitorprocess.moc"
