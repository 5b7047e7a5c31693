#pragma once

#include "monitorconfig.h"
#include "registermetrics.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <memory>

class MetricsServer;

// The monitor at work: polls every register of its configuration, keeps what it learnt in
// RegisterMetrics and serves it on /metrics, with /healthz beside it for the service manager
// and the load balancer.
class MonitorService final : public QObject {
    Q_OBJECT
public:
    explicit MonitorService(const MonitorConfig& config, QObject* parent = nullptr);
    ~MonitorService() override;

    const MonitorConfig& config() const { return config_; }
    const RegisterMetrics& metrics() const { return metrics_; }
    MetricsServer* server() const { return server_; }

    // Serves /metrics and /healthz there; false (and |error| says why) when it cannot.
    bool listen(const QHostAddress& address, quint16 port, QString* error);
    // Polls every register at the interval, from now on.
    void start();
    // Polls every register once; roundFinished() when each has its outcome.
    void pollOnce();

signals:
    void roundFinished();
    // Once a server's password is known (at once, but for one from the secret store).
    void passwordsReady();

private:
    MonitorConfig config_;
    RegisterMetrics metrics_;
    MetricsServer* server_;
};
