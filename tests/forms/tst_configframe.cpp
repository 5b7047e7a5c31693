/*
 * Drives the connection form with simulated keys and clicks and checks what it shows, which
 * request leaves it and what the settings file holds afterwards. init() points the default
 * settings name into a fresh temporary directory for each run, and the PvConfig objects made here
 * share that file with the form. A typical test seeds the file, builds a ConfigFrame, joins it to
 * buildWhenAsked(), shows it, types with typeAll() and presses a button. The request caught by a
 * QSignalSpy is then compared with the expected values. Seeding has to come before the form is
 * built, since the tests expect the saved values from the start.
 */
#include "configframe.h"
#include "dialoganswer.h"
#include "auxkitcore.h"
#include "makeauth.h"
#include "fsauth.h"
#include "fsrequest.h"
#include "pvconfig.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QApplication>
#include <QMessageBox>
#include <QtTest>

#include <memory>

namespace {

// What the user types in every field of the form in the button tests, blanks included.
struct Typed {
    // The blanks at both ends tell trimming from not trimming: expectedRequest() wants the host
    // without them and the other text fields with them, so a form that trims too much or too
    // little fails the comparison.
    QString host = QStringLiteral(" fs.example.test ");
    // Text, because it is typed key by key. expectedRequest() takes its port as a separate number,
    // so a test that changes this text has to pass the matching number itself.
    QString port = QStringLiteral("8180");
    QString cashier = QStringLiteral(" +7 999 123-45-67 ");
    // Letters outside ASCII send replaceText() down its second branch, so the password also covers
    // input that QTest has no key codes for.
    QString password = QStringLiteral(" пароль кассира ");
    QString client = QStringLiteral(" client 42 ");
    QString serial = QStringLiteral(" 0001234567 ");
    QString regNumber = QStringLiteral(" 0000000001012345 ");
    QString inn = QStringLiteral(" 7700000000 ");
};

// The request those fields must give, built from the typed values, not from the form.
FsRequest expectedRequest(const Typed& t, quint16 port, const QString& path, qint32 method,
    const QVariantMap& params, FsOperation::Kind operation)
{
    FsRequest r;
    // Blanks around the address are dropped; every other field goes out as typed.
    r.setHost(t.host.trimmed());
    // The port is the caller's number and is not read from t.port, so an error in turning text
    // into a number cannot cancel itself out on both sides of the comparison.
    r.setPort(port);
    // typeAll() leaves the scheme box alone, and a form on fresh settings is expected to send
    // HTTP. Tests that work with another scheme compare scheme() directly and do not use this
    // helper.
    r.setScheme(QStringLiteral("HTTP"));
    r.setAuth(makeAuth(t.cashier, t.password, t.client));
    r.setSerial(t.serial);
    r.setRegNumber(t.regNumber);
    r.setInn(t.inn);
    r.setPath(path);
    r.setMethod(method);
    r.setParams(params);
    r.setOperation(operation);
    return r;
}

// The form's seven signals, in declaration order.
const QList<QByteArray>& allSignals()
{
    // The order is relied on: buttons() uses a signal's position here as the index of its spy, and
    // returnRequest() expects makeReturn at index 6, the last. SIGNAL() yields plain text that is
    // matched at run time, so a wrong signature still compiles and shows up only as an invalid
    // spy.
    static const QList<QByteArray> list {
        SIGNAL(getStatus(FsRequest)),
        SIGNAL(openCycle(FsRequest)),
        SIGNAL(closeCycle(FsRequest)),
        SIGNAL(calcReport(FsRequest)),
        SIGNAL(closeFs(FsRequest)),
        SIGNAL(getDocument(FsRequest)),
        SIGNAL(makeReturn(FsRequest)),
    };
    return list;
}

// The form's operations built the moment they are asked for, as the window's dispatcher builds
// those that ask no question; the questions are the dispatcher's, and its own test asks them.
void buildWhenAsked(ConfigFrame& frame)
{
    // A press emits requested(), and the lambda hands kind and parameters straight back to
    // requestFor(), which builds the request. Both ends live in one thread, so the connection is
    // direct and the whole chain runs inside the click: a spy can be read as soon as mouseClick()
    // returns. The frame is also the context object, so the connection ends with it and the
    // captured reference is not used after that.
    QObject::connect(&frame, &ConfigFrame::requested, &frame,
        [&frame](FsOperation::Kind kind, const QVariantMap& params) { frame.requestFor(kind, params); });
}

} // namespace

// QCOMPARE finds this overload by the type of its argument and prints both requests with it when
// they differ. It stands outside the unnamed namespace because that lookup goes through the
// namespace of FsRequest itself.
char* toString(const FsRequest& r)
{
    QStringList params;
    // One named map supplies both iterators of the loop below; iterators taken from two separate
    // calls could belong to two different maps.
    const QVariantMap map = r.params();
    // The type name follows each value so that a number and a text that look alike can be told
    // apart in the message: the number 0 prints as number=0(int), the text as number=0(QString).
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        params << QStringLiteral("%1=%2(%3)")
                      .arg(it.key(), it.value().toString(), QString::fromLatin1(it.value().typeName()));
    // The markers run from %1 to %9 here, so the second template starts again at %1. After host
    // and port, the other seven strings fill %3 to %9 in a single call, which keeps a percent sign
    // inside one of them from being taken for the marker of the next.
    const QString text = QStringLiteral("{'%1':%2 %3 ['%4'|'%5'|'%6'] serial='%7' reg='%8' inn='%9'")
                             .arg(r.host())
                             .arg(r.port())
                             .arg(r.scheme(), r.auth().cashier(), r.auth().password(), r.auth().client(),
                                 r.serial(), r.regNumber(), r.inn())
        + QStringLiteral(" %1 method=%2 params={%3}}")
              .arg(r.path())
              .arg(r.method())
              .arg(params.join(QLatin1Char(',')))
        + QLatin1Char(' ')
        + QString::fromLatin1(QMetaEnum::fromType<FsOperation::Kind>().valueToKey(r.operation()));
    // The caller owns the result: qstrdup() allocates with new[], which matches the delete[] that
    // Qt Test uses on strings returned by toString().
    return qstrdup(text.toUtf8().constData());
}

// Qt Test runs the private slots in the order of declaration. A slot ending in _data only supplies
// the rows for its namesake, and init() and cleanup() run around every row, not just around every
// test. The helpers below stay out of the slots section, since they would be run as tests there.
class tst_ConfigFrame : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layout_data();
    void layout();
    void firstRun();
    void savedSettingsShown();
    void pickingCashier();
    void shownCashierIsTheListsCurrent_data();
    void shownCashierIsTheListsCurrent();
    void buttons_data();
    void buttons();
    void portField_data();
    void portField();
    void blankAddressSendsNothing_data();
    void blankAddressSendsNothing();
    void busyFormSendsNothing();
    void returnRequest();
    void cashierWithoutData();
    void successSaves_data();
    void successSaves();
    void successSavesWhatIsShown();
    void keysSendRequests();
    void registerRememberedWithHost();
    void schemeFollowsTheServer_data();
    void schemeFollowsTheServer();
    void urlInTheAddress_data();
    void urlInTheAddress();
    void blankedHostsOfAnOldFileAreOne();
    void forgettingTheShownCashier();
    void unstorablePasswordStaysInTheForm();
    void languageChange();
    void screenshot();

private:
    // Looks through the whole tree below frame for a child with both the given type and the object
    // name; one with the right name but another type counts as missing. The callers use the result
    // without a check of their own, so an object name changed in the form has to be changed in
    // these tests too.
    template <typename T> static T* child(QWidget* frame, const char* name)
    {
        T* w = frame->findChild<T*>(QLatin1String(name));
        if (!w)
            qWarning("no child %s", name);
        return w;
    }
    static void replaceText(QWidget* edit, const QString& text);
    static void typeAll(ConfigFrame& frame, const Typed& t);
    static void pick(QComboBox* box, const QString& text);

    // Owns the directory with the settings file of the running test. Destroying it deletes the
    // directory and its contents, so nothing that one row saves is seen by the next.
    std::unique_ptr<QTemporaryDir> dir;
};

void tst_ConfigFrame::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // The .config directory is not created here and neither is the file, so a form that only shows
    // itself must leave no file behind, as firstRun() checks. The name is static state: the
    // PvConfig objects built without arguments from here on use it.
    PvConfig::setDefaultFileName(dir->filePath(QStringLiteral(".config/pv.conf")));
}

void tst_ConfigFrame::cleanup()
{
    // The default name outlives the test object's directory unless it is given up, so it is reset
    // first and the directory it points into is removed after that.
    PvConfig::setDefaultFileName(QString());
    dir.reset();
}

// Selects all text in the focused edit and types over it, as a user would. QTest knows keys
// for ASCII only; other letters arrive as key events that carry just their text, as from a
// Russian keyboard layout.
void tst_ConfigFrame::replaceText(QWidget* edit, const QString& text)
{
    // Keys are used instead of setText() because QLineEdit does not run its validator on text set
    // by the program and emits no textEdited for it. An empty text sends no keys after Delete and
    // simply leaves the field cleared.
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    // One event carries one UTF-16 unit, so the texts used with this helper should stay within
    // characters that take a single unit, as Latin and Cyrillic letters do.
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80)
            QTest::keyClick(edit, char(ch.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// Fills eight fields from the top of the form down. The scheme box and the document number are
// left as they are; a test that needs them sets them itself. In a shown, active window each
// replaceText() takes the focus from the field before it, so the form also sees the editing of
// that field end.
void tst_ConfigFrame::typeAll(ConfigFrame& frame, const Typed& t)
{
    replaceText(child<QComboBox>(&frame, "cbHost")->lineEdit(), t.host);
    replaceText(child<QComboBox>(&frame, "cbPort")->lineEdit(), t.port);
    replaceText(child<QComboBox>(&frame, "cbCashier")->lineEdit(), t.cashier);
    replaceText(child<QLineEdit>(&frame, "lePassword"), t.password);
    replaceText(child<QLineEdit>(&frame, "leClientId"), t.client);
    replaceText(child<QLineEdit>(&frame, "leSerial"), t.serial);
    replaceText(child<QLineEdit>(&frame, "leRegNumber"), t.regNumber);
    replaceText(child<QLineEdit>(&frame, "leInn"), t.inn);
}

// Opens the drop-down list and clicks the item with the text.
void tst_ConfigFrame::pick(QComboBox* box, const QString& text)
{
    // findText() looks for the whole text and gives -1 when no item has it. A failed check in this
    // helper returns only from the helper: the test is marked as failed, but the caller carries on
    // with its next line.
    const int row = box->findText(text);
    QVERIFY2(row >= 0, qPrintable(text));
    box->showPopup();
    QAbstractItemView* view = box->view();
    // The list may open with a delay, and visualRect() is of use only once the view is laid out on
    // screen. The wait ends as soon as the condition holds; the 60000 ms are only the upper limit.
    QTRY_VERIFY_WITH_TIMEOUT(view->isVisible(), 60000);
    const QRect rect = view->visualRect(view->model()->index(row, 0));
    // The click goes to the viewport, not to the view: visualRect() gives viewport coordinates,
    // and the viewport is the widget that receives the mouse.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    // The index is compared only after the list has closed, when the choice has been taken over by
    // the box.
    QTRY_VERIFY_WITH_TIMEOUT(!view->isVisible(), 60000);
    QCOMPARE(box->currentIndex(), row);
}

// Each row pins one widget: object name, exact class, caption, and its cell in a named grid. The
// empty captions belong to combo boxes, line edits and the spin box, for which layout() compares
// no caption.
void tst_ConfigFrame::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("grid");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");

    // The name serves as the row's tag as well as its data, so a failure already says which widget
    // it is about. Names, classes and grids are read as Latin-1; only the caption may hold Russian
    // letters.
    const auto add = [](const char* name, const char* cls, const QString& caption, const char* grid, int row,
                         int column) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(cls) << caption
                            << QString::fromLatin1(grid) << row << column;
    };
    add("label", "QLabel", QStringLiteral("Адрес"), "gridLayout", 0, 0);
    add("cbHost", "QComboBox", QString(), "gridLayout", 0, 1);
    add("label_2", "QLabel", QStringLiteral("Порт"), "gridLayout", 1, 0);
    add("cbPort", "QComboBox", QString(), "gridLayout", 1, 1);
    add("label_3", "QLabel", QStringLiteral("Телефон кассира"), "gridLayout_2", 0, 0);
    add("cbCashier", "QComboBox", QString(), "gridLayout_2", 0, 1);
    add("label_4", "QLabel", QStringLiteral("Пароль кассира"), "gridLayout_2", 1, 0);
    add("lePassword", "QLineEdit", QString(), "gridLayout_2", 1, 1);
    add("label_5", "QLabel", QStringLiteral("ID клиента"), "gridLayout_2", 2, 0);
    add("leClientId", "QLineEdit", QString(), "gridLayout_2", 2, 1);
    add("cbRememberPassword", "QCheckBox", QStringLiteral("Запомнить пароль"), "gridLayout_2", 3, 1);
    add("label_6", "QLabel", QStringLiteral("ЗН кассы"), "gridLayout_3", 0, 0);
    add("leSerial", "QLineEdit", QString(), "gridLayout_3", 0, 1);
    // The label numbers do not follow the rows in this grid: label_8 stands in row 1 and label_7
    // below it in row 2.
    add("label_8", "QLabel", QStringLiteral("Рег. номер"), "gridLayout_3", 1, 0);
    add("leRegNumber", "QLineEdit", QString(), "gridLayout_3", 1, 1);
    add("label_7", "QLabel", QStringLiteral("ИНН"), "gridLayout_3", 2, 0);
    add("leInn", "QLineEdit", QString(), "gridLayout_3", 2, 1);
    add("pbStatus", "QPushButton", QStringLiteral("Статус"), "gridLayout_4", 0, 0);
    add("pbCalcReport", "QPushButton", QStringLiteral("Отчет о расчетах"), "gridLayout_4", 0, 1);
    add("sbDocNo", "QSpinBox", QString(), "gridLayout_4", 1, 0);
    add("pbReturn", "QPushButton", QStringLiteral("Возврат"), "gridLayout_4", 1, 1);
    add("pbCycleOpen", "QPushButton", QStringLiteral("Открыть смену"), "gridLayout_4", 2, 0);
    add("pbCycleClose", "QPushButton", QStringLiteral("Закрыть смену"), "gridLayout_4", 2, 1);
    add("pbCloseFs", "QPushButton", QStringLiteral("Закрыть ФН"), "gridLayout_4", 3, 1);
}

void tst_ConfigFrame::layout()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, caption);
    QFETCH(QString, grid);
    QFETCH(int, row);
    QFETCH(int, column);

    ConfigFrame frame(nullptr);
    buildWhenAsked(frame);
    QWidget* w = frame.findChild<QWidget*>(name);
    QVERIFY(w);
    // className() names the most derived class known to the meta-object system, so a subclass with
    // its own Q_OBJECT would fail here although a qobject_cast to the base would accept it.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);

    QGridLayout* layout = frame.findChild<QGridLayout*>(grid);
    QVERIFY(layout);
    // indexOf() gives -1 when the widget is not held directly by this layout, for example after a
    // move to another group box.
    const int index = layout->indexOf(w);
    QVERIFY(index >= 0);
    // The starting values match no expected position or span, so a call that filled in nothing
    // would fail the comparisons below. Every listed widget has to take exactly one cell.
    int r = -1, c = -1, rs = 0, cs = 0;
    layout->getItemPosition(index, &r, &c, &rs, &cs);
    QCOMPARE(r, row);
    QCOMPARE(c, column);
    QCOMPARE(rs, 1);
    QCOMPARE(cs, 1);

    // The tooltip rule at the end goes by column: column 1 holds the inputs and the right-hand
    // buttons, which need more than 20 characters. The spin box is named on its own because it
    // stands in column 0; labels and the other buttons of that column are exempt.
    if (auto* label = qobject_cast<QLabel*>(w))
        QCOMPARE(label->text(), caption);
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        QCOMPARE(button->text(), caption);
    // Every field explains itself to a user who does not know the trade.
    if (column == 1 || qobject_cast<QSpinBox*>(w))
        QVERIFY2(w->toolTip().size() > 20, qPrintable(name));
}

void tst_ConfigFrame::firstRun()
{
    ConfigFrame frame(nullptr);
    buildWhenAsked(frame);
    QCOMPARE(frame.windowTitle(), QStringLiteral("Frame"));
    QCOMPARE(frame.size(), QSize(400, 647));
    // A plain QFrame is the yardstick: built without a parent, the form must add no window flags
    // of its own.
    QCOMPARE(frame.windowFlags(), QFrame().windowFlags());

    // The fields, which scroll where the form is too short for them, then the busy line under
    // them, hidden while idle; in the fields the four group boxes, top to bottom, and the stretch.
    auto* outer = frame.findChild<QVBoxLayout*>(QStringLiteral("verticalLayout"));
    QVERIFY(outer);
    QCOMPARE(frame.layout(), outer);
    // Two entries exactly: the scroll area at index 0 and the busy line at index 1. Keeping the
    // busy line outside the area means that it does not scroll away with the fields.
    QCOMPARE(outer->count(), 2);
    auto* area = qobject_cast<QScrollArea*>(outer->itemAt(0)->widget());
    QVERIFY(area);
    QCOMPARE(area->objectName(), QStringLiteral("saFields"));
    QCOMPARE(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(outer->itemAt(1)->widget()->objectName(), QStringLiteral("wBusy"));
    QVERIFY(outer->itemAt(1)->widget()->isHidden());
    auto* vbox = qobject_cast<QVBoxLayout*>(area->widget()->layout());
    QVERIFY(vbox);
    QCOMPARE(vbox->count(), 5);
    const QStringList boxes { QStringLiteral("gbServer"), QStringLiteral("gbAuth"),
        QStringLiteral("groupBox"), QStringLiteral("gbOperations") };
    // The first letter of the first title is Latin although the rest is Cyrillic. Typed again on a
    // Russian keyboard it looks the same, but then both the comparison in the loop and the code
    // point check after it fail.
    const QStringList titles { QStringLiteral("Cервер"), QStringLiteral("Авторизация"),
        QStringLiteral("Касса"), QStringLiteral("Операции") };
    for (int i = 0; i < 4; ++i) {
        auto* box = qobject_cast<QGroupBox*>(vbox->itemAt(i)->widget());
        QVERIFY(box);
        QCOMPARE(box->objectName(), boxes.at(i));
        QCOMPARE(box->title(), titles.at(i));
    }
    // The server caption starts with the Latin C.
    QCOMPARE(child<QGroupBox>(&frame, "gbServer")->title().at(0).unicode(), ushort(0x0043));
    QSpacerItem* bottom = vbox->itemAt(4)->spacerItem();
    QVERIFY(bottom);
    QCOMPARE(bottom->sizeHint(), QSize(20, 61));
    QCOMPARE(bottom->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    QCOMPARE(bottom->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);

    auto* ops = frame.findChild<QGridLayout*>(QStringLiteral("gridLayout_4"));
    // The cell to the left of pbCloseFs holds a spacer and no widget. It keeps that button in the
    // right-hand column.
    QLayoutItem* corner = ops->itemAtPosition(3, 0);
    QVERIFY(corner && corner->spacerItem());
    QCOMPARE(corner->spacerItem()->sizeHint(), QSize(102, 20));
    QCOMPARE(corner->spacerItem()->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(corner->spacerItem()->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);

    auto* host = child<QComboBox>(&frame, "cbHost");
    auto* port = child<QComboBox>(&frame, "cbPort");
    auto* cashier = child<QComboBox>(&frame, "cbCashier");
    for (QComboBox* box : { host, port, cashier }) {
        QVERIFY(box->isEditable());
        QCOMPARE(box->sizeAdjustPolicy(), QComboBox::AdjustToContents);
    }
    for (QComboBox* box : { host, port }) {
        QCOMPARE(box->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(box->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    }
    // The range starts at 1, yet 0 can stand in the field: QIntValidator treats it as an
    // unfinished entry, not as an invalid one. That is why the form can show 0 below, and why
    // portField() expects a warning for it when a button is pressed.
    auto* validator = qobject_cast<const QIntValidator*>(port->lineEdit()->validator());
    QVERIFY(validator);
    QCOMPARE(validator->bottom(), 1);
    QCOMPARE(validator->top(), 65535);
    // Owned by the line edit, so the validator goes when the edit does.
    QCOMPARE(validator->parent(), port->lineEdit());

    auto* docNo = child<QSpinBox>(&frame, "sbDocNo");
    QCOMPARE(docNo->minimum(), 0);
    // Nine nines still fit an int, which the spin box works in. buttons_data() sends this same
    // value as its top-of-range case, so the two have to change together.
    QCOMPARE(docNo->maximum(), 999999999);
    QCOMPARE(docNo->value(), 0);
    // The number asked for is the fiscal document's, not the receipt's within the shift.
    QVERIFY(docNo->toolTip().contains(QStringLiteral("1040")));
    QCOMPARE(child<QLineEdit>(&frame, "lePassword")->echoMode(), QLineEdit::Password);

    // No settings yet: one empty host and port entry each, the port shown as 0, no cashiers.
    QCOMPARE(host->count(), 1);
    QCOMPARE(host->itemText(0), QString());
    QCOMPARE(host->currentText(), QString());
    QCOMPARE(port->count(), 1);
    QCOMPARE(port->itemText(0), QString());
    // The text in the edit does not come from the list here: the only item is empty, while the
    // edit shows the stored port number, which is 0 without settings.
    QCOMPARE(port->currentText(), QStringLiteral("0"));
    QCOMPARE(cashier->count(), 0);
    QCOMPARE(cashier->currentText(), QString());
    QCOMPARE(child<QLineEdit>(&frame, "lePassword")->text(), QString());
    QCOMPARE(child<QLineEdit>(&frame, "leClientId")->text(), QString());
    for (const char* name : { "leSerial", "leRegNumber", "leInn" })
        QCOMPARE(child<QLineEdit>(&frame, name)->text(), QString());

    // Showing the form writes nothing.
    QVERIFY(!QFile::exists(PvConfig::defaultFileName()));
}

void tst_ConfigFrame::savedSettingsShown()
{
    const FsAuth anna
        = makeAuth(QStringLiteral("+79990000001"), QStringLiteral("anna-pw"), QStringLiteral("anna-id"));
    const FsAuth boris
        = makeAuth(QStringLiteral("+79990000002"), QStringLiteral("boris-pw"), QStringLiteral("boris-id"));
    {
        // The values set last become the shown ones, so second.test and boris are expected in the
        // fields, while first.test and anna only remain in the lists. The writer is gone before
        // the form is built, so the form cannot get them from this object.
        PvConfig config;
        config.setHost(QStringLiteral("first.test"));
        config.setHost(QStringLiteral("second.test"));
        config.setPort(8180);
        config.setAuth(anna);
        config.setAuth(boris);
    }

    ConfigFrame frame(nullptr);
    buildWhenAsked(frame);
    auto* host = child<QComboBox>(&frame, "cbHost");
    QCOMPARE(host->currentText(), QStringLiteral("second.test"));
    // Three entries: the empty one that the list starts with, plus first.test and second.test.
    QCOMPARE(host->count(), 3);
    QVERIFY(host->findText(QStringLiteral("first.test")) >= 0);
    QCOMPARE(child<QComboBox>(&frame, "cbPort")->currentText(), QStringLiteral("8180"));

    auto* cashier = child<QComboBox>(&frame, "cbCashier");
    QCOMPARE(cashier->count(), 2);
    for (const FsAuth& auth : { anna, boris }) {
        const int row = cashier->findText(auth.cashier());
        QVERIFY(row >= 0);
        // The item carries the cashier's full credentials as a map under UserRole. The form fills
        // password and client id from that map when an item is chosen; cashierWithoutData() covers
        // items where it is absent.
        QCOMPARE(cashier->itemData(row, Qt::UserRole).toMap(), auth.toMap());
        QVERIFY(cashier->itemIcon(row).isNull());
    }
    QCOMPARE(cashier->currentText(), boris.cashier());
    QCOMPARE(child<QLineEdit>(&frame, "lePassword")->text(), boris.password());
    QCOMPARE(child<QLineEdit>(&frame, "leClientId")->text(), boris.client());
}

void tst_ConfigFrame::pickingCashier()
{
    const FsAuth anna
        = makeAuth(QStringLiteral("Анна"), QStringLiteral("пароль Анны"), QStringLiteral("клиент-1"));
    const FsAuth boris
        = makeAuth(QStringLiteral("Борис"), QStringLiteral("пароль Бориса"), QStringLiteral("клиент-2"));
    // Saved last but never listed (no client id): the edit shows her while the list's first
    // item is current, so even the very first pick of that item has to fill the fields.
    const FsAuth vera = makeAuth(QStringLiteral("Вера"), QStringLiteral("пароль Веры"), QString());
    // The order counts: vera has to be saved last to become the shown cashier. Her empty client id
    // keeps her off the list, so three saved records give two items below.
    for (const FsAuth& auth : { anna, boris, vera })
        PvConfig().setAuth(auth);
    PvConfig().setHost(QStringLiteral("fs.example.test"));
    PvConfig().setPort(8180);

    ConfigFrame frame(nullptr);
    buildWhenAsked(frame);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    auto* cashier = child<QComboBox>(&frame, "cbCashier");
    auto* password = child<QLineEdit>(&frame, "lePassword");
    auto* client = child<QLineEdit>(&frame, "leClientId");
    QCOMPARE(cashier->count(), 2);
    // Picking item 0 while the index is already 0 changes no index, so QComboBox emits no
    // currentIndexChanged for it. A form that relied on that signal alone would leave vera's
    // password beside another name.
    QCOMPARE(cashier->currentIndex(), 0);
    QCOMPARE(cashier->currentText(), vera.cashier());
    QCOMPARE(password->text(), vera.password());
    QCOMPARE(client->text(), QString());

    // The list need not follow the order of saving, so the two records are matched to the rows by
    // what the first item shows.
    const FsAuth first = cashier->itemText(0) == anna.cashier() ? anna : boris;
    const FsAuth second = first == anna ? boris : anna;
    // The first round picks the item that is already current, the second moves to the other one,
    // and the third comes back, so both the unchanged and the changed index are covered.
    for (const FsAuth& auth : { first, second, first }) {
        pick(cashier, auth.cashier());
        QCOMPARE(cashier->currentText(), auth.cashier());
        QCOMPARE(password->text(), auth.password());
        QCOMPARE(client->text(), auth.client());
    }

    // A new name typed over the picked one leaves password and client id as they were.
    replaceText(cashier->lineEdit(), QStringLiteral("Галина"));
    QCOMPARE(cashier->currentText(), QStringLiteral("Галина"));
    QCOMPARE(password->text(), first.password());
    QCOMPARE(client->text(), first.client());
    // Enter ends the typing; it must not turn the name into a list item without credentials.
    QTest::keyClick(cashier->lineEdit(), Qt::Key_Return);
    // By default an editable QComboBox adds the typed text as a new item on Enter. A count of 3
    // here would mean that this default is in force again.
    QCOMPARE(cashier->count(), 2);
    QCOMPARE(cashier->currentText(), QStringLiteral("Галина"));
    QCOMPARE(password->text(), first.password());
    QCOMPARE(client->text(), first.client());

    QSignalSpy spy(&frame, SIGNAL(getStatus(FsRequest)));
    QTest::mouseClick(child<QPushButton>(&frame, "pbStatus"), Qt::LeftButton);
    QCOMPARE(spy.size(), 1);
    // The request mixes both sources: the typed name, and the password and client id left over
    // from the cashier picked before.
    QCOMPARE(qvariant_cast<FsRequest>(spy.at(0).at(0)).auth(),
        makeAuth(QStringLiteral("Галина"), first.password(), first.client()));
}

// The list keeps its own order (of the stored records), so the cashier saved last may stand
// anywhere in it; the keys move from that cashier's item, not from the list's first.
void tst_ConfigFrame::shownCashierIsTheListsCurrent_data()
{
    QTest::addColumn<int>("lastRow");
    QTest::newRow("saved last is the first item") << 0;
    QTest::newRow("saved last is the second item") << 1;
}

void tst_ConfigFrame::shownCashierIsTheListsCurrent()
{
    QFETCH(int, lastRow);
    const FsAuth anna
        = makeAuth(QStringLiteral("+79990000001"), QStringLiteral("anna-pw"), QStringLiteral("anna-id"));
    const FsAuth boris
        = makeAuth(QStringLiteral("+79990000002"), QStringLiteral("boris-pw"), QStringLiteral("boris-id"));
    PvConfig().setAuth(anna);
    PvConfig().setAuth(boris);
    // The real order is read back, so the test does not depend on which of the two records is
    // stored first.
    const QList<FsAuth> listed = PvConfig().authList();
    QCOMPARE(listed.size(), 2);
    // Saved again, the record keeps its place in the list and becomes the shown one.
    const FsAuth last = listed.at(lastRow);
    // With two rows, 1 - lastRow is the other one: 1 for row 0 and 0 for row 1.
    const FsAuth other = listed.at(1 - lastRow);
    PvConfig().setAuth(last);

    ConfigFrame frame(nullptr);
    buildWhenAsked(frame);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    auto* cashier = child<QComboBox>(&frame, "cbCashier");
    auto* password = child<QLineEdit>(&frame, "lePassword");
    auto* client = child<QLineEdit>(&frame, "leClientId");
    QCOMPARE(cashier->itemText(lastRow), last.cashier());
    QCOMPARE(cashier->currentText(), last.cashier());
    // The text alone is not enough. With the second item shown but index 0 still current, the Up
    // key below would have no earlier item to go to, and the other cashier would not come.
    QCOMPARE(cashier->currentIndex(), lastRow);
    QCOMPARE(password->text(), last.password());

    // One step of the arrow key towards the other item brings that cashier.
    cashier->setFocus();
    QTest::keyClick(cashier, lastRow == 0 ? Qt::Key_Down : Qt::Key_Up);
    QCOMPARE(cashier->currentText(), other.cashier());
    QCOMPARE(password->text(), other.password());
    QCOMPARE(client->text(), other.client());
    // Chosen by the program, as by the user, each item brings its own.
    for (const FsAuth& auth : { last, other }) {
        // The arrow key left the other cashier current, so going to last first and to other after
        // it makes both calls real changes of the index.
        cashier->setCurrentIndex(cashier->findText(auth.cashier()));
        QCOMPARE(password->text(), auth.password());
        QCOMPARE(client->text(), auth.client());
    }
}

void tst_ConfigFrame::buttons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<int>("docNo");
    QTest::addColumn<FsRequest>("expected");

    // buttons() types a default Typed as well. The two sides agree only as long as neither changes
    // a field.
    const Typed t;
    const QVariantMap none;
    // The rows for the six buttons all expect method 0; the value 1 occurs only in
    // returnRequest(). makeReturn has no row here because no button of this table leads to it.
    QTest::newRow("status") << QStringLiteral("pbStatus") << QByteArray(SIGNAL(getStatus(FsRequest))) << 0
                            << expectedRequest(t, 8180, QStringLiteral("/cashboxstatus.json"), 0, none,
                                   FsOperation::Status);
    QTest::newRow("open shift") << QStringLiteral("pbCycleOpen") << QByteArray(SIGNAL(openCycle(FsRequest)))
                                << 0
                                << expectedRequest(t, 8180, QStringLiteral("/cycleopen.json"), 0, none,
                                       FsOperation::OpenShift);
    QTest::newRow("close shift") << QStringLiteral("pbCycleClose")
                                 << QByteArray(SIGNAL(closeCycle(FsRequest))) << 0
                                 << expectedRequest(t, 8180, QStringLiteral("/cycleclose.json"), 0, none,
                                        FsOperation::CloseShift);
    QTest::newRow("settlement report")
        << QStringLiteral("pbCalcReport") << QByteArray(SIGNAL(calcReport(FsRequest))) << 0
        << expectedRequest(
               t, 8180, QStringLiteral("/calcreport.json"), 0, none, FsOperation::SettlementReport);
    QTest::newRow("close fiscal storage")
        << QStringLiteral("pbCloseFs") << QByteArray(SIGNAL(closeFs(FsRequest))) << 0
        << expectedRequest(
               t, 8180, QStringLiteral("/closefs.json"), 0, none, FsOperation::CloseFiscalStorage);
    // The literal 1040 becomes an int inside the QVariant, as buttons() demands of every
    // parameter. The other operations are expected with an empty map.
    QTest::newRow("document 1040") << QStringLiteral("pbReturn") << QByteArray(SIGNAL(getDocument(FsRequest)))
                                   << 1040
                                   << expectedRequest(t, 8180, QStringLiteral("/fiscaldoc.json"), 0,
                                          { { QStringLiteral("number"), 1040 } }, FsOperation::GetDocument);
    // For 0 buttons() types nothing, so this row also covers a number field that was never
    // touched: 0 goes out like any other number instead of being taken as missing.
    QTest::newRow("document 0") << QStringLiteral("pbReturn") << QByteArray(SIGNAL(getDocument(FsRequest)))
                                << 0
                                << expectedRequest(t, 8180, QStringLiteral("/fiscaldoc.json"), 0,
                                       { { QStringLiteral("number"), 0 } }, FsOperation::GetDocument);
    QTest::newRow("document at the top of the range")
        << QStringLiteral("pbReturn") << QByteArray(SIGNAL(getDocument(FsRequest))) << 999999999
        << expectedRequest(t, 8180, QStringLiteral("/fiscaldoc.json"), 0,
               { { QStringLiteral("number"), 999999999 } }, FsOperation::GetDocument);
}

void tst_ConfigFrame::buttons()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, signal);
    QFETCH(int, docNo);
    QFETCH(FsRequest, expected);

    ConfigFrame frame(nullptr);
    buildWhenAsked(frame);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    typeAll(frame, Typed());
    if (docNo != 0)
        replaceText(child<QSpinBox>(&frame, "sbDocNo"), QString::number(docNo));
    QCOMPARE(child<QSpinBox>(&frame, "sbDocNo")->value(), docNo);

    // Held through pointers because a QSignalSpy is a QObject and cannot be copied or moved into a
    // vector. The spies are made after the typing, so they count only what the press sets off.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const QByteArray& s : allSignals()) {
        spies.push_back(std::make_unique<QSignalSpy>(&frame, s.constData()));
        QVERIFY(spies.back()->isValid());
    }
    // The position in allSignals() is also the position of the spy. Both texts come from SIGNAL(),
    // so they match character for character; -1 would mean that the row names a signal missing
    // from the list.
    const int which = allSignals().indexOf(signal);
    QVERIFY(which >= 0);
    QSignalSpy asked(&frame, &ConfigFrame::requested);

    auto* pb = frame.findChild<QPushButton*>(button);
    QVERIFY(pb);
    // Pressing alone sends nothing; the release does.
    QTest::mousePress(pb, Qt::LeftButton);
    for (const auto& spy : spies)
        QCOMPARE(spy->size(), 0);
    QTest::mouseRelease(pb, Qt::LeftButton);
    // The release asks for the button's operation, once; its parameters come from the form.
    QCOMPARE(asked.size(), 1);
    // The operation stored in the expected request doubles as the kind that the button has to ask
    // for, so the rows need no extra column.
    QCOMPARE(asked.at(0).at(0).value<FsOperation::Kind>(), expected.operation());
    QVERIFY(asked.at(0).at(1).toMap().isEmpty());

    // All seven spies are read: the row's own signal exactly once and the other six not at all, so
    // a button wired to two operations fails here.
    for (int i = 0; i < int(spies.size()); ++i)
        QCOMPARE(spies[i]->size(), i == which ? 1 : 0);
    const QList<QVariant> args = spies[which]->takeFirst();
    QCOMPARE(args.size(), 1);
    const FsRequest got = qvariant_cast<FsRequest>(args.first());
    QCOMPARE(got, expected);
    // QVariant equality would let a text "0" pass for the number 0.
    for (const QVariant& v : got.params())
        QCOMPARE(v.userType(), int(QMetaType::Int));
}

void tst_ConfigFrame::portField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<quint16>("port");

    // Port 0 has a second meaning in this table: portField() takes it as the mark that a warning
    // is expected instead of a request.
    QTest::newRow("empty") << QString() << QString() << quint16(0);
    QTest::newRow("lowest") << QStringLiteral("1") << QStringLiteral("1") << quint16(1);
    QTest::newRow("highest") << QStringLiteral("65535") << QStringLiteral("65535") << quint16(65535);
    // Every key is judged on its own: the letters are refused, the digits 8 and 0 are kept, and 80
    // remains.
    QTest::newRow("letters refused") << QStringLiteral("8a0b") << QStringLiteral("80") << quint16(80);
    // 12345 is within the range; the sixth digit would make 123456, which is above 65535, so only
    // that last key is lost.
    QTest::newRow("six digits refused")
        << QStringLiteral("123456") << QStringLiteral("12345") << quint16(12345);
    // The key that would take the number above the range is refused as it is typed.
    QTest::newRow("above the range") << QStringLiteral("70000") << QStringLiteral("7000") << quint16(7000);
    // Up to 6553 the text is in range. The last 6 would make 65536, one more than the top, so the
    // field stays at 6553.
    QTest::newRow("just above the range")
        << QStringLiteral("65536") << QStringLiteral("6553") << quint16(6553);
    QTest::newRow("zero alone stands") << QStringLiteral("0") << QStringLiteral("0") << quint16(0);
}

void tst_ConfigFrame::portField()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(quint16, port);

    ConfigFrame frame(nullptr);
    buildWhenAsked(frame);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    // With a filled address, a refusal in this test can only be about the port.
    replaceText(child<QComboBox>(&frame, "cbHost")->lineEdit(), QStringLiteral("fs.example.test"));
    auto* box = child<QComboBox>(&frame, "cbPort");
    replaceText(box->lineEdit(), typed);
    // The visible text is checked before the press, so a wrong port can be traced either to the
    // field or to the request.
    QCOMPARE(box->currentText(), shown);

    QSignalSpy spy(&frame, SIGNAL(calcReport(FsRequest)));
    QTest::mouseClick(child<QPushButton>(&frame, "pbCalcReport"), Qt::LeftButton);
    if (port == 0) {
        // No port, no request: the user is told what to fill in.
        QCOMPARE(spy.size(), 0);
        auto* warning = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(warning);
        QVERIFY(warning->text().contains(QStringLiteral("«Порт»")));
        warning->accept();
        return;
    }
    // Checked after the early return above, so it applies only to ports from 1 upwards.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(qvariant_cast<FsRequest>(spy.at(0).at(0)).port(), port);
}

void tst_ConfigFrame::blankAddressSendsNothing_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks only") << QStringLiteral("   ");
}

void tst_ConfigFrame::blankAddressSendsNothing()
{
    QFETCH(QString, host);

    ConfigFrame frame(nullptr);
    buildWhenAsked(frame);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    typeAll(frame, Typed());
    // The form is filled completely first and only the address is then replaced, so nothing else
    // can be the reason for the refusal.
    replaceText(child<QComboBox>(&frame, "cbHost")->lineEdit(), host);
    QSignalSpy spy(&frame, SIGNAL(getStatus(FsRequest)));
    QTest::mouseClick(child<QPushButton>(&frame, "pbStatus"), Qt::LeftButton);
    QCOMPARE(spy.size(), 0);
    // The click has already returned while the box is still up, so the form must open it without
    // waiting for the answer. A blocking exec() would keep the test inside the click, where nobody
    // closes the box.
    auto* warning = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QVERIFY(warning);
    QVERIFY(warning->text().contains(QStringLiteral("«Адрес»")));
    warning->accept();
}

void tst_ConfigFrame::busyFormSendsNothing()
{
    ConfigFrame frame(nullptr);
    buildWhenAsked(frame);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    typeAll(frame, Typed());
    QSignalSpy spy(&frame, SIGNAL(getStatus(FsRequest)));
    QTest::mouseClick(child<QPushButton>(&frame, "pbStatus"), Qt::LeftButton);
    // This request has to come before setBusy(true): that call is given no operation, so the name
    // in the busy line has to come from what was sent last.
    QCOMPARE(spy.size(), 1);

    frame.setBusy(true);
    auto* line = child<QLabel>(&frame, "lBusy");
    QVERIFY(line->isVisible());
    QCOMPARE(line->text(), QStringLiteral("Выполняется: статус кассы…"));
    QVERIFY(child<QPushButton>(&frame, "pbCancel")->isVisible());
    for (const char* name :
        { "pbStatus", "pbCalcReport", "pbReturn", "pbCycleOpen", "pbCycleClose", "pbCloseFs" })
        QVERIFY2(!child<QPushButton>(&frame, name)->isEnabled(), name);
    // A press that was already on its way when the buttons went off sends nothing either.
    QMetaObject::invokeMethod(&frame, "createStatusRequest");
    // Still only the request from before the form went busy. The slot was called by name, past the
    // disabled button, so the refusal has to sit in the slot itself.
    QCOMPARE(spy.size(), 1);

    QSignalSpy cancel(&frame, &ConfigFrame::cancelRequested);
    QTest::mouseClick(child<QPushButton>(&frame, "pbCancel"), Qt::LeftButton);
    QCOMPARE(cancel.size(), 1);
    // The notice is set while the form is still busy, and it must outlive the end of the busy
    // state: after setBusy(false) the cancel button is gone but the line stays visible with this
    // text.
    frame.showNotice(QStringLiteral("Запрос отменён."));
    frame.setBusy(false);
    QVERIFY(child<QPushButton>(&frame, "pbStatus")->isEnabled());
    QVERIFY(!child<QPushButton>(&frame, "pbCancel")->isVisible());
    QCOMPARE(line->text(), QStringLiteral("Запрос отменён."));
    QVERIFY(line->isVisible());
}

void tst_ConfigFrame::returnRequest()
{
    ConfigFrame frame(nullptr);
    buildWhenAsked(frame);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    const Typed t;
    typeAll(frame, t);

    // Nested on purpose of the comparison below: lists, maps, numbers and text all have to come
    // out of the request as they went in.
    const QVariantMap data { { QStringLiteral("docType"), 3 },
        { QStringLiteral("fiscprops"),
            QVariantList {
                QVariantMap { { QStringLiteral("tag"), 1054 }, { QStringLiteral("value"), 2 } } } } };
    const QVariantMap document { { QStringLiteral("document"),
        QVariantMap {
            { QStringLiteral("data"), data }, { QStringLiteral("sessionId"), QStringLiteral("s-1") } } } };

    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const QByteArray& s : allSignals())
        spies.push_back(std::make_unique<QSignalSpy>(&frame, s.constData()));

    // Called by name, so a renamed slot or a changed parameter type is not a compile error.
    // invokeMethod() then returns false, which fails the test here.
    QVERIFY(QMetaObject::invokeMethod(&frame, "prepareReturnRequest", Q_ARG(QVariantMap, document)));
    for (int i = 0; i < 6; ++i)
        QCOMPARE(spies[i]->size(), 0);
    // Index 6 is makeReturn, the last entry of allSignals(); the loop above covers indexes 0 to 5.
    // A signal added to that list has to be reflected in both numbers.
    QCOMPARE(spies[6]->size(), 1);
    QCOMPARE(qvariant_cast<FsRequest>(spies[6]->at(0).at(0)),
        expectedRequest(
            t, 8180, QStringLiteral("/fiscalcheck.json"), 1, document, FsOperation::ReturnReceipt));
}

void tst_ConfigFrame::cashierWithoutData()
{
    PvConfig().setAuth(makeAuth(QStringLiteral("Анна"), QStringLiteral("pw"), QStringLiteral("id")));
    ConfigFrame frame(nullptr);
    buildWhenAsked(frame);
    auto* cashier = child<QComboBox>(&frame, "cbCashier");
    // An item without a credentials map, or with something else in its place.
    cashier->addItem(QStringLiteral("без данных"));
    cashier->addItem(QStringLiteral("не карта"), QStringLiteral("text"));
    // Row 0 is the saved cashier with proper data, so the two items just added are rows 1 and 2.
    for (int row : { 1, 2 }) {
        // Going back to row 0 first puts "pw" into the field again. The empty field after the next
        // step then shows that it was cleared, and not that it had been empty all along.
        cashier->setCurrentIndex(0);
        QCOMPARE(child<QLineEdit>(&frame, "lePassword")->text(), QStringLiteral("pw"));
        cashier->setCurrentIndex(row);
        QCOMPARE(child<QLineEdit>(&frame, "lePassword")->text(), QString());
        QCOMPARE(child<QLineEdit>(&frame, "leClientId")->text(), QString());
    }
}

void tst_ConfigFrame::successSaves_data()
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<bool>("listed");

    QTest::newRow("complete credentials") << QStringLiteral(" client 42 ") << true;
    // Saved and shown again, but a record with an empty member is not offered in the list.
    QTest::newRow("no client id") << QString() << false;
}

void tst_ConfigFrame::successSaves()
{
    QFETCH(QString, client);
    QFETCH(bool, listed);

    // An earlier cashier sorts first in the list, so refilling it selects that one first.
    const FsAuth earlier = makeAuth(
        QStringLiteral("+70000000000"), QStringLiteral("earlier-pw"), QStringLiteral("earlier-id"));
    PvConfig().setAuth(earlier);
    // Agreed earlier to a password in the file, so that it is kept with or without a store.
    PvConfig().setPasswordKeeping(PvConfig::PasswordKeeping::InStoreOrFile);

    // Only the client id differs between the rows. It is set before typeAll(), so the form and the
    // expected credentials use the same value.
    Typed t;
    t.client = client;
    ConfigFrame frame(nullptr);
    buildWhenAsked(frame);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    typeAll(frame, t);

    QVERIFY(QMetaObject::invokeMethod(&frame, "onSuccessConnection"));

    // Password and cashier keep their outer blanks in the expected credentials: only the host is
    // trimmed on its way into the file.
    const FsAuth typed = makeAuth(t.cashier, t.password, t.client);
    {
        // The host without the blanks typed around it.
        const PvConfig config;
        QCOMPARE(config.host(), t.host.trimmed());
        QCOMPARE(config.port(), quint16(8180));
        QCOMPARE(config.auth(), typed);
        QVERIFY(config.hostList().contains(t.host.trimmed()));
        QVERIFY(config.portList().contains(t.port));
        // An incomplete record is the current one without being in the list: auth() must return it
        // in both rows, authList() only when the client id is filled.
        QCOMPARE(config.authList().contains(typed), listed);
    }

    // The lists reload from the file and the fields show the credentials just saved.
    for (ConfigFrame* f : { &frame, new ConfigFrame(&frame) }) {
        // Each form of the loop gets the same checks: the one that has just saved, and a second
        // one that knows only the file. The second is created after the saving, since the loop's
        // list is built on entry, and it is a child of frame, which deletes it.
        auto* host = child<QComboBox>(f, "cbHost");
        auto* port = child<QComboBox>(f, "cbPort");
        auto* cashier = child<QComboBox>(f, "cbCashier");
        QCOMPARE(host->currentText(), t.host.trimmed());
        QVERIFY(host->findText(t.host.trimmed()) >= 0);
        QVERIFY(host->findText(QString()) >= 0);
        // The empty entry plus the host saved here. The port list below counts the same way.
        QCOMPARE(host->count(), 2);
        QCOMPARE(port->currentText(), t.port);
        QVERIFY(port->findText(t.port) >= 0);
        QCOMPARE(port->count(), 2);
        // The earlier cashier is always listed; the typed one adds a second item only when the
        // client id is not empty.
        QCOMPARE(cashier->count(), listed ? 2 : 1);
        QCOMPARE(cashier->findText(t.cashier) >= 0, listed);
        QVERIFY(cashier->findText(earlier.cashier()) >= 0);
        // Shown in the edit even in the row where the cashier is not an item, so the text cannot
        // be taken from the list there.
        QCOMPARE(cashier->currentText(), t.cashier);
        QCOMPARE(child<QLineEdit>(f, "lePassword")->text(), t.password);
        QCOMPARE(child<QLineEdit>(f, "leClientId")->text(), t.client);
    }
}

void tst_ConfigFrame::successSavesWhatIsShown()
{
    ConfigFrame frame(nullptr);
    buildWhenAsked(frame);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    const Typed t;
    typeAll(frame, t);

    QSignalSpy spy(&frame, SIGNAL(getStatus(FsRequest)));
    QTest::mouseClick(child<QPushButton>(&frame, "pbStatus"), Qt::LeftButton);
    QCOMPARE(spy.size(), 1);
    // The user edits the host while the reply is on its way: the edited host is saved.
    replaceText(child<QComboBox>(&frame, "cbHost")->lineEdit(), QStringLiteral("edited.test"));
    frame.onSuccessConnection();

    // The request keeps the address it was built with; editing the field afterwards does not reach
    // back into it.
    QCOMPARE(qvariant_cast<FsRequest>(spy.at(0).at(0)).host(), t.host.trimmed());
    QCOMPARE(PvConfig().host(), QStringLiteral("edited.test"));
    // The first host must not be in the list at all. Pressing the button saves nothing, and the
    // saving on success takes the fields as they are at that moment.
    QCOMPARE(PvConfig().hostList().contains(t.host.trimmed()), false);
}

void tst_ConfigFrame::keysSendRequests()
{
    // A parent window with a second field next to the form gives the focus a place outside the
    // form. Both children belong to the window, which is on the stack and deletes them at the end
    // of the test.
    QWidget window;
    auto* frame = new ConfigFrame(&window);
    buildWhenAsked(*frame);
    auto* other = new QLineEdit(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    typeAll(*frame, Typed());
    QSignalSpy status(frame, SIGNAL(getStatus(FsRequest)));
    QSignalSpy document(frame, SIGNAL(getDocument(FsRequest)));

    // F5 wherever the focus is in the window.
    window.activateWindow();
    other->setFocus();
    QTest::keyClick(other, Qt::Key_F5);
    // The key went to a field that is not part of the form, so a count of 1 shows that the
    // shortcut works for the whole window.
    QTRY_COMPARE_WITH_TIMEOUT(status.size(), 1, 60000);

    // A number typed and Enter: that document, nothing else.
    auto* number = child<QSpinBox>(frame, "sbDocNo");
    replaceText(number, QStringLiteral("4217"));
    QTest::keyClick(number, Qt::Key_Return);
    QCOMPARE(document.size(), 1);
    QCOMPARE(qvariant_cast<FsRequest>(document.at(0).at(0)).params().value(QStringLiteral("number")),
        QVariant(4217));
    // Key_Return above is the main key and Key_Enter the one on the number pad; both have to work.
    // The unchanged number is asked for again, so the second press is not dropped as a repeat.
    QTest::keyClick(number, Qt::Key_Enter);
    QCOMPARE(document.size(), 2);
    // Unchanged since F5, so neither Enter press set off the status button as well.
    QCOMPARE(status.size(), 1);
}

void tst_ConfigFrame::registerRememberedWithHost()
{
    ConfigFrame frame(nullptr);
    buildWhenAsked(frame);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    Typed first;
    typeAll(frame, first);
    // Each call saves the register fields together with the host shown at that moment, so the two
    // rounds leave two hosts with a register each.
    frame.onSuccessConnection();
    Typed second;
    second.host = QStringLiteral("second.test");
    second.serial = QStringLiteral("0002");
    second.regNumber = QStringLiteral("reg-2");
    second.inn = QStringLiteral("500100");
    typeAll(frame, second);
    frame.onSuccessConnection();

    // A fresh form shows the register of the last host; picking the other host brings its own.
    ConfigFrame again(nullptr);
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    auto* serial = child<QLineEdit>(&again, "leSerial");
    auto* regNumber = child<QLineEdit>(&again, "leRegNumber");
    auto* inn = child<QLineEdit>(&again, "leInn");
    QCOMPARE(serial->text(), second.serial);
    QCOMPARE(regNumber->text(), second.regNumber);
    QCOMPARE(inn->text(), second.inn);
    // The list holds the trimmed address, so the text to look for is trimmed too. The register
    // fields were saved as typed and come back with their blanks.
    pick(child<QComboBox>(&again, "cbHost"), first.host.trimmed());
    QCOMPARE(serial->text(), first.serial);
    QCOMPARE(regNumber->text(), first.regNumber);
    QCOMPARE(inn->text(), first.inn);
    // A host never answered leaves what the user typed.
    pick(child<QComboBox>(&again, "cbHost"), QString());
    // The empty entry has no register stored under it. The fields therefore keep those of the host
    // picked before instead of being cleared.
    QCOMPARE(serial->text(), first.serial);
}

namespace {

// "host:port=SCHEME" for a server saved so, "host=SCHEME" for what an older file kept per host.
void remember(const QStringList& servers)
{
    for (const QString& entry : servers) {
        // "fs.example.test:8180=HTTPS" splits at "=" into the place and the scheme. The colon in
        // the place then decides the branch: host fs.example.test and port 8180 go to
        // setSchemeFor(), while an entry without a colon is written for the host alone. An IPv6
        // address would not fit this notation, because its colons would be taken for the port.
        const QString where = entry.section(QLatin1Char('='), 0, 0);
        const QString scheme = entry.section(QLatin1Char('='), 1);
        if (where.contains(QLatin1Char(':'))) {
            PvConfig().setSchemeFor(where.section(QLatin1Char(':'), 0, 0),
                static_cast<quint16>(where.section(QLatin1Char(':'), 1).toUInt()), scheme);
        } else {
            // Written directly into the file because setSchemeFor() takes a port, which this form
            // of entry does not have. The key becomes fs.example.test/scheme in the TLS group.
            auxkit::FileConfigHelper(PvConfig::defaultFileName(), false)
                .setValue(QStringLiteral("TLS"), where + QStringLiteral("/scheme"), scheme);
        }
    }
}

} // namespace

void tst_ConfigFrame::schemeFollowsTheServer_data()
{
    QTest::addColumn<QStringList>("remembered");
    QTest::addColumn<QString>("chosen"); // picked in "Протокол" before the server is typed
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("key"); // that ends the typing of the port
    QTest::addColumn<QString>("sent");
    QTest::addColumn<bool>("told"); // the line under the form says HTTPS was left

    const QString http = PvConfig::HttpScheme;
    const QString https = PvConfig::HttpsScheme;
    const QString host = QStringLiteral("fs.example.test");
    const QString port = QStringLiteral("8180");
    const QStringList none;
    const std::pair<const char*, int> keys[]
        = { { "Enter", int(Qt::Key_Return) }, { "Tab", int(Qt::Key_Tab) } };
    // Each of the eleven cases runs once with Enter and once with Tab, since both end the editing
    // of a field. The %s in the row name tells the two apart.
    for (const auto& key : keys) {
        const int k = key.second;
        QTest::addRow("new host, HTTPS chosen, %s", key.first)
            << none << https << host << port << k << https << false;
        QTest::addRow("new host, HTTP chosen, %s", key.first)
            << none << http << host << port << k << http << false;
        QTest::addRow("new host with blanks, HTTPS chosen, %s", key.first)
            << none << https << QStringLiteral("  fs.example.test  ") << port << k << https << false;
        // The remembered scheme wins over the one picked. A change from HTTP to HTTPS is made
        // without a notice, so told is false.
        QTest::addRow("known HTTPS server, HTTP chosen, %s", key.first)
            << QStringList { QStringLiteral("fs.example.test:8180=HTTPS") } << http << host << port << k
            << https << false;
        // The opposite change: the server is known to speak HTTP, so the HTTPS picked by the user
        // is given up, and the line under the form has to say so.
        QTest::addRow("known HTTP server, HTTPS chosen, %s", key.first)
            << QStringList { QStringLiteral("fs.example.test:8180=HTTP") } << https << host << port << k
            << http << true;
        // Port and host together identify a server. What is known about port 8443 says nothing
        // about 8180, so the user's choice stands here and in the next case.
        QTest::addRow("same host, other port known as HTTP, %s", key.first)
            << QStringList { QStringLiteral("fs.example.test:8443=HTTP") } << https << host << port << k
            << https << false;
        QTest::addRow("same host, other port known as HTTPS, %s", key.first)
            << QStringList { QStringLiteral("fs.example.test:8443=HTTPS") } << http << host << port << k
            << http << false;
        QTest::addRow("both ports known, %s", key.first)
            << QStringList { QStringLiteral("fs.example.test:8443=HTTPS"),
                   QStringLiteral("fs.example.test:8180=HTTP") }
            << https << host << QStringLiteral("8443") << k << https << false;
        // An entry without a port holds for the host on whatever port is typed, but only towards
        // HTTPS. The next case shows the other side: an old entry of HTTP does not move the user
        // away from HTTPS.
        QTest::addRow("older file: HTTPS for the host, %s", key.first)
            << QStringList { QStringLiteral("fs.example.test=HTTPS") } << http << host << port << k << https
            << false;
        QTest::addRow("older file: HTTP for the host, %s", key.first)
            << QStringList { QStringLiteral("fs.example.test=HTTP") } << https << host << port << k << https
            << false;
        // When both kinds of entry exist, the one for the exact host and port decides, even though
        // it leads from HTTPS to HTTP. Hence the notice is expected here too.
        QTest::addRow("older file: HTTPS for the host, server known as HTTP, %s", key.first) << QStringList {
            QStringLiteral("fs.example.test=HTTPS"), QStringLiteral("fs.example.test:8180=HTTP")
        } << https << host << port << k << http << true;
    }
}

void tst_ConfigFrame::schemeFollowsTheServer()
{
    QFETCH(QStringList, remembered);
    QFETCH(QString, chosen);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(int, key);
    QFETCH(QString, sent);
    QFETCH(bool, told);

    // The file has to be filled before the form is built and before a server is typed, so that the
    // scheme can be looked up from it.
    remember(remembered);
    ConfigFrame frame(nullptr);
    buildWhenAsked(frame);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    Typed t;
    // The scheme is picked while a server without any entry stands in the form. Typing the host
    // under test afterwards is then a real change of server, and what happens to the choice can be
    // seen.
    t.host = QStringLiteral("other.test");
    typeAll(frame, t);
    auto* scheme = child<QComboBox>(&frame, "cbScheme");
    pick(scheme, chosen);

    replaceText(child<QComboBox>(&frame, "cbHost")->lineEdit(), host);
    QTest::keyClick(child<QComboBox>(&frame, "cbHost")->lineEdit(), Qt::Key(key));
    QLineEdit* portEdit = child<QComboBox>(&frame, "cbPort")->lineEdit();
    // Until this point the port is still 8180 from typeAll(). In the case with both ports known,
    // the form therefore passes through the pair with 8180, known as HTTP, before 8443 completes
    // the pair that counts.
    replaceText(portEdit, port);
    QTest::keyClick(portEdit, Qt::Key(key));
    QCOMPARE(scheme->currentText(), sent);
    auto* line = child<QLabel>(&frame, "lBusy");
    // The line is hidden unless there is something to tell, so its visibility alone covers the
    // rows without a notice.
    QCOMPARE(line->isVisible(), told);
    if (told)
        QVERIFY2(line->text().contains(QStringLiteral("HTTP")), qPrintable(line->text()));

    // What goes out is what the box shows, and the user's choice is not undone by the press.
    QSignalSpy spy(&frame, SIGNAL(getStatus(FsRequest)));
    QTest::mouseClick(child<QPushButton>(&frame, "pbStatus"), Qt::LeftButton);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(qvariant_cast<FsRequest>(spy.at(0).at(0)).scheme(), sent);
    QCOMPARE(qvariant_cast<FsRequest>(spy.at(0).at(0)).host(), host.trimmed());

    // Saved for this host and port alone.
    frame.onSuccessConnection();
    // The lookup uses the trimmed host, so the row with blanks around the address also proves
    // under which name the scheme was stored.
    QCOMPARE(PvConfig().schemeFor(host.trimmed(), static_cast<quint16>(port.toUInt())), sent);
    QCOMPARE(scheme->currentText(), sent);
}

void tst_ConfigFrame::urlInTheAddress_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("host"); // empty: refused
    QTest::addColumn<quint16>("port");
    QTest::addColumn<QString>("scheme");

    const QString http = PvConfig::HttpScheme;
    const QString https = PvConfig::HttpsScheme;
    // Where the address names no port, 8180 from the port field stands; where it names no scheme,
    // HTTP from the scheme box stands. The rows below differ only in what the typed text
    // overrides.
    QTest::newRow("plain host") << QStringLiteral("127.0.0.1") << QStringLiteral("127.0.0.1") << quint16(8180)
                                << http;
    QTest::newRow("http URL") << QStringLiteral("http://127.0.0.1") << QStringLiteral("127.0.0.1")
                              << quint16(8180) << http;
    // One text fills three fields: host fs.example.test, port 8443 and scheme HTTPS. The lone
    // slash at the end is dropped, whereas a real path is refused further down.
    QTest::newRow("https URL with port and slash")
        << QStringLiteral("https://fs.example.test:8443/") << QStringLiteral("fs.example.test")
        << quint16(8443) << https;
    QTest::newRow("scheme in capitals") << QStringLiteral("HTTPS://fs.example.test")
                                        << QStringLiteral("fs.example.test") << quint16(8180) << https;
    QTest::newRow("host and port") << QStringLiteral("fs.example.test:9000")
                                   << QStringLiteral("fs.example.test") << quint16(9000) << http;
    // The brackets only separate the address from the port: they are gone from the host, and 9000
    // is taken as the port.
    QTest::newRow("IPv6 with port") << QStringLiteral("[::1]:9000") << QStringLiteral("::1") << quint16(9000)
                                    << http;
    // Without brackets the colons belong to the address. Taking the last part for a port would
    // turn fe80::1 into a different host with port 1.
    QTest::newRow("bare IPv6 stays") << QStringLiteral("fe80::1") << QStringLiteral("fe80::1")
                                     << quint16(8180) << http;
    // Host and port in this text are both usable, yet the path makes the whole entry refused; it
    // is not cut off silently.
    QTest::newRow("path refused") << QStringLiteral("http://127.0.0.1:8180/cashboxstatus.json") << QString()
                                  << quint16(0) << http;
    QTest::newRow("other scheme refused")
        << QStringLiteral("ftp://127.0.0.1") << QString() << quint16(0) << http;
    QTest::newRow("user refused") << QStringLiteral("http://user@127.0.0.1") << QString() << quint16(0)
                                  << http;
    // 70000 is above 65535 and could not be carried in the 16-bit port of a request.
    QTest::newRow("port above the range refused")
        << QStringLiteral("http://127.0.0.1:70000") << QString() << quint16(0) << http;
    QTest::newRow("no host refused") << QStringLiteral("http://:8180") << QString() << quint16(0) << http;
}

void tst_ConfigFrame::urlInTheAddress()
{
    QFETCH(QString, typed);
    QFETCH(QString, host);
    QFETCH(quint16, port);
    QFETCH(QString, scheme);

    ConfigFrame frame(nullptr);
    buildWhenAsked(frame);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    typeAll(frame, Typed());
    auto* hostBox = child<QComboBox>(&frame, "cbHost");
    replaceText(hostBox->lineEdit(), typed);
    QSignalSpy spy(&frame, SIGNAL(getStatus(FsRequest)));
    QTest::mouseClick(child<QPushButton>(&frame, "pbStatus"), Qt::LeftButton);
    // The empty host marks a row where the address is refused; the port and scheme columns of
    // those rows are not looked at.
    if (host.isEmpty()) {
        // Nothing goes out, and the box says what belongs where; the text stays for mending.
        QCOMPARE(spy.size(), 0);
        auto* warning = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(warning);
        QVERIFY2(warning->text().contains(QStringLiteral("«Адрес»")), qPrintable(warning->text()));
        QVERIFY(warning->text().contains(QStringLiteral("«Порт»")));
        warning->accept();
        QCOMPARE(hostBox->currentText(), typed);
        return;
    }
    QCOMPARE(spy.size(), 1);
    const FsRequest req = qvariant_cast<FsRequest>(spy.at(0).at(0));
    QCOMPARE(req.host(), host);
    QCOMPARE(req.port(), port);
    QCOMPARE(req.scheme(), scheme);
    // The fields show what went out.
    QCOMPARE(hostBox->currentText(), host);
    QCOMPARE(child<QComboBox>(&frame, "cbPort")->currentText(), QString::number(port));
    QCOMPARE(child<QComboBox>(&frame, "cbScheme")->currentText(), scheme);
    // Only the empty entry: sending a request does not put the address into the list. That happens
    // when a success is reported.
    QCOMPARE(hostBox->count(), 1);
}

void tst_ConfigFrame::blankedHostsOfAnOldFileAreOne()
{
    // What an earlier version saved after "  127.0.0.1  " and "127.0.0.1" had both answered: two
    // hosts, the register kept under the one with blanks.
    {
        // The file is written entry by entry, past PvConfig, since this state has to be on disk
        // exactly as given, blanks included.
        auxkit::FileConfigHelper file(PvConfig::defaultFileName(), false);
        file.setValue(QStringLiteral("UTILS"), QStringLiteral("host"), QStringLiteral("  127.0.0.1  "));
        // #!# stands between the entries, so this text holds four: an empty one, the host with
        // blanks, the same host without them, and other.test. The two spellings fall together,
        // which leaves the three items counted below.
        file.setValue(QStringLiteral("UTILS"), QStringLiteral("hostlist"),
            QStringLiteral("#!#  127.0.0.1  #!#127.0.0.1#!#other.test"));
        file.setValue(QStringLiteral("UTILS"), QStringLiteral("port"), QStringLiteral("8180"));
        // The blanks in the host name are percent-encoded in the key: two times %20 on each side
        // of 127.0.0.1.
        file.setValue(QStringLiteral("REGISTERS"), QStringLiteral("%20%20127.0.0.1%20%20/serial"),
            QStringLiteral("0001"));
    }
    ConfigFrame frame(nullptr);
    buildWhenAsked(frame);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    auto* host = child<QComboBox>(&frame, "cbHost");
    QCOMPARE(host->count(), 3);
    QCOMPARE(host->currentText(), QStringLiteral("127.0.0.1"));
    QCOMPARE(host->findText(QStringLiteral("  127.0.0.1  ")), -1);
    QCOMPARE(child<QLineEdit>(&frame, "leSerial")->text(), QStringLiteral("0001"));
    // Going to another host and back makes the form look the register up again, this time by the
    // trimmed name, and not only once at the start.
    pick(host, QStringLiteral("other.test"));
    pick(host, QStringLiteral("127.0.0.1"));
    QCOMPARE(child<QLineEdit>(&frame, "leSerial")->text(), QStringLiteral("0001"));

    // Saved again, the file holds the host once, without blanks.
    frame.onSuccessConnection();
    // Read as raw text on purpose of seeing the file itself: a PvConfig might join the two
    // spellings on reading, and the list would look right even if both were still stored.
    QCOMPARE(auxkit::FileConfigHelper(PvConfig::defaultFileName(), true)
                 .value(QStringLiteral("UTILS"), QStringLiteral("hostlist"))
                 .toString(),
        QStringLiteral("#!#127.0.0.1#!#other.test"));
    QCOMPARE(PvConfig().registerFor(QStringLiteral("127.0.0.1")).serial, QStringLiteral("0001"));
}

void tst_ConfigFrame::forgettingTheShownCashier()
{
    const FsAuth kept
        = makeAuth(QStringLiteral("+70000000001"), QStringLiteral("pw1"), QStringLiteral("id1"));
    const FsAuth forgotten
        = makeAuth(QStringLiteral("+70000000002"), QStringLiteral("pw2"), QStringLiteral("id2"));
    // The cashier to be forgotten is saved last, because the form shows the last one and the
    // action works on the shown one.
    PvConfig().setAuth(kept);
    PvConfig().setAuth(forgotten);

    ConfigFrame frame(nullptr);
    buildWhenAsked(frame);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    auto* cashier = child<QComboBox>(&frame, "cbCashier");
    QCOMPARE(cashier->count(), 2);
    QCOMPARE(cashier->currentText(), forgotten.cashier());
    // The entry sits in the cashier box's menu.
    auto* forget = frame.findChild<QAction*>(QStringLiteral("actionForgetCashier"));
    QVERIFY(forget);
    QCOMPARE(forget->text(), QStringLiteral("Забыть кассира"));
    QVERIFY(cashier->actions().contains(forget));
    forget->trigger();

    QCOMPARE(cashier->count(), 1);
    QCOMPARE(cashier->itemText(0), kept.cashier());
    QCOMPARE(PvConfig().authList(), QList<FsAuth> { kept });
    // The kept cashier does not move up into the empty place: no cashier is current until one is
    // chosen or saved again.
    QCOMPARE(PvConfig().auth(), FsAuth());
    QVERIFY(child<QLineEdit>(&frame, "lePassword")->text().isEmpty());
}

void tst_ConfigFrame::unstorablePasswordStaysInTheForm()
{
    const FsAuth before
        = makeAuth(QStringLiteral("+70000000001"), QStringLiteral("pw1"), QStringLiteral("id1"));
    PvConfig().setAuth(before);
    ConfigFrame frame(nullptr);
    buildWhenAsked(frame);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    Typed t;
    // The password contains #!#, the text that separates entries in the settings file, as in the
    // host list of the test above. Stored as it is, it could not be told from the end of an entry.
    t.password = QStringLiteral("abc#!#def");
    typeAll(frame, t);

    // Each box that comes up is noted and closed, as the user would.
    QStringList told;
    // Has to exist before the success is reported, so that the box finds someone to answer it. It
    // stays alive to the end of the test and so also notes a box that comes up on the second
    // report.
    DialogAnswer::EveryBox answerer([&told](QMessageBox* box) {
        told << box->text();
        box->accept();
    });
    frame.onSuccessConnection();
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 60000);
    QVERIFY2(told.first().contains(QStringLiteral("#!#")), qPrintable(told.first()));

    // Still in the form for the next request; not in the settings, which keep what they had.
    QSignalSpy status(&frame, SIGNAL(getStatus(FsRequest)));
    QTest::mouseClick(child<QPushButton>(&frame, "pbStatus"), Qt::LeftButton);
    QCOMPARE(status.size(), 1);
    QCOMPARE(qvariant_cast<FsRequest>(status.at(0).at(0)).auth(), makeAuth(t.cashier, t.password, t.client));
    // The earlier credentials remain current and listed: the refusal neither overwrites them nor
    // leaves a half-written record.
    QCOMPARE(PvConfig().auth(), before);
    QCOMPARE(PvConfig().authList(), QList<FsAuth> { before });
    // Only the credentials are held back; the host of the same success is saved as usual.
    QCOMPARE(PvConfig().host(), t.host.trimmed());

    // Told once, not on every request.
    frame.onSuccessConnection();
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 60000);
    QCOMPARE(child<QLineEdit>(&frame, "lePassword")->text(), t.password);
}

void tst_ConfigFrame::languageChange()
{
    ConfigFrame frame(nullptr);
    buildWhenAsked(frame);
    auto* box = child<QGroupBox>(&frame, "gbOperations");
    auto* button = child<QPushButton>(&frame, "pbCloseFs");
    // The captions are spoiled first, so that the texts found afterwards can only have been set in
    // answer to the event.
    box->setTitle(QStringLiteral("x"));
    button->setText(QStringLiteral("y"));
    frame.setWindowTitle(QStringLiteral("z"));
    child<QComboBox>(&frame, "cbHost")->setEditText(QStringLiteral("kept.test"));

    // sendEvent() delivers directly and returns after the form has handled the event, so the
    // results can be checked without running the event loop.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&frame, &change);
    QCOMPARE(box->title(), QStringLiteral("Операции"));
    QCOMPARE(button->text(), QStringLiteral("Закрыть ФН"));
    QCOMPARE(frame.windowTitle(), QStringLiteral("Frame"));
    // Captions only: what the user typed stays.
    QCOMPARE(child<QComboBox>(&frame, "cbHost")->currentText(), QStringLiteral("kept.test"));
}

void tst_ConfigFrame::screenshot()
{
    {
        PvConfig config;
        config.setHost(QStringLiteral("fiscal-server.local"));
        config.setPort(8180);
        config.setAuth(makeAuth(
            QStringLiteral("+79991234567"), QStringLiteral("secret"), QStringLiteral("client-0042")));
    }
    ConfigFrame frame(nullptr);
    buildWhenAsked(frame);
    frame.setFrameShape(QFrame::StyledPanel);
    frame.setFrameShadow(QFrame::Raised);
    // Set directly and not typed: this test is about how the filled form looks, not about how
    // input is taken.
    child<QLineEdit>(&frame, "leSerial")->setText(QStringLiteral("0001234567890123"));
    child<QLineEdit>(&frame, "leRegNumber")->setText(QStringLiteral("0000000001012345"));
    child<QLineEdit>(&frame, "leInn")->setText(QStringLiteral("7700000000"));
    child<QSpinBox>(&frame, "sbDocNo")->setValue(1040);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));

    // The picture goes beside the test program and not into the temporary directory, which
    // cleanup() deletes. Each run overwrites the one before.
    const QString path
        = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("configframe.png"));
    const QPixmap shot = frame.grab();
    QVERIFY(shot.save(path, "PNG"));
    const QImage back(path);
    // The picture is in device pixels and the form in logical ones. At a ratio of 2, a form of 400
    // by 647 gives a picture of 800 by 1294.
    QCOMPARE(back.size(), frame.size() * frame.devicePixelRatioF());
    qInfo("screenshot: %s", qPrintable(path));

    // Nothing clipped: every caption that shows fits its widget at the form's own size, the
    // busy line's too while a request runs.
    const auto nothingClipped = [&frame] {
        // Hidden buttons are passed over because their width means nothing before they are laid
        // out. A failed check inside the lambda leaves only the lambda, but the test still counts
        // as failed.
        for (QPushButton* b : frame.findChildren<QPushButton*>()) {
            if (b->isVisible())
                QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->objectName()));
        }
        // Labels that wrap their text are left out: they may well be narrower than their size hint
        // and still show everything by using more lines.
        for (QLabel* l : frame.findChildren<QLabel*>()) {
            if (l->isVisible() && !l->wordWrap())
                QVERIFY2(l->width() >= l->sizeHint().width(), qPrintable(l->objectName()));
        }
    };
    nothingClipped();
    frame.setBusy(true);
    QVERIFY(child<QPushButton>(&frame, "pbCancel")->isVisible());
    // Repeated because the cancel button and the busy line take up room only while the form is
    // busy, so the first pass could not measure them.
    nothingClipped();
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included after it
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(tst_ConfigFrame)
#include "tst_configframe.moc"
