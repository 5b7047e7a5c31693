/*
 * Builds export tables from a Qt item model and reads loosely typed cells as kopecks, whole
 * numbers or times. Filling first makes a lazy model fetch its rows, then copies the wanted
 * columns as they are, without converting them. Conversion waits until a cell is summed or
 * written, through the readers at the end, which report failure rather than guess, so the caller
 * can skip the cell or write it as text.
 */
#include "exporttable.h"

#include <QAbstractItemModel>
#include <QDateTime>

#include <cmath>
#include <limits>

// Missing cells and cells that hold no number add nothing. Fractions are rounded cell by cell
// before adding, so the total agrees with the figures as written: 10.5 and 10.5 give 22, not 21.
qint64 ExportTable::columnSum(int column) const
{
    qint64 sum = 0;
    for (const QVector<QVariant>& row : rows) {
        qint64 kopecks = 0;
        if (column < row.size() && ExportCells::kopecks(row.at(column), &kopecks))
            sum += kopecks;
    }
    return sum;
}

ExportTable ExportTable::fromModel(
    const QAbstractItemModel& model, const QString& title, const QVector<ExportColumn>& columns, int role)
{
    return fromModel(model, title, columns, 0, {}, nullptr, role);
}

ExportTable ExportTable::fromModel(const QAbstractItemModel& model, const QString& title,
    const QVector<ExportColumn>& columns, int total, const std::function<bool(qint64, qint64)>& progress,
    bool* stopped)
{
    return fromModel(model, title, columns, total, progress, stopped, Qt::EditRole);
}

// The two public overloads end here. A stop at either stage returns an empty table, not the rows
// copied so far, so |stopped| is what tells it from a model without rows.
ExportTable ExportTable::fromModel(const QAbstractItemModel& model, const QString& title,
    const QVector<ExportColumn>& columns, int total, const std::function<bool(qint64, qint64)>& progress,
    bool* stopped, int role)
{
    if (stopped)
        *stopped = false;
    // Asked every few hundred rows: often enough that a stop is quick, seldom enough to cost nothing.
    const int every = 500;
    const auto goOn = [&](qint64 done) {
        // Progress runs over twice the total: for 1000 rows, fetching counts up to 1000 of 2000
        // and copying goes on from there. The minimum of 1 keeps the total above zero when it is
        // not known.
        if (!progress || progress(done, 2 * qint64(qMax(total, 1))))
            return true;
        if (stopped)
            *stopped = true;
        return false;
    };
    // A lazy model (QSqlQueryModel) holds only the rows scrolled to; the export is of all of them.
    auto& fetching = const_cast<QAbstractItemModel&>(model);
    while (fetching.canFetchMore(QModelIndex())) {
        fetching.fetchMore(QModelIndex());
        if (!goOn(model.rowCount()))
            return ExportTable();
    }

    ExportTable table;
    table.title = title;
    table.columns = columns;
    // Read only after the fetching, because until then a lazy model counts just the rows it holds.
    const int rows = model.rowCount();
    table.rows.reserve(rows);
    QVector<int> sources;
    sources.reserve(columns.size());
    // Settles the model column for each table column once, before the rows: sources of -1, 5, -1
    // become 0, 5, 2.
    for (int c = 0; c < columns.size(); ++c)
        sources.append(columns.at(c).source >= 0 ? columns.at(c).source : c);
    for (int r = 0; r < rows; ++r) {
        if (r % every == 0 && !goOn(rows + r))
            return ExportTable();
        QVector<QVariant> row;
        row.reserve(sources.size());
        for (const int source : qAsConst(sources))
            row.append(model.data(model.index(r, source), role));
        table.rows.append(row);
    }
    return table;
}

namespace ExportCells {

// Differs from integer() only for floating-point values, which are rounded here and refused there
// if they have a fraction: 12.5 gives 13 kopecks but no whole number.
bool kopecks(const QVariant& value, qint64* result)
{
    switch (static_cast<QMetaType::Type>(value.userType())) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // The bound lies just under 2^53, up to which a double holds every whole number exactly;
        // it also keeps the rounded result within qint64.
        if (!std::isfinite(d) || std::fabs(d) > 9e15)
            return false;
        *result = std::llround(d);
        return true;
    }
    default:
        return integer(value, result);
    }
}

// |result| is set only when true is returned, so callers keep their own starting value otherwise.
bool integer(const QVariant& value, qint64* result)
{
    if (value.isNull())
        return false;
    switch (static_cast<QMetaType::Type>(value.userType())) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
        *result = value.toLongLong();
        return true;
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
        const qulonglong u = value.toULongLong();
        // A larger value would turn negative in qint64; refused, it can still be written as text
        // with its digits intact.
        if (u > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            return false;
        *result = static_cast<qint64>(u);
        return true;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9e15)
            return false;
        *result = static_cast<qint64>(d);
        return true;
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        bool ok = false;
        // Only whole digit text passes: "1250" in a money column is 1250 kopecks, written "12,50",
        // while "12,50" itself is refused.
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            *result = n;
        return ok;
    }
    default:
        return false;
    }
}

QDateTime dateTime(const QVariant& value)
{
    switch (static_cast<QMetaType::Type>(value.userType())) {
    case QMetaType::QDateTime:
        return value.toDateTime();
    case QMetaType::QDate:
        return QDateTime(value.toDate(), QTime(0, 0));
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QString text = value.toString().trimmed();
        QDateTime when = QDateTime::fromString(text, Qt::ISODate);
        // Text with a date alone is taken as midnight of that day, as a QDate is above.
        if (!when.isValid()) {
            const QDate day = QDate::fromString(text, Qt::ISODate);
            if (day.isValid())
                when = QDateTime(day, QTime(0, 0));
        }
        return when;
    }
    default:
        return QDateTime();
    }
}

} // namespace ExportCells
