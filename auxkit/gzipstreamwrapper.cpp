#include "auxkitcore.h"

#include <zlib.h>

#include <algorithm>

namespace auxkit {

namespace {

constexpr int Chunk = 64 * 1024;

bool allZero(const unsigned char* begin, uInt size)
{
    return std::all_of(begin, begin + size, [](unsigned char c) { return c == 0; });
}

// What is kept bounds the memory a stream can take, whatever it inflates from: a receipt of a
// thousand repeated items compresses far past any ratio a bomb could be told apart by.
bool withinBounds(qint64 produced, qint64 maxSize)
{
    return produced <= maxSize;
}

// Room for one more chunk. Grows geometrically, but never reserves past the cap: a stream
// that is about to be refused must not have made us allocate twice the cap first.
void makeRoom(QByteArray& out, int produced, qint64 maxSize)
{
    const qint64 needed = qint64(produced) + Chunk;
    if (needed <= out.capacity())
        return;
    const qint64 ceiling = maxSize + Chunk;
    out.reserve(static_cast<int>(qMin(qMax(needed, qint64(out.capacity()) * 2), ceiling)));
}

// The room to take at the start. A gzip member ends with its plain size (modulo 4 GiB); for
// one member, the usual reply, that is exactly what it inflates to, so the buffer is taken once.
// The stream says what it likes, though: a claim past the free size is taken only as far as
// the input would inflate to at MaxRatio, the rest grows as it comes.
qint64 firstRoom(const QByteArray& data, qint64 maxSize)
{
    constexpr int SmallestMember = 18; // 10 header bytes, an empty deflate block, 8 trailer bytes
    if (data.size() < SmallestMember)
        return Chunk;
    const auto* end = reinterpret_cast<const unsigned char*>(data.constData() + data.size());
    const qint64 claimed
        = qint64(end[-4]) | qint64(end[-3]) << 8 | qint64(end[-2]) << 16 | qint64(end[-1]) << 24;
    const qint64 allowed
        = qMin(maxSize, qMax(GzipStreamWrapper::FreeSize, GzipStreamWrapper::MaxRatio * data.size()));
    return qMin(claimed, allowed) + Chunk;
}

QByteArray fail(GzipStreamWrapper::Status why, GzipStreamWrapper::Status* status)
{
    if (status)
        *status = why;
    return QByteArray();
}

} // namespace

QByteArray GzipStreamWrapper::gzuncompress(const QByteArray& data, Status* status, qint64 maxSize)
{
    if (status)
        *status = Status::Ok;
    if (data.isEmpty())
        return QByteArray();

    z_stream stream {};
    // 16 + MAX_WBITS: gzip wrapper only, with its header and CRC checked.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return fail(Status::Corrupt, status);

    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());

    QByteArray out;
    maxSize = qBound(qint64(0), maxSize, MaxSize);
    out.reserve(static_cast<int>(firstRoom(data, maxSize)));
    Status result = Status::Ok;
    bool done = false;
    while (!done) {
        const int produced = out.size();
        makeRoom(out, produced, maxSize);
        out.resize(produced + Chunk);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream.avail_out = Chunk;

        const int rc = inflate(&stream, Z_NO_FLUSH);
        out.resize(produced + static_cast<int>(Chunk - stream.avail_out));

        if (!withinBounds(out.size(), maxSize)) {
            result = Status::TooLarge;
            break;
        }

        switch (rc) {
        case Z_OK:
            // All input taken, room left and the member has not ended: the stream stops short.
            if (stream.avail_in == 0 && stream.avail_out != 0) {
                result = Status::Truncated;
                done = true;
            }
            break;
        case Z_STREAM_END:
            // Another member may follow; trailing zero padding is tolerated, other bytes must
            // start a member (a gzip header), else the stream is corrupt.
            if (stream.avail_in == 0 || allZero(stream.next_in, stream.avail_in)) {
                done = true;
            } else if (inflateReset(&stream) != Z_OK) {
                result = Status::Corrupt;
                done = true;
            }
            break;
        case Z_BUF_ERROR:
            // No progress possible. With a whole free chunk that can only mean the input ran
            // out inside a member; anything else would loop for ever, so call it corrupt.
            result = stream.avail_in == 0 ? Status::Truncated : Status::Corrupt;
            done = true;
            break;
        default: // Z_DATA_ERROR, Z_MEM_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
            result = Status::Corrupt;
            done = true;
            break;
        }
    }
    inflateEnd(&stream);

    if (result != Status::Ok)
        return fail(result, status);
    // Give back what a wrong size claim or the growth steps left over, but do not copy a big
    // reply just to drop its last chunk.
    if (out.capacity() - out.size() > out.size() / 8 + Chunk)
        out.squeeze();
    return out;
}

} // namespace auxkit
