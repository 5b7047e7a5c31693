/*
 * Keeps the run's summary lines, figures and current delivery watch in function-local statics,
 * made on first use and shared without locking.
 */
#include "benchfigures.h"

#include <QMap>
#include <QPair>

namespace benchfigures {

namespace {

// Holds first-come order, which the map in lines() loses by sorting its keys.
QStringList& keys()
{
    static QStringList list;
    return list;
}

QMap<QString, QString>& lines()
{
    static QMap<QString, QString> map;
    return map;
}

QMap<QPair<QString, long>, double>& figures()
{
    static QMap<QPair<QString, long>, double> map;
    return map;
}

// Returns the pointer by reference so setDeliveryWatch() can assign it; the watch is not owned.
const DeliveryWatch*& watchSet()
{
    static const DeliveryWatch* watch = nullptr;
    return watch;
}

} // namespace

void setDeliveryWatch(const DeliveryWatch* watch)
{
    watchSet() = watch;
}

const DeliveryWatch* deliveryWatch()
{
    return watchSet();
}

void note(const QString& key, const QString& line)
{
    // Noting a, b, then a again gives a's new line first, then b's.
    if (!lines().contains(key))
        keys().append(key);
    lines().insert(key, line);
}

QStringList notes()
{
    QStringList out;
    for (const QString& key : keys())
        out.append(lines().value(key));
    return out;
}

double record(const QString& name, long size, double value)
{
    figures().insert(qMakePair(name, size), value);
    return value;
}

double value(const QString& name, long size)
{
    // A figure recorded as 0 reads the same as one never measured.
    return figures().value(qMakePair(name, size), 0.0);
}

} // namespace benchfigures
