#pragma once

#include "registerrecord.h"

#include <QList>
#include <QString>

#include <functional>

// The registers the program has had a status answer for, in the settings file ([FLEET]
// registers, one JSON list). Read from the file at each call; every change is written at once.
// Made with no file name it uses the program's settings file (PvConfig's default).
class RegisterStore {
public:
    explicit RegisterStore(const QString& fileName = QString());

    QList<RegisterRecord> list() const;
    RegisterRecord find(const QString& key) const;
    // Adds the register, or brings the one of the same key up to date (server, scheme, cashier);
    // its name stays. False when the record is not valid.
    bool remember(const RegisterRecord& record);
    // False when no register has that key.
    bool rename(const QString& key, const QString& name);
    bool remove(const QString& key);

private:
    // Runs |edit| on the list as it is in the file now, other copies of the program held off;
    // saves it when |edit| says it changed it. What |edit| returned.
    bool change(const std::function<bool(QList<RegisterRecord>&)>& edit);
    void save(const QList<RegisterRecord>& records);
    QString fileName_;
};
