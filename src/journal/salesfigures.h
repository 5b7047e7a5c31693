#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QVector>

#include <functional>

// The shop's sales by day (or by hour, for one day), as the sales charts draw them: takings
// (sales less their returns), the number of sales and the average sale, and the returns. Built
// by a pure function from the documents as the server gives them, counting as the shift
// summaries do: receipts and strict reporting forms (types 3 and 4) by their sign of calculation
// (1054), each document once; expenses are not takings and are left out.
struct SalesFigures {
    struct Bucket {
        QDateTime start; // the day's midnight, or the hour's start
        qint64 sales = 0; // kopecks of sales (sign 1)
        qint64 salesCount = 0;
        qint64 returns = 0; // kopecks of sale returns (sign 2)
        qint64 returnsCount = 0;

        qint64 takings() const { return sales - returns; }
        // Kopecks of the average sale; 0 without sales.
        qint64 averageSale() const { return salesCount > 0 ? sales / salesCount : 0; }
    };

    bool byHour = false;
    QVector<Bucket> buckets; // in time order, every day (or hour) of the span, empty ones too

    qint64 sales() const;
    qint64 salesCount() const;
    qint64 returns() const;

    // By hour when every document is of one day, else by day. |goOn| is asked every few
    // hundred documents; false stops it (|stopped| then says so, and nothing is returned).
    static SalesFigures fromDocuments(const QVector<QJsonObject>& documents,
        const std::function<bool(int done)>& goOn = {}, bool* stopped = nullptr);
};
