#include <QFile>
#include <QHeaderView>
#include <QJsonDocument>
#include <QScrollBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtTest>

#include "cbstatuswidget.h"

namespace {

QVariantMap readStatus(const QString& name)
{
    QFile file(QStringLiteral(PARVELIN_TEST_DATA "/status/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).toVariant().toMap();
}

// Every caption cell in view must be as wide as its text needs, or the user reads "Стату...".
// Returns the first caption that does not fit, or an empty text.
QString clippedCaption(const QTreeView* view, const QModelIndex& parent = {})
{
    const QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (view->visualRect(index).width() < view->sizeHintForIndex(index).width())
            return QStringLiteral("%1: %2 < %3")
                .arg(index.data().toString())
                .arg(view->visualRect(index).width())
                .arg(view->sizeHintForIndex(index).width());
        if (view->isExpanded(index)) {
            const QString clipped = clippedCaption(view, index);
            if (!clipped.isEmpty())
                return clipped;
        }
    }
    return {};
}

int visibleRows(const QTreeView* view, const QModelIndex& parent = {})
{
    int rows = 0;
    for (int row = 0; row < view->model()->rowCount(parent); ++row) {
        const QModelIndex index = view->model()->index(row, 0, parent);
        ++rows;
        if (view->isExpanded(index))
            rows += visibleRows(view, index);
    }
    return rows;
}

} // namespace

class TestCbStatusWidget : public QObject {
    Q_OBJECT
private slots:
    void shouldHaveDefaultValue();
    void statusReplacesTreeCollapsed();
    void screenshotOfFullStatus();
};

void TestCbStatusWidget::shouldHaveDefaultValue()
{
    CbStatusWidget widget;
    QCOMPARE(widget.objectName(), QStringLiteral("CbStatusWidget"));
    QCOMPARE(widget.windowTitle(), QStringLiteral("Form"));
    QCOMPARE(widget.size(), QSize(400, 300));

    auto* layout = widget.findChild<QVBoxLayout*>(QStringLiteral("verticalLayout"));
    QVERIFY(layout);
    auto* view = widget.findChild<QTreeView*>(QStringLiteral("treeView"));
    QVERIFY(view);
    QCOMPARE(layout->indexOf(view), 0);

    QVERIFY(view->model());
    QCOMPARE(view->model()->rowCount(), 0);
    QCOMPARE(view->header()->count(), 2);
    QVERIFY(!view->header()->isHidden());
    QVERIFY(view->header()->stretchLastSection());
    QCOMPARE(view->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("1"));
}

void TestCbStatusWidget::statusReplacesTreeCollapsed()
{
    CbStatusWidget widget;
    widget.resize(760, 560);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    auto* view = widget.findChild<QTreeView*>(QStringLiteral("treeView"));
    QVERIFY(view);

    widget.setStatus(readStatus(QStringLiteral("status.json")));
    const QAbstractItemModel* model = view->model();
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("Статус кассы № 0012345678"));
    QVERIFY(!view->isExpanded(model->index(0, 0)));
    QCOMPARE(view->header()->count(), 2);

    // The user opens the root row and the fiscal storage's row with the keyboard.
    view->setFocus();
    view->setCurrentIndex(model->index(0, 0));
    QTest::keyClick(view, Qt::Key_Plus);
    QVERIFY(view->isExpanded(model->index(0, 0)));
    view->expandAll();

    widget.setStatus(QVariantMap { { QStringLiteral("cashboxStatus"),
        QVariantMap { { QStringLiteral("serial"), QStringLiteral("0099") } } } });
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("Статус кассы № 0099"));
    QCOMPARE(model->rowCount(model->index(0, 0)), 1);
    QVERIFY(!view->isExpanded(model->index(0, 0)));
    QCOMPARE(view->header()->count(), 2);

    // The caption column still fits its texts after the rebuild.
    view->setCurrentIndex(model->index(0, 0));
    QTest::keyClick(view, Qt::Key_Plus);
    QVERIFY(view->isExpanded(model->index(0, 0)));
    QTRY_COMPARE(clippedCaption(view), QString());
}

void TestCbStatusWidget::screenshotOfFullStatus()
{
    CbStatusWidget widget;
    widget.resize(760, 560);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    auto* view = widget.findChild<QTreeView*>(QStringLiteral("treeView"));
    QVERIFY(view);

    widget.setStatus(readStatus(QStringLiteral("status.json")));
    QTRY_COMPARE(clippedCaption(view), QString());

    // "*" on the root row opens the whole tree, as a user would.
    view->setFocus();
    view->setCurrentIndex(view->model()->index(0, 0));
    QTest::keyClick(view, Qt::Key_Asterisk);
    QCOMPARE(visibleRows(view), 58);
    QTRY_COMPARE(clippedCaption(view), QString());
    // The tree is taller than the page: the user gets a scroll bar, not cut-off rows.
    QTRY_VERIFY(view->verticalScrollBar()->isVisible());

    const QDir here = QDir::current();
    QVERIFY(widget.grab().save(here.absoluteFilePath(QStringLiteral("cbstatuswidget.png"))));
    // The fiscal storage's rows, the deepest captions of all, at the top of the page.
    const QModelIndex root = view->model()->index(0, 0);
    const QModelIndexList fsRows = view->model()->match(
        view->model()->index(0, 0, root), Qt::DisplayRole, QStringLiteral("Статус ФН"), 1, Qt::MatchExactly);
    QCOMPARE(fsRows.size(), 1);
    view->scrollTo(fsRows.first(), QAbstractItemView::PositionAtTop);
    QVERIFY(widget.grab().save(here.absoluteFilePath(QStringLiteral("cbstatuswidget-fs.png"))));
    view->scrollToBottom();
    QVERIFY(widget.grab().save(here.absoluteFilePath(QStringLiteral("cbstatuswidget-end.png"))));
    qInfo().noquote() << "screenshots in" << here.absolutePath();
}

QTEST_MAIN(TestCbStatusWidget)
#include "tst_cbstatuswidget.moc"
