#include "auxkitcore.h"

#include <zlib.h>

#include <algorithm>

namespace auxkit {

namespace {

bool allZero(const unsigned char *begin, uInt size)
{
    return std::all_of(begin, begin + size, [](unsigned char c) { return c == 0; });
}

bool withinBounds(qint64 produced, qint64 consumed)
{
    if (produced > GzipStreamWrapper::MaxSize)
        return false;
    if (produced <= GzipStreamWrapper::FreeSize)
        return true;
    return produced <= consumed * GzipStreamWrapper::MaxRatio;
}

QByteArray fail(GzipStreamWrapper::Status why, GzipStreamWrapper::Status *status)
{
    if (status)
        *status = why;
    return QByteArray();
}

} // namespace

QByteArray GzipStreamWrapper::gzuncompress(const QByteArray &data, Status *status)
{
    if (status)
        *status = Status::Ok;
    if (data.isEmpty())
        return QByteArray();

    z_stream stream{};
    // 16 + MAX_WBITS: gzip wrapper only, with its header and CRC checked.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return fail(Status::Corrupt, status);

    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());

    QByteArray out;
    constexpr int Chunk = 64 * 1024;
    Status result = Status::Ok;
    bool done = false;
    while (!done) {
        const qint64 produced = out.size();
        out.resize(static_cast<int>(produced + Chunk));
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + produced);
        stream.avail_out = Chunk;

        const int rc = inflate(&stream, Z_NO_FLUSH);
        out.resize(static_cast<int>(produced + (Chunk - stream.avail_out)));

        const qint64 consumed = data.size() - stream.avail_in;
        if (!withinBounds(out.size(), consumed)) {
            result = Status::TooLarge;
            break;
        }

        switch (rc) {
        case Z_OK:
            break;
        case Z_STREAM_END:
            // Another member may follow; trailing zero padding is tolerated, other bytes are not.
            if (stream.avail_in == 0 || allZero(stream.next_in, stream.avail_in)) {
                done = true;
            } else if (inflateReset(&stream) != Z_OK) {
                result = Status::Corrupt;
                done = true;
            }
            break;
        case Z_BUF_ERROR:
            // No progress possible: the input ran out in the middle of a member.
            if (stream.avail_in == 0) {
                result = Status::Truncated;
                done = true;
            }
            break;
        default: // Z_DATA_ERROR, Z_MEM_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
            result = Status::Corrupt;
            done = true;
            break;
        }
        if (!done && rc == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
            // All input taken, output not full and the member has not ended: truncated.
            result = Status::Truncated;
            done = true;
        }
    }
    inflateEnd(&stream);

    if (result != Status::Ok)
        return fail(result, status);
    return out;
}

} // namespace auxkit
