#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include "fsdocument.h"

// One fiscal document as the journal keeps it: the document as the server sent it (its JSON) and
// the values the finders search by, read out of its properties once, when it is stored.
// Sums are in kopecks; a value the document does not carry is 0 (numbers) or empty (texts).
struct JournalRecord {
    QString serial; // 1013, the register the document belongs to
    QString regNumber; // 1037
    QString inn; // 1018
    int number = 0; // 1040 (or data.docNumber)
    QString dateTime; // 1012, ISO text without zone ("2026-12-18T12:04:00"), sorts as it reads
    int docType = 0; // data.docType
    QString name; // the document's own name ("КАССОВЫЙ ЧЕК")
    int sign = 0; // 1054, the sign of calculation: 1 sale, 2 sale return, 3 expense, 4 expense return
    qint64 total = 0; // 1020
    qint64 cash = 0; // 1031
    qint64 electronic = 0; // 1081
    int shift = 0; // 1038
    int numberInShift = 0; // 1042
    QString fiscalSign; // 1077, as digits
    QString items; // the item names (1030), one a line
    QByteArray json; // the document, compact JSON
    QByteArray packedJson; // json compressed as the journal keeps it, where made already (or empty)

    bool isValid() const { return !serial.isEmpty() && number > 0; }

    // Reads a document object ({"result":0, "name":…, "data":{"docType":…, "fiscprops":[…]}}, or
    // its "data" part alone). |serialHint| names the register where the document does not (a
    // reply for a register chosen by its registration number may still carry it).
    static JournalRecord fromDocument(const QJsonObject& document, const QString& serialHint = QString());
    // The same from the document as read once, where its reply was read.
    static JournalRecord fromDocument(const FsDocument& document, const QString& serialHint = QString());
};
