// The search for a shift's opening report over a register's documents, fed from a register laid
// out in memory: where the shift starts, documents without a shift number between shifts, a
// shift that has no opening report.

#include <QTest>

#include "literals.h"
#include "openingsearch.h"

namespace {

// A register's documents as (type, shift) pairs; shift 0 leaves tag 1038 out.
struct Register {
    QVector<QPair<int, int>> docs;

    QVariantMap document(int number) const
    {
        const auto& d = docs.at(number - 1);
        QVariantList props;
        props << QVariantMap { { "tag"_s, 1040 }, { "value"_s, number } };
        if (d.second > 0)
            props << QVariantMap { { "tag"_s, 1038 }, { "value"_s, d.second } };
        // Each document's time tells its number back.
        const QDateTime when = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(number * 60);
        props << QVariantMap { { "tag"_s, 1012 }, { "value"_s, when.toString("yyyy-MM-ddTHH:mm:ss"_s) } };
        return QVariantMap { { "result"_s, 0 },
            { "data"_s,
                QVariantMap {
                    { "docType"_s, d.first }, { "docNumber"_s, number }, { "fiscprops"_s, props } } } };
    }
};

// |shifts| shifts of |perShift| documents each (an opening report, receipts, a closing report),
// a registration change before every |changeEvery|-th, the last one left open.
Register layout(int shifts, int perShift, int changeEvery)
{
    Register r;
    r.docs.append({ 1, 0 });
    for (int s = 1; s <= shifts; ++s) {
        if (changeEvery > 0 && s % changeEvery == 0)
            r.docs.append({ 11, 0 });
        r.docs.append({ 2, s });
        for (int i = 2; i < perShift; ++i)
            r.docs.append({ 3, s });
        if (s < shifts)
            r.docs.append({ 5, s });
    }
    return r;
}

QDateTime openedOf(int number)
{
    return QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(number * 60);
}

} // namespace

class tst_OpeningSearch : public QObject {
    Q_OBJECT

private slots:
    void search_data();
    void search();
    void failedFetch();
};

void tst_OpeningSearch::search_data()
{
    QTest::addColumn<int>("shifts");
    QTest::addColumn<int>("perShift");
    QTest::addColumn<int>("changeEvery");
    QTest::addColumn<int>("shift"); // the one looked for
    QTest::addColumn<bool>("found");

    QTest::newRow("100,000 documents, the last shift") << 1000 << 100 << 7 << 1000 << true;
    QTest::newRow("a shift of one document, last of all") << 99999 << 1 << 0 << 99999 << true;
    QTest::newRow("one long shift from the start") << 1 << 100000 << 0 << 1 << true;
    QTest::newRow("a middle shift") << 500 << 200 << 3 << 250 << true;
    QTest::newRow("a registration change before the open shift") << 10 << 20 << 10 << 10 << true;
    QTest::newRow("two documents") << 1 << 1 << 0 << 1 << true;
    QTest::newRow("no such shift") << 300 << 30 << 0 << 301 << false;
    QTest::newRow("shift 0") << 300 << 30 << 0 << 0 << false;
}

void tst_OpeningSearch::search()
{
    QFETCH(int, shifts);
    QFETCH(int, perShift);
    QFETCH(int, changeEvery);
    QFETCH(int, shift);
    QFETCH(bool, found);
    const Register reg = layout(shifts, perShift, changeEvery);
    const int last = reg.docs.size();
    int expectedNumber = 0;
    for (int i = 0; i < last; ++i) {
        if (reg.docs.at(i) == qMakePair(2, shift))
            expectedNumber = i + 1;
    }

    OpeningSearch search(shift, last);
    int fetches = 0;
    while (!search.isDone()) {
        const int n = search.next();
        QVERIFY2(n >= 1 && n <= last, qPrintable(QString::number(n)));
        search.feed(reg.document(n));
        ++fetches;
        QVERIFY2(fetches <= OpeningSearch::bound(last), "more fetches than its bound");
    }
    QCOMPARE(search.requests(), fetches);
    QCOMPARE(search.found(), found);
    QVERIFY(search.settled() || shift <= 0);
    if (found)
        QCOMPARE(search.opened(), openedOf(expectedNumber));
    QCOMPARE(search.next(), 0);
}

void tst_OpeningSearch::failedFetch()
{
    OpeningSearch search(3, 1000);
    QVERIFY(!search.isDone());
    search.fail();
    QVERIFY(search.isDone());
    QVERIFY(!search.found());
    QVERIFY(!search.settled());
    QCOMPARE(OpeningSearch::bound(100000), 17);
    QCOMPARE(OpeningSearch::bound(1), 1);
}

QTEST_GUILESS_MAIN(tst_OpeningSearch)
#include "tst_openingsearch.moc"
