/*
 * Reads a list of cash registers from delimited text, one register per line, and writes it back in
 * the same column order. parse() splits a line with fieldsOf() and checks the fields from left to
 * right; the first failed check records one problem and ends that line, while the following lines
 * are still read. format() quotes the cashier and the name where fieldsOf() would otherwise split
 * or trim them, and describe() words a problem for display.
 */
#include "registerlist.h"

#include "pvconfig.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

namespace {

const QString Columns = QStringLiteral("host;port;scheme;cashier;serial-or-regnumber;name");

// Splits at |separator| outside double quotes; a doubled quote inside quotes is one quote.
QStringList fieldsOf(const QString& line, QChar separator)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    bool wasQuoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"') && field.trimmed().isEmpty()) {
            quoted = true;
            wasQuoted = true;
            field.clear();
        } else if (c == separator) {
            fields << (wasQuoted ? field : field.trimmed());
            field.clear();
            wasQuoted = false;
        } else {
            field += c;
        }
    }
    // The last field has no separator after it, so it is added here; a line ending in a separator
    // thus yields a final empty field.
    fields << (wasQuoted ? field : field.trimmed());
    return fields;
}

QString quotedIfNeeded(const QString& field)
{
    // Blanks at the ends need quotes because fieldsOf() trims unquoted fields. A tab needs none: a
    // line that contains a semicolon is not split at tabs. The text a"b is written as "a""b".
    if (!field.contains(QLatin1Char(';')) && !field.contains(QLatin1Char('"')) && field.trimmed() == field)
        return field;
    QString out = field;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

bool hasBlank(const QString& s)
{
    for (const QChar c : s) {
        if (c.isSpace())
            return true;
    }
    return false;
}

} // namespace

RegisterList::Parsed RegisterList::parse(const QString& text)
{
    Parsed parsed;
    // The ИНН may have any number of digits here, so that a wrong length gets its own message
    // below instead of the general one about the register.
    static const QRegularExpression byRegNumber(
        QStringLiteral("^(?:РН|RN)\\s*(\\d{1,20})\\s+(?:ИНН|INN)\\s*(\\d+)$"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bySerial(
        QStringLiteral("^(?:(?:ЗН|ZN)\\s*)?(\\S+)$"), QRegularExpression::CaseInsensitiveOption);
    QHash<QString, int> lineOfKey;
    const QStringList lines = text.split(QLatin1Char('\n'));
    bool first = true;
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // A byte order mark would otherwise become part of the first server's name, or hide a
        // leading # or the column titles.
        if (i == 0 && line.startsWith(QChar(0xfeff)))
            line.remove(0, 1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        // Column titles, as a spreadsheet's first row has them.
        if (first && trimmed.startsWith(QLatin1String("host"), Qt::CaseInsensitive)) {
            first = false;
            continue;
        }
        // Titles are looked for only in the first line that is neither blank nor a comment, so a
        // server named host2 further down is read as a register.
        first = false;
        // From here a line ends in exactly one problem or one register, so lines equals the two
        // counts together.
        ++parsed.lines;
        const int number = i + 1;
        const auto problem = [&](const QString& what) { parsed.problems.append(Problem { number, what }); };
        // The untrimmed line is split, so a leading tab still counts as an empty first field and
        // the others keep their places.
        const QChar separator = !line.contains(QLatin1Char(';')) && line.contains(QLatin1Char('\t'))
            ? QLatin1Char('\t')
            : QLatin1Char(';');
        QStringList f = fieldsOf(line, separator);
        if (f.size() < 5) {
            problem(tr("нужно не меньше пяти полей через «;» (сервер;порт;схема;кассир;ЗН или РН;название), "
                       "а их %1")
                        .arg(f.size()));
            continue;
        }
        RegisterRecord r;
        r.host = f.at(0);
        if (r.host.isEmpty() || hasBlank(r.host)) {
            problem(
                r.host.isEmpty() ? tr("не указан сервер") : tr("в имени сервера «%1» пробел").arg(r.host));
            continue;
        }
        bool ok = false;
        const uint port = f.at(1).toUInt(&ok);
        // 70000 converts without error and is caught only by the range check, which also keeps the
        // cast to quint16 from cutting the number.
        if (!ok || port == 0 || port > 65535) {
            problem(tr("порт «%1» — нужно число от 1 до 65535").arg(f.at(1)));
            continue;
        }
        r.port = quint16(port);
        const QString scheme = f.at(2).toUpper();
        if (scheme != PvConfig::HttpScheme && scheme != PvConfig::HttpsScheme) {
            problem(tr("схема «%1» — нужно HTTP или HTTPS").arg(f.at(2)));
            continue;
        }
        r.scheme = scheme;
        r.cashier = f.at(3);
        if (r.cashier.isEmpty()) {
            problem(tr("не указан кассир"));
            continue;
        }
        const QString reg = f.at(4).simplified();
        if (const QRegularExpressionMatch m = byRegNumber.match(reg); m.hasMatch()) {
            r.regNumber = m.captured(1);
            r.inn = m.captured(2);
            if (r.inn.size() != 10 && r.inn.size() != 12) {
                problem(tr("ИНН «%1» — нужно 10 или 12 цифр").arg(r.inn));
                continue;
            }
        } else if (const QRegularExpressionMatch s = bySerial.match(reg);
                   s.hasMatch() && !reg.startsWith(QStringLiteral("РН"), Qt::CaseInsensitive)) {
            // A lone word such as РН123 also matches the serial pattern; the prefix test sends it
            // to the problem branch instead of storing it as a serial number.
            r.serial = s.captured(1);
        } else {
            problem(reg.isEmpty() ? tr("не указана касса: её заводской номер или «РН … ИНН …»")
                                  : tr("касса «%1» — нужен заводской номер или «РН … ИНН …»").arg(reg));
            continue;
        }
        // Fields past the sixth are joined again, so an unquoted name a;b survives; a missing name
        // becomes empty.
        r.name = f.mid(5).join(QLatin1Char(';')).trimmed().left(200);
        const QString key = r.key();
        // Line numbers start at 1, so the 0 for an absent key means not seen yet. The first of two
        // equal registers is kept.
        if (const int earlier = lineOfKey.value(key); earlier > 0) {
            problem(tr("та же касса, что в строке %1").arg(earlier));
            continue;
        }
        lineOfKey.insert(key, number);
        parsed.registers.append(r);
    }
    return parsed;
}

QString RegisterList::format(const QList<RegisterRecord>& registers)
{
    // The leading # makes parse() skip this line as a comment.
    QString out = QStringLiteral("# ") + Columns + QLatin1Char('\n');
    for (const RegisterRecord& r : registers) {
        const QString reg
            = !r.serial.isEmpty() ? r.serial : QStringLiteral("РН %1 ИНН %2").arg(r.regNumber, r.inn);
        // An empty scheme is written out as HttpsScheme, because parse() accepts only the two
        // named schemes.
        out += QStringList { r.host, QString::number(r.port),
            r.scheme.isEmpty() ? PvConfig::HttpsScheme : r.scheme, quotedIfNeeded(r.cashier), reg,
            quotedIfNeeded(r.name) }
                   .join(QLatin1Char(';'))
            + QLatin1Char('\n');
    }
    return out;
}

QString RegisterList::describe(const Problem& problem)
{
    // The text goes in last, so a percent sequence within it is not taken for a placeholder.
    return tr("Строка %1: %2").arg(problem.line).arg(problem.text);
}
