/*
 * Checks the VMPC cipher against known keystream bytes, then checks that it undoes itself and that
 * its output depends on both key and vector. Each _data slot fills a table, and QtTest runs the
 * slot of the same name once per row. The fixed key and vector are shared by the tests, which
 * change only copies of them.
 */
#include "auxkitcrypto.h"

#include <QRandomGenerator>
#include <QtTest>

using auxkit::VMPC;

namespace {

const QByteArray Key = QByteArray::fromHex("9661410AB797D8A9EB767C21172DF6C7");
const QByteArray Iv = QByteArray::fromHex("4B5C2F003E67F39557A8D26F3DA2B155");

// A fixed seed gives the same bytes on every run, so a failing row can be repeated. bounded(256)
// yields 0 to 255, one full byte.
QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& c : bytes)
        c = static_cast<char>(generator.bounded(256));
    return bytes;
}

} // namespace

class tst_Vmpc : public QObject {
    Q_OBJECT

private slots:
    void reproducesPublishedKeystream_data();
    void reproducesPublishedKeystream();
    void roundTrips_data();
    void roundTrips();
    void keyAndVectorBothMatter();
};

void tst_Vmpc::reproducesPublishedKeystream_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("0..3") << 0 << QByteArray::fromHex("A82479F5");
    QTest::newRow("252..255") << 252 << QByteArray::fromHex("B8FC66A4");
    QTest::newRow("1020..1023") << 1020 << QByteArray::fromHex("E05640A5");
    // The last four bytes of the text: 102396 + 4 = 102400, the length enciphered in the test. A
    // row further on needs a longer text there.
    QTest::newRow("102396..102399") << 102396 << QByteArray::fromHex("81CA499A");
}

void tst_Vmpc::reproducesPublishedKeystream()
{
    QFETCH(int, position);
    QFETCH(QByteArray, bytes);

    // Enciphering zero bytes gives the keystream itself.
    const QByteArray keystream = VMPC()(Key, Iv, QByteArray(102400, '\0'));
    QCOMPARE(keystream.size(), 102400);
    QCOMPARE(keystream.mid(position, 4).toHex().toUpper(), bytes.toHex().toUpper());
}

void tst_Vmpc::roundTrips_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<QByteArray>("plain");

    QTest::newRow("published key, credentials text")
        << Key << Iv << QStringLiteral("79161234567#!#пароль#!#client-1").toUtf8();
    // The credential store's key material: a half of a 32-byte hash doubled to 64 bytes.
    const QByteArray half = randomBytes(16, 1);
    QTest::newRow("64-byte key and vector")
        << half.repeated(4) << randomBytes(16, 2).repeated(4) << randomBytes(1000, 3);
    QTest::newRow("one-byte key and vector")
        << QByteArray(1, 'k') << QByteArray(1, 'v') << randomBytes(300, 4);
    QTest::newRow("key longer than the permutation")
        << randomBytes(300, 5) << randomBytes(777, 6) << randomBytes(5000, 7);
    QTest::newRow("empty data") << Key << Iv << QByteArray();
}

void tst_Vmpc::roundTrips()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, iv);
    QFETCH(QByteArray, plain);

    const VMPC cipher;
    const QByteArray enciphered = cipher(key, iv, plain);
    QCOMPARE(enciphered.size(), plain.size());
    // A very short text can encipher to itself by chance, and an empty one must, so only longer
    // texts have to differ.
    if (plain.size() > 8)
        QVERIFY(enciphered != plain);
    // Enciphering twice with the same key and vector restores the text, so one call serves both
    // directions.
    QCOMPARE(cipher(key, iv, enciphered), plain);
    // The same object and the same call again give the same text: no state stays behind.
    QCOMPARE(cipher(key, iv, plain), enciphered);
}

void tst_Vmpc::keyAndVectorBothMatter()
{
    const QByteArray plain(64, '\0');
    const QByteArray reference = VMPC()(Key, Iv, plain);
    QByteArray otherKey = Key;
    // Flips the lowest bit of the last of 16 key bytes, C7 to C6. Writing to the copy detaches it,
    // so Key keeps its value.
    otherKey[15] = static_cast<char>(otherKey.at(15) ^ 1);
    QByteArray otherIv = Iv;
    // Likewise one bit of the vector's first byte, 4B to 4A.
    otherIv[0] = static_cast<char>(otherIv.at(0) ^ 1);
    QVERIFY(VMPC()(otherKey, Iv, plain) != reference);
    QVERIFY(VMPC()(Key, otherIv, plain) != reference);
    // A text deciphered with the wrong key is not the plain text.
    QVERIFY(VMPC()(otherKey, Iv, reference) != plain);
}

QTEST_GUILESS_MAIN(tst_Vmpc)
#include "tst_vmpc.moc"
