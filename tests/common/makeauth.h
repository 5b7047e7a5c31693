#pragma once

#include "fsauth.h"

#include <QString>

// A credentials record from its three fields, as the tests write them.
inline FsAuth makeAuth(const QString& cashier, const QString& password, const QString& client)
{
    FsAuth auth;
    auth.setCashier(cashier);
    auth.setPassword(password);
    auth.setClient(client);
    return auth;
}
