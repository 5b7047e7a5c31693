#include "auxkitcore.h"

#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

#include <zlib.h>

#include "peakmemory.h"

using auxkit::GzipStreamWrapper;
using Status = GzipStreamWrapper::Status;

Q_DECLARE_METATYPE(GzipStreamWrapper::Status)

namespace {

constexpr qint64 MiB = 1024 * 1024;

// Deflates |size| bytes, made |step| bytes at a time by |produce|, into one gzip member
// without ever holding the plain data whole.
template <typename Produce> QByteArray gzipStream(qint64 size, int level, Produce produce)
{
    z_stream stream {};
    if (deflateInit2(&stream, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out;
    QByteArray chunk;
    char buffer[64 * 1024];
    qint64 left = size;
    int flush = Z_NO_FLUSH;
    do {
        const qint64 take = qMin<qint64>(left, MiB);
        chunk = produce(take);
        left -= take;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_in = static_cast<uInt>(chunk.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, static_cast<int>(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return out;
}

QByteArray gzip(const QByteArray& data, int level = Z_DEFAULT_COMPRESSION)
{
    qint64 at = 0;
    return gzipStream(data.size(), level, [&](qint64 take) {
        const QByteArray part = data.mid(static_cast<int>(at), static_cast<int>(take));
        at += take;
        return part;
    });
}

QByteArray gzipZeros(qint64 size)
{
    const QByteArray zeros(static_cast<int>(MiB), '\0');
    return gzipStream(size, 9, [&](qint64 take) { return zeros.left(static_cast<int>(take)); });
}

// Text that deflate shrinks only about twofold: random hexadecimal digits.
QByteArray hexText(int size)
{
    QVector<quint32> raw(size / 8 + 1);
    QRandomGenerator(20190708).fillRange(raw.data(), raw.size());
    return QByteArray::fromRawData(reinterpret_cast<const char*>(raw.constData()), raw.size() * 4)
        .toHex()
        .left(size);
}

QByteArray fixture(const char* name)
{
    QFile file(QFINDTESTDATA(QStringLiteral("../data/auxkit/") + QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

} // namespace

class tst_GzipStreamWrapper : public QObject {
    Q_OBJECT

private slots:
    void refusesBombsWithoutTheirMemory_data();
    void refusesBombsWithoutTheirMemory();
    void inflatesFilesOfTheGzipCommand_data();
    void inflatesFilesOfTheGzipCommand();
    void inflatesWhatZlibDeflated_data();
    void inflatesWhatZlibDeflated();
    void reportsEveryCutAsTruncated_data();
    void reportsEveryCutAsTruncated();
    void refusesDamagedStreams_data();
    void refusesDamagedStreams();
    void acceptsWhatKeepsToTheBounds_data();
    void acceptsWhatKeepsToTheBounds();
    void emptyInputIsEmptyAndOk();
};

void tst_GzipStreamWrapper::refusesBombsWithoutTheirMemory_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<qint64>("plainSize");
    QTest::addColumn<qint64>("cap"); // the caller's, -1 for the wrapper's own
    QTest::addColumn<qint64>("peakBound");

    // Where it stops plus slack: a member's own size claim or the growth steps of the buffer
    // (a sanitizer's allocator keeps a growing buffer's old blocks as well).
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator holds back every block a buffer doubling up to the cap leaves
    // behind: as much again as the cap.
    const qint64 refusedAtCap = 2 * GzipStreamWrapper::MaxSize + 24 * MiB;
#else
    const qint64 refusedAtCap = GzipStreamWrapper::MaxSize + 24 * MiB;
#endif
    const qint64 refusedAtOwnCap = 12 * MiB + 16 * MiB;
    QTest::newRow("200 MiB of zeros (about 1000:1)")
        << gzipZeros(200 * MiB) << 200 * MiB << qint64(-1) << refusedAtCap;
    QTest::newRow("several bomb members in a row")
        << gzipZeros(40 * MiB) + gzipZeros(40 * MiB) << 80 * MiB << qint64(-1) << refusedAtCap;
    QTest::newRow("past the caller's cap at 1000:1")
        << gzipZeros(GzipStreamWrapper::FreeSize + MiB) << GzipStreamWrapper::FreeSize + MiB << 8 * MiB
        << refusedAtOwnCap;
    // Only the absolute cap stops it.
    const QByteArray text = hexText(static_cast<int>(GzipStreamWrapper::MaxSize + 2 * MiB));
    QTest::newRow("past the cap at about 2:1")
        << gzip(text, 1) << qint64(text.size()) << qint64(-1) << refusedAtCap;
}

void tst_GzipStreamWrapper::refusesBombsWithoutTheirMemory()
{
    QFETCH(QByteArray, stream);
    QFETCH(qint64, plainSize);
    QFETCH(qint64, cap);
    QFETCH(qint64, peakBound);
    const qint64 maxSize = cap < 0 ? GzipStreamWrapper::MaxSize : cap;

    // The peak of this call, not of an earlier test's.
    peakmemory::resetPeak();
    const qint64 before = peakmemory::peakKiB();
    Status status = Status::Ok;
    const QByteArray plain = GzipStreamWrapper::gzuncompress(stream, &status, maxSize);
    const qint64 peakGrowthKiB = peakmemory::peakKiB() - before;

    QCOMPARE(status, Status::TooLarge);
    QVERIFY(plain.isEmpty());
    qInfo("compressed %lld KiB of %lld MiB; peak memory grew by %lld KiB", qint64(stream.size()) / 1024,
        plainSize / MiB, peakGrowthKiB);
    // Bounded by where it stops, not by what the stream would inflate to.
    QVERIFY2(peakGrowthKiB * 1024 < peakBound,
        qPrintable(QStringLiteral("peak grew by %1 KiB").arg(peakGrowthKiB)));
    // A refusal is told apart from an empty result without the status too.
    QVERIFY(GzipStreamWrapper::gzuncompress(stream, nullptr, maxSize).isEmpty());
}

void tst_GzipStreamWrapper::inflatesFilesOfTheGzipCommand_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("plain");

    // Made with gzip 1.12: "gzip -9" (keeps the file name and time in the header), then
    // "gzip -1 -n" of a second file appended as another member; see tests/data/auxkit/README.
    QTest::newRow("gzip -9 with a file name") << fixture("reply.json.gz") << fixture("reply.json");
    QTest::newRow("two members in a row") << fixture("two-members.gz") << fixture("two-members.json");
    QTest::newRow("an empty file") << fixture("empty-member.gz") << QByteArray();
    QTest::newRow("zero padding after the members")
        << fixture("two-members.gz") + QByteArray(512, '\0') << fixture("two-members.json");
}

void tst_GzipStreamWrapper::inflatesFilesOfTheGzipCommand()
{
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, plain);

    Status status = Status::Corrupt;
    QCOMPARE(GzipStreamWrapper::gzuncompress(stream, &status), plain);
    QCOMPARE(status, Status::Ok);
}

void tst_GzipStreamWrapper::inflatesWhatZlibDeflated_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("plain");

    const QByteArray json
        = QStringLiteral("{\"document\":{\"name\":\"Кассовый чек\",\"docNumber\":42}}").toUtf8();
    QTest::newRow("short json, level 6") << gzip(json) << json;
    QTest::newRow("short json, stored (level 0)") << gzip(json, 0) << json;
    const QByteArray one = hexText(3000);
    QTest::newRow("one byte") << gzip(QByteArrayLiteral("x")) << QByteArrayLiteral("x");
    QTest::newRow("three members") << gzip(json) + gzip(one, 9) + gzip(json, 1) << json + one + json;
    QTest::newRow("empty member between two") << gzip(json) + gzip(QByteArray()) + gzip(one) << json + one;

    // Bigger than one inflation chunk, and incompressible: the output buffer has to grow.
    QVector<quint32> words(static_cast<int>(3 * MiB / 4));
    QRandomGenerator(42).fillRange(words.data(), words.size());
    const QByteArray noise(reinterpret_cast<const char*>(words.constData()), words.size() * 4);
    QTest::newRow("3 MiB of noise") << gzip(noise) << noise;
    // The last member's size says little about the whole: the buffer has to grow.
    QTest::newRow("noise, then a short member") << gzip(noise) + gzip(json) << noise + json;
}

void tst_GzipStreamWrapper::inflatesWhatZlibDeflated()
{
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, plain);

    Status status = Status::Corrupt;
    const QByteArray result = GzipStreamWrapper::gzuncompress(stream, &status);
    QCOMPARE(status, Status::Ok);
    QCOMPARE(result.size(), plain.size());
    QVERIFY(result == plain);
}

void tst_GzipStreamWrapper::reportsEveryCutAsTruncated_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("memberEnd");
    QTest::addColumn<int>("step");

    const QByteArray first = fixture("reply.json.gz");
    QTest::newRow("gzip's two members, every cut") << fixture("two-members.gz") << first.size() << 1;
    const QByteArray big = gzip(hexText(100000));
    QTest::newRow("a member of several deflate blocks, every 31st cut") << big << big.size() << 31;
}

void tst_GzipStreamWrapper::reportsEveryCutAsTruncated()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, memberEnd);
    QFETCH(int, step);

    // Cuts but the one at a member's end: in the header, the deflate data, the trailer, and in
    // the second member's header; the last 12 bytes always.
    for (int cut = 1; cut < stream.size(); cut += (cut + 12 >= stream.size() ? 1 : step)) {
        if (cut == memberEnd)
            continue;
        Status status = Status::Ok;
        const QByteArray result = GzipStreamWrapper::gzuncompress(stream.left(cut), &status);
        QVERIFY2(status == Status::Truncated && result.isEmpty(),
            qPrintable(QStringLiteral("cut at %1 of %2: status %3, %4 bytes")
                           .arg(cut)
                           .arg(stream.size())
                           .arg(int(status))
                           .arg(result.size())));
    }
}

void tst_GzipStreamWrapper::refusesDamagedStreams_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<Status>("expected");

    const QByteArray good = fixture("reply.json.gz");
    const auto damaged = [&good](int at, char bits) {
        QByteArray copy = good;
        const int index = at < 0 ? copy.size() + at : at;
        copy[index] = static_cast<char>(copy.at(index) ^ bits);
        return copy;
    };
    QTest::newRow("plain json") << fixture("reply.json") << Status::Corrupt;
    QTest::newRow("first magic byte") << damaged(0, 0x01) << Status::Corrupt;
    QTest::newRow("second magic byte") << damaged(1, 0x40) << Status::Corrupt;
    QTest::newRow("method not deflate") << damaged(2, 0x01) << Status::Corrupt;
    QTest::newRow("reserved flag bits") << damaged(3, char(0xE0)) << Status::Corrupt;
    QTest::newRow("a bit in the deflate data") << damaged(good.size() / 2, 0x10) << Status::Corrupt;
    QTest::newRow("CRC of the trailer") << damaged(-8, 0x01) << Status::Corrupt;
    QTest::newRow("length of the trailer") << damaged(-4, 0x01) << Status::Corrupt;
    // Bytes after a member must start another one; a single byte cannot tell, so it reads
    // as the start of a member that was cut off.
    QTest::newRow("garbage after a member") << good + QByteArrayLiteral("garbage") << Status::Corrupt;
    QTest::newRow("one stray byte after a member") << good + QByteArrayLiteral("\x01") << Status::Truncated;
    QTest::newRow("zeros then garbage")
        << good + QByteArray(16, '\0') + QByteArrayLiteral("x") << Status::Corrupt;

    QByteArray zlibWrapped(256, '\0');
    uLongf length = static_cast<uLongf>(zlibWrapped.size());
    const QByteArray plain = fixture("reply.json");
    compress(reinterpret_cast<Bytef*>(zlibWrapped.data()), &length,
        reinterpret_cast<const Bytef*>(plain.constData()), static_cast<uLong>(plain.size()));
    zlibWrapped.resize(static_cast<int>(length));
    QTest::newRow("zlib wrapper instead of gzip") << zlibWrapped << Status::Corrupt;
    QTest::newRow("a lone zero byte") << QByteArray(1, '\0') << Status::Truncated;
}

void tst_GzipStreamWrapper::refusesDamagedStreams()
{
    QFETCH(QByteArray, stream);
    QFETCH(Status, expected);

    Status status = Status::Ok;
    const QByteArray result = GzipStreamWrapper::gzuncompress(stream, &status);
    QCOMPARE(status, expected);
    QVERIFY(result.isEmpty());
}

void tst_GzipStreamWrapper::acceptsWhatKeepsToTheBounds_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<qint64>("plainSize");

    // Any ratio is fine up to the free size.
    QTest::newRow("free size of zeros exactly")
        << gzipZeros(GzipStreamWrapper::FreeSize) << GzipStreamWrapper::FreeSize;
    QTest::newRow("12 MiB of hex text") << gzip(hexText(static_cast<int>(12 * MiB)), 1) << 12 * MiB;
    // A receipt of one item repeated thousands of times compresses far past 40:1 and is no bomb:
    // under the cap, its ratio does not matter.
    const QByteArray item = R"({"tag":1059,"fiscprops":[{"tag":1030,"value":"Товар"},)"
                            R"({"tag":1079,"value":1000},{"tag":1023,"value":"1.000"}]},)";
    QByteArray receipt;
    while (receipt.size() < 12 * MiB)
        receipt += item;
    QTest::newRow("a receipt of 12 MiB, its items repeated") << gzip(receipt, 9) << qint64(receipt.size());
    QTest::newRow("the cap of zeros exactly")
        << gzipZeros(GzipStreamWrapper::MaxSize) << GzipStreamWrapper::MaxSize;
}

void tst_GzipStreamWrapper::acceptsWhatKeepsToTheBounds()
{
    QFETCH(QByteArray, stream);
    QFETCH(qint64, plainSize);

    Status status = Status::Corrupt;
    const QByteArray result = GzipStreamWrapper::gzuncompress(stream, &status);
    QCOMPARE(status, Status::Ok);
    QCOMPARE(qint64(result.size()), plainSize);
}

void tst_GzipStreamWrapper::emptyInputIsEmptyAndOk()
{
    Status status = Status::Corrupt;
    QVERIFY(GzipStreamWrapper::gzuncompress(QByteArray(), &status).isEmpty());
    QCOMPARE(status, Status::Ok);
    // Without a status the call is the same.
    QVERIFY(GzipStreamWrapper::gzuncompress(QByteArray()).isEmpty());
}

QTEST_GUILESS_MAIN(tst_GzipStreamWrapper)
#include "tst_gzipstreamwrapper.moc"
