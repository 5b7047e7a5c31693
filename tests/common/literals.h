#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

// Short literals for tests full of strings, where QStringLiteral at every word hides the data:
// "text"_s is a QString from UTF-8, "bytes"_b a QByteArray of exactly the bytes written.
inline QString operator""_s(const char* text, std::size_t size)
{
    return QString::fromUtf8(text, int(size));
}

inline QByteArray operator""_b(const char* text, std::size_t size)
{
    return QByteArray(text, int(size));
}
