#pragma once

#include <QString>
#include <QVector>

// Reads a written workbook back before it takes the target's name. libxlsxwriter keeps each part
// in a temporary file and does not check the writes to it: on a full disk (of the temporary
// folder or the target's) it closes without an error and leaves a workbook whose sheets stop
// short. So every part of the zip is inflated and its checksum and size compared, every XML part
// must end by closing its root element, and each sheet must hold the rows it was given.
class XlsxCheck final {
public:
    // |rows| per sheet, header row included. Empty when whole; else what is wrong, for the log
    // and the user.
    static QString verify(const QString& path, const QVector<qint64>& rows);
};
