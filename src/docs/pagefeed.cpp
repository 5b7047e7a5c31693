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
        bringIn(-1, true);
    });
}

PageFeed::~PageFeed() = default;

bool PageFeed::isComplete() const
{
    return !pieces || nextRow >= rows_.size();
}

int PageFeed::rowsIn() const
{
    return pieces ? nextRow : rows_.size();
}

void PageFeed::stop()
{
    timer->stop();
    pieces = false;
    nextRow = 0;
    wanted = 0;
    endWanted = false;
}

void PageFeed::show(const QString& page)
{
    const bool waited = wanted > 0;
    stop();
    columns.clear();
    rows_.parse(page);
    if (waited)
        emit broughtIn();
    if (rows_.size() <= WholeRows) {
        setDocument(page);
        emit completed();
        return;
    }
    pieces = true;

    // The widths are measured at the width the page is laid out at: the viewport's, with the
    // scroll bar shown, as a long page keeps it.
    // The scroll bar stays shown until the first piece is in (see setDocument).
    const Qt::ScrollBarPolicy policy = browser->verticalScrollBarPolicy();
    browser->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    columns = measureColumns(browser->viewport()->width());
    // Enough rows for the first screen (a row is at least a line high), no more.
    const int first = std::clamp(browser->viewport()->height() / 16, MinFirstRows, WholeRows);
    nextRow = std::min<int>(first, rows_.size());
    pieceRows = nextRow;
    setDocument(rows_.pieceHtml(0, nextRow));
    browser->setVerticalScrollBarPolicy(policy);
    if (!held)
        timer->start();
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
    const int to = std::min<int>(nextRow + count, rows_.size());
    if (to <= nextRow)
        return;
    QTextCursor cursor(target);
    cursor.movePosition(QTextCursor::End);
    // Imported on its own first, as a whole page is (a fragment imported straight from HTML
    // gives a cell holding only a rule an extra empty line), then copied in as one edit, so
    // that the piece is laid out once, with its column widths already set.
    const std::unique_ptr<QTextDocument> piece(newDocument(browser, nullptr));
    // No page size, no layout: the piece is only copied from. A fresh document has a page size
    // of its own, and was laid out whole twice (on import and when its widths were set) before
    // the copy was laid out in the page.
    piece->setPageSize(QSizeF(0, 0));
    piece->setHtml(rows_.pieceHtml(nextRow, to));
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
    const int before = nextRow;
    // Rows waited for: no further than them in this piece, so that they show as soon as they can.
    appendRows(wanted > 0 ? std::min(pieceRows, wanted - nextRow) : pieceRows);
    const int added = std::max(1, nextRow - before);
    const bool bringing = wanted > 0;
    if (bringing) {
        // The progress bar repaints at once, and with it the page's new rows on the screen: part
        // of what the piece costs the window.
        emit progress(nextRow, wanted);
    }
    // The next piece sized to the budget from what this one took, at most doubling.
    const qint64 took = std::max<qint64>(1, clock.nsecsElapsed() / 1000);
    if (bringing) {
        // Rows waited for: the budget alone sets the piece, so that none outlasts it. Every piece
        // also costs Qt a scan of the whole document so far (at the end of each edit), which
        // grows with the page: the pieces get smaller towards the end of a long page.
        const qint64 rows = qint64(added) * BringBudgetMs * 1000 / took;
        pieceRows = int(std::clamp<qint64>(rows, MinBringRows, qint64(added) * 2));
    } else {
        const qint64 rows = qint64(added) * PieceBudgetMs * 1000 / took;
        pieceRows = int(std::clamp<qint64>(rows, std::max(10, added / 2), qint64(added) * 2));
        // Every piece costs Qt a pass over the whole document so far, besides its own rows; pieces
        // kept a fixed share of what is in keep the number of those passes logarithmic, at the
        // price of longer pieces late in a very long page.
        pieceRows = std::max(pieceRows, nextRow / PieceGrowth);
    }
    if (bringing && nextRow >= wanted)
        finishBringing();
    if (isComplete()) {
        timer->stop();
        pieces = false;
        emit completed();
    }
}

void PageFeed::setHeld(bool hold)
{
    held = hold;
    if (held)
        timer->stop();
    else if (pieces && !isComplete())
        timer->start();
}

void PageFeed::bringIn(int row, bool toEnd)
{
    const int upTo = row < 0 ? rows_.size() : std::min(row + 1, rows_.size());
    endWanted = endWanted || toEnd;
    if (isComplete() || upTo <= nextRow) {
        wanted = std::max(wanted, upTo);
        finishBringing();
        return;
    }
    wanted = std::max(wanted, upTo);
    if (!held)
        timer->start();
    emit progress(nextRow, wanted);
}

void PageFeed::finishBringing()
{
    const bool toEnd = endWanted;
    wanted = 0;
    endWanted = false;
    if (toEnd) {
        QScrollBar* bar = browser->verticalScrollBar();
        bar->setValue(bar->maximum());
    }
    emit broughtIn();
}

void PageFeed::stopBringing()
{
    wanted = 0;
    endWanted = false;
}

void PageFeed::complete()
{
    if (isComplete() || target != browser->document())
        return;
    appendRows(rows_.size());
    timer->stop();
    pieces = false;
    if (wanted > 0)
        finishBringing();
    emit completed();
}

QVector<QTextLength> PageFeed::measureColumns(int width) const
{
    const QString page = rows_.sampleHtml();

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
