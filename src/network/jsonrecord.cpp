#include "jsonrecord.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>

namespace {

// Counts what a conversion would build, no further than the bound: nothing is allocated, so a
// reply past the bound is refused with no more memory than its document took.
struct Counter {
    qint64 left;

    bool fits(const QJsonValue& value)
    {
        if (value.isObject()) {
            const QJsonObject object = value.toObject();
            left -= object.size();
            if (left < 0)
                return false;
            for (auto it = object.constBegin(); it != object.constEnd(); ++it)
                if ((it.value().isObject() || it.value().isArray()) && !fits(it.value()))
                    return false;
        } else if (value.isArray()) {
            const QJsonArray array = value.toArray();
            left -= array.size();
            if (left < 0)
                return false;
            for (const QJsonValue& element : array)
                if ((element.isObject() || element.isArray()) && !fits(element))
                    return false;
        }
        return true;
    }
};

struct Converter {
    qint64 left;
    bool over = false;

    // Spends one entry of the bound; false once it is spent.
    bool take()
    {
        if (--left < 0)
            over = true;
        return !over;
    }

    QVariant value(const QJsonValue& value)
    {
        switch (value.type()) {
        case QJsonValue::Object:
            return object(value.toObject());
        case QJsonValue::Array:
            return array(value.toArray());
        default:
            return value.toVariant();
        }
    }

    QVariant object(const QJsonObject& object)
    {
        QVariantMap map;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (!take())
                return {};
            QVariant v = value(it.value());
            if (over)
                return {};
            // Keys come in order, so each insert goes to the end of the map.
            map.insert(map.constEnd(), it.key(), v);
        }
        return map;
    }

    QVariant array(const QJsonArray& array)
    {
        QVariantList list;
        list.reserve(std::min<qint64>(array.size(), left + 1));
        for (const QJsonValue& element : array) {
            if (!take())
                return {};
            list.append(value(element));
            if (over)
                return {};
        }
        return list;
    }
};

} // namespace

QVariant JsonRecord::toVariant(const QJsonDocument& document, bool* tooLarge, qint64 maxEntries)
{
    Counter counter { maxEntries };
    const bool fits = document.isObject() ? counter.fits(QJsonValue(document.object()))
        : document.isArray()              ? counter.fits(QJsonValue(document.array()))
                                          : true;
    if (!fits) {
        if (tooLarge)
            *tooLarge = true;
        return {};
    }
    // Counted again as it is built, which costs little beside the building.
    Converter converter { maxEntries };
    QVariant result;
    if (document.isObject())
        result = converter.object(document.object());
    else if (document.isArray())
        result = converter.array(document.array());
    if (tooLarge)
        *tooLarge = converter.over;
    return converter.over ? QVariant() : result;
}

bool JsonRecord::mayFit(const QByteArray& json, qint64 maxEntries)
{
    // Per open container, whether it is an array; and whether the array just opened has yet to
    // see its first element.
    QByteArray arrays;
    bool first = false;
    bool inString = false;
    qint64 entries = 0;
    const char* at = json.constData();
    const char* const end = at + json.size();
    for (; at < end; ++at) {
        const char c = *at;
        if (inString) {
            if (c == '\\')
                ++at;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        const bool inArray = !arrays.isEmpty() && arrays.back() == 'a';
        if (c == ']' || c == '}') {
            if (!arrays.isEmpty())
                arrays.chop(1);
            first = false;
            continue;
        }
        if (c == ',') {
            entries += inArray ? 1 : 0;
            continue;
        }
        if (c == ':') {
            ++entries;
            continue;
        }
        // A value starts here: the first of its array counts (the rest count at their commas).
        if (first && inArray)
            ++entries;
        first = false;
        if (c == '[') {
            arrays.append('a');
            first = true;
        } else if (c == '{') {
            arrays.append('o');
        } else if (c == '"') {
            inString = true;
        }
        if (entries > maxEntries)
            return false;
    }
    return entries <= maxEntries;
}
