/*
 * Turns an export table into semicolon-separated text, either whole in memory or piece by piece
 * into a file that is committed at the end. Both ways append the same parts in the same order:
 * byte order mark, preamble, titles, rows, totals. Each cell is formatted by its column's type,
 * and one that type cannot read falls back to the text rules, so nothing is lost. Escaping is
 * finished per field before a row is joined; joining adds only separators and the line end.
 */
#include "csvexport.h"

#include "savedfile.h"

#include <QDateTime>
#include <QFileInfo>

#include <cerrno>

namespace {

const char bom[] = "\xEF\xBB\xBF";
const char lineEnd[] = "\r\n";
// Written to the disk in pieces of about this size.
const int chunkSize = 256 * 1024;

// Blanks at either end count as well as the separator, quotes and line breaks. The empty field is
// answered first because front() and back() need a character to look at.
bool needsQuotes(const QString& field)
{
    if (field.isEmpty())
        return false;
    for (const QChar c : field) {
        if (c == QLatin1Char(';') || c == QLatin1Char('"') || c == QLatin1Char('\n')
            || c == QLatin1Char('\r'))
            return true;
    }
    return field.front().isSpace() || field.back().isSpace();
}

// Text a spreadsheet would read as a value of its own on opening: a number ("12345678901",
// "1,5", "-5", "(5)", "1e5"), a date or time ("01.02.2027", "1/2", "12:04"), a percent ("20%").
bool looksLikeValue(const QString& text)
{
    bool digit = false;
    int exponent = 0;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digit = true;
        else if (c == QLatin1Char('e') || c == QLatin1Char('E'))
            ++exponent;
        else if (!QStringLiteral(" .,:/%()+-").contains(c) && c != QChar(0x00A0))
            return false;
    }
    // At least one digit is required, so "-" or "..." stays plain text; a second letter e, as in
    // "1e2e3", rules a number out too.
    return digit && exponent <= 1;
}

// The text without control characters (a register's serial has been seen with them), but for the
// tab and the line breaks that a multi-line field keeps.
QString withoutControls(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0x7F)
            continue;
        out.append(c);
    }
    return out;
}

// The order of the checks matters: the value test comes first, so "-5" goes out as ="-5", while
// "-abc", which is no value, gets the apostrophe. The formula form skips the quoting below; the
// characters looksLikeValue() lets through include no ";" and no line break, so it cannot split
// the row.
QString textField(const QString& given)
{
    const QString text = withoutControls(given);
    // A text that looks like a value goes as a formula of a string, which both Excel and
    // LibreOffice show as written: bare, Excel would round an FN number to 15 digits and drop
    // leading zeros, and either would make "01.02.2027" a date, "20%" 0.2 and "1,5" 1.5.
    if (looksLikeValue(text)) {
        QString quoted = text;
        quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        return QStringLiteral("=\"%1\"").arg(quoted);
    }
    QString field = text;
    // Never a formula, even behind blanks a spreadsheet skips.
    int first = 0;
    while (first < field.size()
        && (field.at(first) == QLatin1Char(' ') || field.at(first) == QLatin1Char('\t')
            || field.at(first) == QLatin1Char('\r') || field.at(first) == QLatin1Char('\n')))
        ++first;
    if (first < field.size()) {
        const QChar c = field.at(first);
        // The apostrophe goes before the blanks, not after them: " =A1" becomes "' =A1".
        if (c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@'))
            field.prepend(QLatin1Char('\''));
    }
    // Checked after the apostrophe is in place, so that the quotes enclose it as well. A field
    // a;"b" comes out as "a;""b""".
    if (!needsQuotes(field))
        return field;
    field.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + field + QLatin1Char('"');
}

// The sign is written apart from the digits, since whole roubles alone would lose it: -5 kopecks
// divides to 0 roubles and 05, written "-0,05". The kopecks are padded to two digits.
QString moneyField(qint64 kopecks)
{
    const qint64 a = kopecks < 0 ? -kopecks : kopecks;
    return (kopecks < 0 ? QStringLiteral("-") : QString()) + QString::number(a / 100) + QLatin1Char(',')
        + QStringLiteral("%1").arg(a % 100, 2, 10, QLatin1Char('0'));
}

// Numbers and dates that can be read are returned bare, past textField(), which would turn them
// into formulas of strings. A break out of the switch means the value did not fit its column, and
// it is then written as text.
QString field(ExportColumn::Type type, const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    switch (type) {
    case ExportColumn::Integer: {
        qint64 n = 0;
        if (ExportCells::integer(value, &n))
            return QString::number(n);
        break;
    }
    case ExportColumn::Money: {
        qint64 kopecks = 0;
        if (ExportCells::kopecks(value, &kopecks))
            return moneyField(kopecks);
        break;
    }
    case ExportColumn::DateTime:
    case ExportColumn::Date: {
        const QDateTime when = ExportCells::dateTime(value);
        if (when.isValid())
            return when.toString(type == ExportColumn::Date ? QStringLiteral("dd.MM.yyyy")
                                                            : QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        break;
    }
    case ExportColumn::Text:
        break;
    }
    return textField(value.toString());
}

// Expects fields already escaped; a raw ";" in one would shift the columns after it.
void appendRow(QByteArray* out, const QStringList& fields)
{
    out->append(fields.join(QLatin1Char(';')).toUtf8());
    out->append(lineEnd);
}

void appendPreamble(QByteArray* out, const ExportTable& table)
{
    for (const QString& line : table.preamble)
        appendRow(out, { textField(line) });
}

// The label takes the first column, so sums start at the second. Columns that are not money get an
// empty field, which keeps each sum under its own column.
void appendTotals(QByteArray* out, const ExportTable& table)
{
    if (!table.totals || table.columns.isEmpty())
        return;
    QStringList fields { textField(CsvExport::tr("Итого")) };
    for (int c = 1; c < table.columns.size(); ++c)
        fields << (table.columns.at(c).type == ExportColumn::Money ? moneyField(table.columnSum(c))
                                                                   : QString());
    appendRow(out, fields);
}

QStringList headerFields(const ExportTable& table)
{
    QStringList fields;
    for (const ExportColumn& column : table.columns)
        fields << textField(column.title);
    return fields;
}

// A row shorter than the column list is padded with empty fields, and cells beyond the list are
// left out, so each row has as many fields as the titles.
QStringList rowFields(const ExportTable& table, const QVector<QVariant>& row)
{
    QStringList fields;
    fields.reserve(table.columns.size());
    for (int c = 0; c < table.columns.size(); ++c)
        fields << (c < row.size() ? field(table.columns.at(c).type, row.at(c)) : QString());
    return fields;
}

} // namespace

// Has to append the same parts in the same order as write(), or the two would no longer give the
// same bytes.
QByteArray CsvExport::bytes(const ExportTable& table)
{
    QByteArray out(bom);
    appendPreamble(&out, table);
    appendRow(&out, headerFields(table));
    for (const QVector<QVariant>& row : table.rows)
        appendRow(&out, rowFields(table, row));
    appendTotals(&out, table);
    return out;
}

ExportOutcome CsvExport::write(const QString& path, const ExportTable& table, const ExportProgress& progress)
{
    auxkit::SavedFile file(path);
    QString error;
    if (!file.open(&error))
        return ExportOutcome::failed(error);

    QByteArray chunk(bom);
    // The size is checked only after a whole row is added, so a chunk runs somewhat past
    // chunkSize; the extra room is for that.
    chunk.reserve(chunkSize + 4096);
    appendPreamble(&chunk, table);
    appendRow(&chunk, headerFields(table));
    const qint64 total = table.rows.size();
    for (qint64 r = 0; r < total; ++r) {
        appendRow(&chunk, rowFields(table, table.rows.at(static_cast<int>(r))));
        // Progress is asked only when a chunk has been written, so a table under 256 KB is asked
        // about once, at the end.
        if (chunk.size() >= chunkSize) {
            if (!file.write(chunk, &error))
                return ExportOutcome::failed(error);
            chunk.clear();
            // Given up with the file: nothing of it is left.
            if (progress && !progress(r + 1, total))
                return { ExportOutcome::Cancelled, QString() };
        }
    }
    // The chunk still holds the rows since the last write, or the entire file for a small table.
    appendTotals(&chunk, table);
    if (!file.write(chunk, &error))
        return ExportOutcome::failed(error);
    // The last point at which the user can stop: after commit() the target has been replaced.
    if (progress && !progress(total, total))
        return { ExportOutcome::Cancelled, QString() };
    if (!file.commit(&error))
        return ExportOutcome::failed(error);
    return {};
}
