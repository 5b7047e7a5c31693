#pragma once

// Damage to a journal's file where a disk or a crash would leave it: every page of some tables or
// indexes but their first (the b-tree's root) overwritten with random bytes, found through SQLite's
// own map of its pages (dbstat). The file must be closed by everyone (its WAL put back into it).

#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <QtTest>

namespace JournalDamage {

// The pages overwritten; 0 when the file has none of those objects beyond their roots.
inline int overwritePages(const QString& fileName, const QStringList& objects)
{
    QList<qint64> pages;
    qint64 pageSize = 0;
    const QString connection = QStringLiteral("journal-damage");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(fileName);
        if (!db.open())
            return 0;
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("PRAGMA page_size")) && q.next())
            pageSize = q.value(0).toLongLong();
        for (const QString& name : objects) {
            q.prepare(QStringLiteral("SELECT pageno FROM dbstat WHERE name = ? AND pageno <> "
                                     "(SELECT rootpage FROM sqlite_master WHERE name = ?) ORDER BY pageno"));
            q.bindValue(0, name);
            q.bindValue(1, name);
            if (!q.exec())
                qWarning() << "dbstat:" << q.lastError().text();
            while (q.next())
                pages << q.value(0).toLongLong();
        }
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    QFile f(fileName);
    if (pageSize <= 0 || !f.open(QIODevice::ReadWrite))
        return 0;
    QRandomGenerator random(20270105);
    for (const qint64 page : qAsConst(pages)) {
        QByteArray bytes(int(pageSize), Qt::Uninitialized);
        for (char& c : bytes)
            c = char(random.bounded(256));
        f.seek((page - 1) * pageSize);
        f.write(bytes);
    }
    return pages.size();
}

} // namespace JournalDamage
