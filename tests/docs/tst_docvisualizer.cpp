/*
 * Checks the HTML that DocVisualizer builds from a fiscal document held as nested QVariantMaps.
 * The small builders at the top come in two kinds: some assemble the input properties, the others
 * spell out the table rows expected from them, so a test case reads as a document beside its page.
 * The data functions pair the two, and the test functions run parse() and compare either the whole
 * text between the fixed head and tail or, for very large input, chosen fragments and row counts.
 * Further tests cover the showHtml signal, the QR image written to disk, and a stored receipt
 * page. The QR image address changes from run to run, so it is replaced by a fixed one before
 * pages are compared.
 */
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

#include "docvisualizer.h"

namespace {

// Must match the visualizer's output character by character, line breaks included, because
// middle() strips it by exact prefix.
const QString pageHead = QStringLiteral(
    "<!DOCTYPE HTML><html><head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\n"
    "</head><body>\n<table border=0 cellspacing=0 cellpadding=0 width=60% align=\"center\">");
const QString pageTail = QStringLiteral("</table></body></html>");

// The printable key is present even when the text is null, so prop(1192, QString()) tests an empty
// text and not a missing key.
QVariantMap prop(const QVariant& tag, const QString& printable)
{
    return { { QStringLiteral("tag"), tag }, { QStringLiteral("printable"), printable } };
}

// Builds a property whose children sit under fiscprops, the same key a body uses. The printable
// key is added only for a non-null string: the default argument leaves it out, while an empty but
// non-null string would still put it in.
QVariantMap structured(
    const QVariant& tag, const QVariantList& children, const QString& printable = QString())
{
    QVariantMap p { { QStringLiteral("tag"), tag }, { QStringLiteral("fiscprops"), children } };
    if (!printable.isNull())
        p.insert(QStringLiteral("printable"), printable);
    return p;
}

// Takes the map by value, so the caller's property stays without the caption.
QVariantMap captioned(QVariantMap prop, const QString& caption)
{
    prop.insert(QStringLiteral("caption"), caption);
    return prop;
}

// Wraps the properties the way most cases need them: under data, with the title inside the body
// and none on the document itself.
QVariantMap body(const QVariantList& props)
{
    return { { QStringLiteral("data"),
        QVariantMap {
            { QStringLiteral("name"), QStringLiteral("ЧЕК") }, { QStringLiteral("fiscprops"), props } } } };
}

// The three-argument arg() fills its places in one pass, so a text that itself holds %1 or %2 is
// left alone. Chained single arg() calls would replace those too and spoil the placeholder case.
// The text goes in unescaped, so callers pass it as it must appear in the page.
QString td(const QString& align, const QVariant& span, const QString& text)
{
    return QStringLiteral("<td valign=\"middle\" align=\"%1\" colspan=%2>%3</td>")
        .arg(align, span.toString(), text);
}

// Rows made of cells have line breaks after the opening tag, between cells and before the closing
// tag; fullRow() has none. Both forms are compared exactly.
QString row(const QStringList& cells)
{
    return QStringLiteral("<tr>\n") + cells.join(QLatin1Char('\n')) + QStringLiteral("\n</tr>");
}

// The span is a QVariant so that it takes a column count as well as the literal $(1), the
// placeholder that stays in the page when no row has set a width.
QString fullRow(const QString& text, const QVariant& span)
{
    return QStringLiteral("<tr><td valign=\"middle\" align=\"center\" colspan=%1>%2</td></tr>")
        .arg(span.toString(), text);
}

// The caption must already be escaped by the caller, as in fullRow().
QString heading(const QString& text, int columns)
{
    return fullRow(QStringLiteral("<b>%1</b>").arg(text), columns);
}

// Matches the title that body() sets. A case with another title has to use fullRow() itself.
QString title(int columns)
{
    return fullRow(QStringLiteral("ЧЕК"), columns);
}
QString hr(int columns)
{
    return fullRow(QStringLiteral("<hr>"), columns);
}

// The page between its fixed head and tail.
QString middle(const QString& page)
{
    // A page with a wrong head or tail comes back whole behind a marker, so the comparison fails
    // and shows the page, where cutting by length would have hidden the real difference.
    if (!page.startsWith(pageHead) || !page.endsWith(pageTail))
        return QStringLiteral("<no page head or tail>") + page;
    return page.mid(pageHead.size(), page.size() - pageHead.size() - pageTail.size());
}

// The QR image lives in a folder with a random name, under a name taken from the clock.
QString withFixedQrAddress(QString page)
{
    // Matches only a local file address ending in qr, digits and .png. An address of another shape
    // is left as it is, and the page comparison then fails on it.
    static const QRegularExpression address(QStringLiteral("src=\"file:///[^\"]*/qr[0-9]+\\.png\""));
    return page.replace(address, QStringLiteral("src=\"qr.png\""));
}

// A file that can't be opened, broken JSON and JSON that is no object all end as an empty map, so
// the caller has to check for that before using the result.
QVariantMap readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).toVariant().toMap();
}

} // namespace

// Qt Test calls each private slot as a test and runs the slot of the same name ending in _data
// first to fill its table. The class is declared in a source file, so the moc output has to be
// included at the end.
class tst_DocVisualizer : public QObject {
    Q_OBJECT
private slots:
    void pageHeadIsExact();
    void render_data();
    void render();
    void caps_data();
    void caps();
    void emitsTheReturnedPage();
    void qrRow();
    void qrTooLong_data();
    void qrTooLong();
    void goldenReceipt();
};

void tst_DocVisualizer::pageHeadIsExact()
{
    // Pins the length of the constant itself, so an accidental edit of the literal is noticed even
    // if the visualizer's head were changed in the same way.
    QCOMPARE(pageHead.size(), 179);
    DocVisualizer visualizer(nullptr);
    // An empty document still gives a full page: one title row with no text, its span left as the
    // placeholder since no row has set a width.
    const QString page = visualizer.parse({});
    QCOMPARE(page, pageHead + fullRow(QString(), QStringLiteral("$(1)")) + pageTail);
}

// The expected column holds just the part between head and tail; render() strips the rest. The
// order of the columns here must be the order in which each row streams its values.
void tst_DocVisualizer::render_data()
{
    QTest::addColumn<QVariantMap>("doc");
    QTest::addColumn<QString>("expected");

    const QString L = QStringLiteral("left");
    const QString C = QStringLiteral("center");
    const QString R = QStringLiteral("right");
    const QString name = QStringLiteral("name");
    const QString data = QStringLiteral("data");
    const QString fiscprops = QStringLiteral("fiscprops");
    // The TAB in a printable separates cells, so this property gives two cells and the title
    // beside it spans two columns.
    const QVariantList inn { prop(1018, QStringLiteral("ИНН\t7701234567")) };
    const QString innRow = row({ td(L, 1, QStringLiteral("ИНН")), td(R, 1, QStringLiteral("7701234567")) });

    // Where the body and the title come from.
    QTest::newRow("no data: the document is the body")
        << QVariantMap { { name, QStringLiteral("ЧЕК") }, { fiscprops, inn } } << innRow + title(2);
    // The 1048 property lies beside data and must leave no trace, and the body's own name loses to
    // the document's.
    QTest::newRow("data: title from the document, props only from the body")
        << QVariantMap { { name, QStringLiteral("ЧЕК") },
               { fiscprops, QVariantList { prop(1048, QStringLiteral("ignored")) } },
               { data, QVariantMap { { name, QStringLiteral("other") }, { fiscprops, inn } } } }
        << innRow + title(2);
    // An empty name counts as no name, so the title falls through to the body.
    QTest::newRow("data: empty document title, title from the body") << QVariantMap { { name, QString() },
        { data, QVariantMap { { name, QStringLiteral("ЧЕК") }, { fiscprops, inn } } } }
                                                                     << innRow + title(2);
    // The presence of the data key decides, not its type: the properties beside it are not taken
    // up as a fallback, and neither a title nor a row appears.
    QTest::newRow("data that is no map: empty body") << QVariantMap { { data, QStringLiteral("text") },
        { fiscprops, inn } } << fullRow(QString(), QStringLiteral("$(1)"));
    QTest::newRow("empty body: the placeholder stays")
        << QVariantMap { { data, QVariantMap() } } << fullRow(QString(), QStringLiteral("$(1)"));
    QTest::newRow("empty list: the placeholder stays")
        << body({}) << fullRow(QStringLiteral("ЧЕК"), QStringLiteral("$(1)"));
    // A property with nothing to show adds no row and no width, so the page equals that of an
    // empty list.
    QTest::newRow("property without printable or children")
        << body({ prop(1192, QString()) }) << fullRow(QStringLiteral("ЧЕК"), QStringLiteral("$(1)"));

    // Cells and spans.
    QTest::newRow("one cell alone") << body({ prop(1192, QStringLiteral("СПАСИБО")) })
                                    << title(1) + row({ td(C, 1, QStringLiteral("СПАСИБО")) });
    // The widest row sets the table to three columns, and the row with one cell is centred across
    // them.
    QTest::newRow("one cell beside three: spans all")
        << body({ prop(1192, QStringLiteral("a\tb\tc")), prop(1193, QStringLiteral("СПАСИБО")) })
        << title(3)
            + row({ td(L, 1, QStringLiteral("a")), td(C, 1, QStringLiteral("b")),
                td(R, 1, QStringLiteral("c")) })
            + row({ td(C, 3, QStringLiteral("СПАСИБО")) });
    // The last cell takes up what is missing: four columns less the one before it gives a span of
    // 3.
    QTest::newRow("two cells beside four: the last takes three")
        << body({ prop(1192, QStringLiteral("a\tb")), prop(1193, QStringLiteral("1\t2\t3\t4")) })
        << title(4) + row({ td(L, 1, QStringLiteral("a")), td(R, 3, QStringLiteral("b")) })
            + row({ td(L, 1, QStringLiteral("1")), td(C, 1, QStringLiteral("2")),
                td(C, 1, QStringLiteral("3")), td(R, 1, QStringLiteral("4")) });
    // Here two cells precede the last one, so its span is 5 - 2 = 3. The cells between the first
    // and the last stay centred and one column wide.
    QTest::newRow("three cells beside five: the last takes three")
        << body({ prop(1192, QStringLiteral("a\tb\tc")), prop(1193, QStringLiteral("1\t2\t3\t4\t5")) })
        << title(5)
            + row({ td(L, 1, QStringLiteral("a")), td(C, 1, QStringLiteral("b")),
                td(R, 3, QStringLiteral("c")) })
            + row(
                { td(L, 1, QStringLiteral("1")), td(C, 1, QStringLiteral("2")), td(C, 1, QStringLiteral("3")),
                    td(C, 1, QStringLiteral("4")), td(R, 1, QStringLiteral("5")) });
    // Empty parts are kept when the text is split; dropping them would turn this into a single
    // centred cell.
    QTest::newRow("leading TAB: empty first cell")
        << body({ prop(1192, QStringLiteral("\tb")) })
        << title(2) + row({ td(L, 1, QString()), td(R, 1, QStringLiteral("b")) });
    QTest::newRow("trailing TAB: empty last cell")
        << body({ prop(1192, QStringLiteral("a\t")) })
        << title(2) + row({ td(L, 1, QStringLiteral("a")), td(R, 1, QString()) });
    QTest::newRow("TAB alone: two empty cells") << body(
        { prop(1192, QStringLiteral("\t")) }) << title(2) + row({ td(L, 1, QString()), td(R, 1, QString()) });

    // Groups, orders and duplicates.
    QTest::newRow("header in its order, whatever the document's")
        << body({ prop(1203, QStringLiteral("6")), prop(1021, QStringLiteral("5")),
               prop(1187, QStringLiteral("4")), prop(1009, QStringLiteral("3")),
               prop(1018, QStringLiteral("2")), prop(1048, QStringLiteral("1")) })
        << row({ td(C, 1, QStringLiteral("1")) }) + row({ td(C, 1, QStringLiteral("2")) })
            + row({ td(C, 1, QStringLiteral("3")) }) + row({ td(C, 1, QStringLiteral("4")) })
            + row({ td(C, 1, QStringLiteral("5")) }) + row({ td(C, 1, QStringLiteral("6")) }) + title(1);
    // Tags with a fixed place hold one value each, unlike the unlisted tags in the next case,
    // where both values are shown.
    QTest::newRow("grouped tag twice: the later replaces the earlier")
        << body({ prop(1018, QStringLiteral("first")), prop(1018, QStringLiteral("second")) })
        << row({ td(C, 1, QStringLiteral("second")) }) + title(1);
    // The property without a tag sorts as 0, ahead of 1008 and 1192. Within 1192 the order is
    // reversed: c was given after a and comes out before it.
    QTest::newRow("unlisted tag twice: both, the later first; tags ascending, 0 first")
        << body({ prop(1192, QStringLiteral("a")), prop(1008, QStringLiteral("b")),
               prop(1192, QStringLiteral("c")),
               QVariantMap { { QStringLiteral("printable"), QStringLiteral("untagged") } } })
        << title(1) + row({ td(C, 1, QStringLiteral("untagged")) }) + row({ td(C, 1, QStringLiteral("b")) })
            + row({ td(C, 1, QStringLiteral("c")) }) + row({ td(C, 1, QStringLiteral("a")) });
    // The text lands above the title, where the number 1048 would go, which shows that a tag given
    // as digits is read as a number.
    QTest::newRow("tag as digit text") << body({ prop(QStringLiteral("1048"), QStringLiteral("ООО")) })
                                       << row({ td(C, 1, QStringLiteral("ООО")) }) + title(1);
    // The 1012 text has no TAB of its own, so it gets an empty cell on its left and moves to the
    // right-hand column. That makes the table two columns wide, and the single texts below span
    // both.
    QTest::newRow("receipt information in its order")
        << body({ prop(1117, QStringLiteral("mail")), prop(1060, QStringLiteral("site")),
               prop(1055, QStringLiteral("ОСН")), prop(1038, QStringLiteral("Смена\t12")),
               prop(1012, QStringLiteral("17.05.24 12:34")) })
        << title(2) + row({ td(L, 1, QString()), td(R, 1, QStringLiteral("17.05.24 12:34")) })
            + row({ td(L, 1, QStringLiteral("Смена")), td(R, 1, QStringLiteral("12")) })
            + row({ td(C, 2, QStringLiteral("ОСН")) }) + row({ td(C, 2, QStringLiteral("site")) })
            + row({ td(C, 2, QStringLiteral("mail")) });
    // Counterpart to the case above: a second TAB in front would give three cells and widen the
    // table.
    QTest::newRow("1012 that begins with a TAB keeps it")
        << body({ prop(1012, QStringLiteral("\t17.05.24 12:34")) })
        << title(2) + row({ td(L, 1, QString()), td(R, 1, QStringLiteral("17.05.24 12:34")) });
    // The two texts are joined into one row with 1042 on the left, whichever came first in the
    // document.
    QTest::newRow("1042 with 1054 share a row")
        << body({ prop(1054, QStringLiteral("ПРИХОД")), prop(1042, QStringLiteral("ЧЕК № 34")) })
        << title(2) + row({ td(L, 1, QStringLiteral("ЧЕК № 34")), td(R, 1, QStringLiteral("ПРИХОД")) });
    // The second cell is there even without 1054, so the row keeps two cells and the title still
    // spans two columns.
    QTest::newRow("1042 without 1054: empty last cell")
        << body({ prop(1042, QStringLiteral("ЧЕК № 34")) })
        << title(2) + row({ td(L, 1, QStringLiteral("ЧЕК № 34")), td(R, 1, QString()) });
    // 1054 appears only as the partner of 1042. It isn't passed on to the unlisted properties
    // either, so the page has no rows beyond the title.
    QTest::newRow("1054 without 1042: not shown") << body({ prop(1054, QStringLiteral("ПРИХОД")) })
                                                  << fullRow(QStringLiteral("ЧЕК"), QStringLiteral("$(1)"));
    // The properties are shuffled, and 1020 comes twice: the later text wins, leaving no trace of
    // the earlier, and the row stands ahead of 1031, 1081 and 1107.
    QTest::newRow("1020 first among the totals, once")
        << body({ prop(1107, QStringLiteral("t7")), prop(1031, QStringLiteral("cash")),
               prop(1020, QStringLiteral("old")), prop(1081, QStringLiteral("card")),
               prop(1020, QStringLiteral("ИТОГ\t=359.60")) })
        << title(2) + row({ td(L, 1, QStringLiteral("ИТОГ")), td(R, 1, QStringLiteral("=359.60")) })
            + row({ td(C, 2, QStringLiteral("cash")) }) + row({ td(C, 2, QStringLiteral("card")) })
            + row({ td(C, 2, QStringLiteral("t7")) });
    // The printables are numbered by the place expected of them and given in reverse, so a
    // visualizer that kept document order would fail.
    QTest::newRow("registration in its order")
        << body({ prop(1077, QStringLiteral("9")), prop(1040, QStringLiteral("8")),
               prop(1041, QStringLiteral("7")), prop(1013, QStringLiteral("6")),
               prop(1037, QStringLiteral("5")), prop(1189, QStringLiteral("4")),
               prop(1209, QStringLiteral("3")), prop(1188, QStringLiteral("2")) })
        << title(1) + row({ td(C, 1, QStringLiteral("2")) }) + row({ td(C, 1, QStringLiteral("3")) })
            + row({ td(C, 1, QStringLiteral("4")) }) + row({ td(C, 1, QStringLiteral("5")) })
            + row({ td(C, 1, QStringLiteral("6")) }) + row({ td(C, 1, QStringLiteral("7")) })
            + row({ td(C, 1, QStringLiteral("8")) }) + row({ td(C, 1, QStringLiteral("9")) });
    // With an empty text there is neither an image nor a message row, and the table gets no width
    // from it.
    QTest::newRow("1196 without text: no row of any kind")
        << body({ prop(1196, QString()) }) << fullRow(QStringLiteral("ЧЕК"), QStringLiteral("$(1)"));

    // Children.
    QTest::newRow("nested children, in list order; own printable wins")
        << body({ structured(1224,
               { prop(1225, QStringLiteral("Поставщик\tООО Лес")),
                   structured(1226, { prop(1171, QStringLiteral("+7 900")) }),
                   structured(1227, { prop(1, QStringLiteral("hidden")) }, QStringLiteral("own")) }) })
        << title(2) + row({ td(L, 1, QStringLiteral("Поставщик")), td(R, 1, QStringLiteral("ООО Лес")) })
            + row({ td(C, 2, QStringLiteral("+7 900")) }) + row({ td(C, 2, QStringLiteral("own")) });

    // A report's totals: each operation's counters under their caption; no other group has one.
    const auto counters = [](int tag, const QString& caption, const QString& count) {
        // One operation's group: no printable of its own, so its rows come from the two children.
        // Just the first count varies, which tells the groups apart in the expected page.
        return captioned(structured(tag,
                             { prop(1135, QStringLiteral("Чеков:\t") + count),
                                 prop(1201, QStringLiteral("ИТОГО\t=1.00")) }),
            caption);
    };
    const auto counterRows = [&](const QString& count) {
        // The rows that counters() must give for the same count, without the heading, so a case
        // can expect them with or without one.
        return row({ td(L, 1, QStringLiteral("Чеков:")), td(R, 1, count) })
            + row({ td(L, 1, QStringLiteral("ИТОГО")), td(R, 1, QStringLiteral("=1.00")) });
    };
    // The quotes matter: the headings below expect them as &quot;, which shows that captions are
    // escaped like other text.
    const QString sales = QStringLiteral("Счетчики операций \"приход\"");
    const QString salesReturn = QStringLiteral("Счетчики операций \"возврат прихода\"");
    // The outer group has a caption as well, and it must not appear; only the five groups from
    // 1129 to 1133 get headings. Each heading spans the two columns that the counter rows set.
    QTest::newRow("shift totals: each operation under its caption") << body({ captioned(
        structured(1194,
            { prop(1111, QStringLiteral("ФД за смену:\t4")), counters(1129, sales, QStringLiteral("1")),
                counters(1130, salesReturn, QStringLiteral("2")),
                counters(1131, QStringLiteral("расход"), QStringLiteral("3")),
                counters(1132, QStringLiteral("возврат расхода"), QStringLiteral("4")),
                counters(1133, QStringLiteral("коррекция"), QStringLiteral("5")) }),
        QStringLiteral("Счетчики итогов смены")) })
                                                                    << title(2)
            + row({ td(L, 1, QStringLiteral("ФД за смену:")), td(R, 1, QStringLiteral("4")) })
            + heading(QStringLiteral("Счетчики операций &quot;приход&quot;"), 2)
            + counterRows(QStringLiteral("1"))
            + heading(QStringLiteral("Счетчики операций &quot;возврат прихода&quot;"), 2)
            + counterRows(QStringLiteral("2")) + heading(QStringLiteral("расход"), 2)
            + counterRows(QStringLiteral("3")) + heading(QStringLiteral("возврат расхода"), 2)
            + counterRows(QStringLiteral("4")) + heading(QStringLiteral("коррекция"), 2)
            + counterRows(QStringLiteral("5"));
    QTest::newRow("FN totals: the same")
        << body({ structured(1157, { counters(1130, salesReturn, QStringLiteral("2")) }) })
        << title(2) + heading(QStringLiteral("Счетчики операций &quot;возврат прихода&quot;"), 2)
            + counterRows(QStringLiteral("2"));
    // Captions go through the same treatment as printables: markup is escaped, and the override
    // character is replaced by one U+FFFD.
    QTest::newRow("counters with markup and a direction override in the caption") << body(
        { structured(1194, { counters(1129, QStringLiteral("<i>приход</i>\u202E"), QStringLiteral("1")) }) })
                                                                                  << title(2)
            + heading(QStringLiteral("&lt;i&gt;приход&lt;/i&gt;\uFFFD"), 2)
            + counterRows(QStringLiteral("1"));
    // A caption of blanks counts as empty. The rows themselves are shown in both groups.
    QTest::newRow("counters without a caption, or an empty one: no heading")
        << body({ structured(1194,
               { structured(1129,
                     { prop(1135, QStringLiteral("Чеков:\t1")), prop(1201, QStringLiteral("ИТОГО\t=1.00")) }),
                   counters(1130, QStringLiteral("  "), QStringLiteral("2")) }) })
        << title(2) + counterRows(QStringLiteral("1")) + counterRows(QStringLiteral("2"));
    // The first group has a caption but no children, so its heading must vanish along with its
    // missing rows.
    QTest::newRow("counters with no rows: no heading alone") << body({ structured(
        1194, { captioned(structured(1129, {}), sales), counters(1130, salesReturn, QStringLiteral("2")) }) })
                                                             << title(2)
            + heading(QStringLiteral("Счетчики операций &quot;возврат прихода&quot;"), 2)
            + counterRows(QStringLiteral("2"));
    // The same group that gets a heading inside 1194 gets none at the top level: the surrounding
    // group decides, not the caption alone.
    QTest::newRow("operation counters outside the totals: as any group") << body(
        { counters(1129, sales, QStringLiteral("1")) }) << title(2) + counterRows(QStringLiteral("1"));
    // Neither caption is shown here: 1224 is not one of the totals groups, so the 1129 inside it
    // is treated as a plain group.
    QTest::newRow("other captioned groups: as today") << body(
        { captioned(structured(1224, { counters(1129, sales, QStringLiteral("1")) }),
            QStringLiteral("Данные поставщика")) }) << title(2) + counterRows(QStringLiteral("1"));
    // The reverse condition: the parent 1157 qualifies, but 1158 is not an operation group, so its
    // caption is left out and its row stays.
    QTest::newRow("captioned group inside the totals that counts no operation: as any group")
        << body({ structured(1157,
               { captioned(structured(1158, { prop(1135, QStringLiteral("Чеков:\t1")) }),
                   QStringLiteral("Счетчики итогов непереданных ФД")) }) })
        << title(2) + row({ td(L, 1, QStringLiteral("Чеков:")), td(R, 1, QStringLiteral("1")) });

    // Items.
    const QString noName = row({ td(L, 1, QString()), td(R, 2, QStringLiteral(" x   = ")) });
    // An item has two lines even when its tags are missing, and the three cells here make the
    // table three columns wide. The blanks in the name line above are what is left of "89.90 x 2
    // шт = 179.80" when the price, quantity, unit and sum are empty.
    const QString noAttributes = row({ td(L, 1, QString()), td(C, 1, QString()), td(R, 1, QString()) });
    QTest::newRow("item with none of its tags")
        << body({ structured(1059, {}) }) << title(3) + hr(3) + noName + noAttributes + hr(3);
    // A missing fiscprops key must give the same page as an empty list of children.
    QTest::newRow("item without children key") << body({ QVariantMap { { QStringLiteral("tag"), 1059 } } })
                                               << title(3) + hr(3) + noName + noAttributes + hr(3);
    QTest::newRow("item with all its tags; the rest ascending, later first, nested too") << body({ structured(
        1059,
        { prop(1200, QStringLiteral("НДС\t=29.97")), prop(1030, QStringLiteral("old name")),
            prop(1043, QStringLiteral("179.80")), prop(1199, QStringLiteral("  НДС 20%  ")),
            prop(1212, QStringLiteral(" ТОВАР ")), prop(1214, QStringLiteral(" ПОЛНЫЙ РАСЧЕТ ")),
            prop(1023, QStringLiteral("2")), prop(1079, QStringLiteral("89.90")),
            prop(1197, QStringLiteral("шт")), prop(1030, QStringLiteral("Хлеб")),
            structured(1191, { prop(1, QStringLiteral("child")) }), prop(1191, QStringLiteral("later")) }) })
                                                                                         << title(3) + hr(3)
            + row({ td(L, 1, QStringLiteral("Хлеб")), td(R, 2, QStringLiteral("89.90 x 2 шт = 179.80")) })
            + row({ td(L, 1, QStringLiteral(" ПОЛНЫЙ РАСЧЕТ ")), td(C, 1, QStringLiteral("ТОВАР")),
                td(R, 1, QStringLiteral("НДС 20%")) })
            + row({ td(C, 3, QStringLiteral("later")) }) + row({ td(C, 3, QStringLiteral("child")) })
            + row({ td(L, 1, QStringLiteral("НДС")), td(R, 2, QStringLiteral("=29.97")) }) + hr(3);
    // Two items would need four rules if each drew its own pair; the page has three, as the one in
    // the middle closes the first item and opens the second. The 1031 row is moved below the items
    // though it stood between them.
    QTest::newRow("two items in document order, one rule between")
        << body({ structured(1059, { prop(1030, QStringLiteral("A")) }), prop(1031, QStringLiteral("cash")),
               structured(1059, { prop(1030, QStringLiteral("B")) }) })
        << title(3) + hr(3) + row({ td(L, 1, QStringLiteral("A")), td(R, 2, QStringLiteral(" x   = ")) })
            + noAttributes + hr(3)
            + row({ td(L, 1, QStringLiteral("B")), td(R, 2, QStringLiteral(" x   = ")) }) + noAttributes
            + hr(3) + row({ td(C, 3, QStringLiteral("cash")) });

    // Server text is text.
    QTest::newRow("markup and quotes are shown, not obeyed")
        << QVariantMap { { name, QStringLiteral("<b>ЧЕК</b>") },
               { fiscprops,
                   QVariantList { prop(1048, QStringLiteral("ООО \"Вектор\" <опт> & Ко")),
                       prop(1192, QStringLiteral("<img src=\"file:///etc/passwd\">\t<a href=x>y</a>")) } } }
        << row({ td(C, 2, QStringLiteral("ООО &quot;Вектор&quot; &lt;опт&gt; &amp; Ко")) })
            + fullRow(QStringLiteral("&lt;b&gt;ЧЕК&lt;/b&gt;"), 2)
            + row({ td(L, 1, QStringLiteral("&lt;img src=&quot;file:///etc/passwd&quot;&gt;")),
                td(R, 1, QStringLiteral("&lt;a href=x&gt;y&lt;/a&gt;")) });
    // Each control becomes exactly one U+FFFD in its own place, both the opening and the closing
    // ones, and in the title as well as in cells.
    QTest::newRow("direction controls are shown as marks, not obeyed")
        << QVariantMap { { name, QStringLiteral("ЧЕК\u2067") },
               { fiscprops,
                   QVariantList { prop(1020, QStringLiteral("ИТОГ\t=\u202E930.14\u202C")),
                       prop(1021, QStringLiteral("\u202DКассир:\tИванов\u2069")) } } }
        << row({ td(L, 1, QStringLiteral("\uFFFDКассир:")), td(R, 1, QStringLiteral("Иванов\uFFFD")) })
            + fullRow(QStringLiteral("ЧЕК\uFFFD"), 2)
            + row({ td(L, 1, QStringLiteral("ИТОГ")), td(R, 1, QStringLiteral("=\uFFFD930.14\uFFFD")) });
    // The width is put into the finished page by replacing $(1), so a dollar sign from the
    // document is written as &#36; to keep it out of that pass. The %1 and %2 need no escape and
    // must come through unchanged. Three cells give the title a span of 3.
    QTest::newRow("placeholders in server text survive the pass")
        << QVariantMap { { name, QStringLiteral("$(1)") },
               { fiscprops, QVariantList { prop(1192, QStringLiteral("$(1)\t$(2)\t%1 %2")) } } }
        << fullRow(QStringLiteral("&#36;(1)"), 3)
            + row({ td(L, 1, QStringLiteral("&#36;(1)")), td(C, 1, QStringLiteral("&#36;(2)")),
                td(R, 1, QStringLiteral("%1 %2")) });
}

void tst_DocVisualizer::render()
{
    QFETCH(QVariantMap, doc);
    QFETCH(QString, expected);

    // A fresh visualizer for each row keeps the cases independent; reuse is tested in
    // emitsTheReturnedPage().
    DocVisualizer visualizer(nullptr);
    QCOMPARE(middle(visualizer.parse(doc)), expected);
}

void tst_DocVisualizer::caps_data()
{
    QTest::addColumn<QVariantMap>("doc");
    // Texts the page holds, each once or more.
    QTest::addColumn<QStringList>("shown");
    // Counts every table row, the title and the notice of omitted rows included. A columns value
    // of 0 means that no row set a width and the placeholder may stay.
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");

    const QString L = QStringLiteral("left");
    const QString C = QStringLiteral("center");
    const QString R = QStringLiteral("right");
    // The ellipsis is one character and counts towards the limit, so a cut text has maxText - 1
    // characters of its own plus this one.
    const QString cut = QString(QChar(0x2026));
    const int maxText = DocVisualizer::maxCellText;
    const QString leftOut = QStringLiteral("не показано строк — %1.");

    // 1 << 20 is 1,048,576 characters. The closing tag right after the mark shows that nothing
    // follows the cut.
    QTest::newRow("1 MB printable: cut, with the mark")
        << body({ prop(1192, QString(1 << 20, QLatin1Char('x'))) })
        << QStringList { td(C, 1, QString(maxText - 1, QLatin1Char('x')) + cut) } << 2 << 1;
    // Sits exactly on the limit: no character is lost and no mark is added.
    QTest::newRow("text of the cap's length: whole")
        << body({ prop(1192, QString(maxText, QLatin1Char('y')) + QStringLiteral("\tb")) })
        << QStringList { td(L, 1, QString(maxText, QLatin1Char('y'))) } << 2 << 2;
    // Each emoji takes two UTF-16 units, so the text has maxText + 2. A cut after maxText - 1
    // units would keep half of the first emoji; the cut moves back one unit and drops both whole.
    QTest::newRow("surrogate pair at the cut: kept whole, not split")
        << body({ prop(1192, QString(maxText - 2, QLatin1Char('z')) + QString::fromUtf8("😀😀")) })
        << QStringList { td(C, 1, QString(maxText - 2, QLatin1Char('z')) + cut) } << 2 << 1;
    // The title is cut by the same rule as a cell. There are no properties, hence one row and no
    // width.
    QTest::newRow("long title: cut")
        << QVariantMap { { QStringLiteral("name"), QString(5000, QLatin1Char('T')) } }
        << QStringList { QString(maxText - 1, QLatin1Char('T')) + cut + QStringLiteral("</td>") } << 1 << 0;

    // Holds the first fifteen cells; the sixteenth, which gathers the rest, is added in the case
    // itself.
    QStringList sixteen;
    for (int i = 1; i <= 15; ++i)
        sixteen << td(i == 1 ? L : C, 1, QString::number(i));
    QStringList numbers;
    for (int i = 1; i <= 20; ++i)
        numbers << QString::number(i);
    // Cells 16 to 20 are joined with blanks into the last allowed cell, so no text is lost, and
    // the table stays 16 columns wide.
    QTest::newRow("20 cells: the last five in the last cell")
        << body({ prop(1192, numbers.join(QLatin1Char('\t'))) })
        << (QStringList(sixteen) << td(R, 1, QStringLiteral("16 17 18 19 20"))) << 2 << 16;
    // 102,400 TABs make 102,401 empty cells. After the first 15, the remaining 102,386 are joined
    // by 102,385 blanks, which is the count below, and that text is then cut like any other.
    QTest::newRow("100 KB of TABs: 16 cells, the last of blanks")
        << body({ prop(1192, QString(100 << 10, QLatin1Char('\t'))), prop(1193, QStringLiteral("a")) })
        << QStringList { td(R, 1, QString((100 << 10) - 15, QLatin1Char(' ')).left(maxText - 1) + cut),
               td(C, 16, QStringLiteral("a")), fullRow(QStringLiteral("ЧЕК"), 16) }
        << 3 << 16;

    // The fixed groups are always shown, after whatever was left out.
    QVariantList many;
    // These share one unlisted tag, so the later ones come first: the page runs from 99999 down to
    // 80000 and the earlier 80,000 are left out.
    for (int i = 0; i < 100000; ++i)
        many << prop(1192, QStringLiteral("строка ") + QString::number(i));
    // Added last, so they would be the first to go if the cap simply followed document order.
    many << prop(1031, QStringLiteral("НАЛИЧНЫМИ\t=1.00")) << prop(1077, QStringLiteral("ФП\t123"));
    // The 4 extra rows are the title, the notice and the two fixed ones, which are shown on top of
    // the 20,000. The notice must stand directly before the totals, which is why both are searched
    // for as one string.
    QTest::newRow("100,000 properties: 20,000 shown, then the count of the rest, then the totals")
        << body(many)
        << QStringList { td(C, 2, QStringLiteral("строка 80000")), td(C, 2, QStringLiteral("строка 99999")),
               fullRow(QStringLiteral("Документ слишком велик для показа целиком: ") + leftOut.arg(80000), 2)
                   + row({ td(L, 1, QStringLiteral("НАЛИЧНЫМИ")), td(R, 1, QStringLiteral("=1.00")) }),
               td(R, 1, QStringLiteral("123")) }
        << DocVisualizer::maxProperties + 4 << 2;

    QVariantList wordy;
    const QString words = QString(maxText, QLatin1Char('w'));
    for (int i = 0; i < 600; ++i)
        wordy << prop(1192, words);
    // The number of full cells that the text limit lets through. It has to stay below 600, or the
    // case would leave nothing out. The 2 added to the row count are the title and the notice.
    const int fit = DocVisualizer::maxPageText / maxText;
    QTest::newRow("600 cells of 2,000 characters: the page text stops at its cap")
        << body(wordy) << QStringList { leftOut.arg(600 - fit) } << fit + 2 << 1;

    // An item is one property with its two lines; its other children and nested ones count each.
    QVariantList items;
    // Leaves room for four more properties, so the limit falls in the middle of the first item.
    for (int i = 0; i < DocVisualizer::maxProperties - 4; ++i)
        items << prop(1192, QStringLiteral("p"));
    const QVariantMap item = structured(1059,
        { prop(1030, QStringLiteral("Хлеб")), prop(1191, QStringLiteral("extra")),
            prop(1192, QStringLiteral("extra2")) });
    // Two are left out: the first item's second extra and the whole second item, which counts as
    // one. The rows are the title, 19,996 fillers, 2 nested, the first item's two rules, two lines
    // and one extra, and the notice: 20,005 in total. The closing rule is drawn even though the
    // item was cut short.
    items << item << item
          << structured(1100, { prop(1, QStringLiteral("c1")), prop(2, QStringLiteral("c2")) });
    // 19,996 + 2 nested, the first item (its name and attribute lines free) and its first extra.
    QTest::newRow("items and nested children count against the cap")
        << body(items)
        << QStringList { td(C, 3, QStringLiteral("c2")),
               row({ td(C, 3, QStringLiteral("extra")) }) + hr(3)
                   + fullRow(
                       QStringLiteral("Документ слишком велик для показа целиком: ") + leftOut.arg(2), 3) }
        << DocVisualizer::maxProperties + 5 << 3;
}

void tst_DocVisualizer::caps()
{
    QFETCH(QVariantMap, doc);
    QFETCH(QStringList, shown);
    QFETCH(int, rows);
    QFETCH(int, columns);

    // ignoreMessage() makes the test fail if the message never comes, so it is set up only for
    // cases that expect the notice. Those cases thereby also check that the warning is logged.
    if (std::any_of(shown.cbegin(), shown.cend(),
            [](const QString& text) { return text.contains(QStringLiteral("не показано строк")); }))
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^page cut: \\d+ properties left out")));
    DocVisualizer visualizer(nullptr);
    const QString page = visualizer.parse(doc);
    // The message is limited to 200 characters because the expected fragments can be as long as a
    // full cell.
    for (const QString& text : qAsConst(shown))
        QVERIFY2(page.contains(text), qPrintable(text.left(200)));
    QCOMPARE(page.count(QStringLiteral("<tr>")), rows);
    // The widest row sets the table's width: the title spans it.
    if (columns > 0)
        QVERIFY(page.contains(QStringLiteral("colspan=%1>ЧЕК</td>").arg(columns)));
    // Once a row has set the width, no span may still hold the placeholder, in the title or
    // elsewhere.
    QVERIFY(!page.contains(QStringLiteral("colspan=$(")) || columns == 0);
    // Nothing of the page is larger than what the caps let through, markup included.
    QVERIFY(page.size() < 4 * DocVisualizer::maxPageText);
}

void tst_DocVisualizer::emitsTheReturnedPage()
{
    DocVisualizer visualizer(nullptr);
    // Has to be connected before parse(), which emits the signal before it returns.
    QSignalSpy spy(&visualizer, &DocVisualizer::showHtml);
    const QString page = visualizer.parse(body({ prop(1048, QStringLiteral("ООО")) }));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), page);
    // No state between documents: a narrow page after a wide one.
    visualizer.parse(body({ prop(1192, QStringLiteral("1\t2\t3\t4\t5")) }));
    // If the five columns of the page before were remembered, the title would span 5 here and not
    // 1.
    QCOMPARE(middle(visualizer.parse(body({ prop(1048, QStringLiteral("ООО")) }))),
        row({ td(QStringLiteral("center"), 1, QStringLiteral("ООО")) }) + title(1));
}

void tst_DocVisualizer::qrRow()
{
    DocVisualizer visualizer(nullptr);
    // The registration row is given first and the total last, so the expected place of the image
    // can't come from document order.
    const QString page = visualizer.parse(body({ prop(1077, QStringLiteral("ФП\t1234567890")),
        prop(1196, QStringLiteral("t=20240517T1234&s=359.60")),
        prop(1031, QStringLiteral("НАЛИЧНЫМИ\t=359.60")) }));
    // Between the totals and the registration rows, spanning the table, and never as text.
    const QString qr = fullRow(QStringLiteral("<img src=\"qr.png\">"), 2);
    // The address is fixed only for this comparison; page itself keeps the real one, which is
    // needed further down to find the file.
    QCOMPARE(middle(withFixedQrAddress(page)),
        title(2)
            + row({ td(QStringLiteral("left"), 1, QStringLiteral("НАЛИЧНЫМИ")),
                td(QStringLiteral("right"), 1, QStringLiteral("=359.60")) })
            + qr
            + row({ td(QStringLiteral("left"), 1, QStringLiteral("ФП")),
                td(QStringLiteral("right"), 1, QStringLiteral("1234567890")) }));
    // Looks at the start of the QR text, which has no character that escaping would change, so it
    // would be found if the text were printed.
    QVERIFY(!page.contains(QStringLiteral("t=2024")));

    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("src=\"(file:///[^\"]+)\"")).match(page);
    QVERIFY(match.hasMatch());
    // Going through QUrl turns the address back into a path, percent-encoded characters included.
    const QUrl url(match.captured(1));
    QVERIFY(url.isLocalFile());
    // Read while the visualizer that wrote the file still exists. A missing or unreadable file
    // gives a null image of size 0 by 0, so the size check below fails for that as well.
    const QImage image(url.toLocalFile(), "PNG");
    QCOMPARE(image.size(), QSize(100, 100)); // 24 bytes: version 2
}

void tst_DocVisualizer::qrTooLong_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("row");
    // The number is the length in UTF-8 bytes, not in characters.
    const QString tooLong
        = QStringLiteral("QR-код не показан: его текст слишком длинный для QR-кода (%1 байт).");
    // 2,953 bytes is the most that the largest QR symbol holds in byte mode at the lowest error
    // correction level, so this case and the next stand on both sides of the limit.
    QTest::newRow("2,953 bytes: the largest symbol")
        << QString(2953, QLatin1Char('q')) << fullRow(QStringLiteral("<img src=\"qr.png\">"), 1);
    QTest::newRow("2,954 bytes: a row says so")
        << QString(2954, QLatin1Char('q')) << fullRow(tooLong.arg(2954), 1);
    // Each letter takes two bytes in UTF-8: 1,477 x 2 = 2,954. A check that counted characters
    // would wrongly let this text through.
    QTest::newRow("1,477 Cyrillic letters: 2,954 bytes")
        << QString(1477, QChar(0x0416)) << fullRow(tooLong.arg(2954), 1);
    // 10 << 20 is 10,485,760 bytes, and the message must give the full number.
    QTest::newRow("10 MB") << QString(10 << 20, QLatin1Char('q')) << fullRow(tooLong.arg(10 << 20), 1);
}

void tst_DocVisualizer::qrTooLong()
{
    QFETCH(QString, text);
    // Hides the helper function of the same name, so the registration row below is written out
    // with its own tags and line breaks.
    QFETCH(QString, row);
    // A case that expects an image must not announce a warning, since an announced message that
    // never arrives fails the test.
    if (!row.contains(QStringLiteral("img")))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^QR text of \\d+ bytes")));
    DocVisualizer visualizer(nullptr);
    // The 1077 row checks that the page goes on after the QR row in both outcomes.
    const QString page = withFixedQrAddress(
        visualizer.parse(body({ prop(1196, text), prop(1077, QStringLiteral("ФП 1234567890")) })));
    QCOMPARE(middle(page),
        title(1) + row + QStringLiteral("<tr>\n")
            + td(QStringLiteral("center"), 1, QStringLiteral("ФП 1234567890")) + QStringLiteral("\n</tr>"));
}

void tst_DocVisualizer::goldenReceipt()
{
    // If the folder isn't found, QFINDTESTDATA gives an empty string and the path becomes a bare
    // slash; the receipt then reads as an empty map and the check below stops the test.
    const QString dir = QFINDTESTDATA("../data/docs") + QLatin1Char('/');
    const QVariantMap receipt = readJson(dir + QStringLiteral("receipt.json"));
    QVERIFY(!receipt.isEmpty());

    DocVisualizer visualizer(nullptr);
    const QString page = withFixedQrAddress(visualizer.parse(receipt));

    QFile golden(dir + QStringLiteral("receipt.html"));
    // With this variable set the stored page is rewritten from the current output. The run then
    // ends as skipped, not passed, because a page compared with itself proves nothing.
    if (qEnvironmentVariableIsSet("PARVELIN_UPDATE_GOLDEN")) {
        QVERIFY(golden.open(QIODevice::WriteOnly));
        // The page has no line break at its end; one is added for the file and taken off again
        // when it is read.
        golden.write(page.toUtf8() + '\n');
        QSKIP("golden file written; read it before you commit it");
    }
    // Opened without the Text flag, so line endings are compared as stored: a checkout that turned
    // them into CRLF would fail here.
    QVERIFY(golden.open(QIODevice::ReadOnly));
    QString expected = QString::fromUtf8(golden.readAll());
    // Removes one line break at most, so a further one in the file still shows up as a difference.
    if (expected.endsWith(QLatin1Char('\n')))
        expected.chop(1);
    QCOMPARE(page, expected);
}

// Creates a QCoreApplication, so the tests need no display; QImage works without a GUI
// application.
QTEST_GUILESS_MAIN(tst_DocVisualizer)
#include "tst_docvisualizer.moc"
