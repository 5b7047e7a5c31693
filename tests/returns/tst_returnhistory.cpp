// What the register says has gone back of a receipt: which of the return receipts in a journal's
// file are taken as returning from it, and how they add up with this computer's own records.

#include "journalrecord.h"
#include "journalstore.h"
#include "returnhistory.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString Serial = QStringLiteral("0491000000010203");

QJsonObject prop(int tag, const QJsonValue& value)
{
    return { { QStringLiteral("tag"), tag }, { QStringLiteral("value"), value } };
}

// One item: name, price, quantity in thousandths, sum.
struct Item {
    QString name;
    qint64 price;
    qint64 quantity;
    qint64 sum;
};

// A receipt (sign 1: a sale, 2: its return, 3: an expense, 4: its return) as the server sends it,
// paid in cash.
QJsonObject document(int number, int sign, const QVector<Item>& items)
{
    QJsonArray props { prop(1013, Serial), prop(1054, sign) };
    qint64 total = 0;
    for (const Item& item : items) {
        props.append(QJsonObject { { QStringLiteral("tag"), 1059 },
            { QStringLiteral("fiscprops"),
                QJsonArray { prop(1030, item.name), prop(1079, double(item.price)),
                    prop(1023, double(item.quantity) / 1000), prop(1043, double(item.sum)) } } });
        total += item.sum;
    }
    props.append(prop(1020, double(total)));
    props.append(prop(1031, double(total)));
    props.append(prop(1012, QStringLiteral("2026-12-18T10:%1:00").arg(number, 2, 10, QLatin1Char('0'))));
    return { { QStringLiteral("data"),
        QJsonObject { { QStringLiteral("docType"), 3 }, { QStringLiteral("docNumber"), number },
            { QStringLiteral("fiscprops"), props } } } };
}

const Item Water { QStringLiteral("Вода питьевая 1,5 л"), 5990, 3000, 17970 };
const Item Cheese { QStringLiteral("Сыр российский"), 69900, 412, 28799 };

Item part(const Item& item, qint64 quantity, qint64 sum)
{
    return { item.name, item.price, quantity, sum };
}

// A document of the journal: its number, sign and items.
struct Doc {
    int number;
    int sign;
    QVector<Item> items;
};
using Docs = QVector<Doc>;

} // namespace

Q_DECLARE_METATYPE(Docs)

class tst_ReturnHistory : public QObject {
    Q_OBJECT
private slots:
    void whichReturnsAreTheReceipts_data();
    void whichReturnsAreTheReceipts();
    void ownRecordsCountOnce();
};

void tst_ReturnHistory::whichReturnsAreTheReceipts_data()
{
    QTest::addColumn<Docs>("docs"); // besides receipt 11: cheese and three waters
    QTest::addColumn<int>("confirmedHere"); // a return this computer's ledger confirmed; 0: none
    QTest::addColumn<QVector<int>>("taken"); // the return receipts counted against receipt 11
    QTest::addColumn<qint64>("water"); // the water counted as returned

    const Doc oneWater { 15, 2, { part(Water, 1000, 5990) } };
    QTest::newRow("a return of its goods after it")
        << Docs { oneWater } << 0 << QVector<int> { 15 } << qint64(1000);
    QTest::newRow("two returns add up") << Docs { oneWater, { 16, 2, { part(Water, 2000, 11980) } } } << 0
                                        << QVector<int> { 15, 16 } << qint64(3000);
    // A later sale of water: a return of water after it is taken as that sale's.
    QTest::newRow("a later receipt with the goods takes it")
        << Docs { { 13, 1, { part(Water, 2000, 11980) } }, oneWater } << 0 << QVector<int>() << qint64(0);
    QTest::newRow("unless this computer confirmed it as this receipt's")
        << Docs { { 13, 1, { part(Water, 2000, 11980) } }, oneWater } << 15 << QVector<int> { 15 }
        << qint64(1000);
    // A later sale that cannot hold it (one water only) leaves it to this receipt.
    QTest::newRow("a later receipt too small for it")
        << Docs { { 13, 1, { part(Water, 1000, 5990) } }, { 15, 2, { part(Water, 2000, 11980) } } } << 0
        << QVector<int> { 15 } << qint64(2000);
    QTest::newRow("a return of an expense is not a sale's")
        << Docs { { 15, 4, { part(Water, 1000, 5990) } } } << 0 << QVector<int>() << qint64(0);
    QTest::newRow("a return before the receipt is not its")
        << Docs { { 9, 2, { part(Water, 1000, 5990) } } } << 0 << QVector<int>() << qint64(0);
    QTest::newRow("goods the receipt does not have")
        << Docs { { 15, 2, { part(Water, 1000, 5990), { QStringLiteral("Хлеб"), 4550, 1000, 4550 } } } } << 0
        << QVector<int>() << qint64(0);
    QTest::newRow("more than it sold")
        << Docs { { 15, 2, { part(Water, 4000, 23960) } } } << 0 << QVector<int>() << qint64(0);
    QTest::newRow("at another price")
        << Docs { { 15, 2, { { Water.name, 6990, 1000, 6990 } } } } << 0 << QVector<int>() << qint64(0);
}

void tst_ReturnHistory::whichReturnsAreTheReceipts()
{
    QFETCH(Docs, docs);
    QFETCH(int, confirmedHere);
    QFETCH(QVector<int>, taken);
    QFETCH(qint64, water);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    JournalStore journal(dir.filePath(QStringLiteral("journal.sqlite")));
    QVERIFY2(journal.open(), qPrintable(journal.lastError()));
    const QJsonObject receipt = document(11, 1, { Cheese, Water });
    QVector<JournalRecord> records { JournalRecord::fromDocument(receipt, Serial) };
    for (const Doc& d : docs)
        records << JournalRecord::fromDocument(document(d.number, d.sign, d.items), Serial);
    QCOMPARE(journal.add(records), records.size());

    QVector<ReturnLedger::Record> ledger;
    if (confirmedHere > 0) {
        ReturnLedger::Record r;
        r.serial = Serial;
        r.receipt = 11;
        r.confirmed = true;
        r.returnNumber = confirmedHere;
        ledger << r;
    }
    const QVariantMap body = receipt.value(QStringLiteral("data")).toObject().toVariantMap();
    const QVector<ReturnHistory::Made> made = ReturnHistory::madeFrom(&journal, Serial, 11, body, ledger);
    QVector<int> numbers;
    for (const ReturnHistory::Made& m : made)
        numbers << m.number;
    QCOMPARE(numbers, taken);
    const ReturnHistory::Returned returned = ReturnHistory::returnedOf(made, ledger, 2);
    QCOMPARE(returned.lines.at(1).quantity, water);
    QCOMPARE(returned.lines.at(0).quantity, qint64(0));
    QCOMPARE(returned.paid.cash, water * 5990 / 1000);
}

void tst_ReturnHistory::ownRecordsCountOnce()
{
    // The register shows return 15 (one water); this computer confirmed it and has another, not
    // confirmed yet, of 0.100 kg of cheese on its way.
    ReturnHistory::Made shown;
    shown.number = 15;
    shown.lines = QVector<ReturnItems::Returned>(2);
    shown.lines[1] = { 1000, 5990, 998 };
    shown.paid = { 5990, 0 };
    ReturnLedger::Record confirmed;
    confirmed.confirmed = true;
    confirmed.returnNumber = 15;
    confirmed.parts = { { 1, 1000, 5990, 998 } };
    confirmed.paid = { 5990, 0 };
    ReturnLedger::Record onItsWay;
    onItsWay.parts = { { 0, 100, 6990, 635 } };
    onItsWay.paid = { 0, 6990 };
    // And one confirmed as a receipt the journal does not hold (its register's documents cleared).
    ReturnLedger::Record unseen;
    unseen.confirmed = true;
    unseen.returnNumber = 20;
    unseen.parts = { { 1, 1000, 5990, 998 } };
    unseen.paid = { 5990, 0 };

    const ReturnHistory::Returned returned
        = ReturnHistory::returnedOf({ shown }, { confirmed, onItsWay, unseen }, 2);
    QCOMPARE(returned.lines.at(1).quantity, qint64(2000));
    QCOMPARE(returned.lines.at(1).sum, qint64(11980));
    QCOMPARE(returned.lines.at(0).quantity, qint64(100));
    QCOMPARE(returned.lines.at(0).vat, qint64(635));
    QCOMPARE(returned.paid.cash, qint64(11980));
    QCOMPARE(returned.paid.electronic, qint64(6990));
}

QTEST_GUILESS_MAIN(tst_ReturnHistory)
#include "tst_returnhistory.moc"
