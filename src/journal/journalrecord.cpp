/*
 * Turns the JSON of one fiscal document into a flat record: it picks the object that holds the
 * properties, walks the fiscprops array once and copies the value of each known tag into its
 * field. Values are read leniently, so a missing or odd one leaves 0 or an empty text and not an
 * error. No document is refused here; whether the result can be stored is for isValid() to say
 * afterwards.
 */
#include "journalrecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>

#include <cmath>

namespace {

qint64 integerOf(const QJsonValue& value)
{
    // The bound keeps the cast defined and stays under 2^53 (about 9.007e15), up to which a double
    // holds every whole number; 12.5 gives 13, 1e16 gives 0.
    if (value.isDouble()) {
        const double d = value.toDouble();
        return std::isfinite(d) && std::fabs(d) < 9e15 ? static_cast<qint64>(std::llround(d)) : 0;
    }
    if (value.isString()) {
        bool ok = false;
        // Parsed as an integer first, so that a long digit string keeps all its digits; only a
        // text such as "12.0" goes on to the double.
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return n;
        const double d = value.toString().trimmed().toDouble(&ok);
        return ok && std::isfinite(d) && std::fabs(d) < 9e15 ? static_cast<qint64>(std::llround(d)) : 0;
    }
    return 0;
}

QString textOf(const QJsonValue& value)
{
    if (value.isString())
        return value.toString().trimmed();
    // Through the integer, since QString::number on a double would write 1234567890 as
    // "1.23457e+09".
    if (value.isDouble())
        return QString::number(integerOf(value));
    return QString();
}

} // namespace

JournalRecord JournalRecord::fromDocument(const QJsonObject& document, const QString& serialHint)
{
    JournalRecord r;
    const QJsonObject data = document.contains(QStringLiteral("data"))
        ? document.value(QStringLiteral("data")).toObject()
        : document;
    r.docType = static_cast<int>(integerOf(data.value(QStringLiteral("docType"))));
    r.number = static_cast<int>(integerOf(data.value(QStringLiteral("docNumber"))));
    r.name = document.value(QStringLiteral("name")).toString();
    QStringList items;
    const QJsonArray props = data.value(QStringLiteral("fiscprops")).toArray();
    for (const QJsonValue& p : props) {
        const QJsonObject prop = p.toObject();
        const QJsonValue value = prop.value(QStringLiteral("value"));
        switch (integerOf(prop.value(QStringLiteral("tag")))) {
        case 1012:
            r.dateTime = textOf(value);
            break;
        case 1013:
            r.serial = textOf(value);
            break;
        case 1018:
            r.inn = textOf(value);
            break;
        case 1020:
            r.total = integerOf(value);
            break;
        case 1031:
            r.cash = integerOf(value);
            break;
        case 1037:
            r.regNumber = textOf(value);
            break;
        case 1038:
            r.shift = static_cast<int>(integerOf(value));
            break;
        case 1040:
            // docNumber wins; the tag fills in only where that gave nothing above 0.
            if (r.number <= 0)
                r.number = static_cast<int>(integerOf(value));
            break;
        case 1042:
            r.numberInShift = static_cast<int>(integerOf(value));
            break;
        case 1054:
            r.sign = static_cast<int>(integerOf(value));
            break;
        case 1077:
            r.fiscalSign = textOf(value);
            break;
        case 1081:
            r.electronic = integerOf(value);
            break;
        case 1059:
            for (const QJsonValue& c : prop.value(QStringLiteral("fiscprops")).toArray()) {
                const QJsonObject child = c.toObject();
                if (integerOf(child.value(QStringLiteral("tag"))) == 1030)
                    items << textOf(child.value(QStringLiteral("value")));
            }
            break;
        default:
            break;
        }
    }
    // After the loop, so that the document's own serial goes before the hint.
    if (r.serial.isEmpty())
        r.serial = serialHint.trimmed();
    r.items = items.join(QLatin1Char('\n'));
    // The JSON normalised (compact; keys in order) but not otherwise changed.
    r.json = QJsonDocument(document).toJson(QJsonDocument::Compact);
    return r;
}
