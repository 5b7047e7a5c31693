#pragma once

#include <QString>
#include <QVariantMap>
#include <QVector>

// A return of chosen items and quantities of a receipt, with its payment split. Pure: no widgets,
// no log, no storage.
//
// Money is in kopecks and quantities in thousandths, both as integers. A part of an item costs its
// price times the quantity, rounded to the kopeck half away from zero; its VAT is computed from
// that sum as the receipt computes it (the VAT inside a price that includes it, rounded the same
// way). Where what is returned empties an item, it takes the item's whole remaining sum and VAT,
// so all the returns of an item add up to exactly what was sold.
namespace ReturnItems {

// One item (tag 1059) of a receipt as the return sees it.
struct Line {
    QString name;
    qint64 price = 0; // 1079
    qint64 quantity = 0; // 1023, thousandths
    qint64 sum = 0; // 1043
    qint64 vat = 0; // 1200; 0 when the item carries none
    bool hasVat = false;
    int taxRate = 0; // 1199; 0 when absent
    // Weighed or measured: returned in thousandths; otherwise in whole pieces.
    bool weighed = false;
};

// What has already gone back of one item.
struct Returned {
    qint64 quantity = 0;
    qint64 sum = 0;
    qint64 vat = 0;
};

struct Payments {
    qint64 cash = 0; // 1031
    qint64 electronic = 0; // 1081
    qint64 total() const { return cash + electronic; }
    bool operator==(const Payments& o) const { return cash == o.cash && electronic == o.electronic; }
};

// One chosen item with what it carries into the return.
struct Part {
    int line = -1; // index into linesOf()
    qint64 quantity = 0;
    qint64 sum = 0;
    qint64 vat = 0;
};

// The receipt's items in their order; |receipt| is the body ("data") of the receipt.
QVector<Line> linesOf(const QVariantMap& receipt);
Payments paymentsOf(const QVariantMap& receipt);

// The sum and VAT |quantity| of |line| carries when |before| has already been returned. The sum
// is never more than what remains of the item's sum.
Part partOf(const Line& line, int index, qint64 quantity, const Returned& before);

// The VAT inside |sum| at rate |taxRate| (1199), rounded half away from zero; -1 for a rate whose
// share the program does not know.
qint64 vatAt(qint64 sum, int taxRate);

// The split of |total| between the ways still open (|open|: what was paid each way minus what has
// gone back that way): cash first, the rest electronically.
Payments defaultSplit(qint64 total, const Payments& open);
// The least and the most cash |total| can take back within |open|; min > max when it cannot be
// split within what is open.
qint64 minCash(qint64 total, const Payments& open);
qint64 maxCash(qint64 total, const Payments& open);

// The return request body for |parts| of |receipt| paid back as |split|: the receipt's
// properties as a whole return carries them, with only the chosen items, each with its quantity,
// sum and VAT, and the payment sums of the split. Every item whole and the receipt's own payments
// give exactly ReturnReceipt::request().
QVariantMap request(
    const QVariantMap& receipt, const QString& sessionId, const QVector<Part>& parts, const Payments& split);

// Parses a quantity as the server sends it (a number or its text) into thousandths; false when it
// is no quantity.
bool quantityOf(const QVariant& value, qint64* thousandths);
// Thousandths as a JSON number for the wire.
QVariant quantityValue(qint64 thousandths);

} // namespace ReturnItems
