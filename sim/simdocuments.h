#pragma once

#include "simregister.h"

#include <QDateTime>
#include <QJsonObject>
#include <QVector>

// A long history of one register (--documents N): N documents over many shifts, one shift a day
// ending yesterday, each shift an opening report, receipts (sales, their returns, expenses and
// now and then an expense return, with items and sums a shop would have) and a closing report
// whose counters add up the shift's receipts. Every document is made from its number when asked
// for, the same each time; only a small table of the shifts is held, so a hundred thousand
// documents take little memory and no time to set up.
class SimDocumentSeries final {
public:
    struct Totals {
        int count = 0;
        qint64 cash = 0;
        qint64 card = 0;
    };

    // The last shift is on the day before |end|.
    SimDocumentSeries(const SimRegister::Identity& identity, int count, const QDateTime& end);

    int count() const { return total; }
    // The document object of a reply ({"result":0, "name", "data"}); 1 <= number <= count().
    QJsonObject document(int number) const;
    QDateTime timeOf(int number) const;

    // What the register's counters are after the series.
    int shifts() const { return shiftTable.size(); }
    int lastReceiptInShift() const;
    QDateTime firstTime() const { return timeOf(1); }
    QDateTime lastTime() const { return total > 0 ? timeOf(total) : start; }
    // By sign of calculation 1..4 over the whole storage.
    const Totals& totals(int sign) const { return storageTotals[sign]; }
    // Cash into the drawer less cash out of it over every receipt.
    qint64 cashBalance() const { return balance; }

private:
    struct Shift {
        int first = 0; // number of the opening report
        int receipts = 0; // documents between the opening and the closing report
        QDateTime opened;
        QDateTime closed;
    };
    struct Line {
        int article = 0;
        double quantity = 1;
    };
    struct Receipt {
        int sign = 1;
        QVector<Line> lines;
        qint64 total = 0;
        qint64 cash = 0;
        qint64 card = 0;
    };

    int shiftOf(int number) const;
    Receipt receipt(int number) const;
    QJsonObject openReport(int shiftIndex) const;
    QJsonObject closeReport(int shiftIndex) const;
    QJsonObject receiptDocument(int shiftIndex, int number) const;
    QJsonObject registrationReport(int number) const;
    QJsonObject finish(int docType, const QString& name, class QJsonArray props, int number,
        const QDateTime& when, const QString& qrSum = QString(), int qrSign = 0) const;
    class QJsonArray headerProps() const;

    SimRegister::Identity id;
    int total = 0;
    QDateTime start;
    // Documents before the first shift (the registration report, and what does not fill a shift).
    int leading = 0;
    QVector<Shift> shiftTable;
    Totals storageTotals[5];
    qint64 balance = 0;
};
