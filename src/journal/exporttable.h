#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QSet>
#include <QStringList>
#include <QString>
#include <QVariant>
#include <QVector>

#include <functional>

class QAbstractItemModel;

// A table to hand to the exports (XlsxExport, CsvExport): column titles with their types and rows
// of plain values. It knows nothing of where the rows come from; the journal page fills it from
// its query model (fromModel), the shift summaries from their own figures
// (ShiftSummary::exportTable).
//
// What a cell of each type takes:
//   Text      any value, written as its text (a string stays a string in the sheet, however many
//             digits it has: FN and register numbers keep their leading zeros)
//   Integer   a whole number (int, qlonglong, or digit text)
//   Money     kopecks as a whole number (qlonglong, int, or a double, rounded); written as roubles
//   DateTime  a QDateTime, a QDate, or ISO text ("2026-12-18T12:04:00"), taken as wall-clock
//             time at the register, never shifted to another zone
//   Date      as DateTime, the time of day dropped
// A null or invalid QVariant is an empty cell in every type; a value a type cannot read is written
// as text rather than lost.
struct ExportColumn {
    enum Type { Text, Integer, Money, DateTime, Date };

    QString title;
    Type type = Text;
    // The model column fromModel() reads; -1 takes the column's own position.
    int source = -1;
};

struct ExportTable {
    // The sheet's name in a workbook (shortened to Excel's 31 characters), unused in CSV.
    QString title;
    QVector<ExportColumn> columns;
    QVector<QVector<QVariant>> rows;
    // Cells to draw the eye to (a figure that differs from the register's own report): filled in
    // the workbook. CSV has no marks: a table that needs them says so in a column of its own.
    QSet<quint64> marked;
    // Lines above the column titles, one cell each (what the file is of: the register, the
    // period, when it was exported); none by default.
    QStringList preamble;
    // A last row "Итого" with the sum of every money column, so that the accountant's figure is
    // in the file (in the workbook a SUM over the column, its value written with it).
    bool totals = false;

    // The sum of a money column's cells, in kopecks.
    qint64 columnSum(int column) const;

    void mark(int row, int column) { marked.insert(cellKey(row, column)); }
    bool isMarked(int row, int column) const { return marked.contains(cellKey(row, column)); }

    // The rows of |model| (all of them: a model that fetches lazily is made to fetch the rest),
    // read with |role| from the columns |columns| name in their source. Call it on the model's
    // thread; the exports themselves may then run on any thread.
    static ExportTable fromModel(const QAbstractItemModel& model, const QString& title,
        const QVector<ExportColumn>& columns, int role = Qt::EditRole);
    // As above, told now and then how many rows of |total| are read (fetched, then copied: a row
    // counts twice); |progress| returning false stops it, and |stopped| says so.
    static ExportTable fromModel(const QAbstractItemModel& model, const QString& title,
        const QVector<ExportColumn>& columns, int total, const std::function<bool(qint64, qint64)>& progress,
        bool* stopped);

private:
    static ExportTable fromModel(const QAbstractItemModel& model, const QString& title,
        const QVector<ExportColumn>& columns, int total, const std::function<bool(qint64, qint64)>& progress,
        bool* stopped, int role);
    static quint64 cellKey(int row, int column)
    {
        return (static_cast<quint64>(static_cast<quint32>(row)) << 32) | static_cast<quint32>(column);
    }
};

// How an export ended: the file is written, the user stopped it, or it failed with |error| in the
// user's words (which file, and why). In no case is a half-written file left under the name asked
// for; a file already there is replaced only by a complete one.
struct ExportOutcome {
    enum Status { Written, Cancelled, Failed };

    Status status = Written;
    QString error;

    bool ok() const { return status == Written; }
    static ExportOutcome failed(const QString& why) { return { Failed, why }; }
};

// Told, now and then while a file is written, how many rows of how many are done; returning false
// stops the writing (the file is then not made, and the export says it was cancelled).
using ExportProgress = std::function<bool(qint64 done, qint64 total)>;

// Reading cells by their column's type, shared by both writers so that a value reads the same in
// the workbook and in the CSV.
namespace ExportCells {

// Kopecks in |value|; false when it holds no number.
bool kopecks(const QVariant& value, qint64* result);
// A whole number in |value|; false when it holds none.
bool integer(const QVariant& value, qint64* result);
// A date and time in |value| (see ExportColumn); an invalid QDateTime when it holds none.
QDateTime dateTime(const QVariant& value);

} // namespace ExportCells
