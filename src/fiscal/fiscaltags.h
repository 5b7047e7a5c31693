#pragma once

#include <QString>
#include <QVariantMap>

// Tag numbers of the fiscal document format that the program reads by name; every other tag is
// only carried or shown as the server sent it.
namespace Fiscal {

enum Tag : int {
    DateTime = 1012,
    KktSerial = 1013, // the register's serial number
    Total = 1020,
    Quantity = 1023,
    ItemName = 1030,
    RegistrationNumber = 1037,
    ShiftNumber = 1038,
    ReceiptNumber = 1042,
    Cost = 1043,
    SettlementSign = 1054,
    TaxSystem = 1055,
    Item = 1059,
    TaxServiceSite = 1060,
    UnitPrice = 1079,
    SenderEmail = 1117,
    // The operation counters of a report, one group each, inside the shift's or the FN's totals.
    SalesCounters = 1129,
    SalesReturnCounters = 1130,
    ExpenseCounters = 1131,
    ExpenseReturnCounters = 1132,
    CorrectionCounters = 1133,
    FsTotals = 1157,
    QrCode = 1196,
    Unit = 1197,
    ShiftTotals = 1194,
    TaxRate = 1199,
    ItemKind = 1212,
    PaymentMethod = 1214,
};

// A property's tag; a missing or unreadable one is 0, which no property of the format has.
inline int tagOf(const QVariantMap& prop)
{
    return prop.value(QStringLiteral("tag")).toInt();
}

} // namespace Fiscal
