#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// The fiscal-server simulator run as a child process on a free loopback port for one test.
// start() waits for its "ready" line and reads what a user would type into the form.
class SimulatorProcess {
public:
    SimulatorProcess();
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // Starts with "--port 0" and the extra arguments; false (with a warning) when it does not come up.
    bool start(const QStringList& extraArgs = {});
    // Ends it with SIGTERM; true when it then exited by itself with status 0.
    bool stop();
    bool isRunning() const;

    QString host() const { return value(QStringLiteral("host")); }
    quint16 port() const { return static_cast<quint16>(value(QStringLiteral("port")).toUInt()); }
    QString cashier() const { return value(QStringLiteral("cashier")); }
    QString password() const { return value(QStringLiteral("password")); }
    QString client() const { return value(QStringLiteral("client")); }
    QString serial() const { return value(QStringLiteral("serial")); }
    QString regNumber() const { return value(QStringLiteral("regnumber")); }
    QString inn() const { return value(QStringLiteral("inn")); }
    // Any line the simulator printed before "ready", by its key.
    QString value(const QString& key) const;

    // "http://host:port" (https with --tls) with the path appended.
    QString url(const QString& path) const;

    // Sets the fault mode of following requests through the control path.
    bool setFault(const QString& mode);
    // A plain loopback GET (no credentials, no compression); the body, empty on failure.
    QByteArray get(const QString& path, int* status = nullptr);

private:
    QProcess process;
    QStringList lines;
};
