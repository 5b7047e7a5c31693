#pragma once

#include <QString>
#include <QVariantMap>
#include <QVector>

#include "returnitems.h"
#include "returnledger.h"

class Journal;

// What the register says has gone back of a receipt: its return receipts in the journal (fetched
// by this computer, downloaded, or made by another one), not only what this computer sent.
//
// A return receipt names no receipt of its own, so one is taken as returning from the receipt
// when this computer's ledger confirmed it as such, or else when it comes after the receipt, has
// the receipt's sign of return, and the receipt is the latest one before it from which all of its
// items (name and price, within the quantity sold) can come — as the server itself decides when the
// session names no receipt. Between two receipts with the same goods a return can be counted
// against the later one; the server's own check of the remainder still refuses what goes beyond.
namespace ReturnHistory {

// One return receipt of the receipt, spread over the receipt's items.
struct Made {
    int number = 0; // the return receipt's document number
    QVector<ReturnItems::Returned> lines; // indexed as ReturnItems::linesOf(receipt)
    ReturnItems::Payments paid;
};

// The return receipts of |receipt| (its body, number |number|, of register |serial|) among the
// journal's documents; |ledger| is this computer's record of the receipt's returns.
QVector<Made> madeFrom(Journal* journal, const QString& serial, int number, const QVariantMap& receipt,
    const QVector<ReturnLedger::Record>& ledger);

// What has gone back of each item, and the money each way: the return receipts |made| and this
// computer's returns not among them (not confirmed yet, or confirmed by a receipt the journal lacks).
struct Returned {
    QVector<ReturnItems::Returned> lines;
    ReturnItems::Payments paid;
};
Returned returnedOf(const QVector<Made>& made, const QVector<ReturnLedger::Record>& ledger, int lineCount);

} // namespace ReturnHistory
