/*
 * Works out what has gone back of one receipt from two overlapping sources, the register's stored
 * documents and the ledger's records. madeFrom() walks the documents after the receipt, picks the
 * return receipts that belong to it and spreads their items over its lines. returnedOf() adds
 * those up with the ledger records they do not cover, so a confirmed return known to both sources
 * counts once. Lines are matched by position, so both calls must be about the same receipt, with
 * |lineCount| taken from its lines.
 */
#include "returnhistory.h"

#include <QHash>

#include "fiscaltags.h"
#include "journal.h"

namespace {

int signOf(const QVariantMap& body)
{
    // Stays 0 when the body has no such property, and madeFrom() then leaves the document alone.
    int sign = 0;
    for (const QVariant& p : body.value(QStringLiteral("fiscprops")).toList()) {
        const QVariantMap prop = p.toMap();
        if (Fiscal::tagOf(prop) == Fiscal::SettlementSign)
            sign = prop.value(QStringLiteral("value")).toInt();
    }
    return sign;
}

bool isReceipt(const QVariantMap& body)
{
    // A missing body or docType reads as 0, which is no receipt.
    const int type = body.value(QStringLiteral("docType")).toInt();
    return type == 3 || type == 4;
}

// The line break keeps name and price apart: without it "Tea1" at 23 and "Tea12" at 3 would share
// a key.
QString keyOf(const ReturnItems::Line& line)
{
    return line.name + QLatin1Char('\n') + QString::number(line.price);
}

// Whether every item of |back| can come from |lines|: the same name and price, no more than sold.
bool fits(const QVector<ReturnItems::Line>& back, const QVector<ReturnItems::Line>& lines)
{
    // Quantities are summed by key because the same goods may stand on several lines: lines of 2
    // and 3 cover a return of 4, but not one of 6.
    QHash<QString, qint64> sold;
    for (const ReturnItems::Line& line : lines)
        sold[keyOf(line)] += line.quantity;
    QHash<QString, qint64> asked;
    for (const ReturnItems::Line& line : back)
        asked[keyOf(line)] += line.quantity;
    for (auto it = asked.cbegin(); it != asked.cend(); ++it) {
        // The default of -1 refuses goods the receipt does not have even when the quantity asked
        // is 0.
        if (it.value() > sold.value(it.key(), -1))
            return false;
    }
    // Without this a return with no items would fit whatever receipt it is compared with.
    return !back.isEmpty();
}

// |back|'s items spread over the receipt's |lines|: each to the first line of its name and price
// with room left, the rest of it to the next.
QVector<ReturnItems::Returned> spread(
    const QVector<ReturnItems::Line>& back, const QVector<ReturnItems::Line>& lines)
{
    QVector<ReturnItems::Returned> taken(lines.size());
    // A copy, since its quantity, sum and VAT shrink as parts of it are handed out.
    for (ReturnItems::Line item : back) {
        int last = -1;
        for (int i = 0; i < lines.size() && item.quantity > 0; ++i) {
            if (keyOf(lines.at(i)) != keyOf(item))
                continue;
            last = i;
            // The room is what earlier items left on the line, held at 0 because a line may
            // already carry more than was sold.
            const qint64 here
                = qMin(qMax<qint64>(0, lines.at(i).quantity - taken.at(i).quantity), item.quantity);
            if (here == 0)
                continue;
            // The sum and VAT go with the quantity; the part that takes the rest takes what is left.
            const qint64 sum = here == item.quantity ? item.sum : item.sum * here / item.quantity;
            // VAT of 100 on a quantity of 3, over lines of 1 and 2, gives 33 and then the
            // remaining 67, so rounding loses nothing.
            const qint64 vat = here == item.quantity ? item.vat : item.vat * here / item.quantity;
            taken[i].quantity += here;
            taken[i].sum += sum;
            taken[i].vat += vat;
            item.quantity -= here;
            item.sum -= sum;
            item.vat -= vat;
        }
        // Beyond what the receipt's lines hold (not as the server allows): kept on the last of them.
        if (item.quantity > 0 && last >= 0) {
            taken[last].quantity += item.quantity;
            taken[last].sum += item.sum;
            taken[last].vat += item.vat;
        }
    }
    return taken;
}

} // namespace

namespace ReturnHistory {

QVector<Made> madeFrom(Journal* journal, const QString& serial, int number, const QVariantMap& receipt,
    const QVector<ReturnLedger::Record>& ledger)
{
    QVector<Made> made;
    const int sign = signOf(receipt);
    // Only signs 1 and 3 can be returned from, by receipts of sign 2 and 4; for another sign the
    // list is empty.
    if (sign != 1 && sign != 3)
        return made;
    const int returnSign = sign + 1;
    const QVector<ReturnItems::Line> lines = ReturnItems::linesOf(receipt);
    QVector<int> confirmed;
    for (const ReturnLedger::Record& r : ledger) {
        if (r.confirmed && r.returnNumber > number)
            confirmed << r.returnNumber;
    }
    // The receipts of the same sign after this one, newest last: a return fitting one of them is
    // taken as its.
    QVector<QVector<ReturnItems::Line>> later;
    const int last = journal->lastNumber(serial);
    // The walk relies on ascending numbers: |later| must hold just the receipts between this one
    // and the return being looked at.
    for (int n : journal->storedNumbers(serial, number + 1, last)) {
        const QVariantMap body
            = journal->document(serial, n).toVariantMap().value(QStringLiteral("data")).toMap();
        if (!isReceipt(body))
            continue;
        const int s = signOf(body);
        if (s == sign) {
            later.append(ReturnItems::linesOf(body));
            continue;
        }
        if (s != returnSign)
            continue;
        const QVector<ReturnItems::Line> back = ReturnItems::linesOf(body);
        // The ledger's confirmation outweighs any comparison of items.
        bool ours = confirmed.contains(n);
        if (!ours) {
            bool another = false;
            // If this receipt sold 2 of some goods and a later one sold 1, a return of 1 goes to
            // the later receipt, while a return of 2 fits only this one.
            for (int i = later.size() - 1; i >= 0 && !another; --i)
                another = fits(back, later.at(i));
            ours = !another && fits(back, lines);
        }
        if (!ours)
            continue;
        Made m;
        m.number = n;
        m.lines = spread(back, lines);
        m.paid = ReturnItems::paymentsOf(body);
        made.append(m);
    }
    return made;
}

Returned returnedOf(const QVector<Made>& made, const QVector<ReturnLedger::Record>& ledger, int lineCount)
{
    Returned returned;
    returned.lines.resize(lineCount);
    QVector<int> numbers;
    for (const Made& m : made) {
        numbers << m.number;
        for (int i = 0; i < lineCount && i < m.lines.size(); ++i) {
            returned.lines[i].quantity += m.lines.at(i).quantity;
            returned.lines[i].sum += m.lines.at(i).sum;
            returned.lines[i].vat += m.lines.at(i).vat;
        }
        returned.paid.cash += m.paid.cash;
        returned.paid.electronic += m.paid.electronic;
    }
    QVector<ReturnLedger::Record> own;
    for (const ReturnLedger::Record& r : ledger) {
        // A confirmed record whose receipt is in |made| has been counted above; the rest,
        // unconfirmed ones included, count as gone back.
        if (!r.confirmed || !numbers.contains(r.returnNumber))
            own.append(r);
    }
    const QVector<ReturnItems::Returned> sent = ReturnLedger::returnedOf(own, lineCount);
    for (int i = 0; i < lineCount; ++i) {
        returned.lines[i].quantity += sent.at(i).quantity;
        returned.lines[i].sum += sent.at(i).sum;
        returned.lines[i].vat += sent.at(i).vat;
    }
    const ReturnItems::Payments back = ReturnLedger::paidBackOf(own);
    returned.paid.cash += back.cash;
    returned.paid.electronic += back.electronic;
    return returned;
}

} // namespace ReturnHistory
