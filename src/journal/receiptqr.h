#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QString>
#include <QStringList>

class QJsonObject;

// The text of a receipt's QR code, "t=20261218T1204&s=930.14&fn=9999078900004321&i=5&fp=123&n=1",
// read into what finds its document: the time of the receipt (to the minute, or the second when
// given), the total, the fiscal storage's number, the document's number in it (FD), its fiscal
// sign and the sign of calculation.
//
// Read as people paste it: the pairs in any order, spaces and line breaks around them, a URL or
// other words before the first pair ("https://…/check?t=…"), percent-escapes, a comma as the
// decimal point of the sum, keys in either case. Rejected, with the reason in the user's words:
// a missing or repeated pair, a date that is no date, a sum that is no sum of roubles and kopecks,
// and numbers that are no numbers or out of their range.
class ReceiptQr final {
    Q_DECLARE_TR_FUNCTIONS(ReceiptQr)
public:
    QDateTime dateTime; // as printed, the register's wall-clock time
    bool hasSeconds = false;
    qint64 sum = 0; // kopecks
    QString fsNumber; // 16 digits
    qint64 docNumber = 0; // FD, "i"
    qint64 fiscalSign = 0; // "fp"
    int settlementSign = 0; // "n": 1 sale, 2 sale return, 3 expense, 4 expense return

    bool isValid() const { return dateTime.isValid() && fiscalSign > 0; }

    // The receipt the text names; an invalid one with |error| set when it names none.
    static ReceiptQr parse(const QString& text, QString* error = nullptr);

    // What of this text |document| (a fiscal document as the server sends it) does not match,
    // each in words with both values ("ФП: в QR-коде 395634712, в документе 395634711"): the
    // time (to the minute, or the second when the text has it), the sum, the FN, the FD, the
    // fiscal sign and the sign of calculation. Empty when it is the receipt the text names: only
    // then is it that receipt.
    QStringList mismatches(const QJsonObject& document) const;
    // The FN number (1041) |document| names; empty when it names none.
    static QString fsNumberOf(const QJsonObject& document);
};
