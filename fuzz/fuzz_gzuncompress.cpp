// Inflation of a reply body the server claims is gzip: any bytes must give either data with
// status Ok or an empty result with a reason, within the size bounds, and never crash.
#include "auxkitcore.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using auxkit::GzipStreamWrapper;
    const QByteArray input
        = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));
    GzipStreamWrapper::Status status = GzipStreamWrapper::Status::Corrupt;
    const QByteArray out = GzipStreamWrapper::gzuncompress(input, &status);

    if (status != GzipStreamWrapper::Status::Ok && !out.isEmpty())
        abort(); // a failure must not hand back partial data
    if (out.size() > GzipStreamWrapper::MaxSize)
        abort();
    if (out.size() > GzipStreamWrapper::FreeSize && out.size() > input.size() * GzipStreamWrapper::MaxRatio)
        abort();
    if (input.isEmpty() && status != GzipStreamWrapper::Status::Ok)
        abort();
    return 0;
}
