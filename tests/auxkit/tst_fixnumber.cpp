/*
 * Checks the decimal text of a whole number divided by a scale. The number of decimals follows
 * from the scale: the smallest count whose power of ten reaches it, so 100 gives two, 50 also two
 * and 3 gives one. The text must be exact over the whole 64-bit range and independent of the
 * default locale.
 */
#include "auxkitcore.h"

#include <QtTest>

#include <limits>

using auxkit::FixNumber;

class tst_FixNumber : public QObject {
    Q_OBJECT

private slots:
    void toString_data();
    void toString();
    void ignoresTheLocale();
};

void tst_FixNumber::toString_data()
{
    // The u and LL suffixes in the rows matter: QtTest checks the type of each value against its
    // column at run time.
    QTest::addColumn<unsigned int>("scale");
    QTest::addColumn<qlonglong>("value");
    QTest::addColumn<QString>("text");

    // Money in kopecks, as the status page shows it.
    QTest::newRow("250 kopecks") << 100u << 250LL << QStringLiteral("2.50");
    // The whole part is 0 and carries no sign, so the minus must come from the value itself.
    QTest::newRow("-5 kopecks") << 100u << -5LL << QStringLiteral("-0.05");
    QTest::newRow("zero") << 100u << 0LL << QStringLiteral("0.00");
    QTest::newRow("one kopeck") << 100u << 1LL << QStringLiteral("0.01");
    QTest::newRow("whole roubles") << 100u << 1200LL << QStringLiteral("12.00");
    QTest::newRow("-1 rouble 99") << 100u << -199LL << QStringLiteral("-1.99");
    QTest::newRow("a million") << 100u << 100000000LL << QStringLiteral("1000000.00");
    QTest::newRow("largest") << 100u << std::numeric_limits<qlonglong>::max()
                             << QStringLiteral("92233720368547758.07");
    // The magnitude of this value does not fit in qlonglong, so simply negating it would overflow.
    QTest::newRow("smallest") << 100u << std::numeric_limits<qlonglong>::min()
                              << QStringLiteral("-92233720368547758.08");

    QTest::newRow("scale 1") << 1u << -42LL << QStringLiteral("-42");
    QTest::newRow("scale 10") << 10u << 25LL << QStringLiteral("2.5");
    QTest::newRow("scale 1000") << 1000u << 1005LL << QStringLiteral("1.005");
    QTest::newRow("scale 1000, smallest")
        << 1000u << std::numeric_limits<qlonglong>::min() << QStringLiteral("-9223372036854775.808");
    QTest::newRow("largest scale") << 4294967295u << 4294967295LL * 3 << QStringLiteral("3.0000000000");
    // Scales that are not powers of ten keep their value: 149/50 is 2.98, not "2.49".
    QTest::newRow("scale 50") << 50u << 149LL << QStringLiteral("2.98");
    QTest::newRow("scale 2") << 2u << -3LL << QStringLiteral("-1.5");
    QTest::newRow("scale 3 rounds half up") << 3u << 2LL << QStringLiteral("0.7");
    QTest::newRow("scale 3 rounds down") << 3u << 1LL << QStringLiteral("0.3");
    // 8/41 is 0.195..., so the second decimal 9 rounds up to 10 and turns the 1 before it into 2.
    QTest::newRow("rounding carries into the digit before") << 41u << 8LL << QStringLiteral("0.20");
    QTest::newRow("scale 0 counts as 1") << 0u << 7LL << QStringLiteral("7");
}

void tst_FixNumber::toString()
{
    QFETCH(unsigned int, scale);
    QFETCH(qlonglong, value);
    QFETCH(QString, text);

    const FixNumber number(scale, value);
    QCOMPARE(number.toString(), text);
    QCOMPARE(number.value(), value);
}

void tst_FixNumber::ignoresTheLocale()
{
    // A Russian locale writes a decimal comma; the text here is the same everywhere.
    QLocale::setDefault(QLocale(QStringLiteral("ru_RU")));
    // Above a thousand, so a locale's digit grouping would show up as well as its comma.
    QCOMPARE(FixNumber(100, 123456).toString(), QStringLiteral("1234.56"));
    // The default locale is shared by the whole process, so it is set back to C for whatever runs
    // next.
    QLocale::setDefault(QLocale::c());
}

QTEST_GUILESS_MAIN(tst_FixNumber)
#include "tst_fixnumber.moc"
