/*
 * Turns the pasted text of a receipt's QR code into checked fields, and compares those fields with
 * a fiscal document. Parsing first collects the known pairs in a table, whatever their order, and
 * only then converts them one by one, stopping at the first that fails. The comparison works the
 * other way: it goes through all six values and lists each difference. Both sides meet in the same
 * units, with sums in whole kopecks and times cut to the precision the QR text has.
 */
#include "receiptqr.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>

namespace {

// The largest unsigned 32-bit value, the upper bound for both "i" and "fp".
const quint32 maxFourBytes = 4294967295u;

// Accepts ASCII digits only, so signs, blanks, other scripts' digits and an empty text fail here,
// before the callers convert with toInt() or toLongLong().
bool digitsOnly(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// The key before "=": the letters at the end of whatever precedes it, so that a prefix
// ("https://host/check?t", "Чек: t") is dropped.
QString keyOf(const QString& part)
{
    // Walks back from the end over ASCII letters only, so a Cyrillic word stuck to the key is cut
    // off too: "ЧекT" gives "t". The result is empty when no such letter stands at the end.
    int start = part.size();
    while (start > 0 && part.at(start - 1).isLetter() && part.at(start - 1).unicode() < 128)
        --start;
    return part.mid(start).toLower();
}

bool parseDateTime(const QString& text, QDateTime* when, bool* withSeconds)
{
    QString t = text.toUpper();
    // Thirteen characters are a time to the minute, fifteen have seconds. This check also makes
    // the fixed positions below valid: "20261218T1204" splits into 2026, 12, 18 and 12, 04, with 0
    // for the seconds.
    if (t.size() != 13 && t.size() != 15)
        return false;
    if (t.at(8) != QLatin1Char('T') || !digitsOnly(t.left(8)) || !digitsOnly(t.mid(9)))
        return false;
    const QDate day(t.left(4).toInt(), t.mid(4, 2).toInt(), t.mid(6, 2).toInt());
    const QTime time(t.mid(9, 2).toInt(), t.mid(11, 2).toInt(), t.size() == 15 ? t.mid(13, 2).toInt() : 0);
    // Digits alone don't make a date: month 13 or hour 25 is caught here, before the outputs are
    // written.
    if (!day.isValid() || !time.isValid())
        return false;
    *when = QDateTime(day, time);
    *withSeconds = t.size() == 15;
    return true;
}

// Roubles with up to two decimals after a point or a comma ("930.14", "930,1", "930"); a third
// decimal only when it is zero.
bool parseSum(const QString& text, qint64* kopecks)
{
    QString t = text;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    const int point = t.indexOf(QLatin1Char('.'));
    const QString whole = point < 0 ? t : t.left(point);
    QString fraction = point < 0 ? QString() : t.mid(point + 1);
    // Twelve digits at most keep the multiplication by 100 well within qint64. An empty whole part
    // (".50") is refused as well.
    if (!digitsOnly(whole) || whole.size() > 12)
        return false;
    // Refuses a point with nothing after it ("930.") and a second point, which would be left
    // inside the fraction.
    if (point >= 0 && !digitsOnly(fraction))
        return false;
    // "930.140" shrinks to "14" and passes, while "930.145" keeps three decimals and is refused
    // below.
    while (fraction.size() > 2 && fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    if (fraction.size() > 2)
        return false;
    // Padding on the right makes the digits kopecks: "930.1" has the fraction "1", which becomes
    // "10", so the sum is 93010 and not 93001.
    fraction = fraction.leftJustified(2, QLatin1Char('0'));
    *kopecks = whole.toLongLong() * 100 + fraction.toInt();
    return true;
}

// Reads a whole number from 1 to |max|; leading zeros are allowed but count towards the twelve
// digits. |n| may be written even when the answer is false, so callers must go by the result.
bool parseNumber(const QString& text, qint64 max, qint64* n)
{
    if (!digitsOnly(text) || text.size() > 12)
        return false;
    *n = text.toLongLong();
    return *n >= 1 && *n <= max;
}

} // namespace

ReceiptQr ReceiptQr::parse(const QString& text, QString* error)
{
    // Returns a fresh object, so a receipt filled halfway never reaches the caller.
    const auto reject = [error](const QString& why) {
        if (error)
            *error = why;
        return ReceiptQr();
    };

    // Percent-escapes of a pasted address ("t%3D2026…"), and "+" of a form's encoding.
    QString input = text;
    // Decoded before the text is split, so that escaped "=" and "&" separate pairs like plain
    // ones.
    if (input.contains(QLatin1Char('%')))
        input = QUrl::fromPercentEncoding(input.toUtf8());
    input.replace(QLatin1Char('+'), QLatin1Char(' '));
    if (input.trimmed().isEmpty())
        return reject(tr("Строка QR-кода пуста."));

    static const QStringList keys { QStringLiteral("t"), QStringLiteral("s"), QStringLiteral("fn"),
        QStringLiteral("i"), QStringLiteral("fp"), QStringLiteral("n") };
    QHash<QString, QString> values;
    const QStringList parts = input.split(QLatin1Char('&'));
    for (const QString& part : parts) {
        const int equals = part.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString key = keyOf(part.left(equals).trimmed());
        // Unknown keys are passed over, so other parameters of a pasted address do no harm.
        if (!keys.contains(key))
            continue;
        // A value ends at a blank: what follows the last pair on a pasted line is other words.
        QString value = part.mid(equals + 1).trimmed();
        for (int i = 0; i < value.size(); ++i) {
            if (value.at(i).isSpace()) {
                value.truncate(i);
                break;
            }
        }
        // The same pair given twice with the same text is accepted. The texts are compared, not
        // the amounts, so "s=930.1" beside "s=930.10" is a conflict.
        if (values.contains(key) && values.value(key) != value)
            return reject(tr("В строке QR-кода «%1» указано дважды и по-разному.").arg(key));
        values.insert(key, value);
    }
    if (values.isEmpty())
        return reject(
            tr("Это не строка QR-кода чека: в ней нет ни t=, ни s=, ни fn=, ни i=, ни fp=, ни n=."));
    QStringList missing;
    for (const QString& key : keys) {
        // A key with nothing after it ("fp=") counts as missing. All the missing keys are
        // gathered, so the user gets them in one message.
        if (!values.contains(key) || values.value(key).isEmpty())
            missing << key + QLatin1Char('=');
    }
    if (!missing.isEmpty())
        return reject(tr("В строке QR-кода нет %1.").arg(missing.join(QStringLiteral(", "))));

    ReceiptQr qr;
    if (!parseDateTime(values.value(QStringLiteral("t")), &qr.dateTime, &qr.hasSeconds))
        return reject(tr("Дата и время в QR-коде (t=%1) не читаются: ожидается вида 20261218T1204.")
                          .arg(values.value(QStringLiteral("t"))));
    if (!parseSum(values.value(QStringLiteral("s")), &qr.sum))
        return reject(tr("Сумма в QR-коде (s=%1) не читается: ожидаются рубли с копейками, например 930.14.")
                          .arg(values.value(QStringLiteral("s"))));
    const QString fn = values.value(QStringLiteral("fn"));
    if (!digitsOnly(fn) || fn.size() != 16)
        return reject(tr("Номер ФН в QR-коде (fn=%1) должен состоять из 16 цифр.").arg(fn));
    qr.fsNumber = fn;
    if (!parseNumber(values.value(QStringLiteral("i")), maxFourBytes, &qr.docNumber))
        return reject(tr("Номер ФД в QR-коде (i=%1) не читается.").arg(values.value(QStringLiteral("i"))));
    if (!parseNumber(values.value(QStringLiteral("fp")), maxFourBytes, &qr.fiscalSign))
        return reject(
            tr("Фискальный признак в QR-коде (fp=%1) не читается.").arg(values.value(QStringLiteral("fp"))));
    // parseNumber() writes a qint64 while the field is an int; the range 1 to 4 makes the cast
    // below lossless.
    qint64 sign = 0;
    if (!parseNumber(values.value(QStringLiteral("n")), 4, &sign))
        return reject(tr("Признак расчета в QR-коде (n=%1) должен быть от 1 до 4.")
                          .arg(values.value(QStringLiteral("n"))));
    qr.settlementSign = static_cast<int>(sign);
    if (error)
        error->clear();
    return qr;
}

namespace {

// The sign is written separately because -5 / 100 is 0 and would lose it: -5 gives "-0.05". The
// padding to two digits makes 93005 "930.05".
QString roubles(qint64 kopecks)
{
    return QStringLiteral("%1%2.%3")
        .arg(kopecks < 0 ? QStringLiteral("-") : QString())
        .arg(qAbs(kopecks) / 100)
        .arg(qAbs(kopecks) % 100, 2, 10, QLatin1Char('0'));
}

// A property's value as text: numbers without a fraction as integers.
QString textOf(const QJsonValue& value)
{
    if (value.isDouble())
        return QString::number(static_cast<qint64>(value.toDouble()));
    return value.toVariant().toString().trimmed();
}

// The document's top-level properties as text, by tag (the first of each), and its data part.
QHash<int, QString> propsOf(const QJsonObject& document, QJsonObject* dataPart = nullptr)
{
    // Takes either the whole answer with its "data" object or that inner object by itself.
    const QJsonObject data = document.contains(QStringLiteral("data"))
        ? document.value(QStringLiteral("data")).toObject()
        : document;
    QHash<int, QString> props;
    for (const QJsonValue& p : data.value(QStringLiteral("fiscprops")).toArray()) {
        const QJsonObject prop = p.toObject();
        const int tag = prop.value(QStringLiteral("tag")).toInt();
        if (!props.contains(tag))
            props.insert(tag, textOf(prop.value(QStringLiteral("value"))));
    }
    if (dataPart)
        *dataPart = data;
    return props;
}

} // namespace

QString ReceiptQr::fsNumberOf(const QJsonObject& document)
{
    return propsOf(document).value(1041);
}

QStringList ReceiptQr::mismatches(const QJsonObject& document) const
{
    QJsonObject data;
    const QHash<int, QString> props = propsOf(document, &data);
    // The document number comes from property 1040, or from the "docNumber" field where that
    // property is absent or empty.
    QString number = props.value(1040);
    if (number.isEmpty())
        number = textOf(data.value(QStringLiteral("docNumber")));
    const QString none = tr("нет");
    const auto shown = [&none](const QString& text) { return text.isEmpty() ? none : text; };
    QStringList wrong;
    const auto check
        = [&wrong](bool same, const QString& what, const QString& inQr, const QString& inDocument) {
              if (!same)
                  wrong << tr("%1: в QR-коде %2, в документе %3").arg(what, inQr, inDocument);
          };

    QDateTime when = QDateTime::fromString(props.value(1012), Qt::ISODate);
    // A QR text without seconds was read as second 0, so the document's seconds are dropped:
    // 12:04:37 becomes 12:04:00 and can equal it.
    if (when.isValid() && !hasSeconds)
        when.setTime(QTime(when.time().hour(), when.time().minute()));
    const QString format
        = hasSeconds ? QStringLiteral("dd.MM.yyyy HH:mm:ss") : QStringLiteral("dd.MM.yyyy HH:mm");
    // A time that can't be read is a mismatch, shown as the document has it, or as "нет" when it
    // has none.
    check(when.isValid() && when == dateTime, tr("дата и время"), dateTime.toString(format),
        when.isValid() ? when.toString(format) : shown(props.value(1012)));
    bool ok = false;
    // The property must be a whole number of kopecks, like |sum|: 93014 for 930.14. Text that
    // doesn't convert is a mismatch even if |sum| is 0.
    const qint64 total = props.value(1020).toLongLong(&ok);
    check(ok && total == sum, tr("сумма"), roubles(sum), ok ? roubles(total) : none);
    check(props.value(1041) == fsNumber, tr("ФН"), fsNumber, shown(props.value(1041)));
    // An absent or unreadable number converts to 0, which can't equal a value parse() accepted,
    // since those start at 1. The same holds for the sign of calculation below.
    check(number.toLongLong() == docNumber, tr("ФД"), QString::number(docNumber), shown(number));
    const qint64 sign = props.value(1077).toLongLong(&ok);
    check(ok && sign == fiscalSign, tr("ФП"), QString::number(fiscalSign), shown(props.value(1077)));
    check(props.value(1054).toInt() == settlementSign, tr("признак расчёта"), QString::number(settlementSign),
        shown(props.value(1054)));
    return wrong;
}
