/*
 * Paints one view item by hand from the option that initStyleOption() fills from the model. The
 * layers go on in order: background, icon, text, then the focus frame, so that none hides a later
 * one. Selection decides the background, the icon mode and the text colour together.
 */
#include "registersdelegate.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>

void RegistersDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The view's painter is shared between items, so the pen and font set here must be undone at
    // the end.
    painter->save();
    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = opt.state & QStyle::State_Enabled
        ? (opt.state & QStyle::State_Active ? QPalette::Normal : QPalette::Inactive)
        : QPalette::Disabled;
    if (selected)
        painter->fillRect(opt.rect, opt.palette.brush(group, QPalette::Highlight));
    else if (opt.backgroundBrush.style() != Qt::NoBrush)
        painter->fillRect(opt.rect, opt.backgroundBrush);

    const int margin
        = QApplication::style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
    QRect text = opt.rect.adjusted(margin, 0, -margin, 0);
    if (!opt.icon.isNull()) {
        const QSize size = opt.decorationSize;
        const QRect iconRect(QPoint(text.left(), text.top() + (text.height() - size.height()) / 2), size);
        opt.icon.paint(painter, iconRect, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);
        // right() is the last pixel inside the icon, hence the + 1: with margin 3, a 16-pixel icon
        // covers 3 to 18 and the text starts at 22.
        text.setLeft(iconRect.right() + 1 + margin);
    }
    QColor colour = opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    const QVariant foreground = index.data(Qt::ForegroundRole);
    // A selected item keeps the palette's highlight colour, so a model colour cannot clash with
    // the highlight behind it.
    if (!selected && foreground.canConvert<QColor>())
        colour = foreground.value<QColor>();
    painter->setPen(colour);
    painter->setFont(opt.font);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        opt.fontMetrics.elidedText(opt.text, opt.textElideMode, text.width()));
    if (opt.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(opt);
        focus.rect = opt.rect;
        QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, opt.widget);
    }
    painter->restore();
}
