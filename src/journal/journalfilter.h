#pragma once

#include <QDate>
#include <QString>

// What the journal page looks for: every field left at its default matches everything. The
// values are the user's: a journal looks for them as they are (its queries take them as values,
// never as their text).
struct JournalFilter {
    QString serial; // one register; empty for all
    QDate from; // first day, inclusive; invalid for no bound
    QDate to; // last day, inclusive
    qint64 totalFrom = -1; // kopecks; -1 for no bound (from == to finds one total exactly)
    qint64 totalTo = -1;
    int shift = 0; // 1038; 0 for any
    int numberInShift = 0; // 1042; 0 for any
    QString fiscalSign; // 1077, digits; empty for any
    QString itemText; // a piece of an item's name, any case; empty for any
    int docType = 0; // 0 for any, else the document type (3 receipts, 2 and 5 shift reports, …)
    int sign = 0; // 0 for any, else the sign of calculation (1 sale … 4 expense return)
    int number = 0; // the FD number, where the user has it; 0 for any

    bool operator==(const JournalFilter& other) const;
    bool operator!=(const JournalFilter& other) const { return !(*this == other); }

    // The fiscal sign as the number it is: the digits without the zeros a receipt prints before
    // them ("ФП: 0123456789").
    QString fiscalSignDigits() const;
    // Only its register and its days: what the shift summaries, the charts and the export's
    // summaries are taken over.
    JournalFilter registerAndPeriod() const;
};
