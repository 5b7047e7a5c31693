#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QVector>

// The fiscal server's status reply for one cash register as a two-column tree: column 0 the
// caption, column 1 the display text, below a single root row naming the register.
//
// A reply may hold hundreds of thousands of keys, so the tree is built apart, as plain rows in
// the order shown, and handed to the views once. A filter picks the rows to show in one pass over
// them, and no more than MaxShownRows rows are shown at a time: a last row says how many were
// left out. The text of the tree is always the whole of it.
class CbStatusModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    static constexpr int MaxShownRows = 20000;

    explicit CbStatusModel(QObject* parent = nullptr);
    ~CbStatusModel() override;

    // Caption of an entry known by its full key ("fsStatus.lifeTime.expirationDt"); keys the
    // table lacks are shown by their last part.
    static QString captionFor(const QString& fullKey);
    // Display text of a leaf value.
    static QString formatValue(const QString& fullKey, const QVariant& value);
    // The whole tree as plain text, one row a line: two blanks of indent per level, then the
    // caption and, where the row has one, a tab and the value. Filter and cap do not apply.
    QString text() const;

    // Rows whose caption or value holds text (any case) stay, with the rows above them; an
    // empty text shows every row.
    void setFilter(const QString& text);
    QString filter() const { return filter_; }
    // Rows the filter kept that the cap left out (0 when all are shown).
    int leftOutRows() const { return leftOut_; }
    // Whether index is the last row saying how many were left out.
    bool isLeftOutRow(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

public slots:
    void setStatus(const QVariantMap& status);

private:
    // One row; rows are kept depth first, so a row's subtree is the rows after it up to end.
    struct Row {
        QString caption;
        QString value;
        // Case-folded, for the filter.
        QString foldedCaption;
        QString foldedValue;
        int parent = -1;
        int depth = 0;
        int end = 0;
    };
    static void addRows(QVector<Row>* rows, int parent, const QString& path, const QString& key,
        const QVariant& value, int depth);
    // Which rows are shown under which, from rows_ and filter_; the views must be told.
    void choose();
    int nodeOf(const QModelIndex& index) const;
    int leftOutNode() const { return rows_.size(); }

    // rows_[0] stands for the invisible top of the tree.
    QVector<Row> rows_;
    QString filter_;
    // Per row: the rows shown below it and its own row number among its parent's shown rows.
    QVector<QVector<int>> shown_;
    QVector<int> shownRow_;
    int leftOut_ = 0;
};
