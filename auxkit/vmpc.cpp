/*
 * XORs data with a keystream drawn from a permutation of 0 to 255 that the key and then the iv
 * have shuffled. The state is built anew in each call, so the same key and iv turn the result back
 * into the data.
 */
#include "auxkitcrypto.h"

#include <array>
#include <numeric>
#include <utility>

namespace auxkit {

QByteArray VMPC::operator()(const QByteArray& key, QByteArray iv, const QByteArray& data) const
{
    std::array<quint8, 256> p;
    std::iota(p.begin(), p.end(), 0);
    quint8 s = 0;

    const auto schedule = [&p, &s](const QByteArray& material) {
        if (material.isEmpty())
            return;
        const int length = material.size();
        // Three passes over the 256 entries, repeating shorter material as needed.
        for (int m = 0; m < 768; ++m) {
            const quint8 i = static_cast<quint8>(m & 0xFF);
            s = p[static_cast<quint8>(s + p[i] + static_cast<quint8>(material.at(m % length)))];
            std::swap(p[i], p[s]);
        }
    };
    // The iv carries on from the p and s the key left, so the order matters.
    schedule(key);
    schedule(iv);

    QByteArray out(data.size(), Qt::Uninitialized);
    quint8 n = 0;
    for (int k = 0; k < data.size(); ++k) {
        s = p[static_cast<quint8>(s + p[n])];
        const quint8 stream = p[static_cast<quint8>(p[p[s]] + 1)];
        std::swap(p[n], p[s]);
        ++n;
        out[k] = static_cast<char>(static_cast<quint8>(data.at(k)) ^ stream);
    }
    return out;
}

} // namespace auxkit
