// Credentials read back from the settings file: whatever the stored text, decoding gives either
// an empty record or three parts, and what decodes re-encodes to text that decodes the same.
#include "fsauth.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool isBase64Text(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+'
            || u == '/' || u == '=';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Latin-1 so that every byte string is reachable as stored text, exactly as read back.
    const QString encoded = QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const FsAuth decoded(encoded);

    const QString separator = QStringLiteral("#!#");
    if (decoded.cashier().contains(separator) || decoded.password().contains(separator)
        || decoded.client().contains(separator))
        abort();

    const QString again = decoded.encode();
    // The list of saved credentials is joined with "#!#": the text must never hold it.
    if (!isBase64Text(again))
        abort();
    if (FsAuth(again) != decoded)
        abort();
    if (FsAuth(decoded.toMap()) != decoded)
        abort();
    return 0;
}
