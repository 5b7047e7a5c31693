#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>
#include <QVariantMap>

// One fiscal document as the server sent it (the object under a reply's "document"), read once,
// where the reply is read, off the window's thread: its JSON as parsed, the same compact (what
// the journal stores), the map the window's signals carry, and the values that the journal,
// the page and the return read of it. Immutable and implicitly shared: every consumer takes
// this value, none reads the document again. Sums are in kopecks; a value the document does not
// carry is 0 (numbers) or empty (texts).
class FsDocument {
public:
    FsDocument();
    // Reads a document object ({"result":0, "name":…, "data":{"docType":…, "fiscprops":[…]}},
    // or its "data" part alone).
    explicit FsDocument(const QJsonObject& document);
    // The same with its map made already (as the reply's record was).
    FsDocument(const QJsonObject& document, const QVariantMap& asMap);
    FsDocument(const FsDocument& other);
    FsDocument& operator=(const FsDocument& other);
    ~FsDocument();

    bool isNull() const;
    QJsonObject json() const;
    // The document as compact JSON (keys in order), otherwise as it came.
    QByteArray body() const;
    // body() compressed (qCompress, level 1), as a store of documents keeps it: made with the
    // rest, away from the window's thread.
    QByteArray packedBody() const;
    // The document as a map, for the listeners that take one; made once, on first asking.
    QVariantMap map() const;

    int docType() const; // data.docType
    int number() const; // data.docNumber, or 1040
    QString name() const; // the document's own name ("КАССОВЫЙ ЧЕК")
    QString serial() const; // 1013
    QString regNumber() const; // 1037
    QString inn() const; // 1018
    QString dateTime() const; // 1012, as the register wrote it
    int sign() const; // 1054
    qint64 total() const; // 1020
    qint64 cash() const; // 1031
    qint64 electronic() const; // 1081
    int shift() const; // 1038
    int numberInShift() const; // 1042
    QString fiscalSign() const; // 1077, as digits
    QString items() const; // the item names (1030 of each 1059), one a line
    int propertyCount() const; // data.fiscprops

private:
    struct Data;
    QSharedDataPointer<const Data> d;
};

Q_DECLARE_METATYPE(FsDocument)
