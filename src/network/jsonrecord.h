#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QVariant>

// A server's JSON reply turned into the record the program works with (QVariantMap, QVariantList
// and plain values, as QJsonDocument::toVariant gives them), with a bound on what is built: the
// reply's byte cap leaves room for millions of tiny properties, each of which costs far more as a
// map entry than as text. Every property of an object and every element of an array counts once,
// before anything is built, and again as it is converted; past the bound nothing is built.
class JsonRecord final {
public:
    // Some 60 per item of a receipt: a receipt of 10,000 items holds about 600,000.
    static constexpr qint64 DefaultMaxEntries = 1000000;

    // The document as a record; an invalid QVariant, with *tooLarge set, when it holds more than
    // maxEntries properties and elements.
    static QVariant toVariant(
        const QJsonDocument& document, bool* tooLarge, qint64 maxEntries = DefaultMaxEntries);
    // Whether the JSON text holds no more than maxEntries properties and elements, counted on its
    // bytes before Qt parses it (whose document of millions of tiny properties is itself large).
    // For text that is not JSON the count means little; parsing it then says what is wrong.
    static bool mayFit(const QByteArray& json, qint64 maxEntries = DefaultMaxEntries);
};
