#pragma once

#include <QStyledItemDelegate>

// Paints a cell of the registers table as one line: its colour, its icon, its text cut to the
// width. The style's own item painting lays every cell's text out as a paragraph, which for a
// table repainted a few times a second while polls come in costs more than a frame.
class RegistersDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(
        QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
