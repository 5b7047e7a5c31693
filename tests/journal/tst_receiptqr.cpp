// The receipt's QR text read as cashiers paste it, and garbage turned away with a reason.

#include "receiptqr.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

// Qt Test runs each _data slot first to fill a table, then calls the slot it is named after once
// per row, which fetches the columns by name. The first two pairs feed ReceiptQr::parse text it
// must accept and text it must refuse; the last sets a parsed code against a receipt document
// through mismatches().
class tst_ReceiptQr : public QObject {
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void rejects_data();
    void rejects();
    void matchesOnlyItsOwnReceipt_data();
    void matchesOnlyItsOwnReceipt();
};

namespace {
// The rows of reads_data() and the template in rejects_data() spell this number out again, so a
// change here has to be made there too: reads() compares every parsed fsNumber with it, and
// rejects_data() searches its template for it.
const QString fn = QStringLiteral("9999078900004321");

// A receipt as the server sends it, with the values its QR code carries.
QJsonObject receipt(
    const QString& time, qint64 total, const QString& fsNumber, int number, qint64 fiscalSign, int sign)
{
    QJsonArray props;
    // Captures the array by reference, so the properties stand in the order of the calls below.
    const auto prop = [&props](int tag, const QJsonValue& value) {
        QJsonObject p;
        p.insert(QStringLiteral("tag"), tag);
        p.insert(QStringLiteral("value"), value);
        props.append(p);
    };
    prop(1012, time);
    // The total is in hundredths, as ReceiptQr::sum is: 93014 stands for 930.14. It goes in as a
    // double, which holds whole numbers exactly up to 2^53, so nothing is lost.
    prop(1020, double(total));
    prop(1041, fsNumber);
    prop(1040, number);
    prop(1077, double(fiscalSign));
    prop(1054, sign);
    QJsonObject data;
    // The number is given twice, here and as property 1040, and both always agree in these tests.
    data.insert(QStringLiteral("docNumber"), number);
    data.insert(QStringLiteral("fiscprops"), props);
    QJsonObject doc;
    doc.insert(QStringLiteral("data"), data);
    return doc;
}
} // namespace

void tst_ReceiptQr::reads_data()
{
    // The types must be those of the QFETCH lines in reads(), and each row streams its values in
    // this order. Qt Test checks the types exactly, hence qint64(5) in the rows: a bare 5 would go
    // in as an int.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<bool>("seconds");
    QTest::addColumn<qint64>("sum");
    QTest::addColumn<qint64>("fd");
    QTest::addColumn<qint64>("fp");
    QTest::addColumn<int>("n");

    // A code without seconds is expected to read as second zero, with hasSeconds false to tell it
    // from a true 12:04:00.
    const QDateTime minute(QDate(2026, 12, 18), QTime(12, 4));
    QTest::newRow("as printed") << QStringLiteral(
        "t=20261218T1204&s=930.14&fn=9999078900004321&i=5&fp=2854126739&n=1")
                                << minute << false << qint64(93014) << qint64(5) << qint64(2854126739) << 1;
    QTest::newRow("with seconds") << QStringLiteral(
        "t=20261218T120431&s=930.14&fn=9999078900004321&i=5&fp=1&n=2")
                                  << QDateTime(QDate(2026, 12, 18), QTime(12, 4, 31)) << true << qint64(93014)
                                  << qint64(5) << qint64(1) << 2;
    QTest::newRow("any order") << QStringLiteral("n=3&fp=77&i=12&fn=9999078900004321&s=10&t=20261218T1204")
                               << minute << false << qint64(1000) << qint64(12) << qint64(77) << 3;
    QTest::newRow("spaces and a line break")
        << QStringLiteral(
               "  t = 20261218T1204 & s = 930.14 &\n fn = 9999078900004321 & i = 5 & fp = 9 & n = 4 \n")
        << minute << false << qint64(93014) << qint64(5) << qint64(9) << 4;
    // A single decimal digit means tenths: 930,1 is 93010, not 93001.
    QTest::newRow("comma decimals") << QStringLiteral(
        "t=20261218T1204&s=930,1&fn=9999078900004321&i=5&fp=9&n=1")
                                    << minute << false << qint64(93010) << qint64(5) << qint64(9) << 1;
    QTest::newRow("whole roubles") << QStringLiteral("t=20261218T1204&s=930&fn=9999078900004321&i=5&fp=9&n=1")
                                   << minute << false << qint64(93000) << qint64(5) << qint64(9) << 1;
    // A third decimal passes only because it is zero and loses nothing; 930.145 is refused in
    // rejects_data().
    QTest::newRow("third decimal zero")
        << QStringLiteral("t=20261218T1204&s=930.140&fn=9999078900004321&i=5&fp=9&n=1") << minute << false
        << qint64(93014) << qint64(5) << qint64(9) << 1;
    // The first key follows the question mark directly, with no blank or ampersand to set it off
    // from the address.
    QTest::newRow("url prefix") << QStringLiteral(
        "https://check.example.ru/receipt?t=20261218T1204&s=930.14&fn=9999078900004321&i=5&fp=9&n=1")
                                << minute << false << qint64(93014) << qint64(5) << qint64(9) << 1;
    // The value of n has to end at the blank, or the words after it would spoil the last pair.
    QTest::newRow("words before and after")
        << QStringLiteral("Чек: t=20261218T1204&s=930.14&fn=9999078900004321&i=5&fp=9&n=1 спасибо за покупку")
        << minute << false << qint64(93014) << qint64(5) << qint64(9) << 1;
    // Here %3D is the equals sign and %26 the ampersand, so no pair can be found until the text is
    // unescaped.
    QTest::newRow("percent-escaped") << QStringLiteral(
        "t%3D20261218T1204%26s%3D930.14%26fn%3D9999078900004321%26i%3D5%26fp%3D9%26n%3D1")
                                     << minute << false << qint64(93014) << qint64(5) << qint64(9) << 1;
    // The letter between date and time is lower-case too, not just the keys changed.
    QTest::newRow("upper-case keys, lower-case t")
        << QStringLiteral("T=20261218t1204&S=930.14&FN=9999078900004321&I=5&FP=9&N=1") << minute << false
        << qint64(93014) << qint64(5) << qint64(9) << 1;
    // A repeated pair is harmless while both values are equal; n=1 with n=2 is refused in
    // rejects_data().
    QTest::newRow("unknown pairs ignored, same pair twice alike")
        << QStringLiteral("t=20261218T1204&x=1&s=930.14&fn=9999078900004321&i=5&fp=9&n=1&n=1") << minute
        << false << qint64(93014) << qint64(5) << qint64(9) << 1;
    // 4294967295 is 2^32 - 1, the most four bytes hold and too much for an int, which is why both
    // fields are compared as qint64. The sum is the smallest step, 0.01, read as 1.
    QTest::newRow("largest FD and sign")
        << QStringLiteral("t=20261218T1204&s=0.01&fn=9999078900004321&i=4294967295&fp=4294967295&n=1")
        << minute << false << qint64(1) << qint64(4294967295) << qint64(4294967295) << 1;
}

void tst_ReceiptQr::reads()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, when);
    QFETCH(bool, seconds);
    QFETCH(qint64, sum);
    QFETCH(qint64, fd);
    QFETCH(qint64, fp);
    QFETCH(int, n);

    // Filled beforehand so that the isEmpty() check below proves parse() clears an old message on
    // success.
    QString error = QStringLiteral("left from before");
    const ReceiptQr qr = ReceiptQr::parse(text, &error);
    QVERIFY2(qr.isValid(), qPrintable(error));
    QVERIFY(error.isEmpty());
    QCOMPARE(qr.dateTime, when);
    QCOMPARE(qr.hasSeconds, seconds);
    QCOMPARE(qr.sum, sum);
    QCOMPARE(qr.fsNumber, fn);
    QCOMPARE(qr.docNumber, fd);
    QCOMPARE(qr.fiscalSign, fp);
    QCOMPARE(qr.settlementSign, n);
}

void tst_ReceiptQr::rejects_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason"); // a part of the message that says what is wrong

    // Makes one change to an otherwise valid text, so that only the changed part can be the cause
    // of the refusal. QString::replace changes every occurrence and does nothing when there is
    // none, so the searched text must occur exactly once in the template.
    const auto with = [](const QString& replaced, const QString& by) {
        return QStringLiteral("t=20261218T1204&s=930.14&fn=9999078900004321&i=5&fp=9&n=1")
            .replace(replaced, by);
    };
    QTest::newRow("empty") << QString() << QStringLiteral("пуста");
    QTest::newRow("blanks") << QStringLiteral(" \n\t ") << QStringLiteral("пуста");
    QTest::newRow("plain words") << QStringLiteral("чек на 930 рублей")
                                 << QStringLiteral("не строка QR-кода");
    QTest::newRow("other key=value text") << QStringLiteral("a=1&b=2") << QStringLiteral("не строка QR-кода");
    // Both missing keys are expected in one message, in this order, not just the first one found.
    QTest::newRow("missing fp and n")
        << QStringLiteral("t=20261218T1204&s=930.14&fn=9999078900004321&i=5") << QStringLiteral("fp=, n=");
    // A key with nothing after it is reported as missing, not as a bad number.
    QTest::newRow("empty value") << with(QStringLiteral("i=5"), QStringLiteral("i="))
                                 << QStringLiteral("нет i=");
    QTest::newRow("pair twice unalike")
        << with(QStringLiteral("n=1"), QStringLiteral("n=1&n=2")) << QStringLiteral("дважды");
    // Month 13 and day 32.
    QTest::newRow("no such day") << with(QStringLiteral("20261218"), QStringLiteral("20261332"))
                                 << QStringLiteral("t=");
    QTest::newRow("no such hour") << with(QStringLiteral("T1204"), QStringLiteral("T2504"))
                                  << QStringLiteral("t=");
    QTest::newRow("date without time") << with(QStringLiteral("T1204"), QString()) << QStringLiteral("t=");
    QTest::newRow("date with dashes")
        << with(QStringLiteral("20261218T1204"), QStringLiteral("2026-12-18T12:04")) << QStringLiteral("t=");
    QTest::newRow("sum with three decimals")
        << with(QStringLiteral("930.14"), QStringLiteral("930.145")) << QStringLiteral("s=");
    QTest::newRow("negative sum") << with(QStringLiteral("930.14"), QStringLiteral("-930.14"))
                                  << QStringLiteral("s=");
    QTest::newRow("sum in words") << with(QStringLiteral("930.14"), QStringLiteral("много"))
                                  << QStringLiteral("s=");
    QTest::newRow("two decimal points")
        << with(QStringLiteral("930.14"), QStringLiteral("9.30.14")) << QStringLiteral("s=");
    // Fifteen digits, one too few.
    QTest::newRow("short FN") << with(fn, QStringLiteral("999907890000432")) << QStringLiteral("16 цифр");
    // Sixteen characters, so a check of the length alone would let it through.
    QTest::newRow("FN with letters") << with(fn, QStringLiteral("99990789000043ab"))
                                     << QStringLiteral("16 цифр");
    QTest::newRow("FD zero") << with(QStringLiteral("i=5"), QStringLiteral("i=0")) << QStringLiteral("i=0");
    // 2^32, one more than the largest number reads_data() accepts.
    QTest::newRow("FD past four bytes")
        << with(QStringLiteral("i=5"), QStringLiteral("i=4294967296")) << QStringLiteral("ФД");
    QTest::newRow("fiscal sign with letters")
        << with(QStringLiteral("fp=9"), QStringLiteral("fp=9x")) << QStringLiteral("Фискальный признак");
    // This row and the next stand just outside either end of the range 1 to 4.
    QTest::newRow("type 5") << with(QStringLiteral("n=1"), QStringLiteral("n=5"))
                            << QStringLiteral("от 1 до 4");
    QTest::newRow("type 0") << with(QStringLiteral("n=1"), QStringLiteral("n=0"))
                            << QStringLiteral("от 1 до 4");
}

void tst_ReceiptQr::rejects()
{
    QFETCH(QString, text);
    QFETCH(QString, reason);

    QString error;
    const ReceiptQr qr = ReceiptQr::parse(text, &error);
    QVERIFY(!qr.isValid());
    // Only a part of the message is looked for, so its wording may change around that part.
    QVERIFY2(error.contains(reason), qPrintable(error));
}

void tst_ReceiptQr::matchesOnlyItsOwnReceipt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QJsonObject>("document");
    // The complete messages in the order mismatches() gives them; an empty list means the document
    // belongs to the code.
    QTest::addColumn<QStringList>("wrong");
    const QString qr = QStringLiteral("t=20261218T1204&s=930.14&fn=%1&i=87654&fp=395634711&n=1").arg(fn);
    // Has 37 seconds while the code in qr has none, so the first row matches only if such a code
    // is compared to the minute.
    const QString at = QStringLiteral("2026-12-18T12:04:37");
    QTest::newRow("its own receipt") << qr << receipt(at, 93014, fn, 87654, 395634711, 1) << QStringList();
    QTest::newRow("its own, to the second")
        << QStringLiteral("t=20261218T120437&s=930.14&fn=%1&i=87654&fp=395634711&n=1").arg(fn)
        << receipt(at, 93014, fn, 87654, 395634711, 1) << QStringList();
    // Two values differ, and both must be reported: the comparison may not stop at the first.
    QTest::newRow("another fiscal sign")
        << QStringLiteral("t=20261218T1204&s=930.14&fn=%1&i=87654&fp=395634712&n=3").arg(fn)
        << receipt(at, 93014, fn, 87654, 395634711, 1)
        << QStringList { QStringLiteral("ФП: в QR-коде 395634712, в документе 395634711"),
               QStringLiteral("признак расчёта: в QR-коде 3, в документе 1") };
    QTest::newRow("another sum") << qr << receipt(at, 93015, fn, 87654, 395634711, 1)
                                 << QStringList { QStringLiteral(
                                        "сумма: в QR-коде 930.14, в документе 930.15") };
    QTest::newRow("another FN") << qr
                                << receipt(at, 93014, QStringLiteral("9999078900004322"), 87654, 395634711, 1)
                                << QStringList { QStringLiteral(
                                       "ФН: в QR-коде 9999078900004321, в документе 9999078900004322") };
    QTest::newRow("another FD") << qr << receipt(at, 93014, fn, 87655, 395634711, 1)
                                << QStringList { QStringLiteral("ФД: в QR-коде 87654, в документе 87655") };
    // Only 23 seconds later than the other documents, but in the next minute.
    QTest::newRow("another minute")
        << qr << receipt(QStringLiteral("2026-12-18T12:05:00"), 93014, fn, 87654, 395634711, 1)
        << QStringList { QStringLiteral(
               "дата и время: в QR-коде 18.12.2026 12:04, в документе 18.12.2026 12:05") };
    // The code carries seconds, so one second is enough to differ, and both times are shown with
    // their seconds.
    QTest::newRow("another second")
        << QStringLiteral("t=20261218T120436&s=930.14&fn=%1&i=87654&fp=395634711&n=1").arg(fn)
        << receipt(at, 93014, fn, 87654, 395634711, 1)
        << QStringList { QStringLiteral(
               "дата и время: в QR-коде 18.12.2026 12:04:36, в документе 18.12.2026 12:04:37") };
    // With nothing to compare against, each of the six values is reported as absent; this row also
    // fixes the order of the messages.
    QTest::newRow("no document at all")
        << qr << QJsonObject()
        << QStringList { QStringLiteral("дата и время: в QR-коде 18.12.2026 12:04, в документе нет"),
               QStringLiteral("сумма: в QR-коде 930.14, в документе нет"),
               QStringLiteral("ФН: в QR-коде 9999078900004321, в документе нет"),
               QStringLiteral("ФД: в QR-коде 87654, в документе нет"),
               QStringLiteral("ФП: в QR-коде 395634711, в документе нет"),
               QStringLiteral("признак расчёта: в QR-коде 1, в документе нет") };
}

void tst_ReceiptQr::matchesOnlyItsOwnReceipt()
{
    QFETCH(QString, text);
    QFETCH(QJsonObject, document);
    QFETCH(QStringList, wrong);
    QString error;
    const ReceiptQr qr = ReceiptQr::parse(text, &error);
    // Checked first so that a text that fails to parse shows its own reason rather than a puzzling
    // list of mismatches.
    QVERIFY2(qr.isValid(), qPrintable(error));
    QCOMPARE(qr.mismatches(document), wrong);
}

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_ReceiptQr)
#include "tst_receiptqr.moc"
