/*
 * Checks the arithmetic and the request body of a return without any window. A made-up receipt is
 * read into lines and payments, a chosen quantity of a line becomes a part with its sum and VAT,
 * and the parts with a payment split become the body to send. The tests follow that path, since
 * each step takes the result of the one before. Quantities are whole thousandths and money whole
 * kopecks, so every expected value is exact and rounding is tested to the last kopeck.
 */
#include <QJsonDocument>
#include <QtTest>

#include "returnitems.h"
#include "returnreceipt.h"

using ReturnItems::Line;
using ReturnItems::Part;
using ReturnItems::Payments;
using ReturnItems::Returned;

// Test data columns store these structs through Qt's meta-type system. The declarations have to
// stand outside any namespace and before the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(Line)
Q_DECLARE_METATYPE(Returned)

namespace {

// The printable and caption keys imitate a stored receipt; partialBody checks that printable does
// not reach the request.
QVariantMap prop(int tag, const QVariant& value)
{
    return { { QStringLiteral("tag"), tag }, { QStringLiteral("value"), value },
        { QStringLiteral("printable"), value.toString() },
        { QStringLiteral("caption"), QString::number(tag) } };
}

// An item as a register prints it: money as the server sends it (a number of kopecks).
QVariantMap item(const QString& name, double price, const QVariant& quantity, const QString& unit, int rate,
    double vat, double sum)
{
    QVariantList children { prop(1214, 4), prop(1212, 1), prop(1030, name), prop(1079, price),
        prop(1023, quantity), prop(1197, unit), prop(1199, rate) };
    // A negative vat stands for a receipt item without the VAT tag, which is how readsTheItems
    // gets a line with hasVat false.
    if (vat >= 0)
        children << prop(1200, vat);
    children << prop(1043, sum);
    return { { QStringLiteral("tag"), 1059 }, { QStringLiteral("fiscprops"), children } };
}

// A sale paid 300.00 in cash and the rest electronically: coffee (20 %), apples by weight (10 %),
// a bag (20 %).
QVariantMap sale()
{
    // The order matters: partialBody compares the tags of the request with this sequence, and the
    // payments are doubles here to match numbers read from JSON.
    const QVariantList props { prop(1018, QStringLiteral("7700000000")),
        prop(1012, QStringLiteral("2026-12-18T10:00:00")), prop(1054, 1), prop(1055, 1),
        item(QStringLiteral("Кофе"), 74900, 1, QStringLiteral("шт."), 1, 12483, 74900),
        item(QStringLiteral("Яблоки"), 12990, 1.356, QStringLiteral("кг"), 2, 1601, 17614),
        item(QStringLiteral("Пакет"), 500, 3, QStringLiteral("шт."), 1, 250, 1500), prop(1020, 94014),
        prop(1031, 30000.0), prop(1081, 64014.0), prop(1037, QStringLiteral("0000000001024815")) };
    return { { QStringLiteral("docType"), 3 }, { QStringLiteral("docNumber"), 5 },
        { QStringLiteral("fiscprops"), props } };
}

// A missing key on the way gives an empty map or list, not an error, so a wrongly nested body
// shows up as an empty tag list in the comparison.
QVariantList carriedProps(const QVariantMap& body)
{
    return body.value(QStringLiteral("document"))
        .toMap()
        .value(QStringLiteral("data"))
        .toMap()
        .value(QStringLiteral("fiscprops"))
        .toList();
}

// Returns the value of the first child with the tag. A missing tag gives an invalid QVariant that
// converts to 0 or an empty string, so only a comparison with another value proves that the tag is
// there.
QVariant childValue(const QVariantMap& item, int tag)
{
    for (const QVariant& c : item.value(QStringLiteral("fiscprops")).toList()) {
        if (c.toMap().value(QStringLiteral("tag")).toInt() == tag)
            return c.toMap().value(QStringLiteral("value"));
    }
    return {};
}

} // namespace

// The slots ending in _data fill the tables for part and split, which then run once per row.
class tst_ReturnItems : public QObject {
    Q_OBJECT
private slots:
    void readsTheItems();
    void part_data();
    void part();
    void wholeReturnIsTodaysBody();
    void partialBody();
    void split_data();
    void split();
};

// Two items are appended to the usual sale, each with a unit text that disagrees with its measure
// tag, to show which of the two decides whether a line counts as weighed.
void tst_ReturnItems::readsTheItems()
{
    QVariantMap receipt = sale();
    QVariantList props = receipt.value(QStringLiteral("fiscprops")).toList();
    // A quantity as text with a comma, and the measure tag over the unit's text.
    QVariantMap grams
        = item(QStringLiteral("Орехи"), 100000, QStringLiteral("0,250"), QStringLiteral("шт."), 2, -1, 25000);
    QVariantList children = grams.value(QStringLiteral("fiscprops")).toList();
    // The text says pieces, but the tag with 11 must make the line weighed.
    children << prop(2108, 11);
    grams.insert(QStringLiteral("fiscprops"), children);
    QVariantMap pieces = item(QStringLiteral("Гвозди"), 100, 2, QStringLiteral("кг"), 6, -1, 200);
    children = pieces.value(QStringLiteral("fiscprops")).toList();
    // The opposite case: the text says kilograms, but the tag with 0 must make it a line of whole
    // pieces.
    children << prop(2108, 0);
    pieces.insert(QStringLiteral("fiscprops"), children);
    props << grams << pieces;
    receipt.insert(QStringLiteral("fiscprops"), props);

    const QVector<Line> lines = ReturnItems::linesOf(receipt);
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.at(0).name, QStringLiteral("Кофе"));
    // One piece is 1000 thousandths, the same scale as 1356 for 1.356 kg, so pieces and weights
    // share one integer field.
    QCOMPARE(lines.at(0).quantity, 1000);
    QVERIFY(!lines.at(0).weighed);
    QCOMPARE(lines.at(1).quantity, 1356);
    QCOMPARE(lines.at(1).sum, 17614);
    QCOMPARE(lines.at(1).vat, 1601);
    QVERIFY(lines.at(1).weighed);
    // The text "0,250" has to give 250 thousandths in spite of its comma.
    QCOMPARE(lines.at(3).quantity, 250);
    QVERIFY(lines.at(3).weighed);
    QVERIFY(!lines.at(3).hasVat);
    QVERIFY(!lines.at(4).weighed);
    QCOMPARE(ReturnItems::paymentsOf(receipt).cash, 30000);
    QCOMPARE(ReturnItems::paymentsOf(receipt).electronic, 64014);
}

// Each row gives a sold line, what went back of it before and the quantity going back now, then
// the sum and VAT expected for that quantity alone. Where the quantity finishes the line, the
// expected values are what is left after the earlier returns, so the parts add up to the sale
// exactly.
void tst_ReturnItems::part_data()
{
    QTest::addColumn<Line>("line");
    QTest::addColumn<Returned>("before");
    QTest::addColumn<qint64>("quantity");
    QTest::addColumn<qint64>("sum");
    QTest::addColumn<qint64>("vat");

    // Each line built here is weighed and has a VAT, so the rows differ only in the numbers and
    // the rate.
    const auto line = [](qint64 price, qint64 quantity, qint64 sum, int rate, qint64 vat) {
        Line l;
        l.price = price;
        l.quantity = quantity;
        l.sum = sum;
        l.taxRate = rate;
        l.vat = vat;
        l.hasVat = true;
        l.weighed = true;
        return l;
    };
    const Line apples = line(12990, 1356, 17614, 2, 1601);
    QTest::newRow("part of a weighed item, 10 %")
        << apples << Returned() << qint64(500) << qint64(6495) << qint64(590); // 590.45
    // 129.90 × 0.333 = 43.2567; its VAT 393.24 kopecks.
    QTest::newRow("to the nearest kopeck")
        << apples << Returned() << qint64(333) << qint64(4326) << qint64(393);
    // The rest of the item after 0.500: what remains of the sum and the VAT, not price × 0.856.
    QTest::newRow("the rest takes what remains")
        << apples << Returned { 500, 6495, 590 } << qint64(856) << qint64(11119) << qint64(1011);
    // Three for 100.00 at a price of 33.33: the first piece 33.33 (VAT 5.555 → 5.56), the two left
    // 66.67 and 11.11 of what was sold, where 33.33 × 2 would be 66.66.
    QTest::newRow("the rest of a price rounded down takes its kopeck")
        << line(3333, 3000, 10000, 1, 1667) << Returned { 1000, 3333, 556 } << qint64(2000) << qint64(6667)
        << qint64(1111);
    // 0.05 × 0.3 = 1.5 kopecks: half away from zero; each tenth 0.5, so two of three go up, and
    // the last takes only what remains of the two kopecks sold.
    const Line cheap = line(5, 300, 2, 6, 0);
    QTest::newRow("half a kopeck goes up") << cheap << Returned() << qint64(100) << qint64(1) << qint64(0);
    // Two tenths already took 1 + 1 = 2 kopecks, the whole sum, so the last tenth gets 0 even
    // though its own price would round up to 1.
    QTest::newRow("never beyond the sum left")
        << cheap << Returned { 200, 2, 0 } << qint64(100) << qint64(0) << qint64(0);
    // 20 % inside 3 kopecks is half a kopeck: up.
    QTest::newRow("VAT half a kopeck")
        << line(3, 2000, 6, 1, 1) << Returned() << qint64(1000) << qint64(3) << qint64(1);
    // A receipt whose VAT is not 20/120 of its sum (another rate under code 1): the VAT keeps
    // the receipt's own share.
    QTest::newRow("the receipt's own share")
        << line(10000, 2000, 20000, 1, 3607) << Returned() << qint64(1000) << qint64(10000) << qint64(1804);
    // Half of 3607 is 1803.5, which goes up to 1804. A rate of 20/120 would give 1667 instead, so
    // the row shows that the share comes from the receipt's VAT.
    QTest::newRow("an unknown rate") << line(10000, 2000, 20000, 11, 3607) << Returned() << qint64(1000)
                                     << qint64(10000) << qint64(1804);
    // 100.00 a piece before a discount, 290.00 paid for three: each piece its third of what was
    // paid (96.666… → 96.67, VAT 20/120 16.11), the last the 96.66 left; two at once 193.33.
    const Line discounted = line(10000, 3000, 29000, 1, 4833);
    QTest::newRow("discount, first piece")
        << discounted << Returned() << qint64(1000) << qint64(9667) << qint64(1611);
    // The second piece is not the last, so it is worked out like the first and gets the same 9667.
    QTest::newRow("discount, second piece")
        << discounted << Returned { 1000, 9667, 1611 } << qint64(1000) << qint64(9667) << qint64(1611);
    // 29000 − 19334 = 9666 and 4833 − 3222 = 1611: the last piece absorbs the kopeck that rounding
    // added to the others.
    QTest::newRow("discount, last piece")
        << discounted << Returned { 2000, 19334, 3222 } << qint64(1000) << qint64(9666) << qint64(1611);
    // 29000 × 2/3 = 19333.33 goes down to 19333, one kopeck less than two separate pieces at 9667;
    // the pair is rounded once, not per piece.
    QTest::newRow("discount, two at once")
        << discounted << Returned() << qint64(2000) << qint64(19333) << qint64(3222);
    QTest::newRow("whole item") << line(500, 3000, 1500, 1, 250) << Returned() << qint64(3000) << qint64(1500)
                                << qint64(250);
    // A zero quantity must give zero sum and VAT, not the remainder of the line.
    QTest::newRow("nothing") << apples << Returned() << qint64(0) << qint64(0) << qint64(0);
}

void tst_ReturnItems::part()
{
    QFETCH(Line, line);
    QFETCH(Returned, before);
    QFETCH(qint64, quantity);
    QFETCH(qint64, sum);
    QFETCH(qint64, vat);

    // The index 2 is arbitrary; the part only has to carry it back unchanged, because it later
    // tells which receipt item the part belongs to.
    const Part part = ReturnItems::partOf(line, 2, quantity, before);
    QCOMPARE(part.line, 2);
    QCOMPARE(part.quantity, quantity);
    QCOMPARE(part.sum, sum);
    QCOMPARE(part.vat, vat);
}

// Returning every line in full, with the receipt's own payments, must give the same body as
// ReturnReceipt::request does for the whole receipt. A change to one builder therefore has to be
// matched in the other.
void tst_ReturnItems::wholeReturnIsTodaysBody()
{
    const QVariantMap receipt = sale();
    const QVector<Line> lines = ReturnItems::linesOf(receipt);
    QVector<Part> parts;
    for (int i = 0; i < lines.size(); ++i)
        parts << ReturnItems::partOf(lines.at(i), i, lines.at(i).quantity, Returned());
    const QVariantMap built
        = ReturnItems::request(receipt, QStringLiteral("RET-1-5"), parts, ReturnItems::paymentsOf(receipt));
    const QVariantMap today = ReturnReceipt::request(receipt, QStringLiteral("RET-1-5"));
    // Comparing the compact JSON text covers the order of the properties and the written form of
    // the numbers. Map keys are sorted, so the order of insertion does not matter.
    QCOMPARE(QJsonDocument::fromVariant(built).toJson(QJsonDocument::Compact),
        QJsonDocument::fromVariant(today).toJson(QJsonDocument::Compact));
}

void tst_ReturnItems::partialBody()
{
    const QVariantMap receipt = sale();
    const QVector<Line> lines = ReturnItems::linesOf(receipt);
    // 0.5 kg of apples and one bag of three, all back in cash.
    const QVector<Part> parts { ReturnItems::partOf(lines.at(1), 1, 500, Returned()),
        ReturnItems::partOf(lines.at(2), 2, 1000, Returned()) };
    // 6495 for the apples and 500 for the bag make the 6995 given back in cash.
    const QVariantMap built
        = ReturnItems::request(receipt, QStringLiteral("RET-1-5-2"), parts, Payments { 6995, 0 });
    const QVariantMap data
        = built.value(QStringLiteral("document")).toMap().value(QStringLiteral("data")).toMap();
    QCOMPARE(data.value(QStringLiteral("type")).toInt(), 2);
    QCOMPARE(data.value(QStringLiteral("sum")).toInt(), 0);
    QCOMPARE(built.value(QStringLiteral("document")).toMap().value(QStringLiteral("sessionId")).toString(),
        QStringLiteral("RET-1-5-2"));

    // The tags are kept as a list as well as a map: a tag sent twice would overwrite its value in
    // the map, but the list still shows it.
    QList<int> tags;
    QVariantList items;
    QMap<int, QVariant> values;
    for (const QVariant& p : carriedProps(built)) {
        const QVariantMap m = p.toMap();
        tags << m.value(QStringLiteral("tag")).toInt();
        if (tags.last() == 1059)
            items << m;
        else
            values.insert(tags.last(), m.value(QStringLiteral("value")));
        QVERIFY(!m.contains(QStringLiteral("printable")));
    }
    // The receipt's order; the coffee is not returned, the left-out tags stay out.
    QCOMPARE(tags, (QList<int> { 1018, 1055, 1059, 1059, 1031, 1081, 1037 }));
    QCOMPARE(values.value(1031).toLongLong(), 6995);
    // A payment of zero is still sent: the tag has to be in the list above, with the value 0.
    QCOMPARE(values.value(1081).toLongLong(), 0);
    // Reading items by index is fine from here on, because the tag comparison above has already
    // ended the test unless there are exactly two.
    const QVariantMap apples = items.at(0).toMap();
    QCOMPARE(childValue(apples, 1030).toString(), QStringLiteral("Яблоки"));
    // The price stays the price per kilogram from the receipt; only the quantity, the sum and the
    // VAT shrink with the part.
    QCOMPARE(childValue(apples, 1079).toDouble(), 12990.0);
    QCOMPARE(childValue(apples, 1023).toDouble(), 0.5);
    QCOMPARE(childValue(apples, 1043).toLongLong(), 6495);
    QCOMPARE(childValue(apples, 1200).toLongLong(), 590);
    const QVariantMap bag = items.at(1).toMap();
    // 1000 thousandths go out as 1, and the VAT of one bag is a third of 250: 83.33, so 83.
    QCOMPARE(childValue(bag, 1023).toLongLong(), 1);
    QCOMPARE(childValue(bag, 1043).toLongLong(), 500);
    QCOMPARE(childValue(bag, 1200).toLongLong(), 83);
    // As JSON on the wire: a quantity of thousandths as its decimal.
    QVERIFY(QJsonDocument::fromVariant(apples).toJson(QJsonDocument::Compact).contains("\"value\":0.5}"));
}

// The expected limits follow from the open amounts: the least cash is the total minus the open
// electronic money, but not below 0, and the most is the smaller of the total and the open cash.
void tst_ReturnItems::split_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("openCash");
    QTest::addColumn<qint64>("openElectronic");
    QTest::addColumn<qint64>("cash"); // the proposed split's cash
    QTest::addColumn<qint64>("least");
    QTest::addColumn<qint64>("most");

    QTest::newRow("cash first") << qint64(50000) << qint64(30000) << qint64(64014) << qint64(30000)
                                << qint64(0) << qint64(30000);
    // The most is 6995, not the 30000 open, because cash cannot exceed the total being returned.
    QTest::newRow("all in cash") << qint64(6995) << qint64(30000) << qint64(64014) << qint64(6995)
                                 << qint64(0) << qint64(6995);
    QTest::newRow("cash given back before")
        << qint64(6995) << qint64(0) << qint64(64014) << qint64(0) << qint64(0) << qint64(0);
    // 50000 − 40000 = 10000 must go in cash, as the electronic side cannot take more.
    QTest::newRow("more than electronic left")
        << qint64(50000) << qint64(30000) << qint64(40000) << qint64(30000) << qint64(10000) << qint64(30000);
    // Beyond what is open both ways: the dialog says so and sends nothing.
    QTest::newRow("cannot be split") << qint64(50000) << qint64(10000) << qint64(10000) << qint64(10000)
                                     << qint64(40000) << qint64(10000);
}

void tst_ReturnItems::split()
{
    QFETCH(qint64, total);
    QFETCH(qint64, openCash);
    QFETCH(qint64, openElectronic);
    QFETCH(qint64, cash);
    QFETCH(qint64, least);
    QFETCH(qint64, most);

    const Payments open { openCash, openElectronic };
    const Payments proposed = ReturnItems::defaultSplit(total, open);
    QCOMPARE(proposed.cash, cash);
    // The proposal covers the whole total even when it cannot be paid: in the last row 10000 is
    // cash and 40000 electronic with only 10000 open. The impossible case shows in the limits,
    // where the least, 40000, is above the most, 10000.
    QCOMPARE(proposed.total(), total);
    QCOMPARE(ReturnItems::minCash(total, open), least);
    QCOMPARE(ReturnItems::maxCash(total, open), most);
}

// No widgets are used here, so a plain QCoreApplication is enough and the test runs without a
// display.
QTEST_GUILESS_MAIN(tst_ReturnItems)
#include "tst_returnitems.moc"
