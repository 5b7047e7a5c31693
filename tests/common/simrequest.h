#pragma once

#include "fsauth.h"
#include "fsrequest.h"
#include "simulatorprocess.h"

// A request to |sim| for |path| with the credentials and register it prints, as the form would
// send it.
inline FsRequest simRequest(const SimulatorProcess& sim, const QString& path, const QString& scheme)
{
    FsAuth auth;
    auth.setCashier(sim.cashier());
    auth.setPassword(sim.password());
    auth.setClient(sim.client());
    FsRequest req;
    req.setHost(sim.host());
    req.setPort(sim.port());
    req.setScheme(scheme);
    req.setAuth(auth);
    req.setSerial(sim.serial());
    req.setPath(path);
    return req;
}
