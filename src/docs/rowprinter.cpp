#include "rowprinter.h"

#include "papersize.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPagedPaintDevice>
#include <QPixmap>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// As DocExporter puts a page on paper.
using namespace PaperSize;
// What one step aims to take, in milliseconds. A step runs over by a page at most (1–3 ms), and
// Qt's timers can run two steps before another timer of the window's: twice this stays far
// inside what a user notices.
constexpr int StepBudgetMs = 8;
// The colour Qt's page draws a rule in (the palette's dark shade).
const QColor RuleColor(160, 160, 160);

} // namespace

RowPrinter::RowPrinter(const PageRows& rows, const QTextDocument* shown, QPaintDevice* screen)
    : rows(rows)
    , shown(const_cast<QTextDocument*>(shown))
    , shownFont(shown->defaultFont())
    , styleSheet(shown->defaultStyleSheet())
    , screen(screen)
    , margin(shown->documentMargin())
{
}

RowPrinter::~RowPrinter()
{
    if (painter.isActive())
        painter.end();
}

QString RowPrinter::copyMark()
{
    return tr("КОПИЯ");
}

bool RowPrinter::begin(QPagedPaintDevice* target, Paper chosen)
{
    device = target;
    paper = chosen;
    roll = paper == Paper::Roll80;
    screenDpi = screen->logicalDpiX();
    const qreal shownPt
        = shownFont.pointSizeF() > 0 ? shownFont.pointSizeF() : shownFont.pixelSize() * 72.0 / screenDpi;
    zoom = shownPt > 0 ? std::clamp((roll ? RollTypePt : A4TypePt) / shownPt, 0.3, 3.0) : 1.0;
    // Sizes in pixels are the painter's own units, whatever the device's resolution: the page is
    // drawn in the screen's pixels and scaled to the paper.
    font = shownFont;
    font.setPixelSize(std::max(1, int(std::lround(shownPt * screenDpi / 72.0))));
    bold = font;
    bold.setBold(true);
    markFont = bold;
    markFont.setPixelSize(std::max(1, int(std::lround(font.pixelSize() * 1.5))));
    markFont.setLetterSpacing(QFont::PercentageSpacing, 115);
    markHeight = QFontMetricsF(markFont).height() * 1.6;

    const auto toPixels = [this](qreal mm) { return mm / MmPerInch * screenDpi / zoom; };
    if (roll) {
        pageLayout = QPageLayout(QPageSize(QSizeF(RollWidthMm, 100), QPageSize::Millimeter, tr("Лента 80 мм"),
                                     QPageSize::ExactMatch),
            QPageLayout::Portrait, RollMargins, QPageLayout::Millimeter);
    } else {
        pageLayout = QPageLayout(
            QPageSize(QPageSize::A4), QPageLayout::Portrait, A4Margins, QPageLayout::Millimeter);
        pageHeight = toPixels(pageLayout.paintRect(QPageLayout::Millimeter).height());
    }
    pageWidth = toPixels(pageLayout.paintRect(QPageLayout::Millimeter).width());
    // The columns are measured in the first step.
    measured = false;
    ending = false;
    heights.clear();
    heights.reserve(rows.size());
    nextRow = 0;
    pages = 0;
    finished = rows.isEmpty();
    painting = false;
    // A sheet's pages are known without the rows; a roll is as long as the receipt, so its rows
    // are measured first.
    return roll || startPainting();
}

// The columns where Qt's table puts them at the paper's width: the page's sample rows (the
// widest cells of each kind, see PageRows) laid out as the page is.
void RowPrinter::measureColumns()
{
    columnLefts.clear();
    auto doc = std::make_unique<QTextDocument>();
    doc->setDefaultFont(shownFont);
    doc->setDefaultStyleSheet(styleSheet);
    doc->setDocumentMargin(margin);
    doc->setUndoRedoEnabled(false);
    doc->documentLayout()->setPaintDevice(screen);
    doc->setHtml(rows.sampleHtml());
    const QList<QTextFrame*> frames = doc->rootFrame()->childFrames();
    QTextTable* table = frames.isEmpty() ? nullptr : qobject_cast<QTextTable*>(frames.first());
    if (table && roll) {
        // The whole width of the strip: the sheet's centred 60 % would be a narrow column.
        QTextTableFormat format = table->format();
        format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        table->setFormat(format);
    }
    doc->setTextWidth(pageWidth);
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    layout->documentSize();
    if (!table || table->columns() <= 0) {
        tableLeft = margin;
        tableWidth = std::max<qreal>(1, pageWidth - 2 * margin);
        columnLefts = { tableLeft, tableLeft + tableWidth };
        return;
    }
    const QRectF frame = layout->frameBoundingRect(table);
    tableLeft = frame.left();
    tableWidth = frame.width();
    columnLefts = QVector<qreal>(table->columns() + 1, -1);
    columnLefts[0] = tableLeft;
    columnLefts[table->columns()] = tableLeft + tableWidth;
    for (int r = 0; r < table->rows(); ++r) {
        for (int c = 1; c < table->columns(); ++c) {
            const QTextTableCell cell = table->cellAt(r, c);
            if (columnLefts.at(c) < 0 && cell.column() == c)
                columnLefts[c] = layout->blockBoundingRect(cell.firstCursorPosition().block()).left();
        }
    }
    // A column no cell starts in shares the room of the one before it.
    for (int c = 1; c < columnLefts.size() - 1; ++c) {
        if (columnLefts.at(c) < 0)
            columnLefts[c] = columnLefts.at(c - 1);
    }
}

QImage RowPrinter::image(const QString& address)
{
    const auto it = images.constFind(address);
    if (it != images.constEnd())
        return *it;
    // The page's own copy first: its file may be gone by now.
    QImage found;
    const QVariant resource
        = shown ? shown->resource(QTextDocument::ImageResource, QUrl(address)) : QVariant();
    if (resource.canConvert<QImage>())
        found = resource.value<QImage>();
    else if (resource.canConvert<QPixmap>())
        found = resource.value<QPixmap>().toImage();
    if (found.isNull()) {
        const QUrl url(address);
        found.load(url.isLocalFile() ? url.toLocalFile() : address);
    }
    images.insert(address, found);
    return found;
}

qreal RowPrinter::rowHeight(int, const QVector<PageRows::Cell>& cells)
{
    const QFontMetricsF plain(font);
    const QFontMetricsF heavy(bold);
    qreal height = plain.height();
    int column = 0;
    const int columns = columnLefts.size() - 1;
    for (const PageRows::Cell& cell : cells) {
        const int first = std::min(column, columns - 1);
        const int last = std::min(column + cell.span, columns);
        column += cell.span;
        const qreal width = std::max<qreal>(1, columnLefts.at(last) - columnLefts.at(first));
        if (!cell.image.isEmpty()) {
            const QImage picture = image(cell.image);
            height = std::max(
                height, picture.height() / std::max<qreal>(1, picture.devicePixelRatio()) + plain.descent());
        }
        if (cell.text.isEmpty())
            continue;
        const QFontMetricsF& metrics = cell.bold ? heavy : plain;
        if (metrics.horizontalAdvance(cell.text) <= width)
            continue;
        height = std::max(height,
            metrics.boundingRect(QRectF(0, 0, width, 1e7), Qt::TextWordWrap | Qt::AlignLeft, cell.text)
                .height());
    }
    return height;
}

bool RowPrinter::startPainting()
{
    if (roll) {
        qreal content = markHeight + 2 * margin;
        for (qreal h : qAsConst(heights))
            content += h;
        const qreal contentMm = content * zoom / screenDpi * MmPerInch;
        const qreal stripMm = std::min(std::ceil(contentMm) + 1, MaxStripMm);
        pageHeight = stripMm / MmPerInch * screenDpi / zoom;
        pageLayout
            = QPageLayout(QPageSize(QSizeF(RollWidthMm, stripMm + RollMargins.top() + RollMargins.bottom()),
                              QPageSize::Millimeter, tr("Лента 80 мм"), QPageSize::ExactMatch),
                QPageLayout::Portrait, RollMargins, QPageLayout::Millimeter);
    }
    if (!device->setPageLayout(pageLayout))
        return false;
    if (!painter.begin(device))
        return false;
    painting = true;
    nextRow = 0;
    return true;
}

bool RowPrinter::step()
{
    if (finished)
        return true;
    if (!device)
        return false;
    QElapsedTimer clock;
    clock.start();
    if (!measured) {
        measureColumns();
        measured = true;
        return true;
    }
    if (ending) {
        // The device's own work at the end (a PDF's fonts and tables) is a step of its own.
        finished = true;
        return painter.end();
    }
    if (!painting) {
        // A roll's rows measured, a few milliseconds' worth at a time.
        while (nextRow < rows.size() && clock.elapsed() < StepBudgetMs) {
            heights.append(rowHeight(nextRow, rows.cells(nextRow)));
            ++nextRow;
        }
        if (nextRow < rows.size())
            return true;
        return startPainting();
    }
    do {
        if (!paintPage())
            return false;
    } while (!ending && clock.elapsed() < StepBudgetMs);
    return true;
}

bool RowPrinter::paintPage()
{
    if (pages > 0 && !device->newPage())
        return false;
    const qreal scale = device->logicalDpiX() / screenDpi * zoom;
    painter.save();
    painter.scale(scale, scale);
    painter.setClipRect(QRectF(0, 0, pageWidth, pageHeight));

    // The mark first, over the table's middle.
    painter.setFont(markFont);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(tableLeft, 0, tableWidth, markHeight), Qt::AlignCenter, copyMark());

    painter.setFont(font);
    qreal y = markHeight + margin;
    const qreal bottom = pageHeight - margin;
    bool any = false;
    while (nextRow < rows.size()) {
        const QVector<PageRows::Cell> cells = rows.cells(nextRow);
        const qreal height = nextRow < heights.size() ? heights.at(nextRow) : rowHeight(nextRow, cells);
        // A row that does not fit goes whole onto the next page; one taller than a page is cut.
        if (any && y + height > bottom)
            break;
        drawRow(y, height, cells);
        y += height;
        any = true;
        ++nextRow;
    }
    painter.restore();
    ++pages;
    ending = nextRow >= rows.size();
    return true;
}

void RowPrinter::drawRow(qreal y, qreal height, const QVector<PageRows::Cell>& cells)
{
    int column = 0;
    const int columns = columnLefts.size() - 1;
    for (const PageRows::Cell& cell : cells) {
        const int first = std::min(column, columns - 1);
        const int last = std::min(column + cell.span, columns);
        column += cell.span;
        const qreal left = columnLefts.at(first);
        const QRectF box(left, y, std::max<qreal>(1, columnLefts.at(last) - left), height);
        if (cell.rule) {
            painter.save();
            painter.setPen(QPen(RuleColor, 1));
            painter.drawLine(QPointF(box.left(), box.center().y()), QPointF(box.right(), box.center().y()));
            painter.restore();
        }
        if (!cell.image.isEmpty()) {
            const QImage picture = image(cell.image);
            if (!picture.isNull()) {
                const qreal ratio = std::max<qreal>(1, picture.devicePixelRatio());
                const QSizeF size(picture.width() / ratio, picture.height() / ratio);
                const qreal x = cell.align == PageRows::Cell::Left ? box.left()
                    : cell.align == PageRows::Cell::Right          ? box.right() - size.width()
                                                                   : box.center().x() - size.width() / 2;
                painter.drawImage(QRectF(QPointF(x, box.center().y() - size.height() / 2), size), picture);
            }
        }
        if (cell.text.isEmpty())
            continue;
        const Qt::Alignment align = cell.align == PageRows::Cell::Left ? Qt::AlignLeft
            : cell.align == PageRows::Cell::Right                      ? Qt::AlignRight
                                                                       : Qt::AlignHCenter;
        if (cell.bold)
            painter.setFont(bold);
        painter.drawText(box, int(align | Qt::AlignVCenter | Qt::TextWordWrap), cell.text);
        if (cell.bold)
            painter.setFont(font);
    }
}

void RowPrinter::stop()
{
    if (painter.isActive())
        painter.end();
}

bool RowPrinter::run(QPagedPaintDevice* target, Paper chosen)
{
    if (!begin(target, chosen))
        return false;
    while (!finished) {
        if (!step())
            return false;
    }
    return true;
}
