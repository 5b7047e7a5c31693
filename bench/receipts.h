#pragma once

// Receipts of a chosen size for the rendering and memory benchmarks: the simulator's sales
// receipt (bench/data/receipt.json) with its item list repeated to n items.

#include <QFile>
#include <QJsonDocument>
#include <QVariantMap>

#include "longreceipt.h"

inline QVariantMap receiptWithItems(int n)
{
    QFile file(QStringLiteral(PARVELIN_BENCH_DATA "/receipt.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return withItemsRepeated(QJsonDocument::fromJson(file.readAll()).toVariant().toMap(), n);
}
