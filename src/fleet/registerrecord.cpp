/*
 * Converts a register's record to and from what the rest of the program works with: a key and a
 * display name, a request to send, and the JSON kept on disk. of() takes a record out of a request
 * and request() builds one from it, with the password coming only from the credentials passed in.
 * toJson() and fromJson() share the key names below, so renaming one leaves lines already written
 * unreadable in that field.
 */
#include "registerrecord.h"

namespace {

const QString HostKey = QStringLiteral("host");
const QString PortKey = QStringLiteral("port");
const QString SchemeKey = QStringLiteral("scheme");
// The cashier and the client id as the settings keep credentials: enciphered (FsAuth::encode),
// here with no password.
const QString AuthKey = QStringLiteral("auth");
const QString SerialKey = QStringLiteral("serial");
const QString RegNumberKey = QStringLiteral("regnumber");
const QString InnKey = QStringLiteral("inn");
const QString NameKey = QStringLiteral("name");
const QString ZoneKey = QStringLiteral("zone");

} // namespace

// A serial wins over the other two fields: "kkt:5555" with serial " 0001 " gives "kkt:5555 ЗН
// 0001". The same register recorded without its serial therefore gets another key. The store
// writes this text into its remove lines, so a changed format would no longer match them.
QString RegisterRecord::key() const
{
    const QString reg = !serial.trimmed().isEmpty()
        ? QStringLiteral("ЗН %1").arg(serial.trimmed())
        : QStringLiteral("РН %1 ИНН %2").arg(regNumber.trimmed(), inn.trimmed());
    return server() + QLatin1Char(' ') + reg;
}

QString RegisterRecord::displayName() const
{
    if (!name.trimmed().isEmpty())
        return name.trimmed();
    FsRequest req;
    req.setSerial(serial);
    req.setRegNumber(regNumber);
    req.setInn(inn);
    return req.registerName();
}

FsRequest RegisterRecord::request(FsOperation::Kind kind, const FsAuth& auth) const
{
    FsRequest req;
    req.setHost(host);
    req.setPort(port);
    req.setScheme(scheme);
    req.setAuth(auth);
    req.setSerial(serial);
    req.setRegNumber(regNumber);
    req.setInn(inn);
    FsOperation::of(kind).applyTo(req);
    return req;
}

// Name and zone stay empty, as a request carries neither; RegisterStore::rememberAll() fills them
// from the record it already knows.
RegisterRecord RegisterRecord::of(const FsRequest& request)
{
    RegisterRecord r;
    r.host = request.host().trimmed();
    r.port = request.port();
    r.scheme = request.scheme();
    r.cashier = request.auth().cashier();
    r.client = request.auth().client();
    r.serial = request.serial().trimmed();
    // A serial names the register by itself: the other fields do not go to the server with it.
    if (r.serial.isEmpty()) {
        r.regNumber = request.regNumber().trimmed();
        r.inn = request.inn().trimmed();
    }
    return r;
}

QJsonObject RegisterRecord::toJson() const
{
    QJsonObject o;
    o.insert(HostKey, host);
    o.insert(PortKey, int(port));
    o.insert(SchemeKey, scheme);
    FsAuth auth;
    auth.setCashier(cashier);
    auth.setClient(client);
    o.insert(AuthKey, auth.encode());
    o.insert(SerialKey, serial);
    o.insert(RegNumberKey, regNumber);
    o.insert(InnKey, inn);
    // Left out when empty; fromJson() reads a missing key as an empty string, so the record comes
    // back equal.
    if (!name.isEmpty())
        o.insert(NameKey, name);
    if (!zone.isEmpty())
        o.insert(ZoneKey, zone);
    return o;
}

RegisterRecord RegisterRecord::fromJson(const QJsonObject& o)
{
    RegisterRecord r;
    r.host = o.value(HostKey).toString();
    // Checked as an int before narrowing: 70000 would wrap to 4464 as a quint16. Port 0 makes
    // isValid() false, and the store then passes over the line.
    const int port = o.value(PortKey).toInt();
    r.port = port > 0 && port <= 65535 ? quint16(port) : 0;
    r.scheme = o.value(SchemeKey).toString();
    const FsAuth auth(o.value(AuthKey).toString());
    r.cashier = auth.cashier();
    r.client = auth.client();
    r.serial = o.value(SerialKey).toString();
    r.regNumber = o.value(RegNumberKey).toString();
    r.inn = o.value(InnKey).toString();
    r.name = o.value(NameKey).toString();
    r.zone = o.value(ZoneKey).toString();
    return r;
}

// Stricter than an equal key(): the store skips writing a record only when no field differs, name
// and zone included.
bool RegisterRecord::operator==(const RegisterRecord& o) const
{
    return host == o.host && port == o.port && scheme == o.scheme && cashier == o.cashier
        && client == o.client && serial == o.serial && regNumber == o.regNumber && inn == o.inn
        && name == o.name && zone == o.zone;
}

QTimeZone RegisterRecord::timeZone(const QTimeZone& fallback) const
{
    if (zone.trimmed().isEmpty())
        return fallback;
    // QTimeZone takes the zone's id as bytes; an id it does not know gives an invalid zone, hence
    // the check.
    const QTimeZone named(zone.trimmed().toUtf8());
    return named.isValid() ? named : fallback;
}
