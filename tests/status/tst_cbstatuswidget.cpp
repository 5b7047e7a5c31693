#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QJsonDocument>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtTest>

#include "cbstatuswidget.h"

namespace {

QVariantMap readStatus(const QString& name)
{
    QFile file(QFINDTESTDATA(QStringLiteral("../data/status/") + name));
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

// The rows in view, one a line, two blanks of indent per level: what the user sees of the tree.
QStringList shownRows(const QTreeView* view, const QModelIndex& parent = {}, int depth = 0)
{
    QStringList rows;
    for (int row = 0; row < view->model()->rowCount(parent); ++row) {
        const QModelIndex index = view->model()->index(row, 0, parent);
        rows << QString(depth * 2, QLatin1Char(' ')) + index.data().toString();
        if (view->isExpanded(index))
            rows << shownRows(view, index, depth + 1);
    }
    return rows;
}

// Key by key, as keyClicks() would, but for any letter (keyClicks() knows only Latin ones).
void typeText(QWidget* widget, const QString& text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll())
                                          : QStringLiteral("<unreadable>");
}

} // namespace

class tst_CbStatusWidget : public QObject {
    Q_OBJECT
private slots:
    void shouldHaveDefaultValue();
    void statusReplacesTreeRootExpanded();
    void valuesAreReadOnly();
    void filterKeepsMatchesWithTheirParents_data();
    void filterKeepsMatchesWithTheirParents();
    void ctrlFGoesToTheFilter();
    void copiesSelectedRowsAndWholeTree();
    void savesReplyAndText();
    void screenshotOfFullStatus();
};

void tst_CbStatusWidget::shouldHaveDefaultValue()
{
    CbStatusWidget widget;
    QCOMPARE(widget.objectName(), QStringLiteral("CbStatusWidget"));
    QCOMPARE(widget.windowTitle(), QStringLiteral("Form"));
    QCOMPARE(widget.size(), QSize(400, 300));

    auto* layout = widget.findChild<QVBoxLayout*>(QStringLiteral("verticalLayout"));
    QVERIFY(layout);
    auto* filter = widget.findChild<QLineEdit*>(QStringLiteral("leFilter"));
    QVERIFY(filter);
    QCOMPARE(layout->indexOf(filter), 0);
    QVERIFY(filter->text().isEmpty());
    QCOMPARE(filter->placeholderText(), QStringLiteral("Фильтр"));
    auto* view = widget.findChild<QTreeView*>(QStringLiteral("treeView"));
    QVERIFY(view);
    QCOMPARE(layout->indexOf(view), 1);

    QVERIFY(view->model());
    QCOMPARE(view->model()->rowCount(), 0);
    QCOMPARE(view->header()->count(), 2);
    QVERIFY(!view->header()->isHidden());
    QVERIFY(view->header()->stretchLastSection());
    QCOMPARE(view->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Параметр"));
    QCOMPARE(view->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Значение"));
    QCOMPARE(view->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(view->contextMenuPolicy(), Qt::CustomContextMenu);
    QVERIFY(widget.selectedText().isEmpty());
    QVERIFY(widget.allText().isEmpty());
}

void tst_CbStatusWidget::statusReplacesTreeRootExpanded()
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
    // The register's rows in view at once, their subtrees closed.
    QVERIFY(view->isExpanded(model->index(0, 0)));
    QCOMPARE(visibleRows(view), 1 + model->rowCount(model->index(0, 0)));
    QCOMPARE(view->header()->count(), 2);
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Значение"));
    view->expandAll();

    widget.setStatus(QVariantMap { { QStringLiteral("cashboxStatus"),
        QVariantMap { { QStringLiteral("serial"), QStringLiteral("0099") } } } });
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("Статус кассы № 0099"));
    QCOMPARE(model->rowCount(model->index(0, 0)), 1);
    QVERIFY(view->isExpanded(model->index(0, 0)));
    QCOMPARE(view->header()->count(), 2);
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Параметр"));

    // The caption column still fits its texts after the rebuild.
    QTRY_COMPARE_WITH_TIMEOUT(clippedCaption(view), QString(), 60000);
}

void tst_CbStatusWidget::valuesAreReadOnly()
{
    CbStatusWidget widget;
    widget.resize(760, 560);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    auto* view = widget.findChild<QTreeView*>(QStringLiteral("treeView"));
    QVERIFY(view);
    widget.setStatus(readStatus(QStringLiteral("status.json")));
    view->expandAll();

    // No cell of the tree takes an edit, whatever the view's triggers.
    QModelIndexList pending { QModelIndex() };
    int cells = 0;
    while (!pending.isEmpty()) {
        const QModelIndex parent = pending.takeLast();
        for (int row = 0; row < view->model()->rowCount(parent); ++row) {
            for (int column = 0; column < 2; ++column) {
                const QModelIndex index = view->model()->index(row, column, parent);
                QVERIFY2(!(index.flags() & Qt::ItemIsEditable), qPrintable(index.data().toString()));
                ++cells;
            }
            pending << view->model()->index(row, 0, parent);
        }
    }
    QCOMPARE(cells, 2 * 58);

    // The user double-clicks a value and presses F2 on it: no editor comes, the text stays.
    const QModelIndex root = view->model()->index(0, 0);
    const QModelIndex value = view->model()->index(5, 1, root);
    const QString shown = value.data().toString();
    QCOMPARE(shown, QStringLiteral("15234.50"));
    const QPoint centre = view->visualRect(value).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, centre);
    QTest::keyClick(view, Qt::Key_F2);
    QVERIFY(!view->findChild<QLineEdit*>());
    QTest::keyClicks(view, QStringLiteral("99"));
    QCOMPARE(value.data().toString(), shown);
}

void tst_CbStatusWidget::filterKeepsMatchesWithTheirParents_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("shown");

    const QString root = QStringLiteral("Статус кассы № 0012345678");
    const QString fs = QStringLiteral("  Статус ФН");
    // A caption three levels down, typed in another case than shown.
    QTest::newRow("deep caption") << QStringLiteral("ВЫПОЛНЕНО")
                                  << QStringList { root, fs, QStringLiteral("    Время жизни ФН"),
                                         QStringLiteral("      Выполнено перерегистраций") };
    // A value, not a caption: the fiscal storage's number.
    QTest::newRow("value") << QStringLiteral("9960440300")
                           << QStringList { root, fs, QStringLiteral("    Номер ФН") };
    // A branch's own caption keeps the branch; its rows stay behind the filter.
    QTest::newRow("branch") << QStringLiteral("время жизни")
                            << QStringList { root, fs, QStringLiteral("    Время жизни ФН") };
    QTest::newRow("nothing") << QStringLiteral("нет такого") << QStringList {};
}

void tst_CbStatusWidget::filterKeepsMatchesWithTheirParents()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, shown);

    CbStatusWidget widget;
    widget.resize(760, 560);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    auto* view = widget.findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* filter = widget.findChild<QLineEdit*>(QStringLiteral("leFilter"));
    QVERIFY(view && filter);
    widget.setStatus(readStatus(QStringLiteral("status.json")));

    typeText(filter, typed);
    QCOMPARE(shownRows(view), shown);

    // A new status keeps the filter the user typed.
    widget.setStatus(readStatus(QStringLiteral("status.json")));
    QCOMPARE(filter->text(), typed);
    QCOMPARE(shownRows(view), shown);

    // Emptied, the filter gives the whole tree back, the root open.
    filter->clear();
    QCOMPARE(view->model()->rowCount(view->model()->index(0, 0)), 40);
    QVERIFY(view->isExpanded(view->model()->index(0, 0)));
}

void tst_CbStatusWidget::ctrlFGoesToTheFilter()
{
    CbStatusWidget widget;
    widget.resize(760, 560);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    auto* view = widget.findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* filter = widget.findChild<QLineEdit*>(QStringLiteral("leFilter"));
    QVERIFY(view && filter);
    widget.setStatus(readStatus(QStringLiteral("status.json")));
    typeText(filter, QStringLiteral("ИНН"));

    // From the tree, Ctrl+F and the next letters typed replace the filter.
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(filter->hasFocus());
    QCOMPARE(filter->selectedText(), QStringLiteral("ИНН"));
    typeText(filter, QStringLiteral("Смена"));
    QCOMPARE(filter->text(), QStringLiteral("Смена"));
    const QStringList shown = shownRows(view);
    QVERIFY2(shown.contains(QStringLiteral("  Смена")), qPrintable(shown.join(QLatin1Char('\n'))));
    QVERIFY2(!shown.join(QLatin1Char('\n')).contains(QStringLiteral("ИНН")),
        qPrintable(shown.join(QLatin1Char('\n'))));
}

void tst_CbStatusWidget::copiesSelectedRowsAndWholeTree()
{
    CbStatusWidget widget;
    widget.resize(760, 560);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    auto* view = widget.findChild<QTreeView*>(QStringLiteral("treeView"));
    QVERIFY(view);
    widget.setStatus(readStatus(QStringLiteral("status.json")));
    QApplication::clipboard()->clear();

    // Two rows picked with Ctrl held, the lower one first, then Ctrl+C: the rows in the order
    // shown, caption and value a tab apart.
    const QModelIndex root = view->model()->index(0, 0);
    const QModelIndex cash = view->model()->index(5, 0, root);
    const QModelIndex cycle = view->model()->index(6, 0, root);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cycle).center());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, view->visualRect(cash).center());
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Наличность в кассе\t15234.50\nСмена\t148\n"));

    // The whole tree, indented by level, against its golden text.
    const QString golden = readText(QFINDTESTDATA("../data/status/status.txt"));
    QCOMPARE(widget.allText(), golden);
    // Also under a filter: the whole tree, not the rows left in view.
    widget.setFilterText(QStringLiteral("ИНН"));
    QCOMPARE(widget.allText(), golden);
}

void tst_CbStatusWidget::savesReplyAndText()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CbStatusWidget widget;
    const QVariantMap reply = readStatus(QStringLiteral("status.json"));
    widget.setStatus(reply);
    const QDateTime readAt(QDate(2024, 3, 14), QTime(10, 42, 20), Qt::OffsetFromUTC, 3 * 3600);
    widget.setSource(QStringLiteral("kassa.example:8080"), QStringLiteral("ЗН 0012345678"), readAt);
    const QStringList warnings { QStringLiteral("Смена открыта 23 ч: закройте её до 10:40"),
        QStringLiteral("ФН действует до 30.09.2025") };
    widget.setWarnings(warnings);

    // The JSON file: where and when the status was read and its warnings, first; then the reply
    // itself, keys the page leaves out included, its dates as the server wrote them.
    const QString json = dir.filePath(QStringLiteral("status.json"));
    QVERIFY(widget.saveJson(json));
    QFile file(json);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray jsonBytes = file.readAll();
    file.close(); // saved again below: on Windows an open file cannot be replaced
    QJsonParseError parseError;
    QVariantMap saved = QJsonDocument::fromJson(jsonBytes, &parseError).toVariant().toMap();
    QCOMPARE(parseError.error, QJsonParseError::NoError);
    const QList<QByteArray> lines = jsonBytes.split('\n');
    QVERIFY(lines.size() > 6);
    QCOMPARE(lines.at(1), QByteArray("    \"server\": \"kassa.example:8080\","));
    QCOMPARE(QString::fromUtf8(lines.at(2)), QStringLiteral("    \"register\": \"ЗН 0012345678\","));
    QCOMPARE(lines.at(3), QByteArray("    \"readAt\": \"2024-03-14T10:42:20+03:00\","));
    QVERIFY2(lines.at(4).startsWith("    \"warnings\": ["), lines.at(4).constData());
    QCOMPARE(saved.take(QStringLiteral("warnings")).toStringList(), warnings);
    for (const char* own : { "server", "register", "readAt" })
        QVERIFY(saved.remove(QLatin1String(own)) == 1);
    QCOMPARE(saved, reply);
    QVERIFY(saved.value(QStringLiteral("cashboxStatus")).toMap().contains(QStringLiteral("cashier")));
    QCOMPARE(saved.value(QStringLiteral("cashboxStatus")).toMap().value(QStringLiteral("dt")).toString(),
        QStringLiteral("2024-03-14T10:42:17"));

    const QString text = dir.filePath(QStringLiteral("status.txt"));
    QVERIFY(widget.saveText(text));
    QFile textFile(text);
    QVERIFY(textFile.open(QIODevice::ReadOnly));
    const QByteArray bytes = textFile.readAll();
    textFile.close();
    QVERIFY(widget.allText().count(QLatin1Char('\n')) > 3);
    // The same four at the top of the text, the time in the user's zone, then the tree.
    const QString head = QStringLiteral("Сервер: kassa.example:8080\nКасса: ЗН 0012345678\nПрочитан: %1\n"
                                        "Предупреждения:\n  %2\n  %3\n\n")
                             .arg(readAt.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                                 warnings.at(0), warnings.at(1));
#ifdef Q_OS_WIN
    // As Notepad and Excel read text: a UTF-8 mark, then CRLF at every line end.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    QCOMPARE(bytes.count("\r\n"), bytes.count('\n'));
    QCOMPARE(QString::fromUtf8(bytes.mid(3)).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
        head + widget.allText());
#else
    QCOMPARE(QString::fromUtf8(bytes), head + widget.allText());
#endif

    // Nothing known of the time, no warnings: said so.
    widget.setSource(QStringLiteral("kassa.example:8080"), QStringLiteral("ЗН 0012345678"), QDateTime());
    widget.setWarnings({});
    QVERIFY(widget.saveText(text));
    QVERIFY(widget.saveJson(json));
    QString plain = readText(text);
    plain.remove(QChar(0xFEFF)).remove(QLatin1Char('\r'));
    QCOMPARE(
        plain.section(QLatin1Char('\n'), 2, 3), QStringLiteral("Прочитан: не известно\nПредупреждения: нет"));
    const QVariantMap bare = QJsonDocument::fromJson(readText(json).toUtf8()).toVariant().toMap();
    QVERIFY(bare.contains(QStringLiteral("readAt")) && bare.value(QStringLiteral("readAt")).isNull());
    QCOMPARE(bare.value(QStringLiteral("warnings")).toList(), QVariantList());

    // A folder that is not there: a reason for the user, no file.
    QString error;
    const QString nowhere = dir.filePath(QStringLiteral("missing/status.txt"));
    QVERIFY(!widget.saveText(nowhere, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(nowhere));
}

void tst_CbStatusWidget::screenshotOfFullStatus()
{
    CbStatusWidget widget;
    widget.resize(760, 560);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    auto* view = widget.findChild<QTreeView*>(QStringLiteral("treeView"));
    QVERIFY(view);

    widget.setStatus(readStatus(QStringLiteral("status.json")));
    QTRY_COMPARE_WITH_TIMEOUT(clippedCaption(view), QString(), 60000);

    // "*" on the root row opens the whole tree, as a user would.
    view->setFocus();
    view->collapseAll();
    view->setCurrentIndex(view->model()->index(0, 0));
    QTest::keyClick(view, Qt::Key_Asterisk);
    QCOMPARE(visibleRows(view), 58);
    QTRY_COMPARE_WITH_TIMEOUT(clippedCaption(view), QString(), 60000);
    // The tree is taller than the page: the user gets a scroll bar, not cut-off rows.
    QTRY_VERIFY_WITH_TIMEOUT(view->verticalScrollBar()->isVisible(), 60000);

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

QTEST_MAIN(tst_CbStatusWidget)
#include "tst_cbstatuswidget.moc"
