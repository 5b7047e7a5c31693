/*
 * Builds the reply object from the inside out: tag/value pairs go into a property list, the list
 * into "data", and that into the outer object. The arguments alone decide the content, so
 * repeating a call gives an equal document.
 */
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// A fiscal document as the server sends one (the "document" object of a reply), made small: the
// properties the journal reads, and the item names given.
inline QJsonObject journalTestDocument(const QString& serial, int number, const QString& dateTime = QString(),
    qint64 total = 0, const QStringList& items = {}, int sign = 1)
{
    const auto prop = [](int tag, const QJsonValue& value) {
        QJsonObject p;
        p.insert(QStringLiteral("tag"), tag);
        p.insert(QStringLiteral("value"), value);
        return p;
    };
    QJsonArray props;
    props.append(prop(1013, serial));
    props.append(prop(1037, QStringLiteral("0000000001024815")));
    props.append(prop(1018, QStringLiteral("7700000000")));
    // Without a time of their own, documents share this fixed one and differ by number.
    props.append(prop(1012, dateTime.isEmpty() ? QStringLiteral("2026-12-18T12:04:00") : dateTime));
    props.append(prop(1038, 7));
    // Cycles through 1 to 50 for non-negative numbers: 49 gives 50, 50 gives 1.
    props.append(prop(1042, number % 50 + 1));
    props.append(prop(1054, sign));
    for (const QString& name : items) {
        QJsonArray children;
        children.append(prop(1030, name));
        // Each item carries the whole total, so only a one-item document has items adding up to
        // it.
        children.append(prop(1043, static_cast<double>(total)));
        QJsonObject item;
        item.insert(QStringLiteral("tag"), 1059);
        item.insert(QStringLiteral("fiscprops"), children);
        props.append(item);
    }
    props.append(prop(1020, static_cast<double>(total)));
    props.append(prop(1031, static_cast<double>(total)));
    props.append(prop(1081, 0.0));
    props.append(prop(1040, number));
    // Distinct for each number: 7 gives 1000000007.
    props.append(prop(1077, static_cast<double>(1000000000 + number)));
    QJsonObject data;
    data.insert(QStringLiteral("docType"), 3);
    // Same value as tag 1040 above; the two must agree.
    data.insert(QStringLiteral("docNumber"), number);
    data.insert(QStringLiteral("fiscprops"), props);
    QJsonObject doc;
    doc.insert(QStringLiteral("result"), 0);
    doc.insert(QStringLiteral("name"), QStringLiteral("КАССОВЫЙ ЧЕК"));
    doc.insert(QStringLiteral("data"), data);
    return doc;
}
