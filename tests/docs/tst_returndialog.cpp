/*
 * Drives the return dialog the way a cashier would, with mouse clicks and key presses on a shown
 * window, then compares what it displays with the parts, total and split it would hand on. Each
 * test builds its own Dialog over the same three-item sale, so no choice carries over from one
 * test to the next. Widgets are reached by object name and type, and a rename in the dialog breaks
 * the lookup. Money is in kopecks, earlier returned quantities are in thousandths, and both appear
 * on screen as decimals.
 */
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include "fixedspinbox.h"
#include "returndialog.h"

namespace {

QVariantMap prop(int tag, const QVariant& value)
{
    return { { QStringLiteral("tag"), tag }, { QStringLiteral("value"), value } };
}

// The quantity is a QVariant so that 1 stays an integer and 1.356 a double; price, vat and sum are
// kopecks. The sum is given, not computed: 12990 × 1.356 = 17614.44 goes in below as 17614.
QVariantMap item(const QString& name, qint64 price, const QVariant& quantity, const QString& unit, int rate,
    qint64 vat, qint64 sum)
{
    return { { QStringLiteral("tag"), 1059 },
        { QStringLiteral("fiscprops"),
            QVariantList { prop(1030, name), prop(1079, price), prop(1023, quantity), prop(1197, unit),
                prop(1199, rate), prop(1200, vat), prop(1043, sum) } } };
}

// Coffee, 1.356 kg of apples and three bags; 300.00 in cash, the rest electronically.
QVariantMap sale()
{
    // The item sums 74900 + 17614 + 1500 make 94014, the same as the payments 30000 + 64014.
    // Changing one side means changing the other and the expected values in the tests.
    return { { QStringLiteral("docType"), 3 }, { QStringLiteral("docNumber"), 5 },
        { QStringLiteral("fiscprops"),
            QVariantList { prop(1054, 1),
                item(QStringLiteral("Кофе в зернах 1 кг"), 74900, 1, QStringLiteral("шт."), 1, 12483, 74900),
                item(QStringLiteral("Яблоки Гала"), 12990, 1.356, QStringLiteral("кг"), 2, 1601, 17614),
                item(QStringLiteral("Пакет-майка"), 500, 3, QStringLiteral("шт."), 1, 250, 1500),
                prop(1031, 30000), prop(1081, 64014) } } };
}

// Holds the dialog under test and plain pointers to its child widgets, valid as long as the dialog
// lives. The returned vector has one entry per receipt item, in receipt order; both arguments left
// empty mean a first return.
struct Dialog {
    explicit Dialog(
        const QVector<ReturnItems::Returned>& returned = {}, const ReturnItems::Payments& back = {})
        : dialog(sale(), returned, back)
    {
        // A child's isVisible() is true only while its window is shown, so the later checks of the
        // limit line depend on this.
        dialog.show();
        // findChild gives null when no child has both this name and this type. Nothing stops here
        // in that case; the first test checks all the pointers.
        table = dialog.findChild<QTableView*>(QStringLiteral("tvReturnItems"));
        all = dialog.findChild<QPushButton*>(QStringLiteral("pbReturnAll"));
        none = dialog.findChild<QPushButton*>(QStringLiteral("pbReturnNone"));
        ok = dialog.findChild<QPushButton*>(QStringLiteral("pbReturnOk"));
        cash = dialog.findChild<QSpinBox*>(QStringLiteral("sbReturnCash"));
        electronic = dialog.findChild<QSpinBox*>(QStringLiteral("sbReturnElectronic"));
        total = dialog.findChild<QLabel*>(QStringLiteral("lReturnTotal"));
        limit = dialog.findChild<QLabel*>(QStringLiteral("lReturnLimitNote"));
    }
    // Reads the display text, so comparisons cover the formatting too: a weighed item shows 0.000
    // where an item sold by the piece shows 0.
    QString cell(int row, int column) const { return table->model()->index(row, column).data().toString(); }

    // Types the quantity into the row's "Вернуть" cell as a user: select it, type, Enter.
    bool typeQuantity(int row, const QString& text)
    {
        const QModelIndex index = table->model()->index(row, ReturnDialog::ReturnColumn);
        // F2 edits the current cell, so the wanted one has to be made current first.
        table->setCurrentIndex(index);
        table->setFocus();
        QTest::keyClick(table->viewport(), Qt::Key_F2);
        // The editor exists only while a cell is being edited. Without one the function returns
        // false, and the caller's QVERIFY fails instead of a null pointer being used.
        auto* editor = table->findChild<QSpinBox*>(QStringLiteral("sbReturnQuantity"));
        if (!editor)
            return false;
        // With the old quantity selected, the first typed character replaces it instead of being
        // added to it.
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, text);
        // Enter ends the edit, but the model may get the value only when the event loop runs
        // again, so callers wait with QTRY_COMPARE.
        QTest::keyClick(editor, Qt::Key_Return);
        return true;
    }

    ReturnDialog dialog;
    QTableView* table = nullptr;
    QPushButton* all = nullptr;
    QPushButton* none = nullptr;
    QPushButton* ok = nullptr;
    QSpinBox* cash = nullptr;
    QSpinBox* electronic = nullptr;
    QLabel* total = nullptr;
    QLabel* limit = nullptr;
};

} // namespace

// The test runner finds the private slots by name; quantitiesInTheItemsSteps runs once for each
// row that its _data slot adds.
class tst_ReturnDialog : public QObject {
    Q_OBJECT
private slots:
    void showsTheReceiptWithNothingChosen();
    void allAndNothing();
    void quantitiesInTheItemsSteps_data();
    void quantitiesInTheItemsSteps();
    void offersOnlyTheRemainder();
    void movesTheSplitWithinWhatWasPaid();
};

void tst_ReturnDialog::showsTheReceiptWithNothingChosen()
{
    Dialog d;
    // QVERIFY leaves the test at once if a pointer is null, which protects the lines below that
    // use them.
    QVERIFY(d.table && d.all && d.none && d.ok && d.cash && d.electronic && d.total && d.limit);
    QCOMPARE(d.dialog.objectName(), QStringLiteral("ReturnDialog"));
    QCOMPARE(d.all->text(), QStringLiteral("Все"));
    QCOMPARE(d.none->text(), QStringLiteral("Ничего"));
    QCOMPARE(d.table->model()->headerData(ReturnDialog::ReturnColumn, Qt::Horizontal).toString(),
        QStringLiteral("Вернуть"));
    QCOMPARE(d.table->model()->rowCount(), 3);
    QCOMPARE(d.cell(1, ReturnDialog::NameColumn), QStringLiteral("Яблоки Гала"));
    QCOMPARE(d.cell(1, ReturnDialog::PriceColumn), QStringLiteral("129.90"));
    QCOMPARE(d.cell(1, ReturnDialog::SoldColumn), QStringLiteral("1.356"));
    QCOMPARE(d.cell(2, ReturnDialog::SoldColumn), QStringLiteral("3"));
    QCOMPARE(d.cell(2, ReturnDialog::ReturnedColumn), QStringLiteral("0"));
    // A customer brings back one item of several: nothing is chosen until the cashier says.
    QCOMPARE(d.cell(1, ReturnDialog::ReturnColumn), QStringLiteral("0.000"));
    QCOMPARE(d.cell(2, ReturnDialog::ReturnColumn), QStringLiteral("0"));
    QCOMPARE(d.total->text(), QStringLiteral("0.00"));
    // Nothing chosen means no parts, not three parts of zero quantity, and OK stays disabled with
    // it.
    QVERIFY(d.dialog.parts().isEmpty());
    QVERIFY(!d.ok->isEnabled());
    QVERIFY(d.limit->isHidden());
    // "Все" is one click; cash first: all the 300.00 paid in cash, the rest electronically.
    QTest::mouseClick(d.all, Qt::LeftButton);
    QCOMPARE(d.cell(1, ReturnDialog::ReturnColumn), QStringLiteral("1.356"));
    QCOMPARE(d.total->text(), QStringLiteral("940.14"));
    QCOMPARE(d.cash->value(), 30000);
    QCOMPARE(d.electronic->value(), 64014);
    QVERIFY(d.ok->isEnabled());
}

// "Ничего" has to undo all that "Все" chose, and "Все" has to work again after it.
void tst_ReturnDialog::allAndNothing()
{
    Dialog d;
    QTest::mouseClick(d.all, Qt::LeftButton);
    QTest::mouseClick(d.none, Qt::LeftButton);
    QCOMPARE(d.total->text(), QStringLiteral("0.00"));
    QVERIFY(d.dialog.parts().isEmpty());
    QVERIFY(!d.ok->isEnabled());
    QTest::mouseClick(d.all, Qt::LeftButton);
    QCOMPARE(d.dialog.parts().size(), 3);
    QCOMPARE(d.dialog.total(), 94014);
    QVERIFY(d.ok->isEnabled());
}

void tst_ReturnDialog::quantitiesInTheItemsSteps_data()
{
    // The type of a value must match its column exactly, hence qint64(6495) in the rows: a bare
    // int would stop the test.
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<qint64>("sum");
    QTest::addColumn<QString>("limit"); // the line under the table; empty when it is not shown

    QTest::newRow("part of a weighed item")
        << 1 << QStringLiteral("0.5") << QStringLiteral("0.500") << qint64(6495) << QString();
    QTest::newRow("comma as the decimal point")
        << 1 << QStringLiteral("0,333") << QStringLiteral("0.333") << qint64(4326) << QString();
    // Not cut silently: the line under the table says why it stopped.
    QTest::newRow("more than sold stops at what remains")
        << 1 << QStringLiteral("5") << QStringLiteral("1.356") << qint64(17614)
        << QStringLiteral("«Яблоки Гала»: вернуть можно не больше 1.356 — столько продано по чеку.");
    QTest::newRow("all that was sold, typed")
        << 1 << QStringLiteral("1.356") << QStringLiteral("1.356") << qint64(17614) << QString();
    // 5.00 × 2 = 10.00; two of the three sold is within the limit, so no line is expected under
    // the table.
    QTest::newRow("whole pieces") << 2 << QStringLiteral("2") << QStringLiteral("2") << qint64(1000)
                                  << QString();
    // A fraction of a piece cannot be typed: the dot is refused, the digits stay.
    QTest::newRow("no fraction of a piece")
        << 2 << QStringLiteral("1.5") << QStringLiteral("15") << qint64(1500)
        << QStringLiteral("«Пакет-майка»: вернуть можно не больше 3 — столько продано по чеку.");
}

void tst_ReturnDialog::quantitiesInTheItemsSteps()
{
    QFETCH(int, row);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(qint64, sum);
    QFETCH(QString, limit);

    Dialog d;
    QVERIFY(d.typeQuantity(row, typed));
    // "15" pieces of 3 is beyond what was sold: kept to the 3 sold.
    const QString expected = shown == QLatin1String("15") ? QStringLiteral("3") : shown;
    // Only the cell is waited for; the part, the total and the label are expected to be up to date
    // as soon as it is.
    QTRY_COMPARE(d.cell(row, ReturnDialog::ReturnColumn), expected);
    // Rows that were not typed into add no part of their own.
    QCOMPARE(d.dialog.parts().size(), 1);
    QCOMPARE(d.dialog.parts().first().sum, sum);
    QCOMPARE(d.dialog.total(), sum);
    QCOMPARE(d.total->text(), FixedSpinBox::textOf(sum, 2, 2));
    // A hidden limit line must have an empty text as well, so an old message cannot stay behind in
    // it.
    QCOMPARE(d.limit->isVisible(), !limit.isEmpty());
    QCOMPARE(d.limit->text(), limit);
}

void tst_ReturnDialog::offersOnlyTheRemainder()
{
    // 0.5 kg of apples and the coffee went back before, the coffee in cash.
    QVector<ReturnItems::Returned> returned(3);
    // The fields are the quantity in thousandths, then the sum and the VAT in kopecks. The third
    // entry keeps its defaults: no bag came back before.
    returned[0] = { 1000, 74900, 12483 };
    returned[1] = { 500, 6495, 590 };
    // The earlier returns come to 74900 + 6495 = 81395, given back as 30000 + 51395. That leaves
    // 64014 − 51395 = 12619 to give back electronically.
    Dialog d(returned, { 30000, 51395 });
    QTest::mouseClick(d.all, Qt::LeftButton);
    QCOMPARE(d.cell(0, ReturnDialog::ReturnedColumn), QStringLiteral("1"));
    QCOMPARE(d.cell(0, ReturnDialog::ReturnColumn), QStringLiteral("0"));
    QCOMPARE(d.cell(1, ReturnDialog::ReturnedColumn), QStringLiteral("0.500"));
    QCOMPARE(d.cell(1, ReturnDialog::ReturnColumn), QStringLiteral("0.856"));
    // Nothing of the coffee can be typed in.
    QVERIFY(!(d.table->model()->index(0, ReturnDialog::ReturnColumn).flags() & Qt::ItemIsEditable));
    // 1 is below the 1.356 sold but above the 0.856 left, so the row shows that the limit counts
    // earlier returns.
    QVERIFY(d.typeQuantity(1, QStringLiteral("1")));
    QTRY_COMPARE(d.cell(1, ReturnDialog::ReturnColumn), QStringLiteral("0.856"));
    QTRY_VERIFY(d.limit->isVisible());
    QCOMPARE(d.limit->text(),
        QStringLiteral(
            "«Яблоки Гала»: вернуть можно не больше 0.856 — продано 1.356, уже возвращено 0.500."));
    // The rest of the apples takes the rest of their sum; no cash is left to give back.
    QCOMPARE(d.dialog.total(), 11119 + 1500);
    QCOMPARE(d.cash->value(), 0);
    QCOMPARE(d.electronic->value(), 12619);
}

void tst_ReturnDialog::movesTheSplitWithinWhatWasPaid()
{
    Dialog d;
    QVERIFY(d.typeQuantity(0, QStringLiteral("1")));
    QTRY_COMPARE(d.dialog.total(), 74900);
    QCOMPARE(d.cash->value(), 30000);
    QCOMPARE(d.electronic->value(), 44900);
    // The cashier gives back 200.00 in cash only: the rest goes electronically.
    QTest::keyClick(d.cash, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(d.cash, QStringLiteral("200.00"));
    // Tab leaves the field, which finishes the edit before the values are read.
    QTest::keyClick(d.cash, Qt::Key_Tab);
    QCOMPARE(d.cash->value(), 20000);
    QCOMPARE(d.electronic->value(), 54900);
    QCOMPARE(d.dialog.split().total(), 74900);
    // Neither way gives back more than was paid that way: 64014 electronically leaves at least
    // 108.86 for cash, and cash stops at the 300.00 paid.
    QCOMPARE(d.cash->minimum(), 10886);
    QCOMPARE(d.cash->maximum(), 30000);
    QTest::keyClick(d.electronic, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(d.electronic, QStringLiteral("640.14"));
    QTest::keyClick(d.electronic, Qt::Key_Tab);
    // Editing either field moves the other to keep the total: 749.00 − 640.14 = 108.86, exactly
    // the least cash allowed.
    QCOMPARE(d.electronic->value(), 64014);
    QCOMPARE(d.cash->value(), 10886);
    QTest::keyClick(d.cash, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(d.cash, QStringLiteral("500"));
    QTest::keyClick(d.cash, Qt::Key_Tab);
    // 500.00 is above the maximum, so cash stops at 300.00 and the electronic part goes back to
    // 449.00.
    QCOMPARE(d.cash->value(), 30000);
    QCOMPARE(d.electronic->value(), 44900);
}

// The dialog needs a full QApplication, which QTEST_MAIN creates when the widgets module is in
// use. The .moc include belongs after the class, as Q_OBJECT is used in a .cpp file.
QTEST_MAIN(tst_ReturnDialog)
#include "tst_returndialog.moc"
