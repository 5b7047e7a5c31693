#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include "auxkitcore.h"

// Base of workers that keep an eye on a client: every error record that a watched object
// emits goes to the log as a critical line. Concrete workers give the members their meaning
// and say how they take changed settings.
class HttpsWorker : public auxkit::AbstractWorker {
    Q_OBJECT
public:
    HttpsWorker();

    QString host() const { return host_; }
    void setHost(const QString& host) { host_ = host; }
    QString path() const { return path_; }
    void setPath(const QString& path) { path_ = path; }
    quint16 port() const { return port_; }
    void setPort(const quint16& port) { port_ = port; }

    virtual void prepareHttpsError(const QVariantMap& error);
    // Any object with an error(QVariantMap) signal will do.
    virtual void watchErrors(QObject* source);
    virtual void applySettings() = 0;

public slots:
    void onSettingsChanged();

protected slots:
    void httpsError(QVariantMap error);

private:
    QString host_;
    QString path_;
    quint16 port_ = 0;
};
