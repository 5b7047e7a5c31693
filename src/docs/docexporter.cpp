#include "docexporter.h"

#include "papersize.h"
#include "savefolder.h"
#include "savedfile.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace {

using namespace PaperSize;
// How much longer than its content a strip may grow for its last row to fit.
constexpr int MaxStripGrowthMm = 10;

// The text of a table cell or a block, without the stand-in character of an image.
QString cleaned(QString text)
{
    text.remove(QChar::ObjectReplacementCharacter);
    text.replace(QChar::LineSeparator, QLatin1Char(' '));
    return text.trimmed();
}

bool isRule(const QTextBlock& block)
{
    return block.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth);
}

QString cellText(const QTextTableCell& cell, bool* rule)
{
    QStringList parts;
    for (auto it = cell.begin(); !it.atEnd(); ++it) {
        const QTextBlock block = it.currentBlock();
        if (!block.isValid())
            continue;
        *rule = *rule || isRule(block);
        const QString text = cleaned(block.text());
        if (!text.isEmpty())
            parts << text;
    }
    return parts.join(QLatin1Char(' '));
}

// A horizontal rule of the page stands as a line of dashes.
const QString RuleLine = QString(32, QLatin1Char('-'));

void appendFrameText(QTextFrame* frame, QStringList* lines)
{
    for (auto it = frame->begin(); !it.atEnd(); ++it) {
        if (auto* table = qobject_cast<QTextTable*>(it.currentFrame())) {
            for (int row = 0; row < table->rows(); ++row) {
                QStringList cells;
                bool rule = false;
                for (int column = 0; column < table->columns(); ++column) {
                    const QTextTableCell cell = table->cellAt(row, column);
                    // A cell spanning columns is met once, at its first column.
                    if (cell.column() != column || cell.row() != row)
                        continue;
                    const QString text = cellText(cell, &rule);
                    if (!text.isEmpty())
                        cells << text;
                }
                if (!cells.isEmpty())
                    *lines << cells.join(QLatin1Char(' '));
                else if (rule)
                    *lines << RuleLine;
            }
        } else if (QTextFrame* inner = it.currentFrame()) {
            appendFrameText(inner, lines);
        } else {
            const QTextBlock block = it.currentBlock();
            const QString text = cleaned(block.text());
            if (!text.isEmpty())
                *lines << text;
            else if (isRule(block))
                *lines << RuleLine;
        }
    }
}

} // namespace

DocExporter::DocExporter(const QTextDocument* page, QPaintDevice* screen)
    : page(page)
    , screen(screen)
{
}

QString DocExporter::proposedPdfPath(const QString& docNumber)
{
    const QString name = docNumber.isEmpty() ? tr("ФД") : tr("ФД-%1").arg(docNumber);
    // A number from the server names a file: nothing in it may lead out of the folder.
    QString safe = name;
    for (QChar& c : safe) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')
            || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    return QDir(auxkit::SaveFolder::current()).filePath(safe + QStringLiteral(".pdf"));
}

// The page is laid out as on the screen, at the paper's printable width, and drawn scaled to the
// device's resolution: the print looks as the page does, text stays text in a PDF.
bool DocExporter::render(QPagedPaintDevice* device, Paper paper) const
{
    const bool roll = paper == Paper::Roll80;
    std::unique_ptr<QTextDocument> copy(page->clone());
    // The images the page shows (the QR code) go with it, even if their files are gone by now.
    for (QTextBlock block = page->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextImageFormat image = it.fragment().charFormat().toImageFormat();
            if (!image.isValid())
                continue;
            const QUrl url(image.name());
            const QVariant data = page->resource(QTextDocument::ImageResource, url);
            if (data.isValid())
                copy->addResource(QTextDocument::ImageResource, url, data);
        }
    }
    copy->documentLayout()->setPaintDevice(screen);
    if (roll) {
        // The whole width of the strip: the sheet's centred 60 % would be a narrow column.
        for (auto it = copy->rootFrame()->begin(); !it.atEnd(); ++it) {
            if (auto* table = qobject_cast<QTextTable*>(it.currentFrame())) {
                QTextTableFormat format = table->format();
                format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
                table->setFormat(format);
            }
        }
    }

    const qreal screenDpi = screen->logicalDpiX();
    // The page drawn larger or smaller as a whole, so that its type comes out at the paper's size.
    const QFont font = copy->defaultFont();
    const qreal shownPt = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 72.0 / screenDpi;
    const qreal zoom = shownPt > 0 ? std::clamp((roll ? RollTypePt : A4TypePt) / shownPt, 0.3, 3.0) : 1.0;
    // Millimetres of paper to pixels of the page as laid out, before the zoom.
    const auto toPixels = [screenDpi, zoom](qreal mm) { return mm / MmPerInch * screenDpi / zoom; };
    QPageLayout layout;
    qreal pageHeight = 0;
    if (roll) {
        const qreal width = RollWidthMm - RollMargins.left() - RollMargins.right();
        copy->setTextWidth(toPixels(width));
        const qreal contentMm = copy->size().height() * zoom / screenDpi * MmPerInch;
        qreal stripMm = std::min(contentMm, MaxStripMm);
        // Laid out in pages, the receipt may need a little more than its height in one piece (a
        // row is never cut, and the fonts decide by how much): the strip grows a millimetre at a
        // time until the receipt fits on it, rather than spill its last lines onto a second strip.
        copy->setPageSize(QSizeF(toPixels(width), toPixels(stripMm)));
        for (int grown = 0; copy->pageCount() > 1 && stripMm < MaxStripMm && grown < MaxStripGrowthMm;
             ++grown) {
            stripMm = std::min(stripMm + 1, MaxStripMm);
            copy->setPageSize(QSizeF(toPixels(width), toPixels(stripMm)));
        }
        pageHeight = toPixels(stripMm);
        layout
            = QPageLayout(QPageSize(QSizeF(RollWidthMm, stripMm + RollMargins.top() + RollMargins.bottom()),
                              QPageSize::Millimeter, tr("Лента 80 мм"), QPageSize::ExactMatch),
                QPageLayout::Portrait, RollMargins, QPageLayout::Millimeter);
    } else {
        layout = QPageLayout(
            QPageSize(QPageSize::A4), QPageLayout::Portrait, A4Margins, QPageLayout::Millimeter);
        pageHeight = toPixels(layout.paintRect(QPageLayout::Millimeter).height());
    }
    if (!device->setPageLayout(layout))
        return false;
    const qreal pageWidth = toPixels(layout.paintRect(QPageLayout::Millimeter).width());
    // Paginated: a row that does not fit on a page goes whole onto the next.
    copy->setPageSize(QSizeF(pageWidth, pageHeight));

    QPainter painter;
    if (!painter.begin(device))
        return false;
    const qreal scale = device->logicalDpiX() / screenDpi * zoom;
    for (int n = 0; n < copy->pageCount(); ++n) {
        if (n > 0 && !device->newPage())
            return false;
        painter.save();
        painter.scale(scale, scale);
        painter.translate(0, -n * pageHeight);
        copy->drawContents(&painter, QRectF(0, n * pageHeight, pageWidth, pageHeight));
        painter.restore();
    }
    return painter.end();
}

bool DocExporter::saveAsPdf(const QString& path, Paper paper, const QString& title) const
{
    auxkit::SavedFile file(path);
    QString error;
    if (!file.open(&error))
        return false;
    {
        QPdfWriter writer(file.device());
        writer.setResolution(600);
        writer.setCreator(QCoreApplication::applicationName());
        writer.setTitle(title);
        if (!render(&writer, paper))
            return false; // given up with the file: nothing is left
    }
    return file.commit();
}

QString DocExporter::text() const
{
    QStringList lines;
    appendFrameText(page->rootFrame(), &lines);
    return lines.isEmpty() ? QString() : lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
