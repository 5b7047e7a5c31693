#pragma once

#include "simulatorprocess.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// parvelin-monitor run as a child process for one test: a configuration written into a folder of
// its own, the metrics served on a free loopback port, and the page read back as a scraper
// reads it.
class MonitorProcess {
public:
    MonitorProcess();
    ~MonitorProcess();
    MonitorProcess(const MonitorProcess&) = delete;
    MonitorProcess& operator=(const MonitorProcess&) = delete;

    // The folder the configuration and the password files go into.
    QString folder() const { return dir.path(); }
    // Writes |text| as the configuration (owner-only), returns its path.
    QString writeConfig(const QString& text);

    // Starts on the configuration written with --listen 127.0.0.1:0 and the extra arguments;
    // false (with a warning) when it does not say where it listens.
    bool start(const QStringList& extraArgs = {});
    bool isRunning() const { return process.state() == QProcess::Running; }
    void stop();
    quint16 port() const { return port_; }
    // Its log lines (the standard error) go to |fileName| from the next start on.
    void setLogFile(const QString& fileName) { process.setStandardErrorFile(fileName); }
    // SIGHUP: read the configuration again.
    void hangUp();

    // A plain GET of |path| on the monitor; the body, empty on failure.
    QByteArray get(const QString& path, int* status = nullptr) const { return httpGet(port_, path, status); }
    // The same on any loopback port.
    static QByteArray httpGet(quint16 port, const QString& path, int* status = nullptr);

    // One run to its end (--check and the like): exit code, output and error output.
    struct Run {
        int exitCode = -1;
        QString out;
        QString err;
    };
    static Run run(const QStringList& arguments, const QStringList& wrapper = {});

    // The sections a configuration needs to watch |registers| of |sim| as server |id|.
    static QString serverSection(const QString& id, const SimulatorProcess& sim, const QStringList& serials,
        const QString& extra = {});
    // The serials of a simulator started with --registers, in its order.
    static QStringList fleetSerials(const SimulatorProcess& sim);

private:
    QTemporaryDir dir;
    QProcess process;
    quint16 port_ = 0;
    QString config_;
};

// A Prometheus text page read into values by series: "name{a=\"x\",b=\"y\"}" as written.
class Exposition {
public:
    explicit Exposition(const QByteArray& text);
    // The value of the series of |name| whose labels include |labels|; NaN when there is none.
    double value(const QString& name, const QMap<QString, QString>& labels) const;
    bool has(const QString& name, const QMap<QString, QString>& labels) const;
    // Names of the families the page declares (# TYPE lines).
    QStringList families() const { return families_; }

private:
    struct Series {
        QString name;
        QMap<QString, QString> labels;
        double value = 0;
    };
    QList<Series> series_;
    QStringList families_;
};
