/*
 * Checks, row by row, how a fiscal document from the server becomes the request for its return.
 * The builders in the unnamed namespace make both sides of each row: full properties with display
 * texts for the input, properties cut down to tag and value for the expected request. The test
 * method feeds a row's document to ReturnReceipt::offerFor, then hands the offer's receipt and
 * session identifier to ReturnReceipt::request. Documents that cannot be returned take the same
 * path, so the request made from an empty offer is checked too.
 */
#include <QJsonDocument>
#include <QtTest>

#include "returnreceipt.h"

namespace {

const QString tagKey = QStringLiteral("tag");
const QString valueKey = QStringLiteral("value");
const QString fiscpropsKey = QStringLiteral("fiscprops");

// A property as the server sends it, with its display texts.
QVariantMap prop(int tag, const QVariant& value)
{
    return { { tagKey, tag }, { valueKey, value }, { QStringLiteral("printable"), value.toString() },
        { QStringLiteral("caption"), QStringLiteral("caption %1").arg(tag) } };
}

// A composite property: its content sits in the nested list, while its own value and printable
// text are empty strings.
QVariantMap structured(int tag, const QVariantList& children)
{
    return { { tagKey, tag }, { valueKey, QString() }, { QStringLiteral("printable"), QString() },
        { QStringLiteral("caption"), QStringLiteral("caption %1").arg(tag) }, { fiscpropsKey, children } };
}

// The same property as the return carries it.
QVariantMap leaf(int tag, const QVariant& value)
{
    return { { tagKey, tag }, { valueKey, value } };
}

QVariantMap document(const QVariant& docType, const QVariantList& props, const QVariant& docNumber = 123)
{
    QVariantMap data { { QStringLiteral("docType"), docType }, { fiscpropsKey, props } };
    // An invalid QVariant leaves the key out altogether, which is how a row asks for a document
    // without a number; the default is 123.
    if (docNumber.isValid())
        data.insert(QStringLiteral("docNumber"), docNumber);
    return { { QStringLiteral("name"), QStringLiteral("КАССОВЫЙ ЧЕК") }, { QStringLiteral("data"), data } };
}

QVariantMap request(const QVariantList& carried, int type, const QString& sessionId)
{
    // Key order here is irrelevant because QVariantMap sorts its keys, but the order of the
    // carried list counts in the comparison. Money type 1 and sum 0 are expected in every row;
    // only the type varies.
    const QVariantMap data { { fiscpropsKey, carried }, { QStringLiteral("type"), type },
        { QStringLiteral("moneyType"), 1 }, { QStringLiteral("sum"), 0 } };
    return { { QStringLiteral("document"),
        QVariantMap { { QStringLiteral("data"), data }, { QStringLiteral("sessionId"), sessionId } } } };
}

} // namespace

class tst_ReturnReceipt : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs this slot with build() by the _data suffix and runs build() once for each row
    // added here.
    void build_data();
    void build();
};

void tst_ReturnReceipt::build_data()
{
    // Each row must stream its values in the order of these columns and with exactly these types,
    // and build() fetches them by the same names.
    QTest::addColumn<QVariantMap>("doc");
    QTest::addColumn<bool>("returnable");
    QTest::addColumn<QString>("sessionId");
    // The request built for the offer's receipt and proposed session identifier.
    QTest::addColumn<QVariantMap>("expected");

    // An item with a composite attribute inside it: both lose their own value and display
    // texts, their leaves keep tag and value, any other key stays.
    QVariantMap item = structured(1059,
        { prop(1214, 4), prop(1030, QStringLiteral("Хлеб")), prop(1079, 8990), prop(1023, 2),
            prop(1043, 17980), structured(1224, { prop(1225, QStringLiteral("ИП Петров")) }) });
    item.insert(QStringLiteral("extra"), QStringLiteral("kept"));
    const QVariantMap carriedItem { { tagKey, 1059 }, { QStringLiteral("extra"), QStringLiteral("kept") },
        { fiscpropsKey,
            QVariantList { leaf(1214, 4), leaf(1030, QStringLiteral("Хлеб")), leaf(1079, 8990), leaf(1023, 2),
                leaf(1043, 17980),
                QVariantMap { { tagKey, 1224 },
                    { fiscpropsKey, QVariantList { leaf(1225, QStringLiteral("ИП Петров")) } } } } } };

    // Every tag the server fills in for the new receipt, mixed with ones the return carries.
    QVariantList sale;
    // Each value equals its tag, so a property carried by mistake shows its number in the JSON
    // difference.
    for (int t : { 1008, 1012, 1013, 1020, 1021, 1038, 1040, 1041, 1042, 1048, 1060, 1077, 1101, 1102, 1103,
             1104, 1105, 1106, 1107, 1108, 1189, 1196, 1203, 1209 })
        sale << prop(t, t);
    // The sign lands between 1012 and 1013, and the item then goes between 1020 and 1021, so
    // filtering has to work in the middle of the list and keep the order of what remains.
    sale.insert(2, prop(1054, 1));
    sale.insert(5, item);
    sale << prop(1031, 20000) << prop(1081, 15960) << prop(1037, QStringLiteral("  0000000001034567 "))
         << prop(1018, QStringLiteral("7701234567"))
         << QVariantMap { { QStringLiteral("printable"), QStringLiteral("untagged") } };
    // The identifier is RET-, the trimmed 1037, a hyphen and the document number. Trimming affects
    // the identifier only: the carried 1037 keeps its spaces. The untagged entry loses its
    // printable text and stays as an empty map.
    QTest::newRow("sales receipt") << document(3, sale) << true << QStringLiteral("RET-0000000001034567-123")
                                   << request({ carriedItem, leaf(1031, 20000), leaf(1081, 15960),
                                                  leaf(1037, QStringLiteral("  0000000001034567 ")),
                                                  leaf(1018, QStringLiteral("7701234567")), QVariantMap() },
                                          2, QStringLiteral("RET-0000000001034567-123"));

    // 1020 and 1031 both hold 500, yet only 1031 is carried: the tag decides, not the value. The
    // numeric 1037 becomes text in the identifier but stays a number in the request.
    QTest::newRow("expense receipt, strict reporting form")
        << document(4, { prop(1054, 3), prop(1031, 500), prop(1020, 500), prop(1037, 77) }, 7) << true
        << QStringLiteral("RET-77-7")
        << request({ leaf(1031, 500), leaf(1037, 77) }, 5, QStringLiteral("RET-77-7"));
    QTest::newRow("type as text") << document(QStringLiteral("3"), { prop(1054, 1) }) << true
                                  << QStringLiteral("RET--123") << request({}, 2, QStringLiteral("RET--123"));
    QTest::newRow("the last sign decides: 3 then 1")
        << document(3, { prop(1054, 3), prop(1054, 1) }) << true << QStringLiteral("RET--123")
        << request({}, 2, QStringLiteral("RET--123"));
    // Both 1037 properties are carried, but the identifier takes the last one, trimmed from " 2 "
    // to "2".
    QTest::newRow("the later 1037") << document(
        3, { prop(1037, 1), prop(1054, 1), prop(1037, QStringLiteral(" 2 ")) })
                                    << true << QStringLiteral("RET-2-123")
                                    << request({ leaf(1037, 1), leaf(1037, QStringLiteral(" 2 ")) }, 2,
                                           QStringLiteral("RET-2-123"));

    // Nothing to return: no receipt, no proposal, a request without properties.
    const QVariantMap none = request({}, 0, QString());
    // 1031 is normally carried; here the expected list is empty, since a refused document passes
    // nothing on to the request.
    QTest::newRow("return of income")
        << document(3, { prop(1054, 2), prop(1031, 1) }) << false << QString() << none;
    QTest::newRow("return of expense") << document(4, { prop(1054, 4) }) << false << QString() << none;
    QTest::newRow("the last sign decides: 1 then 2")
        << document(3, { prop(1054, 1), prop(1054, 2) }) << false << QString() << none;
    // Sign 1 makes document type 3 returnable, but not type 2 or, in the next row, type 11: the
    // sign alone is not enough.
    QTest::newRow("shift report with sign 1") << document(2, { prop(1054, 1) }) << false << QString() << none;
    QTest::newRow("correction receipt with sign 1")
        << document(11, { prop(1054, 1) }) << false << QString() << none;

    // Missing keys.
    QTest::newRow("receipt without a sign") << document(3, { prop(1037, 1) }) << false << QString() << none;
    QTest::newRow("without 1037") << document(3, { prop(1054, 1) }) << true << QStringLiteral("RET--123")
                                  << request({}, 2, QStringLiteral("RET--123"));
    // With no document number the identifier still keeps its second hyphen.
    QTest::newRow("without docNumber")
        << document(3, { prop(1054, 1), prop(1037, 5) }, QVariant()) << true << QStringLiteral("RET-5-")
        << request({ leaf(1037, 5) }, 2, QStringLiteral("RET-5-"));
    QVariantMap noProps = document(3, {});
    // Replaces the whole body, so the document number goes along with the property list.
    noProps[QStringLiteral("data")] = QVariantMap { { QStringLiteral("docType"), 3 } };
    QTest::newRow("without fiscprops") << noProps << false << QString() << none;
    // The body is under "data": a body given as the document itself is not a receipt.
    QTest::newRow("without data") << QVariantMap { { QStringLiteral("docType"), 3 },
        { fiscpropsKey, QVariantList { prop(1054, 1) } } }
                                  << false << QString() << none;
    QTest::newRow("empty map") << QVariantMap() << false << QString() << none;
    // The bare string is carried as an empty map and does not stop the sign after it from being
    // read.
    QTest::newRow("property not a map")
        << document(3, { QStringLiteral("1054"), prop(1054, 1) }) << true << QStringLiteral("RET--123")
        << request({ QVariantMap() }, 2, QStringLiteral("RET--123"));
}

void tst_ReturnReceipt::build()
{
    QFETCH(QVariantMap, doc);
    QFETCH(bool, returnable);
    QFETCH(QString, sessionId);
    QFETCH(QVariantMap, expected);

    const ReturnReceipt::Offer offer = ReturnReceipt::offerFor(doc);
    QCOMPARE(offer.returnable, returnable);
    QCOMPARE(offer.sessionId, sessionId);
    // The offer holds the body under "data" unchanged, display texts included; the stripping is
    // left to request().
    QCOMPARE(offer.receipt, returnable ? doc.value(QStringLiteral("data")).toMap() : QVariantMap());

    const QVariantMap built = ReturnReceipt::request(offer.receipt, offer.sessionId);
    // As JSON first, so that a difference shows where it is.
    QCOMPARE(QJsonDocument::fromVariant(built).toJson(), QJsonDocument::fromVariant(expected).toJson());
    QCOMPARE(built, expected);
}

// Runs on QCoreApplication, so no display is needed. The moc include below is required because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_ReturnReceipt)
#include "tst_returnreceipt.moc"
