#include "fsrequest.h"

#include <QCoreApplication>

#include <utility>

namespace {

// Runs at start-up in every program that builds a request: the default constructor lives in
// this file, so no program can use FsRequest without linking this registration too.
void registerFsRequest()
{
    qRegisterMetaType<FsRequest>("FsRequest");
}
Q_CONSTRUCTOR_FUNCTION(registerFsRequest)

} // namespace

FsRequest::FsRequest() = default;

QString FsRequest::serverOf(const QString& host, quint16 port)
{
    return host + QLatin1Char(':') + QString::number(port, 10);
}

QString FsRequest::registerName() const
{
    const QString serial = serial_.trimmed();
    if (!serial.isEmpty())
        return QCoreApplication::translate("FsRequest", "ЗН %1").arg(serial);
    const QString regNumber = regNumber_.trimmed();
    const QString inn = inn_.trimmed();
    if (!regNumber.isEmpty() && !inn.isEmpty())
        return QCoreApplication::translate("FsRequest", "рег. номер %1, ИНН %2").arg(regNumber, inn);
    if (!regNumber.isEmpty())
        return QCoreApplication::translate("FsRequest", "рег. номер %1").arg(regNumber);
    if (!inn.isEmpty())
        return QCoreApplication::translate("FsRequest", "ИНН %1").arg(inn);
    return QString();
}

void FsRequest::swap(FsRequest& other) noexcept
{
    host_.swap(other.host_);
    std::swap(port_, other.port_);
    scheme_.swap(other.scheme_);
    auth_.swap(other.auth_);
    serial_.swap(other.serial_);
    regNumber_.swap(other.regNumber_);
    inn_.swap(other.inn_);
    path_.swap(other.path_);
    std::swap(method_, other.method_);
    params_.swap(other.params_);
    std::swap(operation_, other.operation_);
}

bool FsRequest::operator==(const FsRequest& other) const
{
    // QVariantMap keeps its keys sorted, so maps filled in another order still compare equal.
    return host_ == other.host_ && port_ == other.port_ && scheme_ == other.scheme_ && auth_ == other.auth_
        && serial_ == other.serial_ && regNumber_ == other.regNumber_ && inn_ == other.inn_
        && path_ == other.path_ && method_ == other.method_ && params_ == other.params_
        && operation_ == other.operation_;
}
