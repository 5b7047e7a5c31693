#include "pagefeed.h"

#include <QAbstractEventDispatcher>
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <atomic>
#include <mutex>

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

// What a document for the page takes from the browser's own.
struct DocumentSetUp {
    QFont font;
    QString styleSheet;
    qreal margin = 0;
    QTextOption::WrapMode wrap = QTextOption::WrapAtWordBoundaryOrAnywhere;

    void apply(QTextDocument* doc) const
    {
        doc->setDefaultFont(font);
        // The browser's wrapping already: set by the browser, it would clear the layout of every
        // block once more.
        QTextOption option = doc->defaultTextOption();
        option.setWrapMode(wrap);
        doc->setDefaultTextOption(option);
        doc->setDefaultStyleSheet(styleSheet);
        doc->setDocumentMargin(margin);
        doc->setUndoRedoEnabled(false); // the page is read-only
        // No page size, no layout: the browser lays the page out once it has the document.
        doc->setPageSize(QSizeF(0, 0));
    }
};

DocumentSetUp setUpOf(const QTextBrowser* browser)
{
    const QTextDocument* shown = browser->document();
    const QTextOption::WrapMode wrap
        = browser->lineWrapMode() == QTextEdit::NoWrap ? QTextOption::NoWrap : browser->wordWrapMode();
    return { shown->defaultFont(), shown->defaultStyleSheet(), shown->documentMargin(), wrap };
}

// The last block of a table's last cell: laid out once the whole table is. Found without a
// cursor: a cursor made at a position lays the document out up to there.
QTextBlock lastBlock(QTextTable* table)
{
    const QTextTableCell cell = table->cellAt(table->rows() - 1, table->columns() - 1);
    return table->document()->findBlock(cell.isValid() ? cell.lastPosition() : table->firstPosition());
}

} // namespace

// The whole page as it is imported on its thread. The document is made and filled there, then
// handed to the window's thread; a page no longer wanted by then is deleted where it was made.
struct PageFeed::Build {
    std::mutex lock;
    bool finished = false;
    std::atomic<bool> abandoned { false };
    QTextDocument* doc = nullptr;
};

PageFeed::PageFeed(QTextBrowser* browser, QObject* parent)
    : QObject(parent)
    , browser(browser)
    , stepper(new QTimer(this))
    , buildPoll(new QTimer(this))
{
    // A zero timer: one step of the layout per pass of the event loop, so that painting and
    // input come between steps.
    stepper->setInterval(0);
    connect(stepper, &QTimer::timeout, this, &PageFeed::layOutStep);
    buildPoll->setInterval(5);
    connect(buildPoll, &QTimer::timeout, this, &PageFeed::pollBuild);
    // The user scrolling to the very end of a page still arriving (End, the scroll bar dragged or
    // stepped, the wheel) asks for the end of the receipt. The page's own scrolling does not: a
    // match shown at the foot of the first screen is not a wish for the page's end.
    QScrollBar* bar = browser->verticalScrollBar();
    connect(bar, &QScrollBar::actionTriggered, this, [this, bar] {
        if (isComplete() || target != this->browser->document() || bar->maximum() <= 0
            || bar->sliderPosition() < bar->maximum())
            return;
        bringIn(-1, true);
    });
}

PageFeed::~PageFeed()
{
    abandonBuild();
}

bool PageFeed::isComplete() const
{
    return !pieces || done;
}

int PageFeed::rowsIn() const
{
    if (!pieces)
        return rows_.size();
    if (done)
        return rows_.size();
    return std::min(rowsInDocument, firstUnlaidTable() * rowsPerTable);
}

void PageFeed::abandonBuild()
{
    buildPoll->stop();
    if (!build)
        return;
    QTextDocument* orphan = nullptr;
    {
        std::lock_guard<std::mutex> hold(build->lock);
        build->abandoned = true;
        orphan = build->doc;
        build->doc = nullptr;
    }
    delete orphan;
    build.reset();
}

void PageFeed::stop()
{
    abandonBuild();
    stepper->stop();
    pieces = false;
    done = true;
    wanted = 0;
    endWanted = false;
    tables.clear();
    rowsPerTable = 0;
    rowsInDocument = 0;
    whole = false;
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
        QTextDocument* doc = newDocument();
        doc->setHtml(page);
        setDocument(doc);
        mapTables(doc, rows_.size(), rows_.size());
        emit completed();
        return;
    }
    pieces = true;
    done = false;

    // The widths are measured at the width the page is laid out at: the viewport's, with the
    // scroll bar shown, as a long page keeps it.
    // The scroll bar stays shown until the first piece is in (see setDocument).
    const Qt::ScrollBarPolicy policy = browser->verticalScrollBarPolicy();
    browser->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    columns = measureColumns(browser->viewport()->width());
    // Enough rows for the first screen (a row is at least a line high), no more.
    const int first = std::clamp(browser->viewport()->height() / 16, MinFirstRows, WholeRows);
    QTextDocument* doc = newDocument();
    doc->setHtml(rows_.pieceHtml(0, first));
    setColumns(firstTable(doc), columns);
    setDocument(doc);
    mapTables(doc, first, first);
    browser->setVerticalScrollBarPolicy(policy);
    startBuild();
}

QTextDocument* PageFeed::newDocument() const
{
    auto* doc = new QTextDocument(browser);
    setUpOf(browser).apply(doc);
    // Measured on the viewport as the browser's own document is (images scale with its DPI).
    doc->documentLayout()->setPaintDevice(browser->viewport());
    return doc;
}

// The page goes into a fresh document that is then swapped in. setHtml on the shown document
// would lay the whole page out while importing it and again for each size change that follows
// (the scroll bar coming or going); swapped in, it is laid out at the viewport's width. The
// previous document is torn down after this event, so that its teardown does not hold up the
// paint.
void PageFeed::setDocument(QTextDocument* doc)
{
    QTextDocument* previous = browser->document();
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

// The whole page as one document of tables of TableRows rows, imported a part at a time: Qt's
// import of HTML holds the whole of what it reads as a tree of its own, many times the size of
// the document it makes. Stops early (with a document short of the rows) once abandoned.
static QTextDocument* importPage(const DocumentSetUp& setUp, const PageRows& page,
    const QVector<QTextLength>& widths, const std::atomic<bool>& abandoned)
{
    const auto part = [&](QTextDocument* doc, int from) {
        setUp.apply(doc);
        doc->setHtml(page.tablesHtml(from, from + PageFeed::ImportRows, PageFeed::TableRows));
        for (QTextFrame* frame : doc->rootFrame()->childFrames())
            setColumns(qobject_cast<QTextTable*>(frame), widths);
    };
    auto* doc = new QTextDocument;
    part(doc, 0);
    for (int from = PageFeed::ImportRows; from < page.size() && !abandoned; from += PageFeed::ImportRows) {
        QTextDocument more;
        part(&more, from);
        // One edit, in an edit block: a cursor outside one would ask for a layout.
        QTextCursor end(doc);
        end.beginEditBlock();
        end.movePosition(QTextCursor::End);
        end.insertFragment(QTextDocumentFragment(&more));
        end.endEditBlock();
    }
    // What the window's thread would otherwise do first with the page: Qt sets up a table's grid
    // of cells when first asked about it, and the document's layout object clears the layout of
    // every block when made.
    for (QTextFrame* frame : doc->rootFrame()->childFrames())
        if (auto* table = qobject_cast<QTextTable*>(frame))
            table->rows();
    doc->documentLayout();
    return doc;
}

void PageFeed::startBuild()
{
    build = std::make_shared<Build>();
    const std::shared_ptr<Build> job = build;
    const DocumentSetUp setUp = setUpOf(browser);
    QThread* window = thread();
    const PageRows page = rows_;
    const QVector<QTextLength> widths = columns;
    QThreadPool::globalInstance()->start([job, setUp, window, page, widths] {
        QTextDocument* doc = importPage(setUp, page, widths, job->abandoned);
#ifdef __GLIBC__
        // What the import took for a while goes back to the system: this thread's heap would
        // otherwise keep it, between the page's own blocks, as long as the program runs.
        malloc_trim(0);
#endif
        bool kept = false;
        {
            // Held for no more than the hand-over: the window's thread takes this lock too.
            std::lock_guard<std::mutex> hold(job->lock);
            kept = !job->abandoned;
            if (kept) {
                doc->moveToThread(window);
                job->doc = doc;
            }
            job->finished = true;
        }
        if (!kept)
            delete doc;
    });
    buildPoll->start();
}

void PageFeed::pollBuild()
{
    if (!build || held)
        return;
    QTextDocument* doc = nullptr;
    {
        std::lock_guard<std::mutex> hold(build->lock);
        if (!build->finished)
            return;
        doc = build->doc;
        build->doc = nullptr;
    }
    build.reset();
    buildPoll->stop();
    if (doc)
        install(doc);
}

// The whole page takes the first screen's place: where the view is and what is selected stay,
// as the first rows are where they were.
void PageFeed::install(QTextDocument* doc)
{
    if (target != browser->document()) {
        // The browser shows another document now; this page is no longer wanted.
        delete doc;
        stop();
        return;
    }
    // A selection stays where the first screen's rows are where the whole page's first table
    // has them.
    const QTextCursor kept = browser->textCursor();
    int keptFrom = 0;
    int keptUpTo = -1;
    rowSpan(std::min(rowsInDocument, int(TableRows)) - 1, &keptFrom, &keptUpTo);
    QScrollBar* bar = browser->verticalScrollBar();
    const int scrolled = bar->value();

    doc->setParent(browser);
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    layout->setPaintDevice(browser->viewport());
    // Qt's own steps of the lazy layout are taken by the feed (see eventFilter).
    layout->installEventFilter(this);
    setDocument(doc);
    whole = true;
    mapTables(doc, TableRows, rows_.size());
    if (kept.hasSelection() && kept.selectionEnd() <= keptUpTo + 1) {
        QTextCursor cursor(doc);
        cursor.setPosition(kept.anchor());
        cursor.setPosition(kept.position(), QTextCursor::KeepAnchor);
        browser->setTextCursor(cursor);
    }
    bar->setValue(scrolled);
    bringOn();
}

void PageFeed::mapTables(QTextDocument* doc, int perTable, int rowCount)
{
    tables.clear();
    for (QTextFrame* frame : doc->rootFrame()->childFrames())
        if (auto* table = qobject_cast<QTextTable*>(frame))
            tables.append(table);
    rowsPerTable = std::max(1, perTable);
    rowsInDocument = rowCount;
    // A page whose tables are not the rows' (Qt read its markup otherwise): no rows to map.
    int rowsSeen = 0;
    for (QTextTable* table : qAsConst(tables))
        rowsSeen += table->rows();
    const int expected = (rowCount + rowsPerTable - 1) / rowsPerTable;
    if (rows_.isEmpty() || tables.size() != expected || rowsSeen != rowCount) {
        tables.clear();
        rowsInDocument = 0;
    }
}

bool PageFeed::isLaidOut(int table) const
{
    const QTextBlock block = lastBlock(tables.at(table));
    return block.isValid() && block.layout() && block.layout()->lineCount() > 0;
}

// The layout goes from the top down: the tables laid out are the first ones, up to this one.
int PageFeed::firstUnlaidTable() const
{
    int low = 0;
    int high = tables.size();
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (isLaidOut(mid))
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

int PageFeed::rowAt(int position) const
{
    if (tables.isEmpty())
        return -1;
    // The first table that ends at or after position.
    const auto it = std::lower_bound(tables.cbegin(), tables.cend(), position,
        [](const QTextTable* table, int at) { return table->lastPosition() < at; });
    if (it == tables.cend())
        return rows_.size();
    const QTextTable* table = *it;
    if (position < table->firstPosition())
        return it == tables.cbegin() ? -1 : int(it - tables.cbegin()) * rowsPerTable;
    const QTextTableCell cell = table->cellAt(position);
    return int(it - tables.cbegin()) * rowsPerTable + (cell.isValid() ? cell.row() : 0);
}

bool PageFeed::rowSpan(int row, int* first, int* last) const
{
    if (row < 0 || row >= rowsInDocument || tables.isEmpty())
        return false;
    const QTextTable* table = tables.at(row / rowsPerTable);
    const int inTable = row % rowsPerTable;
    const QTextTableCell from = table->cellAt(inTable, 0);
    const QTextTableCell to = table->cellAt(inTable, table->columns() - 1);
    if (!from.isValid() || !to.isValid())
        return false;
    *first = from.firstPosition();
    *last = to.lastPosition();
    return true;
}

bool PageFeed::isRowReady(int row) const
{
    if (!pieces || done)
        return row < rows_.size();
    if (row < 0 || row >= rowsInDocument || tables.isEmpty())
        return false;
    return isLaidOut(row / rowsPerTable);
}

// Qt lays a document out lazily: a step of it at once, and the next ones from a timer of its
// document layout, each twice as long as the one before, up to 200,000 characters (seconds of
// a long receipt's rows). The feed takes those steps instead, a few tables at a time; Qt's timer
// says that a layout is due (after a change of the page's width, say), and sets the feed going.
// Its other timer, the one that reports the layout's new size to the browser, goes through.
bool PageFeed::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Timer && target && watched == target->documentLayout()) {
        const int id = static_cast<QTimerEvent*>(event)->timerId();
        const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(watched->thread());
        const QList<QAbstractEventDispatcher::TimerInfo> timers
            = dispatcher ? dispatcher->registeredTimers(watched) : QList<QAbstractEventDispatcher::TimerInfo>();
        for (const QAbstractEventDispatcher::TimerInfo& timer : timers) {
            if (timer.timerId == id && timer.interval > 0) {
                if (!stepper->isActive())
                    bringOn();
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void PageFeed::bringOn()
{
    if (!held && whole && target == browser->document() && !tables.isEmpty())
        stepper->start();
}

void PageFeed::layOutStep()
{
    if (target != browser->document()) {
        // The browser shows another document now; this page is no longer wanted.
        stop();
        return;
    }
    QAbstractTextDocumentLayout* layout = target->documentLayout();
    const int next = firstUnlaidTable();
    if (next < tables.size()) {
        // Lays the page out up to the end of that table (Qt goes on to where it can pause next).
        layout->blockBoundingRect(lastBlock(tables.at(next)));
        if (firstUnlaidTable() < tables.size()) {
            if (wanted > 0) {
                emit progress(rowsIn(), wanted);
                if (rowsIn() >= wanted && !endWanted)
                    finishBringing();
            }
            return;
        }
    }
    // What follows the last table, and the page's size to the browser at once: its scroll bar
    // then reaches the very end.
    const QSizeF size = layout->documentSize();
    emit layout->documentSizeChanged(size);
    stepper->stop();
    finish();
}

// The whole page laid out, the first time (a later change of width lays it out again, without
// a word).
void PageFeed::finish()
{
    if (done)
        return;
    done = true;
    if (wanted > 0)
        finishBringing();
    emit completed();
}

void PageFeed::setHeld(bool hold)
{
    held = hold;
    if (held)
        stepper->stop();
    else if (build)
        buildPoll->start(); // from the event loop: the one releasing the page has its own work
    else if (pieces && !done)
        bringOn();
}

void PageFeed::bringIn(int row, bool toEnd)
{
    const int upTo = row < 0 ? rows_.size() : std::min(row + 1, rows_.size());
    endWanted = endWanted || toEnd;
    wanted = std::max(wanted, upTo);
    if (isComplete() || (!endWanted && isRowReady(upTo - 1))) {
        finishBringing();
        return;
    }
    if (!build)
        bringOn();
    emit progress(rowsIn(), wanted);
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
    if (build) {
        // The page's thread is not waited for (it may want this thread meanwhile): the page is
        // imported here instead, and the thread's is dropped when it ends.
        abandonBuild();
        const std::atomic<bool> wanted { false };
        install(importPage(setUpOf(browser), rows_, columns, wanted));
    }
    if (target != browser->document())
        return;
    QAbstractTextDocumentLayout* layout = target->documentLayout();
    const QSizeF size = layout->documentSize();
    emit layout->documentSizeChanged(size);
    stepper->stop();
    finish();
}

QVector<QTextLength> PageFeed::measureColumns(int width) const
{
    const QString page = rows_.sampleHtml();

    const std::unique_ptr<QTextDocument> doc(newDocument());
    doc->setParent(nullptr);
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
