#pragma once

#include "fsauth.h"
#include "fsoperation.h"

#include <QMetaType>
#include <QString>
#include <QVariantMap>

// One operation against the fiscal server: which one, where it goes, as whom, for which register
// and with what. Built by the connection form, carried by value to the HTTPS client. Registered
// with the meta-type system as "FsRequest" when the program starts, so queued and string-based
// connections can carry it.
class FsRequest {
public:
    FsRequest();
    FsRequest(const FsRequest&) = default;
    FsRequest(FsRequest&&) noexcept = default;
    FsRequest& operator=(const FsRequest&) = default;
    FsRequest& operator=(FsRequest&&) noexcept = default;
    ~FsRequest() = default;

    QString host() const { return host_; }
    quint16 port() const { return port_; }
    QString scheme() const { return scheme_; }
    FsAuth auth() const { return auth_; }
    QString serial() const { return serial_; }
    QString regNumber() const { return regNumber_; }
    QString inn() const { return inn_; }
    QString path() const { return path_; }
    qint32 method() const { return method_; }
    QVariantMap params() const { return params_; }
    // What the request is for. Path and method are set with it by FsOperation::applyTo() and are
    // what goes on the wire, whatever the operation says.
    FsOperation::Kind operation() const { return operation_; }

    void setHost(const QString& host) { host_ = host; }
    void setPort(const quint16& port) { port_ = port; }
    void setScheme(const QString& scheme) { scheme_ = scheme; }
    void setAuth(const FsAuth& auth) { auth_ = auth; }
    void setSerial(const QString& serial) { serial_ = serial; }
    void setRegNumber(const QString& regNumber) { regNumber_ = regNumber; }
    void setInn(const QString& inn) { inn_ = inn; }
    void setPath(const QString& path) { path_ = path; }
    void setMethod(const qint32& method) { method_ = method; }
    void setParams(const QVariantMap& params) { params_ = params; }
    void setOperation(const FsOperation::Kind& operation) { operation_ = operation; }

    // "host:port": how the error records, the certificate pins and the messages name a server.
    static QString serverOf(const QString& host, quint16 port);
    // The register as the questions and messages name it ("ЗН …", else "рег. номер …, ИНН …");
    // empty when the request names none.
    QString registerName() const;

    void swap(FsRequest& other) noexcept;

    bool operator==(const FsRequest& other) const;
    bool operator!=(const FsRequest& other) const { return !(*this == other); }

private:
    QString host_;
    quint16 port_ = 0;
    QString scheme_;
    FsAuth auth_;
    QString serial_;
    QString regNumber_;
    QString inn_;
    QString path_;
    qint32 method_ = 0;
    QVariantMap params_;
    FsOperation::Kind operation_ = FsOperation::Unspecified;
};

Q_DECLARE_METATYPE(FsRequest)
