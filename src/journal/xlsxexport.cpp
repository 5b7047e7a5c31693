#include "xlsxexport.h"

#include "savedfile.h"
#include "xlsxcheck.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QSet>

#include <xlsxwriter.h>

#ifdef Q_OS_WIN
#include <windows.h>

#include <string>
#endif

#include <cerrno>
#include <cmath>

namespace {

// The columns' widths in characters by type, so that a date or a sum shows whole.
double widthOf(const ExportColumn& column)
{
    double width = 12;
    switch (column.type) {
    case ExportColumn::Text:
        width = 28;
        break;
    case ExportColumn::Integer:
        width = 10;
        break;
    case ExportColumn::Money:
        width = 14;
        break;
    case ExportColumn::DateTime:
        width = 19;
        break;
    case ExportColumn::Date:
        width = 11;
        break;
    }
    // A long title widens its column: 22 characters over a money column give 24, not 14.
    return qMax<double>(width, column.title.size() + 2);
}

// Excel's count of days since its epoch, the time of day as the fraction.
double excelSerial(const QDateTime& when)
{
    // This epoch puts 1 March 1900 at 61, the number Excel gives it, because Excel counts a 29
    // February 1900 that never was. A time of 18:00 adds 0.75.
    static const QDate epoch(1899, 12, 30);
    return static_cast<double>(epoch.daysTo(when.date())) + when.time().msecsSinceStartOfDay() / 86400000.0;
}

// The characters XML cannot carry (and Excel refuses the file for) become spaces; the text is
// cut to what a cell holds, never inside a surrogate pair.
QByteArray cellText(const QString& text)
{
    bool clean = text.size() <= XlsxExport::MaxTextLength;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0xFFFE || u == 0xFFFF) {
            clean = false;
            break;
        }
    }
    if (clean)
        return text.toUtf8();
    QString cleaned = text;
    for (QChar& c : cleaned) {
        const ushort u = c.unicode();
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0xFFFE || u == 0xFFFF)
            c = QLatin1Char(' ');
    }
    if (cleaned.size() > XlsxExport::MaxTextLength) {
        int cut = XlsxExport::MaxTextLength;
        // cut - 1 is the last character kept; a high surrogate there would lose its other half, so
        // it goes too.
        if (cleaned.at(cut - 1).isHighSurrogate())
            --cut;
        cleaned.truncate(cut);
    }
    return cleaned.toUtf8();
}

// Excel's rules for a sheet's name: at most 31 characters, none of []:*?/\, no apostrophe at
// either end, and each name once in a workbook.
QString sheetName(const QString& wanted, int index, QSet<QString>* used)
{
    QString name = wanted.simplified();
    for (QChar& c : name) {
        if (QStringLiteral("[]:*?/\\").contains(c))
            c = QLatin1Char('_');
    }
    while (name.startsWith(QLatin1Char('\'')))
        name.remove(0, 1);
    while (name.endsWith(QLatin1Char('\'')))
        name.chop(1);
    // Tested after the stripping, since a title of nothing but blanks or apostrophes ends up
    // empty.
    if (name.isEmpty())
        name = XlsxExport::tr("Лист%1").arg(index + 1);
    QString candidate = name.left(31);
    // Excel takes names that differ only in case for the same, so the set keeps them in lower
    // case. The suffix takes its room from the name: " (2)" leaves 27 of the 31 characters.
    for (int n = 2; used->contains(candidate.toLower()); ++n) {
        const QString suffix = QStringLiteral(" (%1)").arg(n);
        candidate = name.left(31 - suffix.size()) + suffix;
    }
    used->insert(candidate.toLower());
    return candidate;
}

class Writer {
public:
    explicit Writer(lxw_workbook* book)
    {
        header = workbook_add_format(book);
        format_set_bold(header);
        format_set_text_wrap(header);
        for (int marked = 0; marked < 2; ++marked) {
            for (int type = 0; type < TypeCount; ++type) {
                lxw_format* f = workbook_add_format(book);
                switch (type) {
                case ExportColumn::Integer:
                    format_set_num_format(f, "0");
                    break;
                case ExportColumn::Money:
                    format_set_num_format(f, "#,##0.00");
                    break;
                case ExportColumn::DateTime:
                    format_set_num_format(f, "dd.mm.yyyy hh:mm:ss");
                    break;
                case ExportColumn::Date:
                    format_set_num_format(f, "dd.mm.yyyy");
                    break;
                default:
                    break;
                }
                if (marked) {
                    format_set_bg_color(f, 0xFFC7CE);
                    format_set_font_color(f, 0x9C0006);
                }
                formats[marked][type] = f;
            }
        }
    }

    // Sets |wrote| when the cell is not left out (an empty cell without a mark is).
    lxw_error cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, ExportColumn::Type type,
        const QVariant& value, bool marked, bool* wrote)
    {
        *wrote = true;
        lxw_format* const format = formats[marked ? 1 : 0][type];
        // Text has no number format: unmarked it takes the sheet's default, as a plain cell does.
        lxw_format* const textFormat = marked ? formats[1][ExportColumn::Text] : nullptr;
        if (!value.isValid() || value.isNull()) {
            *wrote = marked;
            return marked ? worksheet_write_blank(sheet, row, col, format) : LXW_NO_ERROR;
        }
        switch (type) {
        case ExportColumn::Integer: {
            qint64 n = 0;
            if (ExportCells::integer(value, &n))
                return worksheet_write_number(sheet, row, col, static_cast<double>(n), format);
            break;
        }
        case ExportColumn::Money: {
            qint64 kopecks = 0;
            if (ExportCells::kopecks(value, &kopecks))
                return worksheet_write_number(sheet, row, col, kopecks / 100.0, format);
            break;
        }
        case ExportColumn::DateTime:
        case ExportColumn::Date: {
            const QDateTime when = ExportCells::dateTime(value);
            // Excel's own calendar before March 1900 is off by a day; such dates stay text.
            if (when.isValid() && when.date() >= QDate(1900, 3, 1) && when.date().year() <= 9999) {
                const double serial
                    = type == ExportColumn::Date ? std::floor(excelSerial(when)) : excelSerial(when);
                return worksheet_write_number(sheet, row, col, serial, format);
            }
            break;
        }
        case ExportColumn::Text:
            break;
        }
        const QByteArray text = cellText(value.toString());
        return worksheet_write_string(sheet, row, col, text.constData(), textFormat);
    }

    lxw_format* header = nullptr;
    lxw_format* money() const { return formats[0][ExportColumn::Money]; }

private:
    static constexpr int TypeCount = ExportColumn::Date + 1;
    lxw_format* formats[2][TypeCount] = {};
};

// A file name as libxlsxwriter takes it: UTF-8, and on Windows the short form of the path where
// the system has one, so that a user's folder with Cyrillic letters in its name reaches the C
// library's narrow file functions in letters it can open.
QByteArray libraryName(const QString& path)
{
    const QString native = QDir::toNativeSeparators(path);
#ifdef Q_OS_WIN
    const std::wstring wide = native.toStdWString();
    const DWORD length = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (length > 0) {
        std::wstring shortName(length, L'\0');
        const DWORD written = GetShortPathNameW(wide.c_str(), &shortName[0], length);
        if (written > 0 && written < length) {
            shortName.resize(written);
            return QString::fromStdWString(shortName).toUtf8();
        }
    }
#endif
    return native.toUtf8();
}

QString libraryFailure(lxw_error error, int systemError)
{
    switch (error) {
    case LXW_ERROR_MEMORY_MALLOC_FAILED:
        return XlsxExport::tr("не хватило памяти");
    case LXW_ERROR_CREATING_XLSX_FILE:
        return auxkit::SavedFile::writeFailure(systemError, XlsxExport::tr("файл не создаётся"));
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
        return auxkit::SavedFile::writeFailure(
            systemError, XlsxExport::tr("не удалось записать временные файлы книги"));
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
    case LXW_ERROR_ZIP_INTERNAL_ERROR:
    case LXW_ERROR_ZIP_BAD_ZIP_FILE:
    case LXW_ERROR_ZIP_PARAMETER_ERROR:
        return auxkit::SavedFile::writeFailure(systemError,
            XlsxExport::tr("запись прервалась (%1)").arg(QString::fromLatin1(lxw_strerror(error))));
    default:
        return XlsxExport::tr("ошибка библиотеки книг Excel: %1")
            .arg(QString::fromLatin1(lxw_strerror(error)));
    }
}

} // namespace

ExportOutcome XlsxExport::write(
    const QString& path, const QVector<ExportTable>& sheets, const ExportProgress& progress)
{
    const QString target = QFileInfo(path).absoluteFilePath();
    qint64 total = 0;
    for (const ExportTable& table : sheets) {
        if (table.rows.size() > MaxRows)
            return ExportOutcome::failed(auxkit::SavedFile::failure(target,
                tr("на листе Excel помещается не больше %L1 строк, а в таблице «%2» их %L3")
                    .arg(MaxRows)
                    .arg(table.title)
                    .arg(table.rows.size())));
        total += table.rows.size();
    }

    // Opened first, so that a folder that cannot take the file fails before any work.
    auxkit::SavedFile file(target);
    QString error;
    if (!file.open(&error))
        return ExportOutcome::failed(error);
    // libxlsxwriter wants a file name of its own: a folder of this export's, under a plain name
    // (its file names are narrow strings).
    QTemporaryDir work;
    if (!work.isValid()) {
        file.cancel();
        return ExportOutcome::failed(
            auxkit::SavedFile::failure(target, tr("не создаётся временная папка: %1").arg(work.errorString())));
    }
    const QString bookPath = work.filePath(QStringLiteral("book.xlsx"));

    // Rows go to the library's temporary files as they are written, not into memory: a month of
    // every register is hundreds of thousands of rows.
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    // Its own temporary files in the export's folder too: removed with it, and on Windows kept
    // out of tmpfile()'s folder, which a user may not write.
    QByteArray temporaryFolder = libraryName(work.path());
    options.tmpdir = temporaryFolder.data();
    // The folder exists, the file not yet: only the folder has a short form.
    const QByteArray fileName
        = temporaryFolder + QDir::toNativeSeparators(QStringLiteral("/book.xlsx")).toUtf8();
    errno = 0;
    lxw_workbook* book = workbook_new_opt(fileName.constData(), &options);
    if (!book)
        return ExportOutcome::failed(
            auxkit::SavedFile::failure(target, libraryFailure(LXW_ERROR_CREATING_TMPFILE, errno)));

    Writer writer(book);
    QSet<QString> usedNames;
    lxw_error failed = LXW_NO_ERROR;
    bool cancelled = false;
    qint64 done = 0;
    QVector<qint64> rowsPerSheet;
    for (int s = 0; s < sheets.size() && failed == LXW_NO_ERROR && !cancelled; ++s) {
        const ExportTable& table = sheets.at(s);
        const QByteArray name = sheetName(table.title, s, &usedNames).toUtf8();
        lxw_worksheet* sheet = workbook_add_worksheet(book, name.constData());
        if (!sheet) {
            failed = LXW_ERROR_PARAMETER_VALIDATION;
            break;
        }
        const int columns = table.columns.size();
        for (int c = 0; c < columns; ++c)
            worksheet_set_column(sheet, c, c, widthOf(table.columns.at(c)), nullptr);
        // Rows go in order (the library's constant memory mode): the lines about the file, the
        // titles, the rows, the totals.
        const lxw_row_t top = static_cast<lxw_row_t>(table.preamble.size());
        for (int p = 0; p < table.preamble.size() && failed == LXW_NO_ERROR; ++p)
            failed = worksheet_write_string(
                sheet, p, 0, cellText(table.preamble.at(p)).constData(), p == 0 ? writer.header : nullptr);
        for (int c = 0; c < columns && failed == LXW_NO_ERROR; ++c)
            failed = worksheet_write_string(
                sheet, top, c, cellText(table.columns.at(c).title).constData(), writer.header);
        if (columns > 0) {
            worksheet_freeze_panes(sheet, top + 1, 0);
            worksheet_autofilter(sheet, top, 0, top + static_cast<lxw_row_t>(table.rows.size()), columns - 1);
        }
        const bool anyMarked = !table.marked.isEmpty();
        // Rows given a row element: those with a cell.
        qint64 sheetRows = table.preamble.size() + (columns > 0 ? 1 : 0);
        for (int r = 0; r < table.rows.size() && failed == LXW_NO_ERROR; ++r) {
            const QVector<QVariant>& row = table.rows.at(r);
            const int cells = qMin(columns, row.size());
            bool rowWritten = false;
            for (int c = 0; c < cells && failed == LXW_NO_ERROR; ++c) {
                bool wrote = false;
                failed = writer.cell(sheet, top + r + 1, c, table.columns.at(c).type, row.at(c),
                    anyMarked && table.isMarked(r, c), &wrote);
                rowWritten = rowWritten || wrote;
            }
            sheetRows += rowWritten ? 1 : 0;
            ++done;
            if (progress && (done & 0xFFF) == 0 && !progress(done, total)) {
                cancelled = true;
                break;
            }
        }
        if (table.totals && columns > 0 && failed == LXW_NO_ERROR && !cancelled) {
            const lxw_row_t at = top + static_cast<lxw_row_t>(table.rows.size()) + 1;
            failed = worksheet_write_string(sheet, at, 0, cellText(tr("Итого")).constData(), writer.header);
            for (int c = 1; c < columns && failed == LXW_NO_ERROR; ++c) {
                if (table.columns.at(c).type != ExportColumn::Money)
                    continue;
                char first[16];
                char last[16];
                lxw_rowcol_to_cell(first, top + 1, c);
                lxw_rowcol_to_cell(last, at - 1, c);
                const QByteArray formula
                    = QByteArray("=SUM(").append(first).append(':').append(last).append(')');
                failed = worksheet_write_formula_num(
                    sheet, at, c, formula.constData(), writer.money(), table.columnSum(c) / 100.0);
            }
            ++sheetRows;
        }
        rowsPerSheet.append(sheetRows);
    }
    if (!cancelled && failed == LXW_NO_ERROR && progress && !progress(done, total))
        cancelled = true;

    // Closing writes the file and frees the workbook, so it runs whatever happened before.
    errno = 0;
    const lxw_error closed = workbook_close(book);
    const int systemError = errno;
    const auto fail = [&](const QString& why) {
        file.cancel();
        return ExportOutcome::failed(auxkit::SavedFile::failure(target, why));
    };
    if (cancelled) {
        file.cancel();
        return { ExportOutcome::Cancelled, QString() };
    }
    if (failed != LXW_NO_ERROR)
        return fail(libraryFailure(failed, systemError));
    if (closed != LXW_NO_ERROR)
        return fail(libraryFailure(closed, systemError));
    // The library does not see its own temporary files fail (a full disk): the workbook is read
    // back whole before it takes the target's name.
    const QString damage = XlsxCheck::verify(bookPath, rowsPerSheet);
    if (!damage.isEmpty()) {
        qWarning("The workbook for %s came out damaged: %s", qPrintable(target), qPrintable(damage));
        return fail(tr("книга записалась не целиком; вероятно, на диске (или в папке временных файлов) не "
                       "хватило места"));
    }
    QFile written(bookPath);
    if (!written.open(QIODevice::ReadOnly))
        return fail(written.errorString());
    QByteArray chunk;
    while (!(chunk = written.read(1 << 20)).isEmpty())
        if (!file.write(chunk, &error))
            return ExportOutcome::failed(error);
    if (written.error() != QFileDevice::NoError)
        return fail(written.errorString());
    if (!file.commit(&error))
        return ExportOutcome::failed(error);
    return {};
}
