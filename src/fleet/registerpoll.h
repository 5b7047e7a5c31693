#pragma once

#include "fserror.h"
#include "registerrecord.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

// How one status poll of one register ended: the register, and either the status reply or the
// failure with its words. Every status request of a poll round ends in exactly one of these.
struct RegisterPoll {
    RegisterRecord record;
    bool ok = false;
    QVariantMap status; // the reply as the client gives it ({"cashboxStatus": ...}) when ok
    FsError error; // when not ok; a default request where no request went out
    QString errorText; // the cashier's words for the failure, in one line
    // No request went out: no password is known for the register's server, cashier and client id.
    bool passwordMissing = false;
    QDateTime finishedAt; // UTC
    qint64 elapsedMs = 0;

    QString key() const { return record.key(); }
};

Q_DECLARE_METATYPE(RegisterPoll)
