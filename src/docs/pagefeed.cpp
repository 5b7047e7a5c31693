#include "pagefeed.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QHash>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextTable>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// The page's table: the first table directly in the document's root frame.
QTextTable* firstTable(QTextDocument* doc)
{
    const QList<QTextFrame*> frames = doc->rootFrame()->childFrames();
    return frames.isEmpty() ? nullptr : qobject_cast<QTextTable*>(frames.first());
}

void setColumns(QTextTable* table, const QVector<QTextLength>& columns)
{
    if (!table || columns.isEmpty() || table->columns() != columns.size())
        return;
    QTextTableFormat format = table->format();
    format.setColumnWidthConstraints(columns);
    table->setFormat(format);
}

// A fresh document set up as the browser's own, for the page or a sample of it.
QTextDocument* newDocument(QTextBrowser* browser, QObject* parent)
{
    QTextDocument* shown = browser->document();
    auto* doc = new QTextDocument(parent);
    doc->setDefaultFont(shown->defaultFont());
    doc->setDefaultStyleSheet(shown->defaultStyleSheet());
    doc->setDocumentMargin(shown->documentMargin());
    doc->setUndoRedoEnabled(false); // the page is read-only
    // Measured on the viewport as the browser's own document is (images scale with its DPI).
    doc->documentLayout()->setPaintDevice(browser->viewport());
    return doc;
}

} // namespace

PageFeed::PageFeed(QTextBrowser* browser, QObject* parent)
    : QObject(parent)
    , browser(browser)
    , timer(new QTimer(this))
{
    // A zero timer: one piece per pass of the event loop, so that painting and input come
    // between pieces.
    timer->setInterval(0);
    connect(timer, &QTimer::timeout, this, &PageFeed::appendPiece);
    // Scrolling to the very end of a page still arriving asks for the end of the receipt.
    QScrollBar* bar = browser->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (isComplete() || target != this->browser->document() || bar->maximum() <= 0
            || value < bar->maximum())
            return;
        complete();
        bar->setValue(bar->maximum());
    });
}

PageFeed::~PageFeed() = default;

bool PageFeed::isComplete() const
{
    return nextRow >= rowStarts.size() - 1;
}

void PageFeed::stop()
{
    timer->stop();
    html.clear();
    rowStarts.clear();
    sampleRows.clear();
    columns.clear();
    nextRow = 0;
    headEnd = 0;
}

void PageFeed::show(const QString& page)
{
    stop();
    if (!scan(page)) {
        stop();
        setDocument(page);
        emit completed();
        return;
    }
    html = page;

    // The widths are measured at the width the page is laid out at: the viewport's, with the
    // scroll bar shown, as a long page keeps it.
    // The scroll bar stays shown until the first piece is in (see setDocument).
    const Qt::ScrollBarPolicy policy = browser->verticalScrollBarPolicy();
    browser->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    columns = measureColumns(browser->viewport()->width());
    // Enough rows for the first screen (a row is at least a line high), no more.
    const int first = std::clamp(browser->viewport()->height() / 16, MinFirstRows, WholeRows);
    nextRow = std::min<int>(first, rowStarts.size() - 1);
    pieceRows = nextRow;
    setDocument(pieceHtml(0, nextRow));
    browser->setVerticalScrollBarPolicy(policy);
    timer->start();
}

// One pass over the page: where its table's rows start, and for each kind of row (its number
// of cells) and each of its cells the rows with the longest texts. What decides a column's width
// in Qt's table layout is its widest cells; text length is cheap and near enough to pick the
// rows that matter, which are then measured for real. False for a page that is not one table of
// more rows than go in whole.
bool PageFeed::scan(const QString& page)
{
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
    struct Cell {
        int length;
        int word;
    };
    QVector<Cell> cells; // the current row's
    const auto endRow = [&](int r) {
        const int n = cells.size();
        for (int i = 0; i < n; ++i) {
            if (n <= fewCells) {
                few[n][i][0].offer(r, cells.at(i).length);
                few[n][i][1].offer(r, cells.at(i).word);
            } else {
                many[0][quint64(n) << 32 | quint64(i)].offer(r, cells.at(i).length);
                many[1][quint64(n) << 32 | quint64(i)].offer(r, cells.at(i).word);
            }
        }
        cells.clear();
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
            cells.append({ at - content, longestWord(text + content, text + at) });
            content = -1;
        } else if (at == content) {
            // A cell of markup alone (a rule, the QR image) holds no text that widens a column.
            content = -1;
            cells.append({ 0, 0 });
        }
    }
    if (!rowStarts.isEmpty())
        endRow(rowStarts.size() - 1);
    if (rowStarts.size() <= WholeRows)
        return false;
    rowStarts.append(tail);

    const auto sample = [this](const Longest& best) {
        for (int r : best.row)
            if (r >= 0)
                sampleRows.append(r);
    };
    for (int n = 1; n <= fewCells; ++n)
        for (int i = 0; i < n; ++i)
            for (const Longest& best : few[n][i])
                sample(best);
    for (const auto& byKind : many)
        for (const Longest& best : byKind)
            sample(best);
    std::sort(sampleRows.begin(), sampleRows.end());
    sampleRows.erase(std::unique(sampleRows.begin(), sampleRows.end()), sampleRows.end());
    // A row of many cells of its own kind each would make the sample the page again.
    if (sampleRows.size() > MaxSampleRows)
        sampleRows.resize(MaxSampleRows);
    return true;
}

QString PageFeed::pieceHtml(int from, int to) const
{
    const int tail = rowStarts.last();
    QString piece;
    piece.reserve(headEnd + (rowStarts.at(to) - rowStarts.at(from)) + (html.size() - tail));
    piece += html.midRef(0, headEnd);
    piece += html.midRef(rowStarts.at(from), rowStarts.at(to) - rowStarts.at(from));
    piece += html.midRef(tail);
    return piece;
}

// The page goes into a fresh document that is then swapped in. setHtml on the shown document
// would lay the whole page out while importing it and again for each size change that follows
// (the scroll bar coming or going); swapped in, it is laid out once at the viewport's width. The
// previous document is torn down after this event, so that its teardown does not hold up the
// paint.
void PageFeed::setDocument(const QString& page)
{
    QTextDocument* previous = browser->document();
    QTextDocument* doc = newDocument(browser, browser);
    // No page size, no layout: the browser lays the page out once it has the document.
    doc->setPageSize(QSizeF(0, 0));
    doc->setHtml(page);
    setColumns(firstTable(doc), columns);
    // The browser's first document belongs to its text control, which deletes it on the swap.
    const bool ours = previous->parent() == browser;
    // The scroll bar shown while the page goes in: a long page is then laid out at the width it
    // keeps, instead of once at the full width and again when the scroll bar comes. A short page
    // drops the bar again after, and is laid out twice, which costs little.
    const Qt::ScrollBarPolicy policy = browser->verticalScrollBarPolicy();
    browser->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    target = doc;
    browser->setDocument(doc);
    browser->setVerticalScrollBarPolicy(policy);
    if (ours)
        previous->deleteLater();
}

void PageFeed::appendRows(int count)
{
    const int to = std::min<int>(nextRow + count, rowStarts.size() - 1);
    if (to <= nextRow)
        return;
    QTextCursor cursor(target);
    cursor.movePosition(QTextCursor::End);
    // Imported on its own first, as a whole page is (a fragment imported straight from HTML
    // gives a cell holding only a rule an extra empty line), then copied in as one edit, so
    // that the piece is laid out once, with its column widths already set.
    const std::unique_ptr<QTextDocument> piece(newDocument(browser, nullptr));
    piece->setHtml(pieceHtml(nextRow, to));
    setColumns(firstTable(piece.get()), columns);
    cursor.insertFragment(QTextDocumentFragment(piece.get()));
    nextRow = to;
}

void PageFeed::appendPiece()
{
    if (target != browser->document()) {
        // The browser shows another document now; this page is no longer wanted.
        stop();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    appendRows(pieceRows);
    // The next piece sized to the budget from what this one took, at most doubling.
    const qint64 took = std::max<qint64>(1, clock.elapsed());
    // Every piece costs Qt a pass over the whole document so far, besides its own rows; pieces
    // kept a fixed share of what is in keep the number of those passes logarithmic, at the
    // price of longer pieces late in a very long page.
    pieceRows = std::clamp(int(pieceRows * PieceBudgetMs / took), std::max(10, pieceRows / 2), pieceRows * 2);
    pieceRows = std::max(pieceRows, nextRow / PieceGrowth);
    if (isComplete()) {
        stop();
        emit completed();
    }
}

void PageFeed::complete()
{
    if (isComplete() || target != browser->document())
        return;
    appendRows(rowStarts.size());
    stop();
    emit completed();
}

QVector<QTextLength> PageFeed::measureColumns(int width) const
{
    QString page = html.left(headEnd);
    for (int r : qAsConst(sampleRows))
        page += html.midRef(rowStarts.at(r), rowStarts.at(r + 1) - rowStarts.at(r));
    page += html.midRef(rowStarts.last());

    const std::unique_ptr<QTextDocument> doc(newDocument(browser, nullptr));
    doc->setHtml(page);
    doc->setTextWidth(width);
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    layout->documentSize(); // lays the sample out
    QTextTable* table = firstTable(doc.get());
    if (!table)
        return {};
    QVector<qreal> widths(table->columns(), -1);
    for (int r = 0; r < table->rows(); ++r) {
        for (int c = 0; c < table->columns(); ++c) {
            const QTextTableCell cell = table->cellAt(r, c);
            if (widths.at(c) < 0 && cell.columnSpan() == 1 && cell.column() == c)
                widths[c] = layout->blockBoundingRect(cell.firstCursorPosition().block()).width();
        }
    }
    qreal total = 0;
    for (qreal w : qAsConst(widths)) {
        if (w < 0)
            return {}; // a column no single cell measures; the pieces then size themselves
        total += w;
    }
    if (total <= 0)
        return {};
    QVector<QTextLength> lengths;
    for (qreal w : qAsConst(widths))
        lengths.append(QTextLength(QTextLength::PercentageLength, 100 * w / total));
    return lengths;
}
