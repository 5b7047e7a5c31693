#pragma once

// Receipts of a chosen size for the rendering and memory benchmarks: the simulator's sales
// receipt (bench/data/receipt.json) with its item list repeated to n items.

#include <QFile>
#include <QJsonDocument>
#include <QVariantList>
#include <QVariantMap>

inline QVariantMap receiptWithItems(int n)
{
    QFile file(QStringLiteral(PARVELIN_BENCH_DATA "/receipt.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QVariantMap doc = QJsonDocument::fromJson(file.readAll()).toVariant().toMap();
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
