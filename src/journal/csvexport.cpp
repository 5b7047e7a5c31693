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

bool allDigits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

QString textField(const QString& text)
{
    // Excel turns a digit string into a number: more than 11 digits show rounded as 1,23E+15
    // (and past 15 lose digits), leading zeros go. As a formula of a string it stays as written.
    if (allDigits(text) && (text.size() >= 12 || (text.size() > 1 && text.front() == QLatin1Char('0'))))
        return QStringLiteral("=\"%1\"").arg(text);
    QString field = text;
    if (!field.isEmpty()) {
        const QChar first = field.front();
        if (first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-')
            || first == QLatin1Char('@'))
            field.prepend(QLatin1Char('\''));
    }
    if (!needsQuotes(field))
        return field;
    field.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + field + QLatin1Char('"');
}

QString moneyField(qint64 kopecks)
{
    const qint64 a = kopecks < 0 ? -kopecks : kopecks;
    return (kopecks < 0 ? QStringLiteral("-") : QString()) + QString::number(a / 100) + QLatin1Char(',')
        + QStringLiteral("%1").arg(a % 100, 2, 10, QLatin1Char('0'));
}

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

void appendRow(QByteArray* out, const QStringList& fields)
{
    out->append(fields.join(QLatin1Char(';')).toUtf8());
    out->append(lineEnd);
}

QStringList headerFields(const ExportTable& table)
{
    QStringList fields;
    for (const ExportColumn& column : table.columns)
        fields << textField(column.title);
    return fields;
}

QStringList rowFields(const ExportTable& table, const QVector<QVariant>& row)
{
    QStringList fields;
    fields.reserve(table.columns.size());
    for (int c = 0; c < table.columns.size(); ++c)
        fields << (c < row.size() ? field(table.columns.at(c).type, row.at(c)) : QString());
    return fields;
}

} // namespace

QByteArray CsvExport::bytes(const ExportTable& table)
{
    QByteArray out(bom);
    appendRow(&out, headerFields(table));
    for (const QVector<QVariant>& row : table.rows)
        appendRow(&out, rowFields(table, row));
    return out;
}

ExportOutcome CsvExport::write(const QString& path, const ExportTable& table, const ExportProgress& progress)
{
    auxkit::SavedFile file(path);
    QString error;
    if (!file.open(&error))
        return ExportOutcome::failed(error);

    QByteArray chunk(bom);
    chunk.reserve(chunkSize + 4096);
    appendRow(&chunk, headerFields(table));
    const qint64 total = table.rows.size();
    for (qint64 r = 0; r < total; ++r) {
        appendRow(&chunk, rowFields(table, table.rows.at(static_cast<int>(r))));
        if (chunk.size() >= chunkSize) {
            if (!file.write(chunk, &error))
                return ExportOutcome::failed(error);
            chunk.clear();
            // Given up with the file: nothing of it is left.
            if (progress && !progress(r + 1, total))
                return { ExportOutcome::Cancelled, QString() };
        }
    }
    if (!file.write(chunk, &error))
        return ExportOutcome::failed(error);
    if (progress && !progress(total, total))
        return { ExportOutcome::Cancelled, QString() };
    if (!file.commit(&error))
        return ExportOutcome::failed(error);
    return {};
}
