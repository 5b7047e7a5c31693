/*
 * Default behaviour for storages: the piecewise read falls back to one full read, and a register's
 * count becomes a count by filter.
 */
#include "journal.h"

Journal::~Journal() = default;

QVector<QJsonObject> Journal::documentsInPieces(
    const JournalFilter& filter, const std::function<bool(int read)>& goOn, bool* stopped)
{
    QVector<QJsonObject> list = documents(filter);
    const bool stop = goOn && !goOn(list.size());
    if (stopped)
        *stopped = stop;
    return list;
}

int Journal::count(const QString& serial)
{
    JournalFilter all;
    all.serial = serial;
    return count(all);
}
