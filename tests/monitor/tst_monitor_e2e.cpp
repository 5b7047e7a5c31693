// The whole chain as a shop's monitoring runs it: a real Prometheus (temporary data folder,
// loopback, a free port) scrapes parvelin-monitor, which polls a simulated fleet, evaluates the
// shipped alert rules, and its HTTP API shows the expected alerts firing and none for a healthy
// register.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "hosttool.h"
#include "monitorprocess.h"
#include "simulatorprocess.h"

namespace {

// Only keeps a broken run from hanging: the rules are evaluated every second.
constexpr int AlertGuard = 180000;

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class tst_MonitorE2e : public QObject {
    Q_OBJECT

private slots:
    void prometheusRaisesTheFleetsAlerts();
};

void tst_MonitorE2e::prometheusRaisesTheFleetsAlerts()
{
    const QString prometheus = hostTool(QStringLiteral("prometheus"));
    if (prometheus.isEmpty())
        QSKIP("prometheus is not installed (Debian package prometheus): the end-to-end run needs it");

    SimulatorProcess sim;
    QVERIFY(sim.start({ QStringLiteral("--registers"), QStringLiteral("12"),
        QStringLiteral("--slow-register-ms"), QStringLiteral("200") }));
    const QStringList serials = MonitorProcess::fleetSerials(sim);
    QCOMPARE(serials.size(), 12);
    MonitorProcess monitor;
    monitor.writeConfig(QStringLiteral("[monitor]\ninterval=5\ntimeout=10\nshifts-file=%1/shifts.conf\n")
                            .arg(monitor.folder())
        + MonitorProcess::serverSection(QStringLiteral("sim"), sim, serials));
    QVERIFY(monitor.start());

    QTemporaryDir dir;
    const QString rules = QFINDTESTDATA("../../data/monitor/alerts.yml");
    QFile config(dir.filePath(QStringLiteral("prometheus.yml")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                                "rule_files:\n  - '%1'\n"
                                "scrape_configs:\n  - job_name: parvelin\n    static_configs:\n"
                                "      - targets: ['127.0.0.1:%2']\n")
                     .arg(rules)
                     .arg(monitor.port())
                     .toUtf8());
    config.close();

    // The port is free when asked for; another program may take it before Prometheus does, so a
    // start that does not come up is tried on another.
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    quint16 port = 0;
    for (int attempt = 0; attempt < 3 && port == 0; ++attempt) {
        const quint16 candidate = freePort();
        server.start(prometheus,
            { QStringLiteral("--config.file=") + config.fileName(),
                QStringLiteral("--storage.tsdb.path=") + dir.filePath(QStringLiteral("data")),
                QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(candidate) });
        QVERIFY2(server.waitForStarted(AlertGuard), qPrintable(server.errorString()));
        bool ready = false;
        QTRY_VERIFY_WITH_TIMEOUT(
            (ready = MonitorProcess::httpGet(candidate, QStringLiteral("/-/ready")).contains("Ready"))
                || server.state() != QProcess::Running,
            AlertGuard);
        if (ready)
            port = candidate;
        else
            server.waitForFinished(AlertGuard);
    }
    QVERIFY2(port != 0, server.readAll());
    const auto stopServer = qScopeGuard([&server] {
        server.terminate();
        if (!server.waitForFinished(AlertGuard))
            server.kill();
    });

    // alertname and serial of each alert in |state|.
    const auto alerts = [&](const QString& state) {
        QSet<QString> found;
        const QJsonObject answer
            = QJsonDocument::fromJson(MonitorProcess::httpGet(port, QStringLiteral("/api/v1/alerts")))
                  .object();
        for (const QJsonValue& alert :
            answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("alerts")).toArray()) {
            const QJsonObject a = alert.toObject();
            if (a.value(QStringLiteral("state")).toString() != state)
                continue;
            const QJsonObject labels = a.value(QStringLiteral("labels")).toObject();
            found.insert(labels.value(QStringLiteral("alertname")).toString() + QLatin1Char(' ')
                + labels.value(QStringLiteral("serial")).toString());
        }
        return found;
    };
    // The simulator's fleet: 1 healthy, 2 a shift open 30 h, 3 and 4 the storage ending in 10 and
    // 2 days, 5 expired, 6 27 days unsent, 7 a clock 10 min ahead, 8 a closed storage, 9 slow,
    // the rest healthy.
    const QSet<QString> expected { QStringLiteral("ParvelinShiftOver24h ") + serials.at(1),
        QStringLiteral("ParvelinFnExpiresSoon ") + serials.at(2),
        QStringLiteral("ParvelinFnExpiresUrgent ") + serials.at(3),
        QStringLiteral("ParvelinFnExpired ") + serials.at(4),
        QStringLiteral("ParvelinOfdUnsentUrgent ") + serials.at(5),
        QStringLiteral("ParvelinFnClosed ") + serials.at(7) };
    QSet<QString> firing;
    QTRY_VERIFY_WITH_TIMEOUT((firing = alerts(QStringLiteral("firing"))).contains(expected), AlertGuard);
    // A clock off raises its alert only after 10 minutes: until then it is pending.
    QTRY_VERIFY_WITH_TIMEOUT(
        alerts(QStringLiteral("pending")).contains(QStringLiteral("ParvelinClockOff ") + serials.at(6)),
        AlertGuard);
    // Nothing else fires, the healthy and the slow registers least of all.
    QCOMPARE(firing - expected, QSet<QString>());
    QCOMPARE(alerts(QStringLiteral("firing")) - expected, QSet<QString>());

    // The history Prometheus keeps says every register was up.
    const QJsonObject up = QJsonDocument::fromJson(
        MonitorProcess::httpGet(port, QStringLiteral("/api/v1/query?query=count(parvelin_up%3D%3D1)")))
                               .object();
    QCOMPARE(up.value(QStringLiteral("data"))
                 .toObject()
                 .value(QStringLiteral("result"))
                 .toArray()
                 .at(0)
                 .toObject()
                 .value(QStringLiteral("value"))
                 .toArray()
                 .at(1)
                 .toString(),
        QStringLiteral("12"));
}

QTEST_GUILESS_MAIN(tst_MonitorE2e)
#include "tst_monitor_e2e.moc"
