/*
 * Turns raw fiscal documents into evenly spaced time buckets of sales and returns, ready for
 * charting. Documents are first read and stripped of repeats, because the width and number of the
 * buckets depend on the earliest and latest sale date. The buckets are then laid out over that
 * span and each sale is added to its own. The totals are summed from the buckets on request, so
 * they hold no state of their own.
 */
#include "salesfigures.h"

#include <QJsonArray>
#include <QMap>
#include <QSet>

namespace {

// Accepts a JSON number or digit text, so 3 and "3" read alike. A fraction is cut toward zero, and
// a missing or unreadable value gives 0.
qint64 integerOf(const QJsonValue& value)
{
    if (value.isDouble())
        return static_cast<qint64>(value.toDouble());
    return value.toVariant().toLongLong();
}

struct Sale {
    QDateTime when;
    // 0 means no sign was read, which readSale refuses.
    int sign = 0;
    qint64 total = 0;
};

// A receipt or form of sale or its return; false for anything else.
bool readSale(const QJsonObject& given, Sale* sale, QString* key)
{
    QJsonObject object = given;
    if (object.value(QStringLiteral("document")).isObject())
        object = object.value(QStringLiteral("document")).toObject();
    if (object.contains(QStringLiteral("result")) && integerOf(object.value(QStringLiteral("result"))) != 0)
        return false;
    const QJsonObject data = object.value(QStringLiteral("data")).isObject()
        ? object.value(QStringLiteral("data")).toObject()
        : object;
    const int type = static_cast<int>(integerOf(data.value(QStringLiteral("docType"))));
    if (type != 3 && type != 4)
        return false;
    QString fs;
    qint64 number = integerOf(data.value(QStringLiteral("docNumber")));
    for (const QJsonValue& p : data.value(QStringLiteral("fiscprops")).toArray()) {
        const QJsonObject prop = p.toObject();
        const QJsonValue value = prop.value(QStringLiteral("value"));
        switch (static_cast<int>(integerOf(prop.value(QStringLiteral("tag"))))) {
        case 1012:
            sale->when = QDateTime::fromString(value.toString().trimmed(), Qt::ISODate);
            break;
        case 1020:
            sale->total = integerOf(value);
            break;
        case 1054:
            sale->sign = static_cast<int>(integerOf(value));
            break;
        case 1041:
            fs = value.toVariant().toString();
            break;
        case 1040:
            // The tag only fills in for a missing docNumber; a positive one already read is kept.
            if (number <= 0)
                number = integerOf(value);
            break;
        }
    }
    *key = fs + QLatin1Char('/') + QString::number(number);
    // The valid time matters to the caller, which works out the span and bucket indexes from it
    // without checking again.
    return sale->when.isValid() && (sale->sign == 1 || sale->sign == 2);
}

} // namespace

qint64 SalesFigures::sales() const
{
    qint64 sum = 0;
    for (const Bucket& b : buckets)
        sum += b.sales;
    return sum;
}

qint64 SalesFigures::salesCount() const
{
    qint64 sum = 0;
    for (const Bucket& b : buckets)
        sum += b.salesCount;
    return sum;
}

qint64 SalesFigures::returns() const
{
    qint64 sum = 0;
    for (const Bucket& b : buckets)
        sum += b.returns;
    return sum;
}

SalesFigures SalesFigures::fromDocuments(
    const QVector<QJsonObject>& documents, const std::function<bool(int done)>& goOn, bool* stopped)
{
    if (stopped)
        *stopped = false;
    QVector<Sale> sales;
    QSet<QString> seen;
    int done = 0;
    for (const QJsonObject& document : documents) {
        // Skipped documents count too: with 1200 documents, goOn is asked at 500 and at 1000.
        if (goOn && ++done % 500 == 0 && !goOn(done)) {
            if (stopped)
                *stopped = true;
            return {};
        }
        Sale sale;
        QString key;
        if (!readSale(document, &sale, &key) || seen.contains(key))
            continue;
        seen.insert(key);
        sales.append(sale);
    }
    SalesFigures figures;
    // Without sales there is no first date to start from, so the result has no buckets at all.
    if (sales.isEmpty())
        return figures;
    QDate first = sales.constFirst().when.date();
    QDate last = first;
    for (const Sale& s : qAsConst(sales)) {
        first = qMin(first, s.when.date());
        last = qMax(last, s.when.date());
    }
    figures.byHour = first == last;
    // Both end days are included: 1 to 3 March is 2 days apart, hence 3 buckets.
    const int count = figures.byHour ? 24 : int(first.daysTo(last)) + 1;
    figures.buckets.resize(count);
    for (int i = 0; i < count; ++i)
        figures.buckets[i].start
            = figures.byHour ? QDateTime(first, QTime(i, 0)) : QDateTime(first.addDays(i), QTime(0, 0));
    for (const Sale& s : qAsConst(sales)) {
        // Stays within the buckets: an hour is 0 to 23, and a day's offset is at most count - 1.
        // In a span from 1 March, a sale on 2 March goes to index 1.
        const int at = figures.byHour ? s.when.time().hour() : int(first.daysTo(s.when.date()));
        Bucket& b = figures.buckets[at];
        // readSale lets through only signs 1 and 2, so the other branch is a return.
        if (s.sign == 1) {
            b.sales += s.total;
            ++b.salesCount;
        } else {
            b.returns += s.total;
            ++b.returnsCount;
        }
    }
    return figures;
}
