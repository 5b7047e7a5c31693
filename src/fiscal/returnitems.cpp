#include "returnitems.h"

#include <QSet>
#include <QVariantList>

#include <limits>

#include "fiscaltags.h"
#include "returnreceipt.h"

namespace {

using Fiscal::tagOf;

enum Tag {
    CashPaid = 1031,
    ElectronicPaid = 1081,
    VatSum = 1200,
    QuantityMeasure = 2108, // 0 for pieces, a code of a unit of measure otherwise
};

QString fiscpropsKey()
{
    return QStringLiteral("fiscprops");
}

QString valueKey()
{
    return QStringLiteral("value");
}

// a / b rounded half away from zero, for b > 0.
qint64 roundedDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    const qint64 r = a % b;
    if (r == 0)
        return q;
    // |r| * 2 >= b, written without overflowing.
    const qint64 magnitude = r < 0 ? -r : r;
    if (magnitude >= b - magnitude)
        return a < 0 ? q - 1 : q + 1;
    return q;
}

// An amount in kopecks as the server sends it: a number (possibly written as 17980.0) or text.
qint64 kopecksOf(const QVariant& value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || number != number || number > 9e15 || number < -9e15)
        return 0;
    return qRound64(number);
}

bool isMeasureUnit(QString unit)
{
    unit = unit.toLower().remove(QLatin1Char(' ')).remove(QLatin1Char('.'));
    static const QSet<QString> measures { QStringLiteral("кг"), QStringLiteral("г"), QStringLiteral("гр"),
        QStringLiteral("т"), QStringLiteral("л"), QStringLiteral("мл"), QStringLiteral("м"),
        QStringLiteral("см"), QStringLiteral("мм"), QStringLiteral("дм"), QStringLiteral("км"),
        QStringLiteral("м2"), QStringLiteral("м²"), QStringLiteral("квм"), QStringLiteral("м3"),
        QStringLiteral("м³"), QStringLiteral("кубм"), QStringLiteral("квтч"), QStringLiteral("квт·ч"),
        QStringLiteral("гкал"), QStringLiteral("ч"), QStringLiteral("мин"), QStringLiteral("с"),
        QStringLiteral("сут"), QStringLiteral("мбайт"), QStringLiteral("гбайт") };
    return measures.contains(unit);
}

} // namespace

namespace ReturnItems {

bool quantityOf(const QVariant& value, qint64* thousandths)
{
    // Text is read digit by digit; a number the server wrote (1.356) is the nearest double to
    // a decimal of at most three places, so rounding it to thousandths gives the decimal back.
    if (value.type() == QVariant::String) {
        QString text = value.toString().trimmed();
        text.replace(QLatin1Char(','), QLatin1Char('.'));
        const int dot = text.indexOf(QLatin1Char('.'));
        const QString whole = dot < 0 ? text : text.left(dot);
        QString fraction = dot < 0 ? QString() : text.mid(dot + 1);
        if (whole.isEmpty() && fraction.isEmpty())
            return false;
        while (fraction.endsWith(QLatin1Char('0')))
            fraction.chop(1);
        if (fraction.size() > 3 || whole.size() > 12)
            return false;
        for (const QChar c : whole + fraction) {
            if (!c.isDigit() || c.unicode() > '9')
                return false;
        }
        *thousandths = whole.toLongLong() * 1000 + fraction.leftJustified(3, QLatin1Char('0')).toLongLong();
        return true;
    }
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || number != number || number < 0 || number > 1e12)
        return false;
    *thousandths = qRound64(number * 1000);
    return true;
}

QVariant quantityValue(qint64 thousandths)
{
    if (thousandths % 1000 == 0)
        return QVariant(thousandths / 1000);
    // The nearest double to the decimal: it prints as that decimal, and parses back to it.
    return QVariant(static_cast<double>(thousandths) / 1000.0);
}

QVector<Line> linesOf(const QVariantMap& receipt)
{
    QVector<Line> lines;
    const QVariantList props = receipt.value(fiscpropsKey()).toList();
    for (const QVariant& entry : props) {
        const QVariantMap prop = entry.toMap();
        if (tagOf(prop) != Fiscal::Item)
            continue;
        Line line;
        QString unit;
        int measure = -1;
        bool quantitySeen = false;
        const QVariantList children = prop.value(fiscpropsKey()).toList();
        for (const QVariant& c : children) {
            const QVariantMap child = c.toMap();
            const QVariant value = child.value(valueKey());
            switch (tagOf(child)) {
            case Fiscal::ItemName:
                line.name = value.toString();
                break;
            case Fiscal::UnitPrice:
                line.price = kopecksOf(value);
                break;
            case Fiscal::Quantity:
                quantitySeen = quantityOf(value, &line.quantity);
                break;
            case Fiscal::Cost:
                line.sum = kopecksOf(value);
                break;
            case VatSum:
                line.vat = kopecksOf(value);
                line.hasVat = true;
                break;
            case Fiscal::TaxRate:
                line.taxRate = value.toInt();
                break;
            case Fiscal::Unit:
                unit = value.toString();
                break;
            case QuantityMeasure:
                measure = value.toInt();
                break;
            }
        }
        // An item that says no quantity is one piece, as a register counts it.
        if (!quantitySeen)
            line.quantity = 1000;
        if (measure >= 0)
            line.weighed = measure != 0;
        else
            line.weighed = isMeasureUnit(unit) || line.quantity % 1000 != 0;
        lines.append(line);
    }
    return lines;
}

Payments paymentsOf(const QVariantMap& receipt)
{
    Payments paid;
    const QVariantList props = receipt.value(fiscpropsKey()).toList();
    for (const QVariant& entry : props) {
        const QVariantMap prop = entry.toMap();
        if (tagOf(prop) == CashPaid)
            paid.cash = kopecksOf(prop.value(valueKey()));
        else if (tagOf(prop) == ElectronicPaid)
            paid.electronic = kopecksOf(prop.value(valueKey()));
    }
    return paid;
}

qint64 vatAt(qint64 sum, int taxRate)
{
    switch (taxRate) {
    case 1: // 20 %
    case 3: // 20/120
        return roundedDiv(sum * 20, 120);
    case 2: // 10 %
    case 4: // 10/110
        return roundedDiv(sum * 10, 110);
    case 7: // 5 %
    case 9: // 5/105
        return roundedDiv(sum * 5, 105);
    case 8: // 7 %
    case 10: // 7/107
        return roundedDiv(sum * 7, 107);
    case 5: // 0 %
    case 6: // no VAT
        return 0;
    }
    return -1;
}

Part partOf(const Line& line, int index, qint64 quantity, const Returned& before)
{
    Part part;
    part.line = index;
    part.quantity = quantity;
    const qint64 sumLeft = qMax<qint64>(0, line.sum - before.sum);
    const qint64 vatLeft = qMax<qint64>(0, line.vat - before.vat);
    if (quantity <= 0)
        return part;
    if (quantity >= line.quantity - before.quantity) {
        // The rest of the item: what remains of its sum and VAT, so the parts add up to the whole.
        part.sum = sumLeft;
        part.vat = vatLeft;
        return part;
    }
    qint64 product = 0;
    if (__builtin_mul_overflow(line.price, quantity, &product))
        product = std::numeric_limits<qint64>::max();
    // A price before a discount (or a surcharge) does not make the item's sum: a part then takes
    // its share of what was paid for the item, so three pieces of 290.00 go back as 96.67, 96.67
    // and the 96.66 left, never at the full price.
    qint64 listed = roundedDiv(product, 1000);
    if (listed != line.sum && line.quantity > 0) {
        qint64 share = 0;
        if (__builtin_mul_overflow(line.sum, quantity, &share))
            share = std::numeric_limits<qint64>::max();
        listed = roundedDiv(share, line.quantity);
    }
    part.sum = qMin(sumLeft, listed);
    if (!line.hasVat)
        return part;
    // The rate's share where the receipt's own VAT shows it computed that way; otherwise the
    // item's VAT in the share of its sum, so a rate the program does not know is still kept.
    const qint64 byRate = vatAt(line.sum, line.taxRate);
    if (byRate >= 0 && byRate == line.vat) {
        part.vat = vatAt(part.sum, line.taxRate);
    } else if (line.sum > 0) {
        qint64 share = 0;
        if (__builtin_mul_overflow(line.vat, part.sum, &share))
            share = std::numeric_limits<qint64>::max();
        part.vat = roundedDiv(share, line.sum);
    }
    part.vat = qMin(part.vat, vatLeft);
    return part;
}

qint64 minCash(qint64 total, const Payments& open)
{
    return qMax<qint64>(0, total - open.electronic);
}

qint64 maxCash(qint64 total, const Payments& open)
{
    return qMax<qint64>(0, qMin(total, open.cash));
}

Payments defaultSplit(qint64 total, const Payments& open)
{
    Payments split;
    split.cash = maxCash(total, open);
    split.electronic = total - split.cash;
    return split;
}

QVariantMap request(
    const QVariantMap& receipt, const QString& sessionId, const QVector<Part>& parts, const Payments& split)
{
    QVariantMap built = ReturnReceipt::request(receipt, sessionId);
    QVariantMap document = built.value(QStringLiteral("document")).toMap();
    QVariantMap data = document.value(QStringLiteral("data")).toMap();
    const QVector<Line> lines = linesOf(receipt);

    QVariantList carried;
    bool cashSeen = false;
    bool electronicSeen = false;
    int index = 0;
    const QVariantList props = data.value(fiscpropsKey()).toList();
    for (const QVariant& entry : props) {
        QVariantMap prop = entry.toMap();
        const int tag = tagOf(prop);
        if (tag == CashPaid || tag == ElectronicPaid) {
            const qint64 wanted = tag == CashPaid ? split.cash : split.electronic;
            (tag == CashPaid ? cashSeen : electronicSeen) = true;
            // The receipt's own value stays as it was sent where it is the one wanted.
            if (kopecksOf(prop.value(valueKey())) != wanted)
                prop.insert(valueKey(), wanted);
            carried.append(prop);
            continue;
        }
        if (tag != Fiscal::Item) {
            carried.append(entry);
            continue;
        }
        const int line = index++;
        const Part* part = nullptr;
        for (const Part& p : parts) {
            if (p.line == line && p.quantity > 0)
                part = &p;
        }
        if (!part)
            continue;
        const Line& whole = lines.at(line);
        if (part->quantity == whole.quantity && part->sum == whole.sum && part->vat == whole.vat) {
            carried.append(entry);
            continue;
        }
        QVariantList children = prop.value(fiscpropsKey()).toList();
        for (QVariant& c : children) {
            QVariantMap child = c.toMap();
            switch (tagOf(child)) {
            case Fiscal::Quantity:
                child.insert(valueKey(), quantityValue(part->quantity));
                break;
            case Fiscal::Cost:
                child.insert(valueKey(), part->sum);
                break;
            case VatSum:
                child.insert(valueKey(), part->vat);
                break;
            default:
                continue;
            }
            c = child;
        }
        prop.insert(fiscpropsKey(), children);
        carried.append(prop);
    }
    if (!cashSeen && split.cash != 0)
        carried.append(QVariantMap { { QStringLiteral("tag"), int(CashPaid) }, { valueKey(), split.cash } });
    if (!electronicSeen && split.electronic != 0)
        carried.append(
            QVariantMap { { QStringLiteral("tag"), int(ElectronicPaid) }, { valueKey(), split.electronic } });

    data.insert(fiscpropsKey(), carried);
    document.insert(QStringLiteral("data"), data);
    built.insert(QStringLiteral("document"), document);
    return built;
}

} // namespace ReturnItems
