#pragma once

#include "registerrecord.h"
#include "simulatorprocess.h"

#include <QStringList>
#include <QTcpServer>

// The registers a simulator started with --registers lists in its start-up lines, as the form
// would remember them; their states by serial ("shift-open-30h").
inline QList<RegisterRecord> fleetOf(const SimulatorProcess& sim, QHash<QString, QString>* states = nullptr)
{
    QList<RegisterRecord> records;
    const int count = sim.value(QStringLiteral("registers")).toInt();
    for (int i = 1; i <= count; ++i) {
        const QStringList fields = sim.value(QStringLiteral("register.%1").arg(i)).split(QLatin1Char(' '));
        RegisterRecord r;
        r.host = sim.host();
        r.port = sim.port();
        r.scheme = QStringLiteral("HTTP");
        r.cashier = sim.cashier();
        r.client = sim.client();
        r.serial = fields.value(0);
        records << r;
        if (states)
            states->insert(r.serial, fields.value(3));
    }
    return records;
}

// A loopback port nothing listens on: taken, then let go.
inline quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}
