/*
 * Checks a finished workbook by reading its zip structure directly, with zlib for the inflating
 * and checksums. verify maps the file, finds the directory at its end and walks the entries; for
 * each it goes to the local header, has inflatePart unpack and measure the data, and tests the
 * ending of XML parts. The row counts gathered on the way are compared with the caller's only
 * after all parts have passed. The first fault found is returned as text.
 */
#include "xlsxcheck.h"

#include <QByteArray>
#include <QFile>
#include <QHash>

#include <zlib.h>

namespace {

quint32 le32(const uchar* p)
{
    // Put together byte by byte, because zip fields are little-endian and may lie at unaligned
    // offsets; each byte is widened first, so the shift by 24 stays unsigned.
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 le16(const uchar* p)
{
    return quint16(p[0] | p[1] << 8);
}

struct Part {
    QString name;
    quint16 method = 0;
    quint32 crc = 0;
    quint32 packed = 0;
    quint32 size = 0;
    quint32 local = 0;
};

// Inflates |data| (stored or deflated), checks its checksum and size, and gives the XML's last
// bytes and how many rows (`<row `) it holds.
QString inflatePart(
    const Part& part, const uchar* data, qint64 available, QByteArray* head, QByteArray* tail, qint64* rows)
{
    // available is negative when the data would start past the directory; the comparison is made
    // in 64 bits, so that is refused too.
    if (part.packed > available)
        return QStringLiteral("%1 is cut short").arg(part.name);
    static const QByteArray rowTag("<row ");
    QByteArray carry; // the end of the previous piece, for a tag across pieces
    quint32 crc = crc32(0, nullptr, 0);
    qint64 size = 0;
    *rows = 0;
    // The tag has five bytes and carry holds at most four, so neither side of the seam can contain
    // a whole tag: a row is counted once, in the seam or in the piece. carry and tail are copies,
    // because the output buffer is filled again.
    const auto take = [&](const char* bytes, int n) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(n));
        size += n;
        // A tag across two pieces: the previous piece's last bytes with this one's first.
        const QByteArray seam = carry + QByteArray::fromRawData(bytes, qMin(n, rowTag.size() - 1));
        *rows += seam.count(rowTag);
        const QByteArray piece = QByteArray::fromRawData(bytes, n);
        *rows += piece.count(rowTag);
        carry = n >= rowTag.size() - 1 ? QByteArray(bytes + n - (rowTag.size() - 1), rowTag.size() - 1)
                                       : (carry + QByteArray(bytes, n)).right(rowTag.size() - 1);
        *tail = n >= 256 ? QByteArray(bytes + n - 256, 256) : (*tail + QByteArray(bytes, n)).right(256);
        if (head->size() < 512)
            head->append(bytes, qMin(n, 512 - head->size()));
    };
    if (part.method == 0) {
        for (quint32 at = 0; at < part.packed; at += 65536)
            take(reinterpret_cast<const char*>(data) + at,
                static_cast<int>(qMin<quint32>(65536, part.packed - at)));
    } else if (part.method == 8) {
        z_stream z {};
        // Negative window bits mean raw deflate: zip entries carry no zlib header.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
            return QStringLiteral("zlib does not start");
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = part.packed;
        char out[65536];
        int rc = Z_OK;
        // Input that ends early makes inflate return something other than Z_OK, so the loop stops
        // and the part is refused below.
        while (rc == Z_OK) {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            rc = inflate(&z, Z_NO_FLUSH);
            if (rc == Z_OK || rc == Z_STREAM_END)
                take(out, static_cast<int>(sizeof out - z.avail_out));
        }
        inflateEnd(&z);
        if (rc != Z_STREAM_END)
            return QStringLiteral("%1 does not inflate").arg(part.name);
    } else {
        return QStringLiteral("%1 is packed in an unknown way").arg(part.name);
    }
    if (crc != part.crc || size != part.size)
        return QStringLiteral("%1 has a wrong checksum or size").arg(part.name);
    return QString();
}

// The XML's root element, named at its start, closed at its end ("</worksheet>").
bool closesRoot(const QByteArray& head, const QByteArray& tail)
{
    int at = 0;
    // Steps over the XML declaration and other "<?" or "<!" markup to the first element.
    while ((at = head.indexOf('<', at)) >= 0 && at + 1 < head.size()
        && (head.at(at + 1) == '?' || head.at(at + 1) == '!'))
        ++at;
    if (at < 0)
        return false;
    int stop = at + 1;
    while (stop < head.size() && head.at(stop) != ' ' && head.at(stop) != '>' && head.at(stop) != '/'
        && head.at(stop) != '\r' && head.at(stop) != '\n')
        ++stop;
    const QByteArray root = head.mid(at + 1, stop - at - 1);
    const QByteArray end = tail.trimmed();
    return !root.isEmpty() && end.endsWith("</" + root + ">");
}

} // namespace

QString XlsxCheck::verify(const QString& path, const QVector<qint64>& rows)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    const qint64 length = file.size();
    // An empty file cannot be mapped. The mapping lives no longer than file, so bytes must not
    // outlast this function.
    const uchar* const bytes = length > 0 ? file.map(0, length) : nullptr;
    if (!bytes)
        return QStringLiteral("the workbook cannot be read back");

    // The end of the central directory: its last 22 bytes, before a comment of up to 64 KiB.
    qint64 end = -1;
    // Searched backwards, as the record stands last when the zip has no comment; the limit allows
    // for the longest comment, 65535 bytes. A file under 22 bytes never enters the loop.
    for (qint64 at = length - 22; at >= 0 && at >= length - 22 - 65535; --at) {
        if (le32(bytes + at) == 0x06054b50u) {
            end = at;
            break;
        }
    }
    if (end < 0)
        return QStringLiteral("the zip has no directory");
    const quint16 count = le16(bytes + end + 10);
    const quint32 dirSize = le32(bytes + end + 12);
    const quint32 dirStart = le32(bytes + end + 16);
    // Added in 64 bits, since the sum of two 32-bit values could wrap round and pass.
    if (qint64(dirStart) + dirSize > end)
        return QStringLiteral("the zip's directory is out of the file");

    QHash<QString, qint64> rowsOf;
    qint64 at = dirStart;
    for (int i = 0; i < count; ++i) {
        // An entry is 46 fixed bytes, then its name, extra field and comment. If the last two lead
        // past the directory, this test stops the next round.
        if (at + 46 > end || le32(bytes + at) != 0x02014b50u)
            return QStringLiteral("the zip's directory is damaged");
        Part part;
        part.method = le16(bytes + at + 10);
        part.crc = le32(bytes + at + 16);
        part.packed = le32(bytes + at + 20);
        part.size = le32(bytes + at + 24);
        const quint16 nameLength = le16(bytes + at + 28);
        const quint16 extra = le16(bytes + at + 30);
        const quint16 comment = le16(bytes + at + 32);
        part.local = le32(bytes + at + 42);
        if (at + 46 + nameLength > end)
            return QStringLiteral("the zip's directory is damaged");
        part.name = QString::fromUtf8(reinterpret_cast<const char*>(bytes + at + 46), nameLength);
        at += 46 + nameLength + extra + comment;

        if (qint64(part.local) + 30 > length || le32(bytes + part.local) != 0x04034b50u)
            return QStringLiteral("%1 is missing").arg(part.name);
        // The lengths come from the local header, whose extra field may differ from the
        // directory's; the sizes come from the directory, since a local header may leave them
        // zero.
        const qint64 data
            = qint64(part.local) + 30 + le16(bytes + part.local + 26) + le16(bytes + part.local + 28);
        QByteArray head;
        QByteArray tail;
        qint64 partRows = 0;
        const QString failed = inflatePart(part, bytes + data, dirStart - data, &head, &tail, &partRows);
        if (!failed.isEmpty())
            return failed;
        if ((part.name.endsWith(QLatin1String(".xml")) || part.name.endsWith(QLatin1String(".rels")))
            && !closesRoot(head, tail))
            return QStringLiteral("%1 stops short").arg(part.name);
        rowsOf.insert(part.name, partRows);
    }
    for (int s = 0; s < rows.size(); ++s) {
        const QString name = QStringLiteral("xl/worksheets/sheet%1.xml").arg(s + 1);
        if (!rowsOf.contains(name))
            return QStringLiteral("%1 is missing").arg(name);
        if (rowsOf.value(name) != rows.at(s))
            return QStringLiteral("%1 holds %2 rows of %3").arg(name).arg(rowsOf.value(name)).arg(rows.at(s));
    }
    return QString();
}
