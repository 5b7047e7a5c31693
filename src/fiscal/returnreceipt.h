#pragma once

#include <QString>
#include <QVariantMap>

// The return of a sales or expense receipt, built from the receipt as the server delivered it.
// Pure: no widgets, no log; the document page shows the offer and sends the request.
namespace ReturnReceipt {

// What a fetched document offers for a return.
struct Offer {
    // A cash receipt or strict reporting form whose settlement sign is income or expense.
    bool returnable = false;
    // The document's body ("data") while returnable, empty otherwise.
    QVariantMap receipt;
    // "RET-<registration number>-<document number>" while returnable, empty otherwise.
    QString sessionId;
};

// |doc| is the document map as delivered: {"data": body, ...}.
Offer offerFor(const QVariantMap& doc);

// The body of the return request for |receipt| (an Offer's receipt):
// {"document": {"data": {"fiscprops", "type", "moneyType", "sum"}, "sessionId": sessionId}}.
// An empty receipt yields a request with no properties and type 0.
QVariantMap request(const QVariantMap& receipt, const QString& sessionId);

// One property as the return carries it: without its display texts, and a structured property
// without its own value, its children converted the same way.
QVariantMap returnProperty(const QVariantMap& prop);

} // namespace ReturnReceipt
