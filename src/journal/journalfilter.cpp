/*
 * Turns the user's search fields into an SQL condition with "?" placeholders and the list of
 * values to bind to them. Each field that is set adds one term, the terms are joined with AND, and
 * a filter with nothing set gives an empty text.
 */
#include "journalfilter.h"

#include <QStringList>

bool JournalFilter::operator==(const JournalFilter& o) const
{
    return serial == o.serial && from == o.from && to == o.to && totalFrom == o.totalFrom && totalTo == o.totalTo
        && shift == o.shift && numberInShift == o.numberInShift && fiscalSign == o.fiscalSign
        && itemText == o.itemText && docType == o.docType && sign == o.sign && number == o.number;
}

JournalFilter::Sql JournalFilter::sql(bool itemsIndex) const
{
    QStringList terms;
    Sql out;
    // Text and value are added together, and each text holds exactly one "?", so the values stay
    // in placeholder order.
    const auto term = [&](const QString& text, const QVariant& value) {
        terms << text;
        out.values << value;
    };
    if (!serial.trimmed().isEmpty())
        term(QStringLiteral("serial = ?"), serial.trimmed());
    // Times are ISO text without zone: a day is every text from its midnight to the next one's.
    if (from.isValid())
        term(QStringLiteral("doc_time >= ?"), QDateTime(from, QTime(0, 0)).toString(Qt::ISODate));
    // The last day is included whole: 2026-11-18 gives doc_time < 2026-11-19T00:00:00.
    if (to.isValid())
        term(QStringLiteral("doc_time < ?"), QDateTime(to.addDays(1), QTime(0, 0)).toString(Qt::ISODate));
    // Zero is a real bound here, so only a negative total means none.
    if (totalFrom >= 0 && totalFrom == totalTo) {
        term(QStringLiteral("total = ?"), totalFrom);
    } else {
        if (totalFrom >= 0)
            term(QStringLiteral("total >= ?"), totalFrom);
        if (totalTo >= 0)
            term(QStringLiteral("total <= ?"), totalTo);
    }
    if (shift > 0)
        term(QStringLiteral("shift = ?"), shift);
    if (numberInShift > 0)
        term(QStringLiteral("shift_number = ?"), numberInShift);
    if (!fiscalSign.trimmed().isEmpty()) {
        // As printed ("ФП: 0123456789") or as the number it is.
        QString digits = fiscalSign.trimmed();
        // The last digit stays even if it is zero: "0123" becomes "123", "000" becomes "0".
        while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
            digits.remove(0, 1);
        term(QStringLiteral("fiscal_sign = ?"), digits);
    }
    const QString text = itemText.trimmed().toLower();
    if (itemsIndex && text.toUcs4().size() >= 3) {
        // One phrase, its quotes doubled: the trigram index finds it anywhere in the names.
        QString phrase = text;
        // A bound value is still parsed as a MATCH query, so the quotes make it literal text: 12"
        // pipe is sent as "12"" pipe".
        phrase.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        term(QStringLiteral("id IN (SELECT rowid FROM items_index WHERE items_index MATCH ?)"),
            QLatin1Char('"') + phrase + QLatin1Char('"'));
    } else if (!text.isEmpty()) {
        // instr takes % and _ literally, as LIKE would not.
        term(QStringLiteral("instr(items_folded, ?) > 0"), text);
    }
    if (docType > 0)
        term(QStringLiteral("doc_type = ?"), docType);
    if (sign > 0)
        term(QStringLiteral("sign = ?"), sign);
    if (number > 0)
        term(QStringLiteral("fd = ?"), number);
    if (!terms.isEmpty())
        out.where = QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
    return out;
}
