/*
 * Lets a cashier choose how much of each receipt item comes back and how the refund divides
 * between cash and electronic money. Quantities live in the table model under QuantityRole, in
 * thousandths, and the text shown is derived from them. An edit goes from the delegate into the
 * model, whose itemChanged handler has setQuantity() clamp it and refresh() rework the total, the
 * limits of the two money boxes, the note and the OK button. The updating flag marks writes made
 * by the code itself, so that handlers do not answer them. The table and the boxes must exist
 * before the first refresh().
 */
#include "returndialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "fixedspinbox.h"

#include <functional>

namespace {

QString money(qint64 kopecks)
{
    return FixedSpinBox::textOf(kopecks, 2, 2);
}

// Piece goods are held in thousandths as well, so 2 pieces are 2000; weighed decides only how many
// decimals are asked for.
QString quantity(qint64 thousandths, bool weighed)
{
    return FixedSpinBox::textOf(thousandths, 3, weighed ? 3 : 0);
}

// Set on the editor while what is typed is more than remains.
const char* const beyondProperty = "typedBeyondRemainder";

// The quantity to return, edited in the item's own steps: thousandths for weighed goods, whole
// pieces otherwise, from 0 to what remains.
class QuantityDelegate : public QStyledItemDelegate {
public:
    // |capped| is told of a quantity typed beyond what remains of the row's item, once it has
    // been brought down to the remainder.
    QuantityDelegate(const QVector<ReturnItems::Line>& lines, const QVector<ReturnItems::Returned>& returned,
        std::function<void(int row, bool capped)> capped, QObject* parent)
        : QStyledItemDelegate(parent)
        , lines(lines)
        , returned(returned)
        , capped(std::move(capped))
    {
    }

    // The limit is worked out once, when the editor opens. The row number indexes both vectors
    // directly, so the model's rows must stay in the order of the lines.
    QWidget* createEditor(
        QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        const ReturnItems::Line& line = lines.at(index.row());
        auto* editor = new FixedSpinBox(3, line.weighed ? 3 : 0, parent);
        editor->setObjectName(QStringLiteral("sbReturnQuantity"));
        editor->setFrame(false);
        // Sold 3000 with 1000 already returned leaves 2000; qMax keeps the limit at 0 if more is
        // recorded as returned than was sold.
        const qint64 left = qMax<qint64>(0, line.quantity - returned.value(index.row()).quantity);
        // A spin box counts in int, so a larger remainder is cut to what int can hold.
        editor->setRange(0, static_cast<int>(qMin<qint64>(left, std::numeric_limits<int>::max())));
        // What the cashier typed, before the box brings it down to what remains.
        if (auto* text = editor->findChild<QLineEdit*>()) {
            connect(text, &QLineEdit::textEdited, editor, [editor, left](const QString& typed) {
                bool ok = false;
                const double value = QString(typed).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
                editor->setProperty(beyondProperty, ok && value * 1000 > double(left));
            });
        }
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        static_cast<FixedSpinBox*>(editor)->setValue(index.data(ReturnDialog::QuantityRole).toInt());
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        auto* box = static_cast<FixedSpinBox*>(editor);
        // Turns text still being typed into the box's value, so that the value read next is not an
        // older one.
        box->interpretText();
        // This write runs the dialog's itemChanged handler at once, so the quantity is clamped and
        // the total is current before the limit note is dealt with.
        model->setData(index, box->value(), ReturnDialog::QuantityRole);
        // Called for an ordinary quantity too, which takes down a note left by an earlier edit. If
        // nothing was typed the property is unset and reads as false.
        capped(index.row(), box->property(beyondProperty).toBool());
    }

private:
    QVector<ReturnItems::Line> lines;
    QVector<ReturnItems::Returned> returned;
    std::function<void(int, bool)> capped;
};

} // namespace

ReturnDialog::ReturnDialog(const QVariantMap& receipt, const QVector<ReturnItems::Returned>& returned,
    const ReturnItems::Payments& paidBack, QWidget* parent)
    : QDialog(parent)
    , receipt_(receipt)
    , lines(ReturnItems::linesOf(receipt))
    , returned_(returned)
{
    setObjectName(QStringLiteral("ReturnDialog"));
    // Makes the earlier returns as long as the lines, so that returned_.at(row) is valid for each
    // row whatever length the caller passed.
    returned_.resize(lines.size());
    const ReturnItems::Payments paid = ReturnItems::paymentsOf(receipt);
    // What may still go back by each means of payment: 50000 kopecks paid in cash and 20000 repaid
    // leave 30000. Neither amount drops below 0.
    open_.cash = qMax<qint64>(0, paid.cash - paidBack.cash);
    open_.electronic = qMax<qint64>(0, paid.electronic - paidBack.electronic);

    const QString number = receipt.value(QStringLiteral("docNumber")).toString();
    setWindowTitle(tr("Возврат по чеку ФД № %1").arg(number));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(tr("Укажите, сколько каждого товара возвращает покупатель. Вернуть можно не "
                                "больше, чем осталось после прежних возвратов."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    // Creates both model and table. It reads lines and returned_, and the chooseNone() that ends
    // the constructor writes to the model.
    buildTable();
    layout->addWidget(table, 1);
    limitNote = new QLabel(this);
    limitNote->setObjectName(QStringLiteral("lReturnLimitNote"));
    limitNote->setWordWrap(true);
    limitNote->hide();
    layout->addWidget(limitNote);

    auto* choose = new QHBoxLayout;
    auto* all = new QPushButton(tr("Все"), this);
    all->setObjectName(QStringLiteral("pbReturnAll"));
    all->setToolTip(tr("Вернуть всё, что осталось по чеку"));
    auto* none = new QPushButton(tr("Ничего"), this);
    none->setObjectName(QStringLiteral("pbReturnNone"));
    none->setToolTip(tr("Сбросить все количества на 0"));
    // Buttons in a dialog are auto-default unless told otherwise, and Enter could then press one
    // of these and overwrite the chosen quantities.
    all->setAutoDefault(false);
    none->setAutoDefault(false);
    connect(all, &QPushButton::clicked, this, &ReturnDialog::chooseAll);
    connect(none, &QPushButton::clicked, this, &ReturnDialog::chooseNone);
    choose->addWidget(all);
    choose->addWidget(none);
    choose->addStretch(1);
    layout->addLayout(choose);

    auto* money = new QFormLayout;
    cashBox = new FixedSpinBox(2, 2, this);
    cashBox->setObjectName(QStringLiteral("sbReturnCash"));
    electronicBox = new FixedSpinBox(2, 2, this);
    electronicBox->setObjectName(QStringLiteral("sbReturnElectronic"));
    money->addRow(tr("Вернуть наличными:"), cashBox);
    money->addRow(tr("Вернуть безналичными:"), electronicBox);
    totalLabel = new QLabel(this);
    totalLabel->setObjectName(QStringLiteral("lReturnTotal"));
    QFont bold = totalLabel->font();
    bold.setBold(true);
    totalLabel->setFont(bold);
    money->addRow(tr("Итого к возврату:"), totalLabel);
    layout->addLayout(money);
    splitNote = new QLabel(this);
    splitNote->setObjectName(QStringLiteral("lReturnSplitNote"));
    splitNote->setWordWrap(true);
    layout->addWidget(splitNote);
    connect(cashBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &ReturnDialog::cashChanged);
    connect(electronicBox, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int electronic) {
        // The other box follows; the one being typed in keeps its text.
        if (updating)
            return;
        // Setting the cash box emits its own valueChanged; the flag stops cashChanged() from
        // writing back into the box being typed in. With a total of 100000, 30000 electronic makes
        // cash 70000.
        updating = true;
        cashBox->setValue(static_cast<int>(total() - electronic));
        updating = false;
    });

    auto* buttons = new QDialogButtonBox(this);
    okButton = buttons->addButton(tr("Оформить возврат…"), QDialogButtonBox::AcceptRole);
    okButton->setObjectName(QStringLiteral("pbReturnOk"));
    QPushButton* cancel = buttons->addButton(tr("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("pbReturnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Nothing chosen: a customer usually brings back one item of several, and "Все" is one click.
    chooseNone();
    resize(720, 420);
}

// Fills one row per receipt line in the same order, so a row number serves for the model, lines
// and returned_ alike. The change handler is connected last, after the filling.
void ReturnDialog::buildTable()
{
    model = new QStandardItemModel(lines.size(), ColumnCount, this);
    model->setHorizontalHeaderLabels(
        { tr("Наименование"), tr("Цена"), tr("Продано"), tr("Уже возвращено"), tr("Вернуть") });
    for (int row = 0; row < lines.size(); ++row) {
        const ReturnItems::Line& line = lines.at(row);
        const auto cell = [this, row](int column, const QString& text, bool right) {
            auto* item = new QStandardItem(text);
            // These flags replace an item's defaults, which include editing; the return column
            // gets editing back below where something remains.
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            if (right)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            model->setItem(row, column, item);
            return item;
        };
        cell(NameColumn, line.name, false);
        cell(PriceColumn, money(line.price), true);
        cell(SoldColumn, quantity(line.quantity, line.weighed), true);
        cell(ReturnedColumn, quantity(returned_.at(row).quantity, line.weighed), true);
        QStandardItem* item = cell(ReturnColumn, QString(), true);
        item->setData(0, QuantityRole);
        // A line already returned in full stays read-only.
        if (line.quantity > returned_.at(row).quantity)
            item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    table = new QTableView(this);
    table->setObjectName(QStringLiteral("tvReturnItems"));
    table->setModel(model);
    // A view does not own its delegate, so the table is made its parent. A row of -1 tells
    // showLimit() to hide the note.
    table->setItemDelegateForColumn(ReturnColumn,
        new QuantityDelegate(
            lines, returned_, [this](int row, bool capped) { showLimit(capped ? row : -1); }, table));
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
        | QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    table->setSelectionBehavior(QAbstractItemView::SelectItems);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    for (int column = PriceColumn; column < ColumnCount; ++column)
        table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // Starts on the first quantity, so that a key typed in the table opens its editor without a
    // click.
    table->setCurrentIndex(model->index(0, ReturnColumn));
    // setQuantity() changes both the data and the text of an item, and each change comes back
    // here; without the updating check it would call itself again.
    connect(model, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
        if (item->column() != ReturnColumn || updating)
            return;
        // Shown in the item's own steps, whatever was typed.
        setQuantity(item->row(), item->data(QuantityRole).toLongLong());
        refresh();
    });
}

// Brings the quantity within 0 and the remainder, then stores the number and its text together.
// The total is left alone: callers run refresh() afterwards, once for however many rows they set.
void ReturnDialog::setQuantity(int row, qint64 thousandths)
{
    const ReturnItems::Line& line = lines.at(row);
    const qint64 left = qMax<qint64>(0, line.quantity - returned_.at(row).quantity);
    thousandths = qBound<qint64>(0, thousandths, left);
    // Piece goods are rounded down to whole pieces: 2500 becomes 2000.
    if (!line.weighed)
        thousandths -= thousandths % 1000;
    // The former value is put back rather than false, so a caller that has set the flag itself
    // keeps it.
    const bool was = updating;
    updating = true;
    QStandardItem* item = model->item(row, ReturnColumn);
    item->setData(thousandths, QuantityRole);
    item->setText(quantity(thousandths, line.weighed));
    updating = was;
}

void ReturnDialog::showLimit(int row)
{
    if (row < 0 || row >= lines.size()) {
        limitNote->clear();
        limitNote->hide();
        return;
    }
    const ReturnItems::Line& line = lines.at(row);
    const qint64 before = returned_.at(row).quantity;
    const qint64 left = qMax<qint64>(0, line.quantity - before);
    // The texts go to a single arg() call, which fills the places in one pass, so a "%2" within an
    // item's name is left as it is.
    limitNote->setText(before > 0
            ? tr("«%1»: вернуть можно не больше %2 — продано %3, уже возвращено %4.")
                  .arg(line.name, quantity(left, line.weighed), quantity(line.quantity, line.weighed),
                      quantity(before, line.weighed))
            : tr("«%1»: вернуть можно не больше %2 — столько продано по чеку.")
                  .arg(line.name, quantity(left, line.weighed)));
    limitNote->show();
}

// A negative difference does no harm here, since setQuantity() raises it to 0.
void ReturnDialog::chooseAll()
{
    for (int row = 0; row < lines.size(); ++row)
        setQuantity(row, lines.at(row).quantity - returned_.at(row).quantity);
    refresh();
}

void ReturnDialog::chooseNone()
{
    for (int row = 0; row < lines.size(); ++row)
        setQuantity(row, 0);
    refresh();
}

// Built anew from the model at each call. Rows at 0 are left out, so each part is given its row
// number to tell which receipt line it belongs to, and the line's earlier returns with it.
QVector<ReturnItems::Part> ReturnDialog::parts() const
{
    QVector<ReturnItems::Part> chosen;
    for (int row = 0; row < lines.size(); ++row) {
        const qint64 q = model->item(row, ReturnColumn)->data(QuantityRole).toLongLong();
        if (q > 0)
            chosen.append(ReturnItems::partOf(lines.at(row), row, q, returned_.at(row)));
    }
    return chosen;
}

// Adds up the sums of the parts themselves, so the total agrees with what parts() hands out.
qint64 ReturnDialog::total() const
{
    qint64 sum = 0;
    for (const ReturnItems::Part& part : parts())
        sum += part.sum;
    return sum;
}

// While the split is possible the two amounts add up to total(), since refresh() and the boxes'
// handlers set one from the other.
ReturnItems::Payments ReturnDialog::split() const
{
    ReturnItems::Payments chosen;
    chosen.cash = cashBox->value();
    chosen.electronic = electronicBox->value();
    return chosen;
}

// Must follow each change of quantities. It puts the default split back into the boxes, so a
// division typed by hand is lost when a quantity changes.
void ReturnDialog::refresh()
{
    const qint64 sum = total();
    const qint64 least = ReturnItems::minCash(sum, open_);
    const qint64 most = ReturnItems::maxCash(sum, open_);
    // least above most means that no cash share fits what is still open. The int limit is there
    // because the boxes hold kopecks as int.
    const bool splittable = least <= most && sum <= std::numeric_limits<int>::max();
    const ReturnItems::Payments proposed = ReturnItems::defaultSplit(sum, open_);
    // Changing a range can move a value and emit valueChanged just as setValue() does, so the
    // ranges are set under the flag too.
    updating = true;
    // qMax keeps the range from being inverted when no split is possible; it then shrinks to the
    // single value least.
    cashBox->setRange(static_cast<int>(least), static_cast<int>(qMax(least, most)));
    // The mirror of the cash range: for a sum of 100000 with cash from 50000 to 70000, electronic
    // runs from 30000 to 50000.
    electronicBox->setRange(static_cast<int>(sum - qMax(least, most)), static_cast<int>(sum - least));
    cashBox->setValue(static_cast<int>(proposed.cash));
    // Taken from the box and not from the proposal, as the box may have clamped the cash to its
    // range.
    electronicBox->setValue(static_cast<int>(sum - cashBox->value()));
    updating = false;
    // With least equal to most there is one possible split and nothing to edit.
    cashBox->setEnabled(splittable && least < most);
    electronicBox->setEnabled(splittable && least < most);
    totalLabel->setText(money(sum));
    if (sum == 0)
        splitNote->setText(tr("Ничего не выбрано: укажите количество хотя бы одного товара."));
    else if (!splittable)
        splitNote->setText(tr("Сумму %1 нельзя вернуть теми способами, которыми платил покупатель: осталось "
                              "наличными %2, безналичными %3.")
                               .arg(money(sum), money(open_.cash), money(open_.electronic)));
    else
        splitNote->setText(tr("Можно вернуть наличными до %1 и безналичными до %2.")
                               .arg(money(qMin(sum, open_.cash)), money(qMin(sum, open_.electronic))));
    okButton->setEnabled(sum > 0 && splittable);
}

// Counterpart of the electronic box's handler: the electronic share becomes the rest of the total,
// and the flag keeps that change from coming back to the cash box.
void ReturnDialog::cashChanged(int cash)
{
    if (updating)
        return;
    updating = true;
    electronicBox->setValue(static_cast<int>(total() - cash));
    updating = false;
}
