#pragma once

#include "exporttable.h"

#include <QCoreApplication>
#include <QString>
#include <QVector>

// Tables written as an Excel workbook, one sheet each, with typed cells: dates are dates with a
// date format, sums numbers in roubles with two decimals, counts whole numbers and text text. The
// header row is frozen and carries a filter. Pure: no dialogs, no settings, safe to run on a
// worker thread.
//
// The workbook is made beside the target under a temporary name and renamed over it once
// complete, so a failure (a folder that cannot be written, a full disk) leaves the target as it
// was and no temporary file behind.
class XlsxExport final {
    Q_DECLARE_TR_FUNCTIONS(XlsxExport)
public:
    // Excel's sheet: a header row and at most this many rows under it.
    static constexpr qint64 MaxRows = 1048575;
    // Excel's cell: longer text is cut.
    static constexpr int MaxTextLength = 32767;

    static ExportOutcome write(
        const QString& path, const QVector<ExportTable>& sheets, const ExportProgress& progress = {});
};
