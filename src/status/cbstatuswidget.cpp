#include "cbstatuswidget.h"
#include "ui_cbstatuswidget.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QJsonDocument>
#include <QMenu>
#include <QMessageBox>
#include <QHash>
#include <QStyledItemDelegate>

#include "cashboxstatus.h"
#include "cbstatusmodel.h"
#include "platformtext.h"
#include "savefolder.h"
#include "savedfile.h"

// The caption column sizes itself to its rows' texts, measured by the delegate for up to a
// thousand rows each time the filter changes. A row's text does not change with the filter, so
// its size is measured once per status (and again when the font or the style changes).
class RememberingDelegate final : public QStyledItemDelegate {
public:
    RememberingDelegate(const CbStatusModel* model, QObject* parent)
        : QStyledItemDelegate(parent)
        , model(model)
    {
    }
    void forget() { sizes.clear(); }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The row of the rest says how many: its text changes with the filter.
        if (model->isLeftOutRow(index))
            return QStyledItemDelegate::sizeHint(option, index);
        const quint64 key = quint64(index.internalId()) << 1 | quint64(index.column() & 1);
        const auto it = sizes.constFind(key);
        if (it != sizes.constEnd())
            return *it;
        const QSize size = QStyledItemDelegate::sizeHint(option, index);
        sizes.insert(key, size);
        return size;
    }

private:
    const CbStatusModel* model;
    mutable QHash<quint64, QSize> sizes;
};

namespace {

// Rows of the view's model under parent that are selected, depth first as the view lists them.
void appendSelected(const QAbstractItemModel* model, const QItemSelectionModel* selection,
    const QModelIndex& parent, QStringList* lines)
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex caption = model->index(row, 0, parent);
        if (selection->isRowSelected(row, parent))
            *lines << caption.data().toString() + QLatin1Char('\t')
                    + model->index(row, 1, parent).data().toString();
        appendSelected(model, selection, caption, lines);
    }
}

bool writeFile(const QString& path, const QByteArray& data, QString* error)
{
    // A failed save leaves the old file whole; |error| is the user's message.
    auxkit::SavedFile file(path);
    QString why;
    if (file.open(&why) && file.write(data, &why) && file.commit(&why))
        return true;
    if (error)
        *error = why;
    return false;
}

} // namespace

CbStatusWidget::CbStatusWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::CbStatusWidget)
    , model(new CbStatusModel(this))
    , actionCopy(new QAction(tr("Копировать"), this))
{
    ui->setupUi(this);
    // The model filters itself, in one pass over its rows: a row stays when its caption or its
    // value holds the text, and so do its parents.
    ui->treeView->setModel(model);
    delegate = new RememberingDelegate(model, this);
    ui->treeView->setItemDelegate(delegate);
    // Every row is one line high: the view need not ask each row for its height.
    ui->treeView->setUniformRowHeights(true);
    ui->treeView->header()->setStretchLastSection(true);

    actionCopy->setShortcut(QKeySequence::Copy);
    actionCopy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    ui->treeView->addAction(actionCopy);
    connect(actionCopy, &QAction::triggered, this, &CbStatusWidget::copySelected);

    // Ctrl+F anywhere on the page goes to the filter, its text selected so that typing replaces it.
    auto* find = new QAction(this);
    find->setShortcut(QKeySequence::Find);
    find->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QAction::triggered, this, [this] {
        ui->leFilter->setFocus(Qt::ShortcutFocusReason);
        ui->leFilter->selectAll();
    });
    addAction(find);

    connect(ui->leFilter, &QLineEdit::textChanged, this, &CbStatusWidget::setFilterText);
    connect(ui->treeView, &QWidget::customContextMenuRequested, this, &CbStatusWidget::showContextMenu);
}

CbStatusWidget::~CbStatusWidget()
{
    delete ui;
}

void CbStatusWidget::setStatus(const QVariantMap& status)
{
    status_ = status;
    delegate->forget();
    model->setStatus(status);
    // The captions are long Russian phrases that the default column width cuts to a few letters,
    // so the caption column follows whatever rows are in view.
    ui->treeView->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    expandForFilter();
}

void CbStatusWidget::setFilterText(const QString& text)
{
    if (ui->leFilter->text() != text)
        ui->leFilter->setText(text); // comes back here through textChanged
    model->setFilter(text);
    expandForFilter();
}

void CbStatusWidget::expandForFilter()
{
    // What the filter kept is what the user looks for: all of it in view. Without a filter the
    // register's rows, one level down.
    if (!ui->leFilter->text().isEmpty())
        ui->treeView->expandAll();
    else
        ui->treeView->expand(model->index(0, 0));
}

QString CbStatusWidget::selectedText() const
{
    QStringList lines;
    appendSelected(model, ui->treeView->selectionModel(), QModelIndex(), &lines);
    return lines.isEmpty() ? QString() : lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString CbStatusWidget::allText() const
{
    return model->text();
}

bool CbStatusWidget::saveJson(const QString& path, QString* error) const
{
    return writeFile(path, QJsonDocument::fromVariant(status_).toJson(QJsonDocument::Indented), error);
}

bool CbStatusWidget::saveText(const QString& path, QString* error) const
{
    // As the system's own tools read text: CRLF and a byte-order mark on Windows.
    return writeFile(path, auxkit::PlatformText::encode(allText()), error);
}

void CbStatusWidget::copySelected()
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void CbStatusWidget::copyAll()
{
    QApplication::clipboard()->setText(allText());
}

void CbStatusWidget::askAndSave(bool json)
{
    const QString serial = CashboxStatus::fromReply(status_).serial;
    const QString proposed = QDir(auxkit::SaveFolder::current())
                                 .filePath(tr("Статус-%1").arg(serial)
                                     + (json ? QStringLiteral(".json") : QStringLiteral(".txt")));
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Сохранить статус"), proposed, json ? tr("JSON (*.json)") : tr("Текст (*.txt)"));
    if (path.isEmpty())
        return;
    auxkit::SaveFolder::remember(path);
    QString error;
    if (!(json ? saveJson(path, &error) : saveText(path, &error)))
        QMessageBox::warning(this, tr("Сохранить статус"), error);
}

void CbStatusWidget::showContextMenu(const QPoint& pos)
{
    const bool hasRows = model->rowCount() > 0;
    QMenu menu(this);
    menu.addAction(tr("Развернуть всё"), ui->treeView, &QTreeView::expandAll)->setEnabled(hasRows);
    menu.addAction(tr("Свернуть всё"), ui->treeView, &QTreeView::collapseAll)->setEnabled(hasRows);
    menu.addSeparator();
    actionCopy->setEnabled(ui->treeView->selectionModel()->hasSelection());
    menu.addAction(actionCopy);
    menu.addAction(tr("Копировать всё"), this, &CbStatusWidget::copyAll)->setEnabled(hasRows);
    menu.addSeparator();
    menu.addAction(tr("Сохранить как JSON…"), this, [this] { askAndSave(true); })->setEnabled(hasRows);
    menu.addAction(tr("Сохранить как текст…"), this, [this] { askAndSave(false); })->setEnabled(hasRows);
    menu.exec(ui->treeView->viewport()->mapToGlobal(pos));
    actionCopy->setEnabled(true);
}

void CbStatusWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        delegate->forget();
}

void CbStatusWidget::insertAtTop(QWidget* widget)
{
    if (auto* box = qobject_cast<QBoxLayout*>(layout()))
        box->insertWidget(0, widget);
}
