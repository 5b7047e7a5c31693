/*
 * Flattens a fiscal document into the record the journal stores: the JSON overload wraps the
 * object in an FsDocument and hands it to the other, which copies the values out.
 */
#include "journalrecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>

#include <cmath>

JournalRecord JournalRecord::fromDocument(const QJsonObject& document, const QString& serialHint)
{
    return fromDocument(FsDocument(document), serialHint);
}

JournalRecord JournalRecord::fromDocument(const FsDocument& document, const QString& serialHint)
{
    JournalRecord r;
    r.serial = document.serial();
    r.regNumber = document.regNumber();
    r.inn = document.inn();
    r.number = document.number();
    r.dateTime = document.dateTime();
    r.docType = document.docType();
    r.name = document.name();
    r.sign = document.sign();
    r.total = document.total();
    r.cash = document.cash();
    r.electronic = document.electronic();
    r.shift = document.shift();
    r.numberInShift = document.numberInShift();
    r.fiscalSign = document.fiscalSign();
    r.items = document.items();
    // The document's own serial wins over the hint. With both empty the record fails isValid(),
    // and JournalStore passes over it when adding.
    if (r.serial.isEmpty())
        r.serial = serialHint.trimmed();
    // The JSON normalised (compact; keys in order) but not otherwise changed.
    r.json = document.body();
    r.packedJson = document.packedBody();
    return r;
}
