#pragma once

#include "registerrecord.h"

#include <QCoreApplication>
#include <QList>
#include <QString>

// A list of registers as text, one register a line, as the user pastes it from a spreadsheet or a
// file and as the page exports it:
//   host;port;scheme;cashier;serial-or-regnumber;name
// The register is its factory number ("0491000000000001" or "ЗН 0491000000000001") or its
// registration number with the owner's INN ("РН 0000000001024815 ИНН 7700000000"); the name may
// be left out. Blank lines and lines starting with "#" are skipped, and so is a first line of
// column titles. A field may be in double quotes (a name with ";" in it); a line with no ";" but
// tabs (pasted from a table) is read by its tabs. Pure: no settings, no files.
class RegisterList {
    Q_DECLARE_TR_FUNCTIONS(RegisterList)
public:
    struct Problem {
        int line = 0; // 1-based, in the text as given
        QString text; // what is wrong, in the user's words, without the line number
    };
    struct Parsed {
        QList<RegisterRecord> registers; // in the order of the lines; no client id
        QList<Problem> problems;
        int lines = 0; // the lines that named a register, good or bad
    };

    static Parsed parse(const QString& text);
    // The list in the same format, with a first line saying what the columns are.
    static QString format(const QList<RegisterRecord>& registers);
    // "Строка 3: порт «80a» — нужно число от 1 до 65535".
    static QString describe(const Problem& problem);
};
