/*
 * Checks two text functions of auxkit row by row: one swaps each character that can open or close
 * a direction override for U+FFFD, the other turns foreign text into a rich-text tooltip with its
 * markup escaped. The _data slots build input and expected text, mostly through with(), because
 * the control characters are invisible in a source file. The test slots then compare whole
 * strings, so a lost or added character fails as well.
 */
#include "directioncontrols.h"

#include <QtTest>

using auxkit::neutralizedDirectionControls;
using auxkit::plainToolTip;

namespace {

// "%1" and the like in |pattern| become the given characters, so each row reads as the text it
// stands for.
QString with(const char* pattern, std::initializer_list<ushort> chars)
{
    QString text = QString::fromUtf8(pattern);
    // arg() fills the lowest-numbered marker still left, so the characters land in list order: {
    // 0x2067, 0x2069 } puts 0x2067 at %1 and 0x2069 at %2.
    for (ushort c : chars)
        text = text.arg(QChar(c));
    return text;
}

// One mark stands for one control, so the text keeps its length.
const ushort Mark = 0xFFFD;

} // namespace

class tst_DirectionControls : public QObject {
    Q_OBJECT

private slots:
    void neutralizes_data();
    void neutralizes();
    void plainToolTips_data();
    void plainToolTips();
};

void tst_DirectionControls::neutralizes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("Cyrillic and digits kept")
        << QStringLiteral("ИТОГО\t=930.14") << QStringLiteral("ИТОГО\t=930.14");
    QTest::newRow("right-to-left override inside a sum")
        << with("ИТОГ\t=%1930.14", { 0x202E }) << with("ИТОГ\t=%1930.14", { Mark });
    const ushort controls[] = { 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069 };
    for (ushort c : controls)
        QTest::addRow("U+%04X", c) << with("a%1b", { c }) << with("a%1b", { Mark });
    QTest::newRow("first and last character")
        << with("%1Кассир%2", { 0x2067, 0x2069 }) << with("%1Кассир%2", { Mark, Mark });
    QTest::newRow("override and its pop, nested isolate") << with(
        "%1%2abc%3%4", { 0x202E, 0x2066, 0x2069, 0x202C }) << with("%1%2abc%3%4", { Mark, Mark, Mark, Mark });
    // One below and one above each range: 0x2029 and 0x202F around 202A–202E, 0x2065 and 0x206A
    // around 2066–2069.
    QTest::newRow("neighbours of the ranges kept") << with("%1%2%3%4", { 0x2029, 0x202F, 0x2065, 0x206A })
                                                   << with("%1%2%3%4", { 0x2029, 0x202F, 0x2065, 0x206A });
    QTest::newRow("direction marks kept")
        << with("a%1b%2c%3", { 0x200E, 0x200F, 0x061C }) << with("a%1b%2c%3", { 0x200E, 0x200F, 0x061C });
    // The emoji takes two UTF-16 units, and neither half may be touched.
    QTest::newRow("surrogate pair beside an override")
        << QString::fromUtf8("\xF0\x9F\x98\x80") + QChar(0x202E) + QString::fromUtf8("\xF0\x9F\x98\x80")
        << QString::fromUtf8("\xF0\x9F\x98\x80") + QChar(Mark) + QString::fromUtf8("\xF0\x9F\x98\x80");
}

void tst_DirectionControls::neutralizes()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(neutralizedDirectionControls(text), shown);
}

void tst_DirectionControls::plainToolTips_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tip");

    QTest::newRow("empty: no tooltip") << QString() << QString();
    QTest::newRow("plain words") << QStringLiteral("Молоко 3,2%") << QStringLiteral("<qt>Молоко 3,2%</qt>");
    QTest::newRow("an image of a file")
        << QStringLiteral("<img src=\"file:///dev/zero\">")
        << QStringLiteral("<qt>&lt;img src=&quot;file:///dev/zero&quot;&gt;</qt>");
    // Escaping must also cover the ampersand, or "&lt;" would be shown as "<".
    QTest::newRow("an entity stays as written")
        << QStringLiteral("&lt;b&gt; & <b>") << QStringLiteral("<qt>&amp;lt;b&amp;gt; &amp; &lt;b&gt;</qt>");
    // "\r\n" is one line break and gives one <br>, not two.
    QTest::newRow("lines kept") << QStringLiteral("Хлеб\nМолоко\r\nСыр")
                                << QStringLiteral("<qt>Хлеб<br>Молоко<br>Сыр</qt>");
    QTest::newRow("direction control neutralised")
        << with("Опрос: %1001", { 0x202E }) << with("<qt>Опрос: %1001</qt>", { Mark });
}

void tst_DirectionControls::plainToolTips()
{
    QFETCH(QString, text);
    QFETCH(QString, tip);
    QCOMPARE(plainToolTip(text), tip);
}

QTEST_APPLESS_MAIN(tst_DirectionControls)
#include "tst_directioncontrols.moc"
