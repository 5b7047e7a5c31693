#pragma once

#include "journal.h"

#include <QSqlQuery>
#include <QString>
#include <QVariant>

// The table's rows as both journals' queries read them: the one column list and the one reading
// of a row, so that the two can never disagree on an order of columns.
namespace JournalRows {

// What a query of the table's rows selects, in the order row() reads.
inline QString selectFrom()
{
    return QStringLiteral("SELECT id, serial, fd, doc_time, doc_type, name, sign, total, cash, electronic, "
                          "shift, shift_number, fiscal_sign, items FROM documents");
}

inline Journal::Row row(const QSqlQuery& q)
{
    Journal::Row r;
    r.id = q.value(0).toLongLong();
    r.serial = q.value(1).toString();
    r.number = q.value(2).toInt();
    r.time = q.value(3).toString();
    r.docType = q.value(4).toInt();
    r.name = q.value(5).toString();
    r.sign = q.value(6).toInt();
    r.total = q.value(7).toLongLong();
    r.cash = q.value(8).toLongLong();
    r.electronic = q.value(9).toLongLong();
    r.shift = q.value(10).toInt();
    r.numberInShift = q.value(11).toInt();
    r.fiscalSign = q.value(12).toString();
    r.items = q.value(13).toString();
    return r;
}

} // namespace JournalRows
