// A fetched document as the journal reads it when it keeps it (JournalRecord::fromDocument): any
// JSON a server sends. The record always names its register, and the document it keeps reads
// back as the same record.
#include "fuzzsupport.h"
#include "journalrecord.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool sameValues(const JournalRecord& a, const JournalRecord& b)
{
    return a.serial == b.serial && a.regNumber == b.regNumber && a.inn == b.inn && a.number == b.number
        && a.dateTime == b.dateTime && a.docType == b.docType && a.name == b.name && a.sign == b.sign
        && a.total == b.total && a.cash == b.cash && a.electronic == b.electronic && a.shift == b.shift
        && a.numberInShift == b.numberInShift && a.fiscalSign == b.fiscalSign && a.items == b.items
        && a.json == b.json;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(fuzzsupport::bytes(data, size));
    if (!document.isObject())
        return 0;
    const QString hint = QStringLiteral("0491000000000001");
    const JournalRecord record = JournalRecord::fromDocument(document.object(), hint);
    // A register with no serial of its own in the document is the one it was asked of.
    if (record.serial.isEmpty())
        abort();
    if (record.isValid() != (record.number > 0))
        abort();
    const QJsonDocument kept = QJsonDocument::fromJson(record.json);
    if (!kept.isObject())
        abort();
    if (!sameValues(JournalRecord::fromDocument(kept.object(), hint), record))
        abort();
    return 0;
}
