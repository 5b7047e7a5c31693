#include <QJsonDocument>
#include <QtTest>

#include "jsonrecord.h"

// The record built from a reply is what QJsonDocument::toVariant would give, up to a bound on the
// properties and elements converted.
class tst_JsonRecord : public QObject {
    Q_OBJECT
private slots:
    void bound_data();
    void bound();
};

void tst_JsonRecord::bound_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("maxEntries");
    QTest::addColumn<bool>("tooLarge");

    // Two properties of the top object, three elements, one property of the inner object: 6.
    const QByteArray nested = R"({"a":[1,"x",{"b":null}],"c":true})";
    QTest::newRow("nested, at the bound") << nested << 6 << false;
    QTest::newRow("nested, one over the bound") << nested << 5 << true;
    QTest::newRow("a top-level array, at the bound") << QByteArray("[[],[],{}]") << 3 << false;
    QTest::newRow("a top-level array, over") << QByteArray("[[],[],{}]") << 2 << true;
    QTest::newRow("the last property is the one too many")
        << QByteArray(R"({"a":1,"b":2,"c":3})") << 2 << true;
    QTest::newRow("empty object") << QByteArray("{}") << 0 << false;
    // Brackets, colons and commas inside strings, and escaped quotes, are text.
    const QByteArray tricky = R"({"a\":[":[1,"x]","{,,}"],"b":{"c":"\\"},"d":[[[]],{}]})";
    QTest::newRow("punctuation in strings, at the bound") << tricky << 10 << false;
    QTest::newRow("punctuation in strings, over") << tricky << 9 << true;
    QTest::newRow("numbers of every kind")
        << QByteArray(R"({"i":12,"big":9007199254740993,"d":1.5,"neg":-3,"s":"ё"})") << 5 << false;
}

void tst_JsonRecord::bound()
{
    QFETCH(QByteArray, json);
    QFETCH(int, maxEntries);
    QFETCH(bool, tooLarge);

    const QJsonDocument document = QJsonDocument::fromJson(json);
    QVERIFY(!document.isNull());
    bool over = !tooLarge;
    const QVariant record = JsonRecord::toVariant(document, &over, maxEntries);
    QCOMPARE(over, tooLarge);
    if (tooLarge)
        QVERIFY(!record.isValid());
    else
        QCOMPARE(record, document.toVariant());
    // The count on the bytes, before parsing, says the same.
    QCOMPARE(!JsonRecord::mayFit(json, maxEntries), tooLarge);
}

QTEST_MAIN(tst_JsonRecord)
#include "tst_jsonrecord.moc"
