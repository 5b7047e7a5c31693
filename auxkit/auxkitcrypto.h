#pragma once

#include <QByteArray>

namespace auxkit {

// The VMPC stream cipher with the original key schedule (key, then initialisation vector,
// 768 rounds each). One call enciphers or deciphers: the result is data XOR keystream.
class VMPC {
public:
    VMPC() = default;

    QByteArray operator()(const QByteArray& key, QByteArray iv, const QByteArray& data) const;
};

} // namespace auxkit
