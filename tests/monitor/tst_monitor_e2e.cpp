// The whole chain as a shop's monitoring runs it: a real Prometheus (temporary data folder,
// loopback, a free port) scrapes parvelin-monitor, which polls a simulated fleet, evaluates the
// shipped alert rules, and its HTTP API shows the expected alerts firing and none for a healthy
// register. Beside a server that takes connections and never answers, a healthy server's
// registers keep being answered and their alerts keep coming.

#include <QDir>
#include <QElapsedTimer>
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
#include <QUrl>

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

// A Prometheus of its own (temporary data folder, loopback) scraping the monitor every second and
// evaluating the shipped rules as often; stopped when it goes.
class Prometheus {
public:
    explicit Prometheus(quint16 monitorPort)
        : monitorPort_(monitorPort)
    {
        process_.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~Prometheus()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(AlertGuard))
            process_.kill();
    }
    Prometheus(const Prometheus&) = delete;
    Prometheus& operator=(const Prometheus&) = delete;

    // Starts |program| and waits until it is ready; false when it does not come up.
    bool start(const QString& program)
    {
        const QString rules = QFINDTESTDATA("../../data/monitor/alerts.yml");
        QFile config(dir_.filePath(QStringLiteral("prometheus.yml")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write(QStringLiteral("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                                    "rule_files:\n  - '%1'\n"
                                    "scrape_configs:\n  - job_name: parvelin\n    static_configs:\n"
                                    "      - targets: ['127.0.0.1:%2']\n")
                         .arg(rules)
                         .arg(monitorPort_)
                         .toUtf8());
        config.close();
        // The port is free when asked for; another program may take it before Prometheus does, so a
        // start that does not come up is tried on another.
        for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
            const quint16 candidate = freePort();
            process_.start(program,
                { QStringLiteral("--config.file=") + config.fileName(),
                    QStringLiteral("--storage.tsdb.path=") + dir_.filePath(QStringLiteral("data")),
                    QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(candidate) });
            if (!process_.waitForStarted(AlertGuard))
                return false;
            QElapsedTimer waited;
            waited.start();
            bool ready = false;
            while (!(ready = MonitorProcess::httpGet(candidate, QStringLiteral("/-/ready")).contains("Ready"))
                && process_.state() == QProcess::Running && waited.elapsed() < AlertGuard)
                QTest::qWait(50);
            if (ready)
                port_ = candidate;
            else
                process_.waitForFinished(AlertGuard);
        }
        return port_ != 0;
    }
    quint16 port() const { return port_; }
    QString output() { return QString::fromUtf8(process_.readAll()); }

private:
    quint16 monitorPort_;
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
};

// alertname and serial of each alert in |state|; of |server|'s registers only, where it is given.
QSet<QString> alertsIn(quint16 port, const QString& state, const QString& server = QString())
{
    QSet<QString> found;
    const QJsonObject answer
        = QJsonDocument::fromJson(MonitorProcess::httpGet(port, QStringLiteral("/api/v1/alerts"))).object();
    for (const QJsonValue& alert :
        answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("alerts")).toArray()) {
        const QJsonObject a = alert.toObject();
        if (a.value(QStringLiteral("state")).toString() != state)
            continue;
        const QJsonObject labels = a.value(QStringLiteral("labels")).toObject();
        if (!server.isEmpty() && labels.value(QStringLiteral("server")).toString() != server)
            continue;
        found.insert(labels.value(QStringLiteral("alertname")).toString() + QLatin1Char(' ')
            + labels.value(QStringLiteral("serial")).toString());
    }
    return found;
}

// The values of an instant query, one per series; empty where it failed.
QList<double> queried(quint16 port, const QString& query)
{
    QList<double> values;
    const QJsonObject answer = QJsonDocument::fromJson(
        MonitorProcess::httpGet(port,
            QStringLiteral("/api/v1/query?query=") + QString::fromLatin1(QUrl::toPercentEncoding(query))))
                                   .object();
    for (const QJsonValue& series :
        answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("result")).toArray())
        values.append(series.toObject().value(QStringLiteral("value")).toArray().at(1).toString().toDouble());
    return values;
}

} // namespace

class tst_MonitorE2e : public QObject {
    Q_OBJECT

private slots:
    void prometheusRaisesTheFleetsAlerts();
    void blackHoleServerHoldsNobody();
};

void tst_MonitorE2e::prometheusRaisesTheFleetsAlerts()
{
    const QString server = hostTool(QStringLiteral("prometheus"));
    if (server.isEmpty())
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

    Prometheus prometheus(monitor.port());
    QVERIFY2(prometheus.start(server), qPrintable(prometheus.output()));
    const quint16 port = prometheus.port();

    const auto alerts = [port](const QString& state) { return alertsIn(port, state); };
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

void tst_MonitorE2e::blackHoleServerHoldsNobody()
{
    const QString server = hostTool(QStringLiteral("prometheus"));
    if (server.isEmpty())
        QSKIP("prometheus is not installed (Debian package prometheus): the end-to-end run needs it");

    // A shop's server answering as usual (1 healthy, 2 a shift open 30 h, 3 and 4 the storage ending
    // in 10 and 2 days), and one of 12 registers that takes every connection and says nothing.
    SimulatorProcess healthy;
    QVERIFY(healthy.start({ QStringLiteral("--registers"), QStringLiteral("4") }));
    SimulatorProcess hole;
    QVERIFY(hole.start({ QStringLiteral("--registers"), QStringLiteral("12"), QStringLiteral("--fault"),
        QStringLiteral("slow"), QStringLiteral("--slow-ms"), QStringLiteral("600000") }));
    const QStringList serials = MonitorProcess::fleetSerials(healthy);
    const int interval = 5;
    const int timeout = 2;
    MonitorProcess monitor;
    monitor.writeConfig(QStringLiteral("[monitor]\ninterval=%1\ntimeout=%2\nshifts-file=%3/shifts.conf\n")
                            .arg(interval)
                            .arg(timeout)
                            .arg(monitor.folder())
        + MonitorProcess::serverSection(QStringLiteral("shop"), healthy, serials)
        + MonitorProcess::serverSection(QStringLiteral("hole"), hole, MonitorProcess::fleetSerials(hole)));
    QVERIFY(monitor.start());
    Prometheus prometheus(monitor.port());
    QVERIFY2(prometheus.start(server), qPrintable(prometheus.output()));
    const quint16 port = prometheus.port();
    const QString shop = QStringLiteral("%1:%2").arg(healthy.host()).arg(healthy.port());
    const QString silent = QStringLiteral("%1:%2").arg(hole.host()).arg(hole.port());

    // The healthy server's alerts fire while the other server holds its requests.
    const QSet<QString> expected { QStringLiteral("ParvelinShiftOver24h ") + serials.at(1),
        QStringLiteral("ParvelinFnExpiresSoon ") + serials.at(2),
        QStringLiteral("ParvelinFnExpiresUrgent ") + serials.at(3) };
    QTRY_VERIFY_WITH_TIMEOUT(alertsIn(port, QStringLiteral("firing"), shop).contains(expected), AlertGuard);
    // Every register of the silent server is seen down.
    const QString downOnHole = QStringLiteral("count(parvelin_up{server=\"%1\"} == 0)").arg(silent);
    QTRY_VERIFY_WITH_TIMEOUT(queried(port, downOnHole) == QList<double> { 12 }, AlertGuard);

    // Half a minute of history in which Prometheus saw the healthy server every second.
    const QString samples = QStringLiteral("min(count_over_time(parvelin_up{server=\"%1\"}[30s]))").arg(shop);
    QTRY_VERIFY_WITH_TIMEOUT(
        !queried(port, samples).isEmpty() && queried(port, samples).first() >= 25, AlertGuard);
    // All that while each of its registers was up, and its last answer was never older than an
    // interval and a timeout (and the second Prometheus takes to see it).
    const QList<double> up
        = queried(port, QStringLiteral("min(min_over_time(parvelin_up{server=\"%1\"}[30s]))").arg(shop));
    QCOMPARE(up, QList<double> { 1 });
    const QList<double> oldest = queried(port,
        QStringLiteral(
            "max(max_over_time((time() - parvelin_last_success_timestamp_seconds{server=\"%1\"})[30s:1s]))")
            .arg(shop));
    QCOMPARE(oldest.size(), 1);
    QVERIFY2(oldest.first() <= interval + timeout + 1, qPrintable(QString::number(oldest.first())));
    // The silent server's registers are down, waiting for their alert's five minutes; none of the
    // healthy server's is.
    const QSet<QString> pending = alertsIn(port, QStringLiteral("pending"), silent);
    for (const QString& serial : MonitorProcess::fleetSerials(hole))
        QVERIFY2(pending.contains(QStringLiteral("ParvelinRegisterDown ") + serial), qPrintable(serial));
    QCOMPARE(alertsIn(port, QStringLiteral("pending"), shop), QSet<QString>());
    QCOMPARE(alertsIn(port, QStringLiteral("firing"), shop), expected);
}

QTEST_GUILESS_MAIN(tst_MonitorE2e)
#include "tst_monitor_e2e.moc"
