#pragma once

#include "exporttable.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

// A table as a CSV file that Excel opens right on a Russian system by a double click:
//   - UTF-8 with a byte order mark (without it Excel reads the file in the ANSI code page and the
//     Cyrillic turns to mojibake);
//   - ";" between fields, the list separator of a Russian Windows, which Excel uses for CSV;
//   - a field holding ";", a quote, a line break or spaces at an end is quoted, quotes doubled;
//   - CRLF after each row;
//   - sums in roubles with a decimal comma and no digit grouping ("1234,50"): the decimal
//     separator of the Russian locale, so Excel takes them as numbers (with a point it takes them
//     as text, and "1.12" even as the first of December);
//   - dates as "dd.MM.yyyy HH:mm:ss" (or "dd.MM.yyyy"), which that Excel reads as dates;
//   - text a spreadsheet would read as a value (digits, a date, a percent: an FN or register
//     number, which Excel would round to 15 digits or strip of leading zeros, an item named
//     "01.02.2027", "20%" or "1,5") goes as ="0491…", which both Excel and LibreOffice show as
//     written; text starting with = + - @ (behind blanks too) gets a leading apostrophe, so that a
//     receipt's item name is never run as a formula; control characters are dropped.
// The file is written beside the target and renamed over it when complete (QSaveFile): a failure
// leaves no half file and the target as it was. Pure; safe on a worker thread.
class CsvExport final {
    Q_DECLARE_TR_FUNCTIONS(CsvExport)
public:
    static ExportOutcome write(
        const QString& path, const ExportTable& table, const ExportProgress& progress = {});

    // The whole file as bytes (the same bytes write() puts on the disk), for small tables.
    static QByteArray bytes(const ExportTable& table);
};
