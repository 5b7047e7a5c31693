#pragma once

#include <QCoreApplication>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPageLayout>
#include <QPointer>
#include <QString>
#include <QVector>

#include "docexporter.h"
#include "pagerows.h"

class QPagedPaintDevice;
class QPaintDevice;
class QTextDocument;

// Print and PDF of a document page drawn from its rows, page by page: no layout of the whole
// page, and no more than one page's rows at a time, so that a receipt of thousands of items
// goes on paper in the time and memory of its rows. The look is the page's: the same type, the
// column widths Qt's table gives the page at the paper's width, the cells aligned as on the
// screen, the rules and the QR code. Every page carries the mark "КОПИЯ" at its top: a print
// of the page is never to be taken for the fiscal document the register printed.
//
// The work goes in steps of a few milliseconds (step()), so that the page can run it from the
// event loop; run() does it all at once.
class RowPrinter final {
    Q_DECLARE_TR_FUNCTIONS(RowPrinter)
public:
    using Paper = DocExporter::Paper;

    // shown is the page as shown (its type, style and images), screen what it is laid out on.
    RowPrinter(const PageRows& rows, const QTextDocument* shown, QPaintDevice* screen);
    ~RowPrinter();

    // Sets out to draw on device on paper; false when the device refuses.
    bool begin(QPagedPaintDevice* device, Paper paper);
    // One step: some rows measured or one page drawn. False when the device refused a page;
    // done() once all is on paper.
    bool step();
    bool done() const { return finished; }
    // Rows drawn so far, of how many.
    int rowsDone() const { return nextRow; }
    int rowCount() const { return rows.size(); }
    int pagesDone() const { return pages; }
    // Ends the painting where it is (a device must not go while painted on).
    void stop();
    // Everything, at once.
    bool run(QPagedPaintDevice* device, Paper paper);

    // The mark on every page.
    static QString copyMark();

private:
    struct Layout;
    qreal rowHeight(int row, const QVector<PageRows::Cell>& cells);
    void measureColumns();
    bool startPainting();
    bool paintPage();
    void drawRow(qreal y, qreal height, const QVector<PageRows::Cell>& cells);
    QImage image(const QString& address);

    PageRows rows;
    // The shown page may be replaced while a long print goes on: its type and style are kept,
    // its images asked for while it is there.
    QPointer<QTextDocument> shown;
    QFont shownFont;
    QString styleSheet;
    QPaintDevice* screen;
    QPagedPaintDevice* device = nullptr;
    QPainter painter;
    Paper paper = Paper::A4;
    bool roll = false;
    bool measured = false;
    bool painting = false;
    bool ending = false;
    bool finished = false;

    // Page pixels, as laid out on the screen before the zoom to the paper's type size.
    qreal screenDpi = 96;
    qreal zoom = 1;
    qreal pageWidth = 0;
    qreal pageHeight = 0;
    qreal margin = 0;
    qreal markHeight = 0;
    qreal tableLeft = 0;
    qreal tableWidth = 0;
    QVector<qreal> columnLefts; // and one past the last column: the table's right edge
    QFont font;
    QFont bold;
    QFont markFont;
    QPageLayout pageLayout;

    // Measured rows (all of them on a roll, whose strip is as long as the receipt).
    QVector<qreal> heights;
    int nextRow = 0;
    int pages = 0;
    QHash<QString, QImage> images;
};
