#pragma once

#include <QDialog>
#include <QVariantMap>
#include <QVector>

#include "returnitems.h"

class FixedSpinBox;
class QLabel;
class QPushButton;
class QStandardItemModel;
class QTableView;

// The cashier's choice of what a customer brings back from one receipt: each item's quantity to
// return (nothing at first; up to what remains of it) and how the money goes back (cash first, the rest
// electronically, within what was paid each way and not yet given back).
class ReturnDialog : public QDialog {
    Q_OBJECT
public:
    enum Column { NameColumn, PriceColumn, SoldColumn, ReturnedColumn, ReturnColumn, ColumnCount };
    // Where the quantity to return is kept in the model, in thousandths.
    static constexpr int QuantityRole = Qt::UserRole + 1;

    // |receipt| is the receipt's body; |returned| what has gone back of each item already
    // (indexed as ReturnItems::linesOf, missing entries count as nothing), |paidBack| the
    // money given back each way by those returns.
    ReturnDialog(const QVariantMap& receipt, const QVector<ReturnItems::Returned>& returned,
        const ReturnItems::Payments& paidBack, QWidget* parent = nullptr);

    // The chosen items with their quantity, sum and VAT; items left at 0 are not among them.
    QVector<ReturnItems::Part> parts() const;
    qint64 total() const;
    ReturnItems::Payments split() const;
    // What is still open each way.
    ReturnItems::Payments stillOpen() const { return open_; }

public slots:
    // Every item's whole remainder, or none of it.
    void chooseAll();
    void chooseNone();

private:
    void buildTable();
    void setQuantity(int row, qint64 thousandths);
    void refresh();
    void cashChanged(int cash);
    // Says under the table why the quantity of |row| stopped at what remains; -1 clears it.
    void showLimit(int row);

    QVariantMap receipt_;
    QVector<ReturnItems::Line> lines;
    QVector<ReturnItems::Returned> returned_;
    ReturnItems::Payments open_;
    QStandardItemModel* model = nullptr;
    QTableView* table = nullptr;
    FixedSpinBox* cashBox = nullptr;
    FixedSpinBox* electronicBox = nullptr;
    QLabel* totalLabel = nullptr;
    QLabel* splitNote = nullptr;
    QLabel* limitNote = nullptr;
    QPushButton* okButton = nullptr;
    bool updating = false;
};
