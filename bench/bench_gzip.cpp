// gzip inflation of what a server may send: a short damaged member that claims a big plain size
// (what it costs to refuse), and a real reply of about 200 KiB (what it costs to inflate).
#include "auxkitcore.h"
#include "receipts.h"

#include <QJsonDocument>

#include <benchmark/benchmark.h>
#include <zlib.h>

namespace {

QByteArray gzip(const QByteArray& plain)
{
    z_stream stream {};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<int>(deflateBound(&stream, static_cast<uLong>(plain.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.constData()));
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(static_cast<int>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

void BM_GzipDamagedWithBigClaim(benchmark::State& state)
{
    // A gzip header, bytes that are no deflate stream, and a trailer claiming 4 GiB less a little.
    QByteArray stream = QByteArray::fromHex("1f8b0800000000000003") + QByteArray(40, '\xff');
    stream += QByteArray::fromHex("00000000f0ffffff");
    for (auto _ : state)
        benchmark::DoNotOptimize(auxkit::GzipStreamWrapper::gzuncompress(stream));
}

void BM_GzipReply(benchmark::State& state)
{
    const QByteArray plain = QJsonDocument::fromVariant(receiptWithItems(300)).toJson();
    const QByteArray stream = gzip(plain);
    for (auto _ : state)
        benchmark::DoNotOptimize(auxkit::GzipStreamWrapper::gzuncompress(stream));
    state.counters["plain_KiB"] = plain.size() / 1024.0;
    state.counters["ratio"] = double(plain.size()) / stream.size();
}

} // namespace

BENCHMARK(BM_GzipDamagedWithBigClaim)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GzipReply)->Unit(benchmark::kMicrosecond);
