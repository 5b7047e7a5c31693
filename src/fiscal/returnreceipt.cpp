/*
 * Turns a delivered receipt into the request that returns it. offerFor() decides from the document
 * type and settlement sign whether a return is possible and hands out the body and a session id;
 * request() takes these, walks the body's top-level properties once and converts the ones it keeps
 * with returnProperty(). No state is held between calls and the maps passed in stay unchanged, so
 * ReturnItems::request() can edit the result freely.
 */
#include "returnreceipt.h"

#include <QSet>
#include <QVariantList>

#include "fiscaltags.h"

namespace {

using Fiscal::tagOf;

enum DocType {
    CashReceipt = 3,
    StrictReportingForm = 4,
};

// Settlement signs and the return type each one asks for.
enum Sign {
    Income = 1,
    Expense = 3,
};
enum ReturnType {
    NoReturn = 0,
    IncomeReturn = 2,
    ExpenseReturn = 5,
};

// The server fills these in for the new receipt itself (numbers, dates, sums, the register's and
// the cashier's identity, the sign, the QR code).
bool isLeftOutOfReturn(int tag)
{
    static const QSet<int> tags { 1008, 1012, 1013, 1020, 1021, 1038, 1040, 1041, 1042, 1048, 1054, 1060,
        1077, 1101, 1102, 1103, 1104, 1105, 1106, 1107, 1108, 1189, 1196, 1203, 1209 };
    return tags.contains(tag);
}

QString fiscpropsKey()
{
    return QStringLiteral("fiscprops");
}

QString valueKey()
{
    return QStringLiteral("value");
}

} // namespace

namespace ReturnReceipt {

Offer offerFor(const QVariantMap& doc)
{
    const QVariantMap body = doc.value(QStringLiteral("data")).toMap();
    const int docType = body.value(QStringLiteral("docType")).toInt();
    Offer offer;
    // A missing docType reads as 0 and ends here too, with the default offer: not returnable,
    // receipt and session id empty.
    if (docType != CashReceipt && docType != StrictReportingForm)
        return offer;

    QString regNumber;
    const QVariantList props = body.value(fiscpropsKey()).toList();
    for (const QVariant& entry : props) {
        const QVariantMap prop = entry.toMap();
        const int tag = tagOf(prop);
        // The last sign decides, as the last registration number does.
        if (tag == Fiscal::SettlementSign) {
            const int sign = prop.value(valueKey()).toInt();
            offer.returnable = sign == Income || sign == Expense;
        } else if (tag == Fiscal::RegistrationNumber) {
            regNumber = prop.value(valueKey()).toString().trimmed();
        }
    }
    if (offer.returnable) {
        offer.receipt = body;
        // Built from the receipt alone, so the same receipt gives the same id again: registration
        // number 123 and document 57 give RET-123-57.
        offer.sessionId = QStringLiteral("RET-") + regNumber + QLatin1Char('-')
            + body.value(QStringLiteral("docNumber")).toString();
    }
    return offer;
}

QVariantMap request(const QVariantMap& receipt, const QString& sessionId)
{
    const QVariantList props = receipt.value(fiscpropsKey()).toList();
    int type = NoReturn;
    QVariantList carried;
    for (const QVariant& entry : props) {
        const QVariantMap prop = entry.toMap();
        const int tag = tagOf(prop);
        if (tag == Fiscal::SettlementSign) {
            const int sign = prop.value(valueKey()).toInt();
            if (sign == Income)
                type = IncomeReturn;
            else if (sign == Expense)
                type = ExpenseReturn;
        }
        // Only top-level tags are filtered. The payment sums 1031 and 1081 are not in the set, so
        // they pass and ReturnItems::request() can rewrite them.
        if (!isLeftOutOfReturn(tag))
            carried.append(returnProperty(prop));
    }

    const QVariantMap data { { fiscpropsKey(), carried }, { QStringLiteral("type"), type },
        { QStringLiteral("moneyType"), 1 }, { QStringLiteral("sum"), 0 } };
    const QVariantMap document { { QStringLiteral("data"), data },
        { QStringLiteral("sessionId"), sessionId } };
    return { { QStringLiteral("document"), document } };
}

QVariantMap returnProperty(const QVariantMap& prop)
{
    QVariantMap copy = prop;
    copy.remove(QStringLiteral("printable"));
    copy.remove(QStringLiteral("caption"));
    // The key's presence decides, so even an empty child list costs the property its value.
    // Children are converted the same way at each depth, but their tags are not filtered.
    if (copy.contains(fiscpropsKey())) {
        copy.remove(valueKey());
        QVariantList children;
        const QVariantList original = copy.value(fiscpropsKey()).toList();
        for (const QVariant& child : original)
            children.append(returnProperty(child.toMap()));
        copy.insert(fiscpropsKey(), children);
    }
    return copy;
}

} // namespace ReturnReceipt
