// The text of a receipt's QR code as people paste it into the journal's find box
// (ReceiptQr::parse): any text. A text is either read, with no reason given, or refused with one;
// what is read, written again in the code's own form, reads as the same receipt.
#include "receiptqr.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QString canonical(const ReceiptQr& qr)
{
    const QString time = qr.dateTime.toString(
        qr.hasSeconds ? QStringLiteral("yyyyMMdd'T'HHmmss") : QStringLiteral("yyyyMMdd'T'HHmm"));
    const QString sum = QStringLiteral("%1.%2").arg(qr.sum / 100).arg(qr.sum % 100, 2, 10, QLatin1Char('0'));
    return QStringLiteral("t=%1&s=%2&fn=%3&i=%4&fp=%5&n=%6")
        .arg(time, sum, qr.fsNumber)
        .arg(qr.docNumber)
        .arg(qr.fiscalSign)
        .arg(qr.settlementSign);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QString error = QStringLiteral("unset");
    const ReceiptQr qr = ReceiptQr::parse(text, &error);
    if (qr.isValid() == !error.isEmpty())
        abort();
    if (!qr.isValid())
        return 0;
    if (qr.sum < 0 || qr.docNumber < 1 || qr.settlementSign < 1 || qr.settlementSign > 4
        || qr.fsNumber.size() != 16)
        abort();
    QString again;
    const ReceiptQr read = ReceiptQr::parse(canonical(qr), &again);
    if (!read.isValid() || read.dateTime != qr.dateTime || read.hasSeconds != qr.hasSeconds
        || read.sum != qr.sum || read.fsNumber != qr.fsNumber || read.docNumber != qr.docNumber
        || read.fiscalSign != qr.fiscalSign || read.settlementSign != qr.settlementSign)
        abort();
    return 0;
}
