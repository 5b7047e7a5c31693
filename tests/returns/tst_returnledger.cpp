// The ledger of returns in a journal's file of its own: what is written down comes back as it was
// written, stays there when the program starts again, adds up per item, and a write that fails
// leaves nothing half-written.

#include "journalstore.h"
#include "returnledger.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using Record = ReturnLedger::Record;

const QString Serial = QStringLiteral("0491000000010203");
const QString OtherSerial = QStringLiteral("0491000000010204");

// A return written down: its receipt, the register's last document known then, its own number
// once confirmed (0: not confirmed), and whether it is another register's.
struct Written {
    int receipt;
    int after;
    int number;
    bool elsewhere;
};
using WrittenList = QVector<Written>;

// A return of receipt |receipt| of that register: 0.412 kg of the first item and two of the
// third, 300.00 in cash and the rest electronically.
Record returnOf(int receipt, int after, const QString& serial = Serial)
{
    Record r;
    r.serial = serial;
    r.receipt = receipt;
    r.sessionId = QStringLiteral("RET-0000000001036927-%1").arg(receipt);
    r.after = after;
    r.paid.cash = 30000;
    r.paid.electronic = 3897;
    ReturnItems::Part cheese;
    cheese.line = 0;
    cheese.quantity = 412;
    cheese.sum = 11865;
    cheese.vat = 1079;
    ReturnItems::Part water;
    water.line = 2;
    water.quantity = 2000;
    water.sum = 22032;
    water.vat = 0;
    r.parts = { cheese, water };
    r.names = QStringList { QStringLiteral("Сыр «Российский», вес"), QStringLiteral("Вода питьевая 1,5 л") };
    return r;
}

// Every field of a record as text, so that a comparison names the field that differs.
QStringList fieldsOf(const Record& r)
{
    QStringList out { r.serial, QString::number(r.receipt), r.sessionId,
        r.confirmed ? QStringLiteral("confirmed") : QStringLiteral("not confirmed"),
        QStringLiteral("return %1").arg(r.returnNumber), QStringLiteral("after %1").arg(r.after),
        QStringLiteral("cash %1 electronic %2").arg(r.paid.cash).arg(r.paid.electronic) };
    for (int i = 0; i < r.parts.size(); ++i) {
        const ReturnItems::Part& p = r.parts.at(i);
        out << QStringLiteral("item %1 «%2» × %3 = %4 (VAT %5)")
                   .arg(p.line)
                   .arg(r.names.value(i))
                   .arg(p.quantity)
                   .arg(p.sum)
                   .arg(p.vat);
    }
    return out;
}

} // namespace

Q_DECLARE_METATYPE(WrittenList)

// What the records add up to for the dialog, per item of the receipt as it reads now.
namespace {

using Part = ReturnItems::Part;
using Parts = QVector<Part>;
using Returned = ReturnItems::Returned;
using ReturnedList = QVector<Returned>;

ReturnLedger::Record recordOfParts(const Parts& parts, qint64 cash = 0, qint64 electronic = 0)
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
    void init();
    void cleanup();
    void writtenDownUntilConfirmedOrRemoved();
    void keptInTheJournalsFile();
    void returnedAddsUpEachItem();
    void lastKnownNumber_data();
    void lastKnownNumber();
    void failedWriteLeavesNothing();
    void returnedOf_data();
    void returnedOf();
    void paidBackOf();

private:
    // The journal's file opened anew, as at the program's next start, with a ledger over it.
    void reopen();

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<JournalStore> journal;
    std::unique_ptr<ReturnLedger> ledger;
};

void tst_ReturnLedger::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    reopen();
    QVERIFY(journal->isOpen());
}

void tst_ReturnLedger::cleanup()
{
    ledger.reset();
    journal.reset();
    dir.reset();
}

void tst_ReturnLedger::reopen()
{
    ledger.reset();
    journal.reset();
    journal = std::make_unique<JournalStore>(dir->filePath(QStringLiteral("journal.sqlite")));
    if (journal->open())
        ledger = std::make_unique<ReturnLedger>(journal.get());
}

void tst_ReturnLedger::writtenDownUntilConfirmedOrRemoved()
{
    // Beside it, a return of another receipt and one of the same number on another register.
    QVERIFY(ledger->add(returnOf(12, 14)) > 0);
    QVERIFY(ledger->add(returnOf(11, 20, OtherSerial)) > 0);
    const Record written = returnOf(11, 14);
    const qint64 id = ledger->add(written);
    QVERIFY2(id > 0, qPrintable(ledger->lastError()));

    QVector<Record> read = ledger->records(Serial, 11);
    QCOMPARE(read.size(), 1);
    QCOMPARE(read.first().id, id);
    QCOMPARE(fieldsOf(read.first()), fieldsOf(written));

    // The server's receipt confirms it under its number.
    QVERIFY(ledger->confirm(id, 15));
    read = ledger->records(Serial, 11);
    QCOMPARE(read.size(), 1);
    Record confirmed = written;
    confirmed.confirmed = true;
    confirmed.returnNumber = 15;
    QCOMPARE(fieldsOf(read.first()), fieldsOf(confirmed));

    // A refusal takes it out, items and all; the others stay.
    QVERIFY(ledger->remove(id));
    QVERIFY(ledger->records(Serial, 11).isEmpty());
    QCOMPARE(ledger->records(Serial, 12).size(), 1);
    QCOMPARE(ledger->records(OtherSerial, 11).size(), 1);
    QCOMPARE(ReturnLedger::returnedOf(ledger->records(Serial, 11), 3).at(0).quantity, 0);

    // The next return written has its own items only, none left of the one removed.
    Record next = returnOf(11, 16);
    next.parts.removeFirst();
    next.names.removeFirst();
    QVERIFY(ledger->add(next) > 0);
    read = ledger->records(Serial, 11);
    QCOMPARE(read.size(), 1);
    QCOMPARE(fieldsOf(read.first()), fieldsOf(next));
}

void tst_ReturnLedger::keptInTheJournalsFile()
{
    const qint64 confirmedId = ledger->add(returnOf(11, 14));
    QVERIFY(confirmedId > 0);
    QVERIFY(ledger->confirm(confirmedId, 15));
    const Record unknown = returnOf(11, 15);
    const qint64 unknownId = ledger->add(unknown);
    QVERIFY(unknownId > 0);

    reopen();
    QVERIFY(ledger);
    const QVector<Record> read = ledger->records(Serial, 11);
    QCOMPARE(read.size(), 2);
    QCOMPARE(read.at(0).id, confirmedId);
    QVERIFY(read.at(0).confirmed);
    QCOMPARE(read.at(0).returnNumber, 15);
    // The one whose outcome was not known is still waiting for the register's documents.
    QCOMPARE(read.at(1).id, unknownId);
    QCOMPARE(fieldsOf(read.at(1)), fieldsOf(unknown));
}

void tst_ReturnLedger::returnedAddsUpEachItem()
{
    // Two returns of the same receipt, read back from the file: each item's quantity, sum and VAT
    // is what both took of it, the money what both gave back.
    Record first = returnOf(11, 14);
    Record second = returnOf(11, 15);
    second.parts.removeLast();
    second.names.removeLast();
    second.paid.cash = 0;
    second.paid.electronic = second.parts.first().sum;
    QVERIFY(ledger->add(first) > 0);
    QVERIFY(ledger->add(second) > 0);

    const QVector<Record> read = ledger->records(Serial, 11);
    const QVector<ReturnItems::Returned> returned = ReturnLedger::returnedOf(read, 3);
    QCOMPARE(returned.size(), 3);
    QCOMPARE(returned.at(0).quantity, 824);
    QCOMPARE(returned.at(0).sum, 23730);
    QCOMPARE(returned.at(0).vat, 2158);
    QCOMPARE(returned.at(1).quantity, 0);
    QCOMPARE(returned.at(1).sum, 0);
    QCOMPARE(returned.at(2).quantity, 2000);
    QCOMPARE(returned.at(2).sum, 22032);
    const ReturnItems::Payments paid = ReturnLedger::paidBackOf(read);
    QCOMPARE(paid.cash, 30000);
    QCOMPARE(paid.electronic, 3897 + 11865);
}

void tst_ReturnLedger::lastKnownNumber_data()
{
    QTest::addColumn<WrittenList>("returns");
    QTest::addColumn<int>("last");

    QTest::newRow("none") << WrittenList {} << 0;
    QTest::newRow("the receipt, nothing known after it") << WrittenList { { 11, 0, 0, false } } << 11;
    QTest::newRow("the last document when it went out")
        << WrittenList { { 11, 14, 0, false }, { 5, 9, 0, false } } << 14;
    QTest::newRow("a confirmed return's number")
        << WrittenList { { 11, 14, 15, false }, { 5, 14, 16, false } } << 16;
    QTest::newRow("another register's numbers count not")
        << WrittenList { { 11, 14, 0, false }, { 40, 50, 51, true } } << 14;
}

void tst_ReturnLedger::lastKnownNumber()
{
    QFETCH(WrittenList, returns);
    QFETCH(int, last);
    for (const Written& w : returns) {
        const qint64 id = ledger->add(returnOf(w.receipt, w.after, w.elsewhere ? OtherSerial : Serial));
        QVERIFY(id > 0);
        if (w.number > 0)
            QVERIFY(ledger->confirm(id, w.number));
    }
    QCOMPARE(ledger->lastKnownNumber(Serial), last);
}

void tst_ReturnLedger::failedWriteLeavesNothing()
{
    // A disk that is full: the file may grow no more. The return's own line still fits into what
    // the file has, its items' long names do not.
    journal->setMaxPages(1);
    Record record = returnOf(11, 14);
    record.names.first() = QString(200000, QLatin1Char('x'));
    QCOMPARE(ledger->add(record), 0);
    QVERIFY(!ledger->lastError().isEmpty());
    QVERIFY(ledger->records(Serial, 11).isEmpty());
    QCOMPARE(ledger->lastKnownNumber(Serial), 0);

    // Room again: the same return is written whole.
    journal->setMaxPages(0);
    const qint64 id = ledger->add(record);
    QVERIFY2(id > 0, qPrintable(ledger->lastError()));
    const QVector<Record> read = ledger->records(Serial, 11);
    QCOMPARE(read.size(), 1);
    QCOMPARE(fieldsOf(read.first()), fieldsOf(record));
}

void tst_ReturnLedger::returnedOf_data()
{
    QTest::addColumn<QVector<ReturnLedger::Record>>("records");
    QTest::addColumn<int>("lineCount");
    QTest::addColumn<ReturnedList>("expected");

    QTest::newRow("nothing gone back")
        << QVector<ReturnLedger::Record>() << 3 << ReturnedList { Returned(), Returned(), Returned() };
    QTest::newRow("two returns of one item add up") << QVector<ReturnLedger::Record> {
        recordOfParts({ Part { 1, 500, 6495, 590 } }), recordOfParts({ Part { 1, 856, 11119, 1011 } })
    } << 3 << ReturnedList { Returned(), Returned { 1356, 17614, 1601 }, Returned() };
    QTest::newRow("items of one return each in its place") << QVector<ReturnLedger::Record> {
        recordOfParts({ Part { 2, 1000, 500, 83 }, Part { 0, 1000, 74900, 12483 } })
    } << 3 << ReturnedList { Returned { 1000, 74900, 12483 }, Returned(), Returned { 1000, 500, 83 } };
    // The receipt read now has fewer items than when the return was written down (another
    // document under that number, a register replaced): what has no item is counted nowhere.
    QTest::newRow("an item beyond the receipt's") << QVector<ReturnLedger::Record> {
        recordOfParts({ Part { 0, 1000, 8990, 817 }, Part { 2, 1000, 500, 83 }, Part { 40000000, 1000, 500, 83 } })
    } << 2 << ReturnedList { Returned { 1000, 8990, 817 }, Returned() };
    QTest::newRow("an item before the first") << QVector<ReturnLedger::Record> {
        recordOfParts({ Part { -1, 1000, 500, 83 }, Part { 1, 2000, 11980, 1997 } })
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
    QCOMPARE(ReturnLedger::paidBackOf({ recordOfParts({}, 30000, 4789), recordOfParts({}, 5000, 6980) }),
        (ReturnItems::Payments { 35000, 11769 }));
}

QTEST_GUILESS_MAIN(tst_ReturnLedger)
#include "tst_returnledger.moc"
