/*
 * Compares filters field by field, reduces a fiscal sign to its significant digits, and narrows a
 * filter to its register and days.
 */
#include "journalfilter.h"

bool JournalFilter::operator==(const JournalFilter& o) const
{
    return serial == o.serial && from == o.from && to == o.to && totalFrom == o.totalFrom && totalTo == o.totalTo
        && shift == o.shift && numberInShift == o.numberInShift && fiscalSign == o.fiscalSign
        && itemText == o.itemText && docType == o.docType && sign == o.sign && number == o.number;
}

QString JournalFilter::fiscalSignDigits() const
{
    QString digits = fiscalSign.trimmed();
    // The last digit is kept: "0123456789" becomes "123456789", but "000" becomes "0", not an
    // empty text.
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    return digits;
}

JournalFilter JournalFilter::registerAndPeriod() const
{
    JournalFilter f;
    f.serial = serial;
    f.from = from;
    f.to = to;
    return f;
}
