/*
 * Decides whether a requested return can be taken from a receipt this register holds. check()
 * parses the request, lists candidate receipts, works out what earlier returns have left of each
 * one with the right sign, and compares the request with that remainder. Request, originals and
 * earlier returns go through the same parse(), so items match by one key and amounts share units:
 * kopecks and thousandths. Nothing is recorded here: the caller supplies the earlier returns, and
 * the verdict carries the original's number or an error code with a text.
 */
#include "simreturns.h"

#include "fiscalprops.h"
#include "simregister.h"

#include <QHash>
#include <QRegularExpression>
#include <QVector>

#include <cmath>

using namespace FiscalProps;

namespace {

enum ReturnError {
    OtherRegister = 33,
    NoOriginal = 34,
    BeyondRemainder = 35,
    PaymentBeyondRemainder = 36,
};

struct Item {
    QString name;
    qint64 price = 0;
    qint64 quantity = 0; // thousandths
    qint64 sum = 0;
};

struct Receipt {
    int sign = 0;
    QVector<Item> items;
    // -1 means the payment was not given, which differs from a given zero: a return with neither
    // payment counts as all cash.
    qint64 cash = -1;
    qint64 card = -1;
    QString regNumber;
};

// Goods match by name and price together, so the same bread at 4550 and at 4600 counts as two
// items.
QString key(const Item& item)
{
    return item.name + QLatin1Char('\n') + QString::number(item.price);
}

// 1050 gives "1.050"; without the padding to three digits it would read "1.50".
QString quantityText(qint64 thousandths)
{
    return QStringLiteral("%1.%2").arg(thousandths / 1000).arg(thousandths % 1000, 3, 10, QLatin1Char('0'));
}

Receipt parse(const QJsonArray& props)
{
    Receipt r;
    for (const QJsonValue& v : props) {
        const QJsonObject prop = v.toObject();
        const QJsonValue value = prop.value(QStringLiteral("value"));
        switch (intOf(prop.value(QStringLiteral("tag")))) {
        case 1054:
            r.sign = static_cast<int>(intOf(value));
            break;
        case 1031:
            r.cash = intOf(value);
            break;
        case 1081:
            r.card = intOf(value);
            break;
        case 1037:
            r.regNumber = value.toString().trimmed();
            break;
        case 1059: {
            Item item;
            qint64 sum = -1;
            for (const QJsonValue& c : prop.value(QStringLiteral("fiscprops")).toArray()) {
                const QJsonObject child = c.toObject();
                const QJsonValue cv = child.value(QStringLiteral("value"));
                switch (intOf(child.value(QStringLiteral("tag")))) {
                case 1030:
                    item.name = cv.toString();
                    break;
                case 1079:
                    item.price = intOf(cv);
                    break;
                case 1023:
                    // Whole thousandths keep the later subtractions and comparisons exact, where
                    // doubles could drift: 0.15 becomes 150.
                    item.quantity = std::llround(numberOf(cv, 1) * 1000);
                    break;
                case 1043:
                    sum = intOf(cv, -1);
                    break;
                }
            }
            // Without a stated sum the line is priced here, with 500 added to round to the nearest
            // kopeck: 4990 * 333 + 500 = 1662170, over 1000 gives 1662.
            item.sum = sum >= 0 ? sum : (item.price * item.quantity + 500) / 1000;
            r.items.append(item);
            break;
        }
        }
    }
    return r;
}

bool isReceipt(const QJsonObject& doc, int sign)
{
    const QJsonObject data = doc.value(QStringLiteral("data")).toObject();
    const int type = data.value(QStringLiteral("docType")).toInt();
    return (type == 3 || type == 4) && parse(data.value(QStringLiteral("fiscprops")).toArray()).sign == sign;
}

// What remains of each item of |original| and of its payments after earlier returns from it.
struct Remainder {
    QHash<QString, Item> items;
    qint64 cash = 0;
    qint64 card = 0;
};

Remainder remainderOf(const Receipt& original, int number, const QString& serial, const QJsonArray& returns)
{
    Remainder left;
    for (const Item& item : original.items) {
        Item& sold = left.items[key(item)];
        sold.name = item.name;
        sold.price = item.price;
        sold.quantity += item.quantity;
        sold.sum += item.sum;
    }
    left.cash = qMax<qint64>(0, original.cash);
    left.card = qMax<qint64>(0, original.card);
    for (const QJsonValue& v : returns) {
        const QJsonObject made = v.toObject();
        // Document numbers repeat between registers, so an earlier return counts only if both the
        // serial and the original's number match.
        if (made.value(QStringLiteral("serial")).toString() != serial
            || made.value(QStringLiteral("original")).toInt() != number)
            continue;
        const Receipt back = parse(made.value(QStringLiteral("request"))
                                       .toObject()
                                       .value(QStringLiteral("document"))
                                       .toObject()
                                       .value(QStringLiteral("data"))
                                       .toObject()
                                       .value(QStringLiteral("fiscprops"))
                                       .toArray());
        qint64 total = 0;
        for (const Item& item : back.items) {
            Item& rest = left.items[key(item)];
            rest.quantity -= item.quantity;
            rest.sum -= item.sum;
            total += item.sum;
        }
        // The same rule as check() applies to the request: with neither payment given, the item
        // total counts as cash. The two must stay alike, or the cash left after a return would be
        // wrong.
        const qint64 cash = back.cash < 0 && back.card < 0 ? total : qMax<qint64>(0, back.cash);
        left.cash -= cash;
        left.card -= qMax<qint64>(0, back.card);
    }
    return left;
}

// The first problem of returning |wanted| from what is |left|; empty when there is none.
QString beyond(const Receipt& wanted, const Remainder& left, int number)
{
    // Lines of the same goods are merged first; otherwise two lines of 1 would each pass against a
    // remainder of 1.
    QHash<QString, Item> asked;
    qint64 total = 0;
    for (const Item& item : wanted.items) {
        Item& a = asked[key(item)];
        a.name = item.name;
        a.price = item.price;
        a.quantity += item.quantity;
        a.sum += item.sum;
        total += item.sum;
    }
    // QHash has no fixed order, so with several problems any one of them may be reported.
    for (const Item& a : qAsConst(asked)) {
        if (!left.items.contains(key(a)))
            return QStringLiteral("В чеке ФД № %1 нет предмета расчета «%2» по цене %3")
                .arg(number)
                .arg(a.name, money(a.price));
        const Item& rest = left.items.value(key(a));
        if (a.quantity > rest.quantity)
            return QStringLiteral("Количество «%1» в возврате %2 больше остатка %3 по чеку ФД № %4")
                .arg(a.name, quantityText(a.quantity), quantityText(qMax<qint64>(0, rest.quantity)))
                .arg(number);
        if (a.sum > rest.sum)
            return QStringLiteral("Сумма «%1» в возврате %2 больше остатка %3 по чеку ФД № %4")
                .arg(a.name, money(a.sum), money(qMax<qint64>(0, rest.sum)))
                .arg(number);
    }
    return QString();
}

} // namespace

namespace SimReturns {

Verdict check(
    const QJsonObject& data, const QString& sessionId, const SimRegister& reg, const QJsonArray& returns)
{
    Verdict verdict;
    const Receipt wanted = parse(data.value(QStringLiteral("fiscprops")).toArray());
    const int type = static_cast<int>(intOf(data.value(QStringLiteral("type"))));
    // Type 2 is matched with a sale (sign 1), any other type with an expense (sign 3).
    const int sign = type == 2 ? 1 : 3;
    const QString serial = reg.identity().serial;
    if (wanted.items.isEmpty())
        return verdict; // the register's own check says so
    if (!wanted.regNumber.isEmpty() && wanted.regNumber != reg.identity().regNumber) {
        verdict.result = OtherRegister;
        verdict.text = QStringLiteral("Чек пробит на другой ККТ (РН %1)").arg(wanted.regNumber);
        return verdict;
    }

    // The receipt is the one the session names ("RET-<registration number>-<number>[-<attempt>]"),
    // otherwise the latest receipt of the register from which all of it can go back.
    QVector<int> candidates;
    const QRegularExpressionMatch named
        = QRegularExpression(QStringLiteral("^RET-([^-]*)-(\\d+)(?:-[0-9A-Za-z]+)?$")).match(sessionId);
    if (named.hasMatch() && named.captured(1) == reg.identity().regNumber)
        candidates << named.captured(2).toInt();
    // Newest first. Each document is fetched and parsed when its turn comes, so a return that fits
    // only an old receipt takes a long walk.
    for (int n = reg.documentCount(); n >= 1; --n)
        candidates << n;

    QString firstProblem;
    for (int n : qAsConst(candidates)) {
        const QJsonObject doc = reg.document(n);
        // Numbers that yield an error or another kind of document are passed over, the session's
        // own number included, and the search goes on.
        if (doc.value(QStringLiteral("result")).toInt() != 0 || !isReceipt(doc, sign))
            continue;
        const Receipt original = parse(
            doc.value(QStringLiteral("data")).toObject().value(QStringLiteral("fiscprops")).toArray());
        const Remainder left = remainderOf(original, n, serial, returns);
        const QString problem = beyond(wanted, left, n);
        if (problem.isEmpty()) {
            qint64 total = 0;
            for (const Item& item : wanted.items)
                total += item.sum;
            const qint64 cash = wanted.cash < 0 && wanted.card < 0 ? total : qMax<qint64>(0, wanted.cash);
            const qint64 card = qMax<qint64>(0, wanted.card);
            // The first receipt that covers the items settles the matter: if its cash or card part
            // falls short, older receipts are not tried. A receipt paid wholly by card has no cash
            // left, so a cash return from it is refused.
            if (cash > left.cash || card > left.card) {
                verdict.result = PaymentBeyondRemainder;
                verdict.text
                    = QStringLiteral("Возврат наличными %1 и безналичными %2 больше того, что осталось "
                                     "по чеку ФД № %3: наличными %4, безналичными %5")
                          .arg(money(cash), money(card))
                          .arg(n)
                          .arg(money(qMax<qint64>(0, left.cash)), money(qMax<qint64>(0, left.card)));
                return verdict;
            }
            verdict.original = n;
            return verdict;
        }
        // The receipt the session names speaks for itself; otherwise the first that comes closest.
        if (firstProblem.isEmpty())
            firstProblem = problem;
        // If the session names receipt 57 of this register and 57 cannot cover the request, the
        // answer is 57's problem; without this stop the loop would go on and might charge the
        // return to another receipt.
        if (named.hasMatch() && n == candidates.first() && candidates.size() > 1
            && candidates.first() == named.captured(2).toInt()) {
            verdict.result = BeyondRemainder;
            verdict.text = problem;
            return verdict;
        }
    }
    // |firstProblem| is empty here when no receipt of the wanted sign was found; otherwise it
    // comes from the first one examined.
    verdict.result = firstProblem.isEmpty() ? NoOriginal : BeyondRemainder;
    verdict.text = firstProblem.isEmpty()
        ? QStringLiteral("На этой ККТ нет чека %1, из которого можно вернуть эти предметы расчета")
              .arg(sign == 1 ? QStringLiteral("прихода") : QStringLiteral("расхода"))
        : firstProblem;
    return verdict;
}

} // namespace SimReturns
