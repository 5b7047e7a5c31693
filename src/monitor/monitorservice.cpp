#include "monitorservice.h"

#include "metricsserver.h"

MonitorService::MonitorService(const MonitorConfig& config, QObject* parent)
    : QObject(parent)
    , config_(config)
    , server_(new MetricsServer(this))
{
    for (const MonitorConfig::Server& server : config_.servers) {
        for (const MonitorConfig::Register& reg : server.registers)
            metrics_.add(server.address(), reg, server.zone);
    }
    server_->route(QStringLiteral("/metrics"), [this] {
        MetricsServer::Response response;
        response.contentType = QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8");
        response.body = metrics_.exposition();
        return response;
    });
    server_->route(QStringLiteral("/healthz"), [] {
        MetricsServer::Response response;
        response.body = QByteArrayLiteral("ok\n");
        return response;
    });
}

MonitorService::~MonitorService() = default;

bool MonitorService::listen(const QHostAddress& address, quint16 port, QString* error)
{
    if (server_->listen(address, port))
        return true;
    *error = server_->errorString();
    return false;
}

void MonitorService::start() { }

void MonitorService::pollOnce() { }
