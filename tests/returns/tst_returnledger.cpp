// What the ledger's records add up to for the dialog: per item of the receipt as it reads now,
// and the money given back each way.

#include <QTest>

#include "returnledger.h"

namespace {

using Part = ReturnItems::Part;
using Parts = QVector<Part>;
using Returned = ReturnItems::Returned;
using ReturnedList = QVector<Returned>;

ReturnLedger::Record record(const Parts& parts, qint64 cash = 0, qint64 electronic = 0)
{
    ReturnLedger::Record r;
    r.parts = parts;
    r.paid = ReturnItems::Payments { cash, electronic };
    return r;
}

} // namespace

namespace QTest {
template <> char* toString(const ReturnedList& list)
{
    QByteArray text;
    for (const Returned& r : list)
        text += "{" + QByteArray::number(r.quantity) + ", " + QByteArray::number(r.sum) + ", "
            + QByteArray::number(r.vat) + "} ";
    return qstrdup(text.constData());
}
} // namespace QTest

namespace ReturnItems {
bool operator==(const Returned& a, const Returned& b)
{
    return a.quantity == b.quantity && a.sum == b.sum && a.vat == b.vat;
}
} // namespace ReturnItems

Q_DECLARE_METATYPE(QVector<ReturnLedger::Record>)
Q_DECLARE_METATYPE(QVector<ReturnItems::Returned>)

class tst_ReturnLedger : public QObject {
    Q_OBJECT

private slots:
    void returnedOf_data();
    void returnedOf();
    void paidBackOf();
};

void tst_ReturnLedger::returnedOf_data()
{
    QTest::addColumn<QVector<ReturnLedger::Record>>("records");
    QTest::addColumn<int>("lineCount");
    QTest::addColumn<ReturnedList>("expected");

    QTest::newRow("nothing gone back")
        << QVector<ReturnLedger::Record>() << 3 << ReturnedList { Returned(), Returned(), Returned() };
    QTest::newRow("two returns of one item add up") << QVector<ReturnLedger::Record> {
        record({ Part { 1, 500, 6495, 590 } }), record({ Part { 1, 856, 11119, 1011 } })
    } << 3 << ReturnedList { Returned(), Returned { 1356, 17614, 1601 }, Returned() };
    QTest::newRow("items of one return each in its place") << QVector<ReturnLedger::Record> {
        record({ Part { 2, 1000, 500, 83 }, Part { 0, 1000, 74900, 12483 } })
    } << 3 << ReturnedList { Returned { 1000, 74900, 12483 }, Returned(), Returned { 1000, 500, 83 } };
    // The receipt read now has fewer items than when the return was written down (another
    // document under that number, a register replaced): what has no item is counted nowhere.
    QTest::newRow("an item beyond the receipt's") << QVector<ReturnLedger::Record> {
        record({ Part { 0, 1000, 8990, 817 }, Part { 2, 1000, 500, 83 }, Part { 40000000, 1000, 500, 83 } })
    } << 2 << ReturnedList { Returned { 1000, 8990, 817 }, Returned() };
    QTest::newRow("an item before the first") << QVector<ReturnLedger::Record> {
        record({ Part { -1, 1000, 500, 83 }, Part { 1, 2000, 11980, 1997 } })
    } << 2 << ReturnedList { Returned(), Returned { 2000, 11980, 1997 } };
}

void tst_ReturnLedger::returnedOf()
{
    QFETCH(QVector<ReturnLedger::Record>, records);
    QFETCH(int, lineCount);
    QFETCH(ReturnedList, expected);
    QCOMPARE(ReturnLedger::returnedOf(records, lineCount), expected);
}

void tst_ReturnLedger::paidBackOf()
{
    QCOMPARE(ReturnLedger::paidBackOf({}), (ReturnItems::Payments { 0, 0 }));
    QCOMPARE(ReturnLedger::paidBackOf({ record({}, 30000, 4789), record({}, 5000, 6980) }),
        (ReturnItems::Payments { 35000, 11769 }));
}

QTEST_GUILESS_MAIN(tst_ReturnLedger)
#include "tst_returnledger.moc"
