#pragma once

#include "exporttable.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QVector>

#include <functional>

// What a shift's receipts add up to, beside what the register itself counted in the shift's
// closing report. Built by a pure function from the documents as the server gives them, so the
// journal page, its export and the tests all count alike.
//
// Receipts and strict reporting forms (document types 3 and 4) count, by their sign of
// calculation (1054): the number of them, the total (1020), cash (1031) and electronic (1081).
// The closing report (type 5) carries the register's own figures: the shift's counters (1194)
// with one group per sign (1129 sale, 1130 sale return, 1131 expense, 1132 expense return), each
// with the number of receipts (1135), the total (1201), cash (1136) and electronic (1138); and the
// receipts in the shift (1118). A figure differs when the shift has its closing report and the
// two do not agree: most often a receipt not yet downloaded, which the numbers in the shift
// (1042) missing from the journal then name.
class ShiftSummary final {
    Q_DECLARE_TR_FUNCTIONS(ShiftSummary)
public:
    enum Sign { Sale, SaleReturn, Expense, ExpenseReturn };
    static constexpr int SignCount = 4;
    enum Figure { Count, Total, Cash, Electronic };
    static constexpr int FigureCount = 4;

    struct Figures {
        qint64 count = 0;
        qint64 total = 0; // kopecks, as are cash and electronic
        qint64 cash = 0;
        qint64 electronic = 0;

        qint64 value(Figure figure) const;
        bool operator==(const Figures& other) const;
        bool operator!=(const Figures& other) const { return !(*this == other); }
    };

    // The fiscal storage's number (1041) and the shift's in it (1038): together they name a
    // shift, since a new storage counts its shifts from 1 again.
    QString fsNumber;
    QString regNumber; // 1037, as the documents carry it
    int shift = 0;
    QDateTime opened; // the opening report's time, when it is among the documents
    QDateTime closed; // the closing report's time
    int openNumber = 0; // FD numbers of the opening and the closing report, 0 when not had
    int closeNumber = 0;
    bool hasReport = false; // the closing report is among the documents

    Figures counted[SignCount]; // added up from the receipts
    Figures reported[SignCount]; // the closing report's counters
    qint64 receipts = 0; // receipts and forms of the shift in the documents
    qint64 reportedReceipts = -1; // 1118 of the closing report, -1 when it carries none
    int corrections = 0; // correction receipts (types 31 and 41): not in the counters above
    // Numbers in the shift (1042) from 1 to the reported count that no document given has.
    QVector<int> missingReceipts;

    // A figure of a sign that the closing report has otherwise.
    bool differs(Sign sign, Figure figure) const;
    bool receiptsDiffer() const;
    // The shift has its closing report and every figure agrees with it.
    bool agrees() const;
    // "сумма, наличными" and the like: the figures of |sign| that differ, in the user's words.
    QString differences(Sign sign) const;

    static QString signName(Sign sign);

    // The shifts of |documents| (each as the server's reply gives it under "document", or that
    // reply whole), ordered by storage and shift. A document given twice counts once; errors,
    // documents of no shift and unreadable values are left out.
    static QVector<ShiftSummary> fromDocuments(const QVector<QJsonObject>& documents);
    // The same, for work that may be stopped: |goOn| is asked every few hundred documents with
    // the count done; false stops it (|stopped| then says so, and nothing is returned).
    static QVector<ShiftSummary> fromDocuments(
        const QVector<QJsonObject>& documents, const std::function<bool(int done)>& goOn, bool* stopped);

    // The summaries as a table for the exports: per shift one row per sign and one of all
    // receipts, the counted figure beside the reported one, differing cells marked and named in
    // the last column.
    static ExportTable exportTable(const QVector<ShiftSummary>& summaries);
};
