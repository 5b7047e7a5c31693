#pragma once

// The floor of the document page's whole-page actions: the same receipt, rendered by the same
// renderer, its rows read from the page, and then only what the action needs drawn with QPainter,
// row by row, each cell's text at its column: no text document, no layout beyond a line's. What a
// page could take at best for the end of the receipt, a match on screen and its PDF.

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <QVariantMap>

#include <algorithm>

#include "docvisualizer.h"
#include "pagerows.h"

namespace rowpainterfloor {

// Rows from `from` on, drawn down the painter's rect until it is full; returns the rows drawn.
inline int paintRows(QPainter* painter, const PageRows& rows, int from, const QRectF& area)
{
    const QFontMetricsF metrics(painter->font());
    const qreal line = metrics.height();
    qreal y = area.top();
    int r = from;
    for (; r < rows.size() && y + line <= area.bottom(); ++r, y += line) {
        const QVector<PageRows::Cell> cells = rows.cells(r);
        const qreal width = area.width() / std::max(1, int(cells.size()));
        for (int c = 0; c < cells.size(); ++c) {
            const PageRows::Cell& cell = cells.at(c);
            const QRectF box(area.left() + c * width, y, width, line);
            if (cell.rule)
                painter->drawLine(box.left(), box.center().y(), box.right(), box.center().y());
            const int align = cell.align == PageRows::Cell::Left ? Qt::AlignLeft
                : cell.align == PageRows::Cell::Right            ? Qt::AlignRight
                                                                 : Qt::AlignHCenter;
            painter->drawText(box, align | Qt::AlignVCenter, cell.text);
        }
    }
    return r - from;
}

inline PageRows rowsOf(const QVariantMap& doc)
{
    PageRows rows;
    rows.parse(DocVisualizer().parse(doc));
    return rows;
}

// The end of the receipt on a screen of size.
inline void showEnd(const QVariantMap& doc, const QSize& size)
{
    const PageRows rows = rowsOf(doc);
    QImage screen(size, QImage::Format_ARGB32_Premultiplied);
    screen.fill(Qt::white);
    QPainter painter(&screen);
    const int perScreen = int(size.height() / QFontMetricsF(painter.font()).height());
    paintRows(&painter, rows, std::max(0, rows.size() - perScreen), QRectF(QPointF(0, 0), size));
}

// The first row holding what, on a screen of size from there.
inline int showMatch(const QVariantMap& doc, const QString& what, const QSize& size)
{
    const PageRows rows = rowsOf(doc);
    const int row = rows.find(what, 0);
    QImage screen(size, QImage::Format_ARGB32_Premultiplied);
    screen.fill(Qt::white);
    QPainter painter(&screen);
    paintRows(&painter, rows, std::max(0, row), QRectF(QPointF(0, 0), size));
    return row;
}

// The whole receipt on A4 sheets, a PDF at path.
inline bool savePdf(const QVariantMap& doc, const QString& path)
{
    const PageRows rows = rowsOf(doc);
    QPdfWriter writer(path);
    writer.setResolution(600);
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    QFont font = painter.font();
    font.setPointSizeF(10);
    painter.setFont(font);
    const QRectF area(0, 0, writer.width(), writer.height());
    for (int r = 0; r < rows.size();) {
        if (r > 0 && !writer.newPage())
            return false;
        r += std::max(1, paintRows(&painter, rows, r, area));
    }
    return painter.end();
}

} // namespace rowpainterfloor
