#pragma once

#include "httpsaccessmanager.h"

#include <QList>
#include <QStringList>
#include <QVariantMap>

// Every signal of the client in the order it came, with the map it carried ("success" with an
// empty one).
struct ClientSignalLog {
    QStringList names;
    QList<QVariantMap> maps;

    explicit ClientSignalLog(HttpsAccessManager& client)
    {
        auto note = [this](const char* name) {
            return [this, name](const QVariantMap& map) {
                names << QString::fromLatin1(name);
                maps << map;
            };
        };
        QObject::connect(&client, &HttpsAccessManager::error, &client, note("error"));
        QObject::connect(&client, &HttpsAccessManager::statusLoaded, &client, note("statusLoaded"));
        QObject::connect(&client, &HttpsAccessManager::docLoaded, &client, note("docLoaded"));
        QObject::connect(&client, &HttpsAccessManager::receiptLoaded, &client, note("receiptLoaded"));
        QObject::connect(&client, &HttpsAccessManager::success, &client, [this] {
            names << QStringLiteral("success");
            maps << QVariantMap();
        });
    }

    // The map of the first signal that carried one.
    QVariantMap payload() const { return maps.value(0); }
    // The request has ended: a result slot ran (success) or the reply failed (error).
    bool done() const
    {
        return names.contains(QStringLiteral("success")) || names.contains(QStringLiteral("error"));
    }
    int outcomes() const
    {
        return names.count(QStringLiteral("error")) + names.count(QStringLiteral("success"));
    }
    void clear()
    {
        names.clear();
        maps.clear();
    }
};
