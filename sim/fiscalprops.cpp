/*
 * Builds the JSON property objects of a fiscal document from a numeric tag and a value. make()
 * looks the tag up in one constant table, whose rule picks both the caption and the way the value
 * becomes printable text, and stores these beside the untouched value. makeMoney() and makeDate()
 * bring their argument into the JSON form that the formatter reads back and then go through
 * make(), while makeStructured() wraps ready-made children and bypasses the formatter. intOf() and
 * numberOf() read loosely typed JSON, so a number held as text formats like a plain one.
 */
#include "fiscalprops.h"

#include <QHash>

#include <cmath>

namespace FiscalProps {

namespace {

// Selects the branch of printable() for a tag. A new kind needs a case there, or its properties
// get an empty printable text.
enum class Kind {
    Plain, // the value alone
    Labeled, // label TAB value
    Money, // label TAB "=" sum
    MoneyPlain, // the sum alone (prices inside an item)
    Date, // TAB date and time
    LabeledDate, // label TAB date
    Flag, // label TAB ДА/НЕТ
    Quantity,
    Settlement,
    TaxSystem,
    TaxRate,
    ItemKind,
    PaymentMethod,
    FormatVersion,
    Structure,
};

// How one tag is shown. Both strings are literals in UTF-8 and are read with fromUtf8, so the
// source has to stay in that encoding.
struct TagRule {
    Kind kind;
    // Put before the value by the kinds that print a label; left empty in the table for kinds that
    // ignore it.
    const char* label;
    // Names the tag itself and doesn't depend on the value.
    const char* caption;
};

// The table is built on the first call and never changed afterwards, so references and iterators
// into it stay valid between calls.
const QHash<int, TagRule>& rules()
{
    static const QHash<int, TagRule> table {
        { 1002, { Kind::Flag, "Автономный режим:", "Признак автономного режима" } },
        { 1008, { Kind::Labeled, "Покупатель:", "Телефон или электронный адрес покупателя" } },
        { 1009, { Kind::Plain, "", "Адрес расчетов" } },
        { 1012, { Kind::Date, "", "Дата, время" } },
        { 1013, { Kind::Labeled, "ЗН ККТ:", "Заводской номер ККТ" } },
        { 1017, { Kind::Labeled, "ИНН ОФД:", "ИНН ОФД" } },
        { 1018, { Kind::Labeled, "ИНН:", "ИНН пользователя" } },
        { 1020, { Kind::Money, "ИТОГ", "Сумма расчета, указанного в чеке (БСО)" } },
        { 1021, { Kind::Labeled, "Кассир:", "Кассир" } },
        { 1023, { Kind::Quantity, "", "Количество предмета расчета" } },
        { 1030, { Kind::Plain, "", "Наименование предмета расчета" } },
        { 1031, { Kind::Money, "НАЛИЧНЫМИ", "Сумма по чеку (БСО) наличными" } },
        { 1037, { Kind::Labeled, "РН ККТ:", "Регистрационный номер ККТ" } },
        { 1038, { Kind::Labeled, "Смена №", "Номер смены" } },
        { 1040, { Kind::Labeled, "ФД:", "Номер ФД" } },
        { 1041, { Kind::Labeled, "ФН:", "Номер ФН" } },
        { 1042, { Kind::Labeled, "Чек №", "Номер чека за смену" } },
        { 1043, { Kind::MoneyPlain, "", "Стоимость предмета расчета с учетом скидок и наценок" } },
        { 1046, { Kind::Labeled, "ОФД:", "Наименование ОФД" } },
        { 1048, { Kind::Plain, "", "Наименование пользователя" } },
        { 1050, { Kind::Flag, "Исчерпание ресурса ФН:", "Признак исчерпания ресурса ФН" } },
        { 1051, { Kind::Flag, "Замена ФН:", "Признак необходимости срочной замены ФН" } },
        { 1052, { Kind::Flag, "Память ФН заполнена:", "Признак заполнения памяти ФН" } },
        { 1053, { Kind::Flag, "Ответ ОФД просрочен:", "Признак превышения времени ожидания ответа ОФД" } },
        { 1054, { Kind::Settlement, "", "Признак расчета" } },
        { 1055, { Kind::TaxSystem, "СНО:", "Применяемая система налогообложения" } },
        { 1056, { Kind::Flag, "Шифрование:", "Признак шифрования" } },
        { 1059, { Kind::Structure, "", "Предмет расчета" } },
        { 1060, { Kind::Labeled, "Сайт ФНС:", "Адрес сайта ФНС" } },
        { 1062, { Kind::TaxSystem, "СНО:", "Системы налогообложения" } },
        { 1077, { Kind::Labeled, "ФП:", "ФПД" } },
        { 1079, { Kind::MoneyPlain, "", "Цена за единицу предмета расчета с учетом скидок и наценок" } },
        { 1081, { Kind::Money, "БЕЗНАЛИЧНЫМИ", "Сумма по чеку (БСО) безналичными" } },
        { 1097, { Kind::Labeled, "Непереданных ФД:", "Количество непереданных ФД" } },
        { 1098, { Kind::LabeledDate, "ФД не переданы с:", "Дата первого из непереданных ФД" } },
        { 1102, { Kind::Money, "СУММА НДС 20%", "Сумма НДС чека по ставке 20%" } },
        { 1103, { Kind::Money, "СУММА НДС 10%", "Сумма НДС чека по ставке 10%" } },
        { 1104, { Kind::Money, "СУММА С НДС 0%", "Сумма расчета по чеку с НДС по ставке 0%" } },
        { 1105, { Kind::Money, "СУММА БЕЗ НДС", "Сумма расчета по чеку без НДС" } },
        { 1106, { Kind::Money, "СУММА НДС 20/120", "Сумма НДС чека по расч. ставке 20/120" } },
        { 1107, { Kind::Money, "СУММА НДС 10/110", "Сумма НДС чека по расч. ставке 10/110" } },
        { 1111, { Kind::Labeled, "ФД за смену:", "Общее количество ФД за смену" } },
        { 1117, { Kind::Labeled, "Эл. адр. отправителя:", "Адрес электронной почты отправителя чека" } },
        { 1118, { Kind::Labeled, "Чеков (БСО) за смену:", "Количество кассовых чеков (БСО) за смену" } },
        { 1129, { Kind::Structure, "", "Счетчики операций \"приход\"" } },
        { 1130, { Kind::Structure, "", "Счетчики операций \"возврат прихода\"" } },
        { 1131, { Kind::Structure, "", "Счетчики операций \"расход\"" } },
        { 1132, { Kind::Structure, "", "Счетчики операций \"возврат расхода\"" } },
        { 1135, { Kind::Labeled, "Чеков:", "Количество чеков (БСО) по признаку расчета" } },
        { 1136, { Kind::Money, "НАЛИЧНЫМИ", "Итоговая сумма в чеках (БСО) наличными" } },
        { 1138, { Kind::Money, "БЕЗНАЛИЧНЫМИ", "Итоговая сумма в чеках (БСО) безналичными" } },
        { 1157, { Kind::Structure, "", "Счетчики итогов ФН" } },
        { 1187, { Kind::Labeled, "Место расчетов:", "Место расчетов" } },
        { 1188, { Kind::Labeled, "Версия ККТ:", "Версия ККТ" } },
        { 1189, { Kind::FormatVersion, "ФФД ККТ:", "Версия ФФД ККТ" } },
        { 1190, { Kind::FormatVersion, "ФФД ФН:", "Версия ФФД ФН" } },
        { 1194, { Kind::Structure, "", "Счетчики итогов смены" } },
        { 1196, { Kind::Plain, "", "QR-код" } },
        { 1197, { Kind::Plain, "", "Единица измерения предмета расчета" } },
        { 1199, { Kind::TaxRate, "", "Ставка НДС" } },
        { 1200, { Kind::Money, "СУММА НДС", "Сумма НДС за предмет расчета" } },
        { 1201, { Kind::Money, "ИТОГО", "Общая итоговая сумма в чеках (БСО)" } },
        { 1203, { Kind::Labeled, "ИНН кассира:", "ИНН кассира" } },
        { 1205, { Kind::Labeled, "Коды причин изменения:", "Коды причин изменения сведений о ККТ" } },
        { 1209, { Kind::FormatVersion, "ФФД:", "Номер версии ФФД" } },
        { 1212, { Kind::ItemKind, "", "Признак предмета расчета" } },
        { 1214, { Kind::PaymentMethod, "", "Признак способа расчета" } },
        { 1215, { Kind::Money, "ПРЕДОПЛАТА (АВАНС)", "Сумма по чеку (БСО) предоплатой" } },
        { 1216, { Kind::Money, "ПОСТОПЛАТА (КРЕДИТ)", "Сумма по чеку (БСО) постоплатой" } },
        { 1217,
            { Kind::Money, "ВСТРЕЧНЫМ ПРЕДОСТАВЛЕНИЕМ", "Сумма по чеку (БСО) встречным предоставлением" } },
    };
    return table;
}

// Text of a value without any rule: strings pass unchanged, while null, arrays and objects give an
// empty string.
QString valueText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isBool())
        return value.toBool() ? QStringLiteral("ДА") : QStringLiteral("НЕТ");
    if (value.isDouble()) {
        const double d = value.toDouble();
        // JSON numbers arrive as doubles, so whole ones are printed without a fraction: 12 gives
        // "12", 1.5 gives "1.500". The bound keeps the cast well inside the range of qint64; a
        // larger whole number takes the fixed notation below.
        if (std::floor(d) == d && std::fabs(d) < 1e15)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'f', 3);
    }
    return QString();
}

// Reads the value as a bit set, bit 0 being the first name. 5 has bits 0 and 2 set and gives "ОСН,
// УСН доход - расход"; 0 gives an empty string, and bits above 5 are ignored.
QString taxSystemText(int bits)
{
    static const char* const names[] = { "ОСН", "УСН доход", "УСН доход - расход", "ЕНВД", "ЕСХН", "ПСН" };
    QStringList parts;
    for (int bit = 0; bit < 6; ++bit) {
        if (bits & (1 << bit))
            parts << QString::fromUtf8(names[bit]);
    }
    return parts.join(QStringLiteral(", "));
}

// The printed line for a value under its rule. A tab parts the label from the value; kinds without
// a label return the text alone, except Date, which keeps the leading tab.
QString printable(int tag, const TagRule& rule, const QJsonValue& value)
{
    const QString label = QString::fromUtf8(rule.label);
    const QString tab = QStringLiteral("\t");
    switch (rule.kind) {
    case Kind::Plain:
        return valueText(value);
    case Kind::Labeled:
        return label + tab + valueText(value);
    case Kind::Money:
        // The sum is in kopecks: 123456 under tag 1020 gives "ИТОГ", a tab and "=1234.56".
        return label + tab + QLatin1Char('=') + money(intOf(value));
    case Kind::MoneyPlain:
        return money(intOf(value));
    case Kind::Date:
    case Kind::LabeledDate: {
        // Expects the ISO text that dateValue() writes. Text that doesn't parse makes an invalid
        // date, whose toString() is empty, so only the label and tab remain. Seconds are dropped
        // in print.
        const QDateTime when = QDateTime::fromString(value.toString(), Qt::ISODate);
        const QString text = when.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
        return (rule.kind == Kind::Date ? QString() : label) + tab + text;
    }
    case Kind::Flag:
        // toBool() is true only for a JSON true, so intOf() is what recognises 1 or "1". A number
        // that rounds to 0 prints as НЕТ.
        return label + tab + (value.toBool() || intOf(value) ? QStringLiteral("ДА") : QStringLiteral("НЕТ"));
    case Kind::Quantity: {
        // A quantity that is absent or can't be read counts as 1. Whole quantities print bare,
        // others with three decimals: 2 gives "2", 0.5 gives "0.500".
        const double q = numberOf(value, 1);
        if (std::floor(q) == q)
            return QString::number(static_cast<qint64>(q));
        return QString::number(q, 'f', 3);
    }
    case Kind::Settlement:
        return settlementName(static_cast<int>(intOf(value)));
    case Kind::TaxSystem:
        return label + tab + taxSystemText(static_cast<int>(intOf(value)));
    case Kind::TaxRate:
        switch (intOf(value)) {
        case 1:
            return QStringLiteral("НДС 20%");
        case 2:
            return QStringLiteral("НДС 10%");
        case 3:
            return QStringLiteral("НДС 20/120");
        case 4:
            return QStringLiteral("НДС 10/110");
        case 5:
            return QStringLiteral("НДС 0%");
        case 6:
            return QStringLiteral("БЕЗ НДС");
        }
        // An unknown rate code prints nothing, unlike an unknown item kind below, which gets a
        // general name.
        return QString();
    case Kind::ItemKind:
        switch (intOf(value)) {
        case 1:
            return QStringLiteral("ТОВАР");
        case 2:
            return QStringLiteral("ПОДАКЦИЗНЫЙ ТОВАР");
        case 3:
            return QStringLiteral("РАБОТА");
        case 4:
            return QStringLiteral("УСЛУГА");
        }
        return QStringLiteral("ИНОЙ ПРЕДМЕТ РАСЧЕТА");
    case Kind::PaymentMethod:
        switch (intOf(value)) {
        case 1:
            return QStringLiteral("ПРЕДОПЛАТА 100%");
        case 2:
            return QStringLiteral("ПРЕДОПЛАТА");
        case 3:
            return QStringLiteral("АВАНС");
        case 4:
            return QStringLiteral("ПОЛНЫЙ РАСЧЕТ");
        case 5:
            return QStringLiteral("ЧАСТИЧНЫЙ РАСЧЕТ И КРЕДИТ");
        case 6:
            return QStringLiteral("ПЕРЕДАЧА В КРЕДИТ");
        case 7:
            return QStringLiteral("ОПЛАТА КРЕДИТА");
        }
        return QString();
    case Kind::FormatVersion:
        switch (intOf(value)) {
        case 2:
            return label + tab + QStringLiteral("1.05");
        case 3:
            return label + tab + QStringLiteral("1.1");
        case 4:
            return label + tab + QStringLiteral("1.2");
        }
        // A code outside 2 to 4 is shown as it came, after the label.
        return label + tab + valueText(value);
    case Kind::Structure:
        // A structure has no line of its own; its content is in the children given to
        // makeStructured().
        return QString();
    }
    // Each kind returns inside the switch, so control comes here only with a value outside the
    // enum.
    Q_UNUSED(tag)
    return QString();
}

} // namespace

// Formats kopecks as roubles with two decimals. The sign is taken off first because integer
// division drops it for small sums: -5 / 100 is 0, yet the result must be "-0.05".
QString money(qint64 kopecks)
{
    const QString sign = kopecks < 0 ? QStringLiteral("-") : QString();
    const qint64 a = kopecks < 0 ? -kopecks : kopecks;
    // The remainder is padded to two digits with zeros, so 123405 gives "1234.05" and not
    // "1234.5".
    return sign + QString::number(a / 100) + QLatin1Char('.')
        + QStringLiteral("%1").arg(a % 100, 2, 10, QLatin1Char('0'));
}

// The raw value is kept beside its printable form, so a reader can calculate with it without
// parsing text.
QJsonObject make(int tag, const QJsonValue& value)
{
    QJsonObject prop;
    prop.insert(QStringLiteral("tag"), tag);
    prop.insert(QStringLiteral("value"), value);
    const auto rule = rules().constFind(tag);
    if (rule != rules().constEnd()) {
        prop.insert(QStringLiteral("printable"), printable(tag, *rule, value));
        prop.insert(QStringLiteral("caption"), QString::fromUtf8(rule->caption));
    } else {
        // A tag without a rule is still accepted: the bare value is its text and the tag number
        // its caption.
        prop.insert(QStringLiteral("printable"), valueText(value));
        prop.insert(QStringLiteral("caption"), QString::number(tag));
    }
    return prop;
}

// JSON numbers are doubles, which hold whole kopecks exactly up to 2^53; intOf() turns them back
// into an integer for printing.
QJsonObject makeMoney(int tag, qint64 kopecks)
{
    return make(tag, QJsonValue(static_cast<double>(kopecks)));
}

// The value is stored as ISO text, and printable() parses it again: 2024-03-05T14:07:09 prints as
// "05.03.2024 14:07".
QJsonObject makeDate(int tag, const QDateTime& when)
{
    return make(tag, dateValue(when));
}

// The result has "fiscprops" in place of "value" and "printable". It can itself be put among the
// children of another structure, which is how nesting is made.
QJsonObject makeStructured(int tag, const QJsonArray& children)
{
    QJsonObject prop;
    prop.insert(QStringLiteral("tag"), tag);
    prop.insert(QStringLiteral("caption"), caption(tag));
    prop.insert(QStringLiteral("fiscprops"), children);
    return prop;
}

// Falls back to the tag number, as make() does, so a caption is never missing for an unknown tag.
QString caption(int tag)
{
    const auto rule = rules().constFind(tag);
    return rule == rules().constEnd() ? QString::number(tag) : QString::fromUtf8(rule->caption);
}

// No zone offset is written: the digits are the clock time of the argument as it stands. The
// format must remain readable as Qt::ISODate for printable().
QString dateValue(const QDateTime& when)
{
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// Reads an integer from a number, text or a boolean. Null, arrays, objects and text that isn't
// wholly an integer give the fallback: " 42 " gives 42, "4.2" the fallback.
qint64 intOf(const QJsonValue& value, qint64 fallback)
{
    // Rounds to the nearest integer, halves away from zero, so a sum that came out as 1998.9999 is
    // read as 1999 and not cut to 1998.
    if (value.isDouble())
        return static_cast<qint64>(std::llround(value.toDouble()));
    if (value.isString()) {
        bool ok = false;
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        return ok ? n : fallback;
    }
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    return fallback;
}

// Like intOf() but keeps the fraction, so "4.2" is read as 4.2. Booleans aren't converted here and
// give the fallback.
double numberOf(const QJsonValue& value, double fallback)
{
    if (value.isDouble())
        return value.toDouble();
    if (value.isString()) {
        bool ok = false;
        const double n = value.toString().trimmed().toDouble(&ok);
        return ok ? n : fallback;
    }
    return fallback;
}

// Codes outside 1 to 4 give an empty string, which a caller can test for.
QString settlementName(int sign)
{
    switch (sign) {
    case 1:
        return QStringLiteral("ПРИХОД");
    case 2:
        return QStringLiteral("ВОЗВРАТ ПРИХОДА");
    case 3:
        return QStringLiteral("РАСХОД");
    case 4:
        return QStringLiteral("ВОЗВРАТ РАСХОДА");
    }
    return QString();
}

} // namespace FiscalProps
