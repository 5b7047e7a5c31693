#pragma once

#include <QObject>

// Placeholder until the client is built.
class HttpsAccessManager : public QObject
{
    Q_OBJECT
public:
    explicit HttpsAccessManager(QObject *parent = nullptr);
};
