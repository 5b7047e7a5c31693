#pragma once

#include <QVariantList>
#include <QVariantMap>

// A long receipt made from a real one: its items (tag 1059) repeated, in their order, to n items
// where the first of them stood; the rest of the receipt as it was. An empty map for a receipt
// without items.
inline QVariantMap withItemsRepeated(QVariantMap doc, int n)
{
    QVariantMap data = doc.value(QStringLiteral("data")).toMap();
    const QVariantList props = data.value(QStringLiteral("fiscprops")).toList();
    const auto isItem
        = [](const QVariant& p) { return p.toMap().value(QStringLiteral("tag")).toInt() == 1059; };
    QVariantList items;
    for (const QVariant& p : props)
        if (isItem(p))
            items.append(p);
    if (items.isEmpty())
        return {};

    QVariantList out;
    bool placed = false;
    for (const QVariant& p : props) {
        if (!isItem(p)) {
            out.append(p);
        } else if (!placed) {
            for (int i = 0; i < n; ++i)
                out.append(items.at(i % items.size()));
            placed = true;
        }
    }
    data.insert(QStringLiteral("fiscprops"), out);
    doc.insert(QStringLiteral("data"), data);
    return doc;
}
