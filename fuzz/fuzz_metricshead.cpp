// A request head as the metrics server reads it (MetricsServer::parseHead): any bytes a client on
// the network sends. Refused with 400 or 505, or served for a method and a path that starts with
// "/" and holds no query.
#include "metricsserver.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray head(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const MetricsServer::RequestHead request = MetricsServer::parseHead(head);
    if (request.refusal != 0) {
        if (request.refusal != 400 && request.refusal != 505)
            abort();
        return 0;
    }
    if (request.method.isEmpty() || !request.path.startsWith(QLatin1Char('/'))
        || request.path.contains(QLatin1Char('?')))
        abort();
    return 0;
}
