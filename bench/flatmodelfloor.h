#pragma once

// The floor of the status page: the same rows (caption and value) in a flat vector behind a
// table model, shown in a tree view set up as the page's is, and a filter that keeps the rows
// whose caption or value holds the text. What a view of those rows could take at best.

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QTreeView>
#include <QVector>

#include <utility>

class FlatModelFloor final : public QAbstractTableModel {
public:
    using Row = std::pair<QString, QString>;

    void setRows(QVector<Row> rows)
    {
        beginResetModel();
        all = std::move(rows);
        shown.clear();
        for (int i = 0; i < all.size(); ++i)
            shown.append(i);
        endResetModel();
    }
    void setFilter(const QString& text)
    {
        beginResetModel();
        shown.clear();
        for (int i = 0; i < all.size(); ++i)
            if (all.at(i).first.contains(text, Qt::CaseInsensitive)
                || all.at(i).second.contains(text, Qt::CaseInsensitive))
                shown.append(i);
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : shown.size();
    }
    int columnCount(const QModelIndex& = {}) const override { return 2; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        const Row& row = all.at(shown.at(index.row()));
        return index.column() == 0 ? row.first : row.second;
    }

private:
    QVector<Row> all;
    QVector<int> shown;
};

// The view the floor is shown in: as the page's, without the page.
inline void setUpFloorView(QTreeView* view, FlatModelFloor* model)
{
    view->setModel(model);
    view->setUniformRowHeights(true);
    view->setRootIsDecorated(false);
    view->header()->setStretchLastSection(true);
    view->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
}
