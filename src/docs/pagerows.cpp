#include "pagerows.h"

#include <QHash>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// A horizontal rule of the page stands as a line of dashes in its text.
const QString RuleLine = QString(32, QLatin1Char('-'));

// The rows measured for the column widths at most.
constexpr int MaxSampleRows = 200;

// What an entity of the renderer's (it escapes with &amp; &lt; &gt; &quot; and numeric
// references) stands for; anything else is kept as written, as it would be shown.
bool readEntity(const QChar* from, const QChar* to, QString* out, const QChar** next)
{
    const QChar* end = from + 1;
    while (end < to && *end != QLatin1Char(';') && end - from < 12)
        ++end;
    if (end >= to || *end != QLatin1Char(';'))
        return false;
    const QString name(from + 1, int(end - from - 1));
    QChar c;
    if (name == QLatin1String("amp"))
        c = QLatin1Char('&');
    else if (name == QLatin1String("lt"))
        c = QLatin1Char('<');
    else if (name == QLatin1String("gt"))
        c = QLatin1Char('>');
    else if (name == QLatin1String("quot"))
        c = QLatin1Char('"');
    else if (name == QLatin1String("apos"))
        c = QLatin1Char('\'');
    else if (name == QLatin1String("nbsp"))
        c = QChar(QChar::Nbsp);
    else if (name.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const uint code = name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive)
            ? name.mid(2).toUInt(&ok, 16)
            : name.mid(1).toUInt(&ok, 10);
        if (!ok || code == 0 || code > 0x10FFFF)
            return false;
        *out += QString::fromUcs4(&code, 1);
        *next = end + 1;
        return true;
    } else
        return false;
    *out += c;
    *next = end + 1;
    return true;
}

// The text of a cell's markup as the page shows it: tags gone, entities read, runs of white
// space one blank, none at either end.
QString shownText(const QChar* from, const QChar* to, PageRows::Cell* cell)
{
    QString out;
    out.reserve(int(to - from));
    bool space = false;
    const auto put = [&](QChar c) {
        // Qt's HTML import runs white space together but for the no-break space.
        if (c.isSpace() && c != QChar(QChar::Nbsp)) {
            space = !out.isEmpty();
            return;
        }
        if (space)
            out += QLatin1Char(' ');
        space = false;
        out += c;
    };
    while (from < to) {
        if (*from == QLatin1Char('<')) {
            const QChar* end = from;
            while (end < to && *end != QLatin1Char('>'))
                ++end;
            const QString tag = QString(from, int(end - from)).toLower();
            if (tag.startsWith(QLatin1String("<b")) && (tag.size() == 2 || tag.at(2).isSpace()))
                cell->bold = true;
            else if (tag.startsWith(QLatin1String("<hr")))
                cell->rule = true;
            else if (tag.startsWith(QLatin1String("<img"))) {
                const QString raw(from, int(end - from));
                const int src = raw.indexOf(QLatin1String("src=\""));
                const int close = src < 0 ? -1 : raw.indexOf(QLatin1Char('"'), src + 5);
                if (close > src) {
                    PageRows::Cell inner;
                    const QString address = raw.mid(src + 5, close - src - 5);
                    cell->image
                        = shownText(address.constData(), address.constData() + address.size(), &inner);
                }
            }
            from = end < to ? end + 1 : to;
            continue;
        }
        if (*from == QLatin1Char('&')) {
            QString decoded;
            const QChar* next = nullptr;
            if (readEntity(from, to, &decoded, &next)) {
                for (const QChar c : qAsConst(decoded))
                    put(c);
                from = next;
                continue;
            }
        }
        put(*from);
        ++from;
    }
    return out;
}

QString attribute(const QString& tag, const QLatin1String& name)
{
    // " align=" is not the end of "valign=".
    const int at = tag.indexOf(QLatin1Char(' ') + name + QLatin1Char('='));
    if (at < 0)
        return {};
    int from = at + name.size() + 2;
    const bool quoted = from < tag.size() && tag.at(from) == QLatin1Char('"');
    if (quoted)
        ++from;
    int to = from;
    while (to < tag.size()
        && (quoted ? tag.at(to) != QLatin1Char('"')
                   : !tag.at(to).isSpace() && tag.at(to) != QLatin1Char('>')))
        ++to;
    return tag.mid(from, to - from);
}

} // namespace

void PageRows::clear()
{
    html.clear();
    headEnd = 0;
    rowStarts.clear();
    sample.clear();
    pending = {};
}

// One pass over the page: where its table's rows start, and for each kind of row (its number
// of cells) and each of its cells the rows with the longest texts. What decides a column's width
// in Qt's table layout is its widest cells; text length is cheap and near enough to pick the
// rows that matter, which can then be measured for real.
bool PageRows::parse(const QString& page)
{
    clear();
    const int table = page.indexOf(QLatin1String("<table"));
    const int tableOpenEnd = table < 0 ? -1 : page.indexOf(QLatin1Char('>'), table);
    const int tail = page.lastIndexOf(QLatin1String("</table>"));
    if (tableOpenEnd < 0 || tail < tableOpenEnd)
        return false;
    headEnd = tableOpenEnd + 1;

    constexpr int kept = 3;
    struct Longest {
        int row[kept] = { -1, -1, -1 };
        int length[kept] = { -1, -1, -1 };
        void offer(int r, int n)
        {
            if (n <= 0)
                return;
            int i = kept;
            while (i > 0 && n > length[i - 1])
                --i;
            if (i == kept)
                return;
            for (int j = kept - 1; j > i; --j)
                row[j] = row[j - 1], length[j] = length[j - 1];
            row[i] = r, length[i] = n;
        }
    };
    // By number of cells, then by cell: rows of up to a few cells, as a receipt has, in place;
    // wider ones, as hostile data may bring, by key.
    constexpr int fewCells = 8;
    // Each twice: by the whole text, which decides a column's width where there is room, and by
    // its longest word, which decides it where the table is too narrow for its texts and wraps them.
    Longest few[fewCells + 1][fewCells][2];
    QHash<quint64, Longest> many[2];
    struct CellLength {
        int length;
        int word;
    };
    QVector<CellLength> cellLengths; // the current row's
    const auto endRow = [&](int r) {
        const int n = cellLengths.size();
        for (int i = 0; i < n; ++i) {
            if (n <= fewCells) {
                few[n][i][0].offer(r, cellLengths.at(i).length);
                few[n][i][1].offer(r, cellLengths.at(i).word);
            } else {
                many[0][quint64(n) << 32 | quint64(i)].offer(r, cellLengths.at(i).length);
                many[1][quint64(n) << 32 | quint64(i)].offer(r, cellLengths.at(i).word);
            }
        }
        cellLengths.clear();
    };
    const auto longestWord = [](const QChar* from, const QChar* to) {
        int longest = 0;
        int run = 0;
        for (; from < to; ++from) {
            run = from->isSpace() ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        return longest;
    };

    // Server text is escaped, so every '<' in the table starts the renderer's own markup.
    const QChar* text = page.constData();
    const auto startsWith = [&](int at, const char* tag) {
        for (int i = 0; tag[i]; ++i)
            if (at + i >= tail || text[at + i] != QLatin1Char(tag[i]))
                return false;
        return true;
    };
    int content = -1;
    for (int at = page.indexOf(QLatin1Char('<'), headEnd); at >= 0 && at < tail;
         at = page.indexOf(QLatin1Char('<'), at + 1)) {
        if (startsWith(at, "<tr>")) {
            if (!rowStarts.isEmpty())
                endRow(rowStarts.size() - 1);
            rowStarts.append(at);
        } else if (startsWith(at, "<td")) {
            const int open = page.indexOf(QLatin1Char('>'), at);
            if (open < 0 || open >= tail)
                break;
            content = open + 1;
            at = open;
        } else if (content >= 0 && startsWith(at, "</td>")) {
            cellLengths.append({ at - content, longestWord(text + content, text + at) });
            content = -1;
        } else if (at == content) {
            // A cell of markup alone (a rule, the QR image) holds no text that widens a column.
            content = -1;
            cellLengths.append({ 0, 0 });
        }
    }
    if (!rowStarts.isEmpty())
        endRow(rowStarts.size() - 1);
    if (rowStarts.isEmpty()) {
        clear();
        return false;
    }
    rowStarts.append(tail);
    html = page;

    const auto take = [this](const Longest& best) {
        for (int r : best.row)
            if (r >= 0)
                sample.append(r);
    };
    for (int n = 1; n <= fewCells; ++n)
        for (int i = 0; i < n; ++i)
            for (const Longest& best : few[n][i])
                take(best);
    for (const auto& byKind : many)
        for (const Longest& best : byKind)
            take(best);
    std::sort(sample.begin(), sample.end());
    sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
    // A row of many cells of its own kind each would make the sample the page again.
    if (sample.size() > MaxSampleRows)
        sample.resize(MaxSampleRows);

    // The texts of a long page take a while to read: apart, so that the window answers meanwhile.
    // The copy of the rows the thread reads shares the page's text, which nobody changes; a page
    // replaced meanwhile does not wait for the thread.
    const PageRows copy = *this;
    auto promise = std::make_shared<std::promise<Texts>>();
    pending = promise->get_future().share();
    if (size() < TextsApartFrom)
        promise->set_value(readTexts(copy));
    else
        std::thread([promise, copy] { promise->set_value(readTexts(copy)); }).detach();
    return true;
}

bool PageRows::textsReady() const
{
    return !pending.valid() || pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

const PageRows::Texts& PageRows::texts() const
{
    static const Texts none;
    return pending.valid() ? pending.get() : none;
}

QString PageRows::pieceHtml(int from, int to) const
{
    if (isEmpty())
        return html;
    from = std::clamp(from, 0, size());
    to = std::clamp(to, from, size());
    const int tail = rowStarts.last();
    QString piece;
    piece.reserve(headEnd + (rowStarts.at(to) - rowStarts.at(from)) + (html.size() - tail));
    piece += html.midRef(0, headEnd);
    piece += html.midRef(rowStarts.at(from), rowStarts.at(to) - rowStarts.at(from));
    piece += html.midRef(tail);
    return piece;
}

QString PageRows::tablesHtml(int from, int to, int rowsPerTable) const
{
    if (isEmpty() || rowsPerTable <= 0)
        return html;
    from = std::clamp(from, 0, size());
    to = std::clamp(to, from, size());
    const int table = html.lastIndexOf(QLatin1String("<table"), headEnd);
    const QStringRef open = html.midRef(table, headEnd - table);
    const QLatin1String close("</table>");
    const int tables = (to - from + rowsPerTable - 1) / rowsPerTable;
    const int tail = rowStarts.last();
    QString page;
    page.reserve(headEnd + (rowStarts.at(to) - rowStarts.at(from)) + tables * (open.size() + close.size())
        + (html.size() - tail));
    page += html.midRef(0, headEnd);
    for (int row = from; row < to; row += rowsPerTable) {
        if (row > from) {
            page += close;
            page += open;
        }
        const int end = std::min(row + rowsPerTable, to);
        page += html.midRef(rowStarts.at(row), rowStarts.at(end) - rowStarts.at(row));
    }
    page += html.midRef(tail);
    return page;
}

QString PageRows::sampleHtml() const
{
    if (isEmpty())
        return html;
    QString page = html.left(headEnd);
    for (int r : qAsConst(sample))
        page += html.midRef(rowStarts.at(r), rowStarts.at(r + 1) - rowStarts.at(r));
    page += html.midRef(rowStarts.last());
    return page;
}

QVector<PageRows::Cell> PageRows::cells(int row) const
{
    QVector<Cell> result;
    if (row < 0 || row >= size())
        return result;
    const int end = rowStarts.at(row + 1);
    const QChar* text = html.constData();
    for (int at = html.indexOf(QLatin1String("<td"), rowStarts.at(row)); at >= 0 && at < end;
         at = html.indexOf(QLatin1String("<td"), at + 1)) {
        const int open = html.indexOf(QLatin1Char('>'), at);
        if (open < 0 || open >= end)
            break;
        const int close = html.indexOf(QLatin1String("</td>"), open);
        if (close < 0 || close > end)
            break;
        const QString tag = html.mid(at, open - at + 1);
        Cell cell;
        const QString align = attribute(tag, QLatin1String("align"));
        cell.align = align == QLatin1String("left") ? Cell::Left
            : align == QLatin1String("right")       ? Cell::Right
                                                    : Cell::Center;
        bool ok = false;
        const int span = attribute(tag, QLatin1String("colspan")).toInt(&ok);
        cell.span = ok && span > 0 ? span : 1;
        cell.text = shownText(text + open + 1, text + close, &cell);
        result.append(cell);
        at = close;
    }
    return result;
}

PageRows::Texts PageRows::readTexts(const PageRows& rows)
{
    Texts texts;
    texts.search = QVector<QString>(rows.size());
    texts.lines = QVector<QString>(rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        const QVector<Cell> row = rows.cells(r);
        QStringList shownTexts;
        bool rule = false;
        for (const Cell& cell : row) {
            rule = rule || cell.rule;
            const QString shown = cell.text.trimmed();
            if (!shown.isEmpty())
                shownTexts << shown;
        }
        QString search = shownTexts.join(QLatin1Char('\n'));
        // The page's search reads a no-break space as a blank.
        search.replace(QChar(QChar::Nbsp), QLatin1Char(' '));
        texts.search[r] = search;
        texts.lines[r] = !shownTexts.isEmpty() ? shownTexts.join(QLatin1Char(' '))
            : rule                             ? RuleLine
                                               : QString();
    }
    return texts;
}

QString PageRows::text() const
{
    return text(0, size());
}

QString PageRows::text(int from, int to) const
{
    const QVector<QString>& lines = texts().lines;
    from = std::max(from, 0);
    to = std::min(to, int(lines.size()));
    QString out;
    for (int r = from; r < to; ++r) {
        const QString& line = lines.at(r);
        if (line.isEmpty())
            continue;
        out += line;
        out += QLatin1Char('\n');
    }
    return out;
}

int PageRows::find(const QString& what, int from, bool backward) const
{
    if (what.isEmpty())
        return -1;
    const QVector<QString>& searchTexts = texts().search;
    QString needle = what;
    needle.replace(QChar(QChar::Nbsp), QLatin1Char(' '));
    if (backward) {
        for (int r = std::min(from, size()) - 1; r >= 0; --r)
            if (searchTexts.at(r).contains(needle, Qt::CaseInsensitive))
                return r;
    } else {
        for (int r = std::max(from, 0); r < size(); ++r)
            if (searchTexts.at(r).contains(needle, Qt::CaseInsensitive))
                return r;
    }
    return -1;
}
