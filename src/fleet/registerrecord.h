#pragma once

#include "fsauth.h"
#include "fsoperation.h"
#include "fsrequest.h"

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QTimeZone>

// One register the program has had a status answer for: how to reach it (server, port, scheme,
// cashier and client id, and how the register is named to the server) and the name the user gave
// it. Never a password: that stays where passwords live (the secret store). The cashier is kept
// as the settings keep credentials, enciphered for this machine.
class RegisterRecord {
public:
    QString host;
    quint16 port = 0;
    QString scheme; // "HTTP" or "HTTPS" (PvConfig::HttpScheme, HttpsScheme)
    QString cashier;
    QString client;
    // As the form names the register to the server: a serial, or a registration number and INN.
    QString serial;
    QString regNumber;
    QString inn;
    QString name; // the user's ("Касса 2, у входа"); empty for none
    // The zone the register's clock keeps where it does not say so itself (an IANA name such as
    // "Asia/Vladivostok"); empty for the computer's. Its clock's difference from the computer's
    // beyond that zone is its error.
    QString zone;

    // The same register on the same server: "host:port", then "ЗН serial" or "РН regnumber ИНН inn".
    // Stable, readable, and what the lists, the kept opening times and the poll results go by.
    QString key() const;
    // "host:port"; the poller keeps one request at a time per server.
    QString server() const { return FsRequest::serverOf(host, port); }
    bool isValid() const
    {
        return !host.isEmpty() && port != 0 && !(serial.isEmpty() && regNumber.isEmpty() && inn.isEmpty());
    }
    // The name, else the register as the messages name it.
    QString displayName() const;
    // |zone| as a zone; |fallback| (the computer's, made once by the caller) when it names none
    // or none known.
    QTimeZone timeZone(const QTimeZone& fallback) const;

    // A request of |kind| for this register, with the given credentials.
    FsRequest request(FsOperation::Kind kind, const FsAuth& auth) const;
    // The register a request was for (its server, scheme, cashier and register fields; no name).
    static RegisterRecord of(const FsRequest& request);

    QJsonObject toJson() const;
    static RegisterRecord fromJson(const QJsonObject& object);

    bool operator==(const RegisterRecord& o) const;
    bool operator!=(const RegisterRecord& o) const { return !(*this == o); }
};

Q_DECLARE_METATYPE(RegisterRecord)
