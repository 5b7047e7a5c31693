#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QMessageBox>
#include <QMimeData>
#include <QPrintDialog>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextLayout>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <QtTest>

#include "auxkitcore.h"
#include "dialoganswer.h"
#include "docexporter.h"
#include "docviewwidget.h"
#include "docvisualizer.h"
#include "hosttool.h"
#include "longreceipt.h"
#include "pagerows.h"
#include "printjob.h"
#include "savefolder.h"

namespace {

QVariantMap prop(int tag, const QVariant& value, const QString& printable = QString())
{
    return { { QStringLiteral("tag"), tag }, { QStringLiteral("value"), value },
        { QStringLiteral("printable"), printable.isNull() ? value.toString() : printable },
        { QStringLiteral("caption"), QStringLiteral("caption %1").arg(tag) } };
}

QVariantMap document(const QVariant& docType, const QVariantList& props, const QVariant& docNumber = 123)
{
    QVariantMap data { { QStringLiteral("docType"), docType }, { QStringLiteral("fiscprops"), props } };
    if (docNumber.isValid())
        data.insert(QStringLiteral("docNumber"), docNumber);
    return { { QStringLiteral("name"), QStringLiteral("КАССОВЫЙ ЧЕК") }, { QStringLiteral("data"), data } };
}

QVariantList signs(const QList<int>& values)
{
    QVariantList props;
    for (int v : values)
        props << prop(1054, v, QStringLiteral("sign"));
    return props;
}

QVariantMap readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).toVariant().toMap();
}

// The golden receipt with its items repeated to n, as a long receipt would come.
QVariantMap receiptWithItems(int n)
{
    return withItemsRepeated(readJson(QFINDTESTDATA("../data/docs/receipt.json")), n);
}

// Pixels of two same-sized images that differ by more than a trace of anti-aliasing.
int differingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int d = std::max({ std::abs(qRed(p[col]) - qRed(q[col])),
                std::abs(qGreen(p[col]) - qGreen(q[col])), std::abs(qBlue(p[col]) - qBlue(q[col])) });
            if (d > 64)
                ++count;
        }
    }
    return count;
}

// The page's text, line by line; where two pieces of a page meet, the document holds an empty
// block between their tables, which takes no room on screen.
QStringList lines(const QTextBrowser* browser)
{
    return browser->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The rest of the page arrives from the event loop; true once it all has.
bool waitForWholePage(DocViewWidget& widget)
{
    if (widget.isPageComplete())
        return true;
    QSignalSpy completed(&widget, &DocViewWidget::pageCompleted);
    return completed.wait(60000) || widget.isPageComplete();
}

struct Page {
    Page()
    {
        widget.show();
        browser = widget.findChild<QTextBrowser*>(QStringLiteral("textBrowser"));
        label = widget.findChild<QLabel*>(QStringLiteral("lSessionId"));
        sessionId = widget.findChild<QLineEdit*>(QStringLiteral("leSessionId"));
        button = widget.findChild<QPushButton*>(QStringLiteral("pbReturn"));
    }
    bool found() const { return browser && label && sessionId && button; }
    bool controlsShown() const { return label->isVisible() && sessionId->isVisible() && button->isVisible(); }
    bool controlsHidden() const
    {
        return !label->isVisible() && !sessionId->isVisible() && !button->isVisible();
    }

    DocViewWidget widget;
    QTextBrowser* browser = nullptr;
    QLabel* label = nullptr;
    QLineEdit* sessionId = nullptr;
    QPushButton* button = nullptr;
};

} // namespace

class tst_DocViewWidget : public QObject {
    Q_OBJECT
private slots:
    void shouldHaveDefaultValues();
    void qualifying_data();
    void qualifying();
    void hidesAgainAndKeepsText();
    void proposedSessionId_data();
    void proposedSessionId();
    void editedSessionIdIsCarried();
    void returnBody_data();
    void returnBody();
    void pressingTwice();
    void showsServerTextAsText();
    void screenshotOfReceipt();
    void savesThePageAsPdf_data();
    void savesThePageAsPdf();
    void dialogsStartWhereTheLastFileWent();
    void printWithoutPrinterOffersPdf();
    void copiesThePageAsText();
    void longDocumentIsRenderedApart();
    void copiesTheSelectedRows_data();
    void copiesTheSelectedRows();
    void findBarFindsOnThePage();
    void longPageLooksAsOneTable_data();
    void longPageLooksAsOneTable();
    void newDocumentReplacesPageStillArriving();
    void returnFromPageStillArriving();
    void scrollingToTheEndCompletesThePage();
    void textFromRowsIsThePageText_data();
    void textFromRowsIsThePageText();
    void printedPagesAreMarkedAsCopies_data();
    void printedPagesAreMarkedAsCopies();
    void findBringsInRowsUpToTheMatch();
    void longWorkCanBeStopped();
    void pageSearchFindsWhatTheBrowserFinds_data();
    void pageSearchFindsWhatTheBrowserFinds();
    void wholePageIsLaidOutAgainAfterAResize();
    void selectAllTakesTheWholePage();
    void selectionStaysWhenTheWholePageComes();
    void closingMidImportLeavesNothingBehind();
};

void tst_DocViewWidget::shouldHaveDefaultValues()
{
    Page page;
    QVERIFY(page.found());
    QCOMPARE(page.widget.objectName(), QStringLiteral("DocViewWidget"));
    QCOMPARE(page.widget.windowTitle(), QStringLiteral("Form"));
    QCOMPARE(page.widget.size(), QSize(748, 554));
    QCOMPARE(page.label->text(), QStringLiteral("SESSION ID"));
    QCOMPARE(page.button->text(), QStringLiteral("Оформить возврат"));
    QVERIFY(page.sessionId->text().isEmpty());
    QVERIFY(!page.sessionId->isReadOnly());
    // Before the first document: the label and an empty line, no button.
    QVERIFY(page.label->isVisible());
    QVERIFY(page.sessionId->isVisible());
    QVERIFY(!page.button->isVisible());
    // A server string must not make the page follow links.
    QVERIFY(!page.browser->openLinks());
    QVERIFY(!page.browser->openExternalLinks());

    auto* vertical = page.widget.findChild<QVBoxLayout*>(QStringLiteral("verticalLayout"));
    auto* horizontal = page.widget.findChild<QHBoxLayout*>(QStringLiteral("horizontalLayout"));
    QVERIFY(vertical && horizontal);
    QCOMPARE(page.widget.layout(), vertical);
    // Above the page its tools, then the find bar, hidden until asked for.
    auto* tools = page.widget.findChild<QHBoxLayout*>(QStringLiteral("toolsLayout"));
    QVERIFY(tools);
    QCOMPARE(vertical->itemAt(0)->layout(), tools);
    QStringList toolTexts;
    for (int i = 0; i < tools->count(); ++i) {
        if (auto* button = qobject_cast<QToolButton*>(tools->itemAt(i)->widget()))
            toolTexts << button->text();
    }
    QCOMPARE(toolTexts,
        QStringList({ QStringLiteral("Печать…"), QStringLiteral("PDF…"), QStringLiteral("Копировать"),
            QStringLiteral("Найти…") }));
    auto* paper = page.widget.findChild<QComboBox*>(QStringLiteral("cbPaper"));
    QVERIFY(paper);
    QCOMPARE(paper->currentText(), QStringLiteral("A4"));
    QCOMPARE(paper->count(), 2);
    QCOMPARE(page.widget.paper(), DocViewWidget::Paper::A4);
    auto* findBar = page.widget.findChild<QWidget*>(QStringLiteral("findBar"));
    QCOMPARE(vertical->itemAt(1)->widget(), findBar);
    QVERIFY(findBar->isHidden());
    QCOMPARE(vertical->itemAt(2)->widget(), page.browser);
    QCOMPARE(vertical->itemAt(3)->layout(), horizontal);
    // The tools fit beside the form at the window's smallest size: the window checks that.
    QCOMPARE(horizontal->itemAt(0)->widget(), page.label);
    QCOMPARE(horizontal->itemAt(1)->widget(), page.sessionId);
    QCOMPARE(horizontal->itemAt(2)->widget(), page.button);
    // At the foot, progress of what takes a while, hidden while nothing does.
    auto* progress = page.widget.findChild<QWidget*>(QStringLiteral("pageProgress"));
    QVERIFY(progress);
    QCOMPARE(vertical->itemAt(4)->widget(), progress);
    QVERIFY(progress->isHidden());
    QVERIFY(!page.widget.isBusy());
}

void tst_DocViewWidget::qualifying_data()
{
    QTest::addColumn<QVariantMap>("doc");
    QTest::addColumn<bool>("qualifies");

    for (int type : { 3, 4 }) {
        for (int sign : { 1, 2, 3, 4 }) {
            QTest::addRow("type %d, sign %d", type, sign)
                << document(type, signs({ sign })) << (sign == 1 || sign == 3);
        }
    }
    for (int type : { 1, 2, 5, 11 })
        QTest::addRow("type %d, sign 1", type) << document(type, signs({ 1 })) << false;
    QTest::newRow("type as text") << document(QStringLiteral("3"), signs({ 1 })) << true;
    QTest::newRow("type 3 without a sign") << document(3, { prop(1037, QStringLiteral("1")) }) << false;
    QTest::newRow("the last sign decides: 1 then 2") << document(3, signs({ 1, 2 })) << false;
    QTest::newRow("the last sign decides: 2 then 3") << document(3, signs({ 2, 3 })) << true;
    QTest::newRow("no data") << QVariantMap { { QStringLiteral("docType"), 3 } } << false;
    QTest::newRow("empty map") << QVariantMap() << false;
}

void tst_DocViewWidget::qualifying()
{
    QFETCH(QVariantMap, doc);
    QFETCH(bool, qualifies);

    Page page;
    QVERIFY(page.found());
    page.widget.showDoc(doc);
    if (qualifies)
        QVERIFY(page.controlsShown());
    else
        QVERIFY(page.controlsHidden());
}

void tst_DocViewWidget::hidesAgainAndKeepsText()
{
    Page page;
    page.widget.showDoc(document(3, signs({ 1 }) << prop(1037, QStringLiteral("77"))));
    QVERIFY(page.controlsShown());
    QCOMPARE(page.sessionId->text(), QStringLiteral("RET-77-123"));

    // The server's answer to a return: a return receipt, which is not returned again.
    QSignalSpy spy(&page.widget, &DocViewWidget::makeReturn);
    page.widget.showDoc(document(3, signs({ 2 }), 124));
    QVERIFY(page.controlsHidden());
    QCOMPARE(page.sessionId->text(), QStringLiteral("RET-77-123"));
    // Nothing is left to return.
    page.widget.prepareReturn();
    QCOMPARE(spy.count(), 1);
    const QVariantMap data = spy.at(0)
                                 .at(0)
                                 .toMap()
                                 .value(QStringLiteral("document"))
                                 .toMap()
                                 .value(QStringLiteral("data"))
                                 .toMap();
    QCOMPARE(data.value(QStringLiteral("fiscprops")).toList(), QVariantList());
    QCOMPARE(data.value(QStringLiteral("type")).toInt(), 0);
}

void tst_DocViewWidget::proposedSessionId_data()
{
    QTest::addColumn<QVariantMap>("doc");
    QTest::addColumn<QString>("sessionId");

    const QVariantMap regNumber
        = prop(1037, QStringLiteral("  0000000001034567 "), QStringLiteral("РН ККТ\t0000000001034567"));
    QTest::newRow("1037 trimmed and docNumber")
        << document(3, signs({ 1 }) << regNumber) << QStringLiteral("RET-0000000001034567-123");
    QTest::newRow("without 1037") << document(3, signs({ 1 })) << QStringLiteral("RET--123");
    QTest::newRow("without docNumber")
        << document(3, signs({ 1 }) << regNumber, QVariant()) << QStringLiteral("RET-0000000001034567-");
    QTest::newRow("without either") << document(4, signs({ 3 }), QVariant()) << QStringLiteral("RET--");
    QTest::newRow("the later 1037") << document(3, signs({ 1 }) << regNumber << prop(1037, 42))
                                    << QStringLiteral("RET-42-123");
    QTest::newRow("large docNumber as a JSON number")
        << document(3, signs({ 1 }), 4294967296.0) << QStringLiteral("RET--4294967296");
}

void tst_DocViewWidget::proposedSessionId()
{
    QFETCH(QVariantMap, doc);
    QFETCH(QString, sessionId);

    Page page;
    page.widget.showDoc(doc);
    QCOMPARE(page.sessionId->text(), sessionId);
}

void tst_DocViewWidget::editedSessionIdIsCarried()
{
    Page page;
    page.widget.showDoc(document(3, signs({ 1 }) << prop(1037, QStringLiteral("77"))));
    QSignalSpy spy(&page.widget, &DocViewWidget::makeReturn);

    page.sessionId->setFocus();
    QTest::keyClick(page.sessionId, Qt::Key_End);
    QTest::keyClicks(page.sessionId, QStringLiteral("-r2"));
    QTest::mouseClick(page.button, Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0)
                 .at(0)
                 .toMap()
                 .value(QStringLiteral("document"))
                 .toMap()
                 .value(QStringLiteral("sessionId"))
                 .toString(),
        QStringLiteral("RET-77-123-r2"));

    page.sessionId->selectAll();
    QTest::keyClicks(page.sessionId, QStringLiteral("S1"));
    QTest::mouseClick(page.button, Qt::LeftButton);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1)
                 .at(0)
                 .toMap()
                 .value(QStringLiteral("document"))
                 .toMap()
                 .value(QStringLiteral("sessionId"))
                 .toString(),
        QStringLiteral("S1"));
}

void tst_DocViewWidget::returnBody_data()
{
    QTest::addColumn<QVariantMap>("doc");
    QTest::addColumn<QVariantMap>("expected");

    const QString tag = QStringLiteral("tag");
    const QString value = QStringLiteral("value");
    const QString fiscprops = QStringLiteral("fiscprops");

    // An item with a composite attribute inside it.
    QVariantMap supplier { { tag, 1224 }, { value, QStringLiteral("ignored") },
        { QStringLiteral("printable"), QString() },
        { QStringLiteral("caption"), QStringLiteral("данные поставщика") },
        { fiscprops,
            QVariantList {
                prop(1225, QStringLiteral("ИП Петров")), prop(1171, QStringLiteral("+74950000000")) } } };
    QVariantMap item { { tag, 1059 }, { value, QString() }, { QStringLiteral("printable"), QString() },
        { QStringLiteral("caption"), QStringLiteral("предмет расчета") },
        { QStringLiteral("extra"), QStringLiteral("kept") },
        { fiscprops,
            QVariantList { prop(1214, 4), prop(1212, 1), prop(1030, QStringLiteral("Хлеб")), prop(1079, 8990),
                prop(1023, 2), prop(1043, 17980), prop(1199, 2), prop(1200, 1635), supplier } } };

    QVariantList props;
    // The 25 tags the server fills in for the new receipt.
    const QList<int> leftOut { 1008, 1012, 1013, 1020, 1021, 1038, 1040, 1041, 1042, 1048, 1054, 1060, 1077,
        1101, 1102, 1103, 1104, 1105, 1106, 1107, 1108, 1189, 1196, 1203, 1209 };
    QCOMPARE(leftOut.size(), 25);
    for (int t : leftOut)
        props << prop(t, t == 1054 ? 1 : t);
    props.insert(3, item);
    props << prop(1031, 20000) << prop(1081, 15960) << prop(1037, QStringLiteral("0000000001034567"))
          << prop(1055, 1) << prop(1018, QStringLiteral("7701234567")) << prop(1009, QStringLiteral("Москва"))
          << prop(1187, QStringLiteral("Магазин")) << prop(1117, QStringLiteral("a@b.example"))
          << QVariantMap { { QStringLiteral("printable"), QStringLiteral("untagged") } } << item;

    const auto leaf = [&](int t, const QVariant& v) { return QVariantMap { { tag, t }, { value, v } }; };
    const QVariantMap carriedItem { { tag, 1059 }, { QStringLiteral("extra"), QStringLiteral("kept") },
        { fiscprops,
            QVariantList { leaf(1214, 4), leaf(1212, 1), leaf(1030, QStringLiteral("Хлеб")), leaf(1079, 8990),
                leaf(1023, 2), leaf(1043, 17980), leaf(1199, 2), leaf(1200, 1635),
                QVariantMap { { tag, 1224 },
                    { fiscprops,
                        QVariantList { leaf(1225, QStringLiteral("ИП Петров")),
                            leaf(1171, QStringLiteral("+74950000000")) } } } } } };
    const QVariantList carried { carriedItem, leaf(1031, 20000), leaf(1081, 15960),
        leaf(1037, QStringLiteral("0000000001034567")), leaf(1055, 1),
        leaf(1018, QStringLiteral("7701234567")), leaf(1009, QStringLiteral("Москва")),
        leaf(1187, QStringLiteral("Магазин")), leaf(1117, QStringLiteral("a@b.example")), QVariantMap(),
        carriedItem };
    const auto request = [&](const QVariantList& list, int type, const QString& sessionId) {
        const QVariantMap data { { fiscprops, list }, { QStringLiteral("type"), type },
            { QStringLiteral("moneyType"), 1 }, { QStringLiteral("sum"), 0 } };
        return QVariantMap { { QStringLiteral("document"),
            QVariantMap { { QStringLiteral("data"), data }, { QStringLiteral("sessionId"), sessionId } } } };
    };

    QTest::newRow("sales receipt with items")
        << document(3, props) << request(carried, 2, QStringLiteral("RET-0000000001034567-123"));
    QTest::newRow("strict reporting form, expense: type 5")
        << document(4, QVariantList { prop(1054, 3), prop(1031, 500), prop(1020, 500) }, 7)
        << request({ leaf(1031, 500) }, 5, QStringLiteral("RET--7"));
}

void tst_DocViewWidget::returnBody()
{
    QFETCH(QVariantMap, doc);
    QFETCH(QVariantMap, expected);

    Page page;
    page.widget.showDoc(doc);
    QVERIFY(page.controlsShown());
    QSignalSpy spy(&page.widget, &DocViewWidget::makeReturn);
    // The request goes to the log as it is sent (QtTest takes the text as UTF-8 on every system).
    QTest::ignoreMessage(QtWarningMsg, qUtf8Printable(logvariant(expected).toString()));
    QTest::mouseClick(page.button, Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    const QVariantMap request = spy.at(0).at(0).toMap();
    // Compare as JSON too, so that a difference shows where it is.
    QCOMPARE(QJsonDocument::fromVariant(request).toJson(), QJsonDocument::fromVariant(expected).toJson());
    QCOMPARE(request, expected);
}

void tst_DocViewWidget::pressingTwice()
{
    Page page;
    page.widget.showDoc(document(3, signs({ 1 }) << prop(1031, 100) << prop(1030, QStringLiteral("x"))));
    QSignalSpy spy(&page.widget, &DocViewWidget::makeReturn);
    QTest::mouseClick(page.button, Qt::LeftButton);
    QTest::mouseClick(page.button, Qt::LeftButton);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toMap(), spy.at(1).at(0).toMap());
    QVERIFY(!spy.at(0).at(0).toMap().isEmpty());
    QVERIFY(page.controlsShown()); // pressing changes nothing on the page
}

void tst_DocViewWidget::showsServerTextAsText()
{
    const QVariantMap doc = document(3,
        { prop(1048, QStringLiteral("ООО \"Вектор\" <опт>")),
            prop(1192, QStringLiteral("$(1)\t<a href=\"file:///etc/passwd\">x</a>")) });
    Page page;
    // The log names the document and the page's size; the page itself only at debug level.
    QTest::ignoreMessage(QtWarningMsg,
        qPrintable(QStringLiteral("document 123 type 3 page of %1 characters")
                       .arg(DocVisualizer(nullptr).parse(doc).size())));
    page.widget.showDoc(doc);
    const QString text = page.browser->toPlainText();
    QVERIFY2(text.contains(QStringLiteral("ООО \"Вектор\" <опт>")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("$(1)")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("<a href=\"file:///etc/passwd\">x</a>")), qPrintable(text));
    // No anchor was made of it.
    for (QTextBlock block = page.browser->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            QVERIFY(!it.fragment().charFormat().isAnchor());
    }
}

void tst_DocViewWidget::screenshotOfReceipt()
{
    const QVariantMap receipt = readJson(QFINDTESTDATA("../data/docs/receipt.json"));
    QVERIFY(!receipt.isEmpty());

    Page page;
    page.widget.showDoc(receipt);
    QVERIFY(page.controlsShown());
    QCOMPARE(page.sessionId->text(), QStringLiteral("RET-0000000001034567-123"));
    QVERIFY(page.browser->toPlainText().contains(QStringLiteral("Пакет-майка")));

    // The QR image address must be one the browser loads.
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("src=\"(file:///[^\"]+)\"")).match(page.browser->toHtml());
    QVERIFY(match.hasMatch());
    const QVariant resource
        = page.browser->loadResource(QTextDocument::ImageResource, QUrl(match.captured(1)));
    QVERIFY(!QImage::fromData(resource.toByteArray()).isNull());

    const QImage shot = page.widget.grab().toImage();
    QVERIFY(!shot.isNull());
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("docviewwidget-receipt.png"));
    QVERIFY(shot.save(path));
    qInfo() << "screenshot:" << path;

    // The end of the receipt, with its QR code.
    page.browser->verticalScrollBar()->setValue(page.browser->verticalScrollBar()->maximum());
    const QString endPath = QDir::current().absoluteFilePath(QStringLiteral("docviewwidget-receipt-end.png"));
    QVERIFY(page.widget.grab().toImage().save(endPath));
    qInfo() << "screenshot:" << endPath;
}

namespace {

// Runs one of the PDF tools; its standard output, or "<failed>" when it did not run through.
// |files| are the indexes of the arguments that name files.
QString runTool(const QString& tool, const QStringList& arguments, std::initializer_list<int> files)
{
    const HostToolRun run = runHostTool(tool, arguments, files);
    if (!run.ran || run.exitCode != 0) {
        qWarning() << tool << "failed:" << run.why << run.exitCode << run.err;
        return QStringLiteral("<failed>");
    }
    return QString::fromUtf8(run.out);
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll())
                                          : QStringLiteral("<unreadable>");
}

} // namespace

void tst_DocViewWidget::savesThePageAsPdf_data()
{
    QTest::addColumn<int>("paper");
    QTest::addColumn<QString>("pageSize"); // as pdfinfo gives it, in points

    QTest::newRow("A4") << int(DocViewWidget::Paper::A4) << QStringLiteral("595 x 842 pts (A4)");
    // 80 mm wide, as long as the receipt.
    QTest::newRow("80 mm roll") << int(DocViewWidget::Paper::Roll80) << QStringLiteral("227 x ");
}

void tst_DocViewWidget::savesThePageAsPdf()
{
    QFETCH(int, paper);
    QFETCH(QString, pageSize);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Page page;
    page.widget.showDoc(readJson(QFINDTESTDATA("../data/docs/receipt.json")));
    page.widget.setPaper(DocViewWidget::Paper(paper));
    QCOMPARE(page.widget.proposedPdfPath().section(QLatin1Char('/'), -1), QStringLiteral("ФД-123.pdf"));
    const QString pdf = dir.filePath(QStringLiteral("receipt.pdf"));
    QVERIFY(page.widget.saveAsPdf(pdf));
    const QString info = runTool(QStringLiteral("pdfinfo"), { pdf }, { 0 });
    qInfo().noquote()
        << "PDF of" << QFileInfo(pdf).size() << "bytes,"
        << QRegularExpression(QStringLiteral("Page size:\\s+([^\\n]+)")).match(info).captured(1);
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))), qPrintable(info));
    QVERIFY2(info.contains(
                 QRegularExpression(QStringLiteral("Page size:\\s+") + QRegularExpression::escape(pageSize))),
        qPrintable(info));
    // The text is text: the total and the goods read back out of the file.
    const QString text = runTool(
        QStringLiteral("pdftotext"), { QStringLiteral("-layout"), pdf, QStringLiteral("-") }, { 1 });
    QVERIFY2(text.contains(QStringLiteral("ИТОГ")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Пакет-майка")), qPrintable(text));
    // And the QR code is in the print, readable: rendered and decoded as a phone would.
    const QString png = dir.filePath(QStringLiteral("page"));
    QVERIFY(runTool(QStringLiteral("pdftoppm"),
                { QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("150"),
                    QStringLiteral("-singlefile"), pdf, png },
                { 4, 5 })
        != QStringLiteral("<failed>"));
    const QString decoded = runTool(QStringLiteral("zbarimg"),
        { QStringLiteral("--quiet"), QStringLiteral("--nodbus"), png + QStringLiteral(".png") }, { 2 });
    QVERIFY2(decoded.startsWith(QStringLiteral("QR-Code:t=")), qPrintable(decoded));
    QFile::copy(png + QStringLiteral(".png"),
        QDir::current().absoluteFilePath(QStringLiteral("receipt-pdf-%1.png").arg(paper)));

    // A folder that is not there: false, and no file.
    const QString nowhere = dir.filePath(QStringLiteral("missing/receipt.pdf"));
    QVERIFY(!page.widget.saveAsPdf(nowhere));
    QVERIFY(!QFile::exists(nowhere));
}

void tst_DocViewWidget::dialogsStartWhereTheLastFileWent()
{
    QTemporaryDir first;
    QTemporaryDir second;
    QVERIFY(first.isValid() && second.isValid());
    auxkit::SaveFolder::remember(first.filePath(QStringLiteral("earlier.txt")));
    Page page;
    QVERIFY(QTest::qWaitForWindowExposed(&page.widget));
    page.widget.showDoc(readJson(QFINDTESTDATA("../data/docs/receipt.json")));
    auto* pdf = page.widget.findChild<QToolButton*>(QStringLiteral("tbPdf"));
    auto* print = page.widget.findChild<QToolButton*>(QStringLiteral("tbPrint"));
    QVERIFY(pdf && print);

    // The PDF dialog offers the document's name in the folder used last; the user picks another.
    QString offered;
    const QString chosen = second.filePath(QStringLiteral("чек.pdf"));
    DialogAnswer::onNext(this, [&](QDialog* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        if (!files)
            return dialog->reject();
        offered = files->directory().absoluteFilePath(
            files->selectedFiles().value(0).section(QLatin1Char('/'), -1));
        DialogAnswer::chooseFile(files, chosen);
    });
    QTest::mouseClick(pdf, Qt::LeftButton);
    QCOMPARE(offered, first.filePath(QStringLiteral("ФД-123.pdf")));
    // Drawn from the event loop: the file is there once the page is done with it.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(chosen) && !page.widget.isBusy(), 60000);

    // The print dialog's file to print to starts in the folder just used.
#ifdef Q_OS_WIN
    QSKIP("QPrintDialog on Windows is the system's own, whose file to print to Qt cannot preset");
#endif
    QString printFile;
    DialogAnswer::onNext(this, [&](QDialog* dialog) {
        if (auto* file = qobject_cast<QPrintDialog*>(dialog)
                ? dialog->findChild<QLineEdit*>(QStringLiteral("filename"))
                : nullptr)
            printFile = file->text();
        dialog->reject();
    });
    QTest::mouseClick(print, Qt::LeftButton);
    QCOMPARE(printFile, second.filePath(QStringLiteral("ФД-123.pdf")));
}

void tst_DocViewWidget::printWithoutPrinterOffersPdf()
{
#ifndef Q_OS_WIN
    QSKIP("Qt's own print dialog prints to a PDF file without a printer");
#endif
    if (!QPrinterInfo::availablePrinterNames().isEmpty())
        QSKIP("a printer is installed here");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auxkit::SaveFolder::remember(dir.filePath(QStringLiteral("earlier.txt")));
    Page page;
    QVERIFY(QTest::qWaitForWindowExposed(&page.widget));
    page.widget.showDoc(readJson(QFINDTESTDATA("../data/docs/receipt.json")));
    auto* print = page.widget.findChild<QToolButton*>(QStringLiteral("tbPrint"));
    QVERIFY(print);

    // "Печать…" says why it cannot print and offers the PDF; taking it saves the document.
    QString text;
    QStringList buttons;
    bool askedForFile = false;
    const QString chosen = dir.filePath(QStringLiteral("чек.pdf"));
    DialogAnswer::onNext(this, [&](QDialog* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        if (!box)
            return dialog->reject();
        text = box->text();
        for (QAbstractButton* button : box->buttons())
            buttons << button->text();
        DialogAnswer::onNext(
            this,
            [&](QDialog* next) {
                auto* files = qobject_cast<QFileDialog*>(next);
                if (!files)
                    return next->reject();
                askedForFile = true;
                DialogAnswer::chooseFile(files, chosen);
            },
            box);
        box->defaultButton()->click();
    });
    QTest::mouseClick(print, Qt::LeftButton);
    QVERIFY2(text.contains(QStringLiteral("не установлен ни один принтер")), qPrintable(text));
    QVERIFY2(buttons.contains(QStringLiteral("PDF…")), qPrintable(buttons.join(QLatin1Char('|'))));
    QVERIFY(askedForFile);
    // Drawn from the event loop, row by row, as any PDF of the page.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(chosen), 60000);
}

void tst_DocViewWidget::copiesThePageAsText()
{
    Page page;
    page.widget.showDoc(readJson(QFINDTESTDATA("../data/docs/receipt.json")));
    QApplication::clipboard()->clear();

    // Ctrl+C with nothing selected: the whole receipt, a printed row a line.
    page.browser->setFocus();
    QTest::keyClick(page.browser, Qt::Key_C, Qt::ControlModifier);
    const QString golden = readText(QFINDTESTDATA("../data/docs/receipt.txt"));
    QCOMPARE(QApplication::clipboard()->text(), golden);
    QCOMPARE(page.widget.pageText(), golden);

    // With a selection, Ctrl+C copies just that, as everywhere.
    QTextCursor cursor = page.browser->document()->find(QStringLiteral("ИТОГ"));
    QVERIFY(!cursor.isNull());
    page.browser->setTextCursor(cursor);
    QTest::keyClick(page.browser, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("ИТОГ"));
}

// A receipt of thousands of items is rendered away from the window: the page before goes at
// once, the new one comes from the event loop with its return offered; a document shown
// meanwhile stays, and the rendering that comes after it is dropped.
void tst_DocViewWidget::longDocumentIsRenderedApart()
{
    const QVariantMap longReceipt = receiptWithItems(DocViewWidget::RenderApartFrom + 500);
    const QVariantMap shortReceipt = readJson(QFINDTESTDATA("../data/docs/receipt.json"));
    PageRows expected;
    QVERIFY(expected.parse(DocVisualizer().parse(longReceipt)));

    Page page;
    QSignalSpy shown(&page.widget, &DocViewWidget::docShown);
    page.widget.showDoc(shortReceipt);
    QCOMPARE(shown.count(), 1);
    page.widget.showDoc(longReceipt);
    QCOMPARE(shown.count(), 1);
    QVERIFY(page.widget.isBusy());
    QVERIFY(!page.widget.isPageComplete());
    QVERIFY(page.controlsHidden());
    // A search asked for meanwhile waits for the page, then finds.
    page.widget.showFindBar();
    auto* find = page.widget.findChild<QLineEdit*>(QStringLiteral("leFind"));
    QVERIFY(find);
    find->setText(QStringLiteral("ИТОГ"));
    page.widget.findNext();
    // And so does a copy.
    QApplication::clipboard()->clear();
    page.widget.copyAsText();
    QVERIFY(shown.wait(HangGuard));
    QCOMPARE(page.widget.pageText(), expected.text());
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::clipboard()->text(), expected.text(), HangGuard);
    QVERIFY(page.controlsShown());
    QTRY_COMPARE_WITH_TIMEOUT(page.browser->textCursor().selectedText(), QStringLiteral("ИТОГ"), HangGuard);
    page.widget.hideFindBar();
    QVERIFY(waitForWholePage(page.widget));
    QCOMPARE(page.widget.pageText(), DocExporter(page.browser->document(), page.browser).text());

    page.widget.showDoc(longReceipt);
    page.widget.showDoc(shortReceipt);
    QCOMPARE(shown.count(), 3);
    const QString shortText = page.widget.pageText();
    // The long one's rendering ends and is not shown.
    QTRY_VERIFY(QThreadPool::globalInstance()->activeThreadCount() == 0);
    QCoreApplication::processEvents();
    QCOMPARE(shown.count(), 3);
    QCOMPARE(page.widget.pageText(), shortText);
}

void tst_DocViewWidget::copiesTheSelectedRows_data()
{
    QTest::addColumn<int>("items"); // 0: the golden receipt as it is
    QTest::addColumn<QString>("from"); // empty: Ctrl+A
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("laidOut"); // the whole page in before the copy
    QTest::addColumn<QString>("expected"); // empty: the page's text

    const QString totals = QStringLiteral("ИТОГ =359.60\nНАЛИЧНЫМИ =200.00\nБЕЗНАЛИЧНЫМИ =159.60\n");
    QTest::newRow("all, the golden receipt") << 0 << QString() << QString() << true << QString();
    QTest::newRow("all of 800 items, right away") << 800 << QString() << QString() << false << QString();
    QTest::newRow("all of 800 items, laid out") << 800 << QString() << QString() << true << QString();
    QTest::newRow("three rows, from within the first to within the last")
        << 0 << QStringLiteral("ИТОГ") << QStringLiteral("159") << true << totals;
    QTest::newRow("three rows of 800 items")
        << 800 << QStringLiteral("ИТОГ") << QStringLiteral("159") << true << totals;
    QTest::newRow("a word within a row")
        << 0 << QStringLiteral("ИТОГ") << QString() << true << QStringLiteral("ИТОГ");
}

// A selection over rows is copied as the rows' texts, whole rows, the page's lines; select all is
// the whole page whether or not it is all laid out yet. Only plain text goes on the clipboard, so
// a paste elsewhere has nothing to convert.
void tst_DocViewWidget::copiesTheSelectedRows()
{
    QFETCH(int, items);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, laidOut);
    QFETCH(QString, expected);

    Page page;
    page.widget.showDoc(
        items ? receiptWithItems(items) : readJson(QFINDTESTDATA("../data/docs/receipt.json")));
    QApplication::clipboard()->clear();
    page.browser->setFocus();
    if (laidOut)
        QVERIFY(waitForWholePage(page.widget));
    if (from.isEmpty()) {
        QTest::keyClick(page.browser, Qt::Key_A, Qt::ControlModifier);
        if (laidOut)
            QTRY_VERIFY(page.browser->textCursor().hasSelection());
    } else {
        QTextCursor cursor = page.browser->document()->find(from);
        QVERIFY(!cursor.isNull());
        if (!to.isEmpty()) {
            const QTextCursor end = page.browser->document()->find(to, cursor.position());
            QVERIFY(!end.isNull());
            cursor.setPosition(end.position(), QTextCursor::KeepAnchor);
        }
        page.browser->setTextCursor(cursor);
    }
    QTest::keyClick(page.browser, Qt::Key_C, Qt::ControlModifier);
    if (expected.isEmpty())
        expected = page.widget.pageText();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::clipboard()->text(), expected, 60000);
    if (!to.isEmpty() || from.isEmpty())
        QVERIFY(!QApplication::clipboard()->mimeData()->hasHtml());
}

void tst_DocViewWidget::findBarFindsOnThePage()
{
    Page page;
    page.widget.showDoc(readJson(QFINDTESTDATA("../data/docs/receipt.json")));
    QVERIFY(QTest::qWaitForWindowExposed(&page.widget));
    auto* bar = page.widget.findChild<QWidget*>(QStringLiteral("findBar"));
    auto* edit = page.widget.findChild<QLineEdit*>(QStringLiteral("leFind"));
    auto* status = page.widget.findChild<QLabel*>(QStringLiteral("lFindStatus"));
    QVERIFY(bar && edit && status);
    QVERIFY(!bar->isVisible());

    page.browser->setFocus();
    QTest::keyClick(page.browser, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(bar->isVisible());
    QVERIFY(edit->hasFocus());
    // Typed in another case than printed.
    for (const QChar c : QStringLiteral("итог"))
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QCOMPARE(page.browser->textCursor().selectedText(), QStringLiteral("ИТОГ"));
    const int first = page.browser->textCursor().selectionStart();
    QVERIFY(status->text().isEmpty());
    // Enter goes on to the next one and round the end back to the first.
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(
        page.browser->textCursor().selectedText().compare(QStringLiteral("итог"), Qt::CaseInsensitive) == 0);

    QTest::keyClicks(edit, QStringLiteral("zzz"));
    QCOMPARE(status->text(), QStringLiteral("Не найдено"));
    QTest::keyClick(edit, Qt::Key_Escape);
    QVERIFY(!bar->isVisible());
    QVERIFY(first > 0);
}

void tst_DocViewWidget::longPageLooksAsOneTable_data()
{
    QTest::addColumn<int>("items");
    QTest::newRow("the golden receipt") << 0;
    QTest::newRow("150 items, in pieces") << 150;
}

// The page, whether it goes in whole or in pieces, looks as the one table put into the browser
// at once did: the first screen and screens across the pieces' seams, compared with that.
void tst_DocViewWidget::longPageLooksAsOneTable()
{
    QFETCH(int, items);
    const QVariantMap receipt
        = items ? receiptWithItems(items) : readJson(QFINDTESTDATA("../data/docs/receipt.json"));
    QVERIFY(!receipt.isEmpty());

    Page page;
    page.widget.showDoc(receipt);
    QCOMPARE(page.widget.isPageComplete(), items == 0);
    const QImage first = page.browser->viewport()->grab().toImage();

    // The one table, imported into the browser's document at once.
    QTextBrowser whole;
    whole.setFont(page.browser->font());
    whole.setFrameStyle(page.browser->frameStyle());
    whole.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    whole.resize(page.browser->size());
    whole.show();
    whole.setHtml(DocVisualizer(nullptr).parse(receipt));
    QCOMPARE(whole.viewport()->size(), page.browser->viewport()->size());
    const QImage expected = whole.viewport()->grab().toImage();

    const QString name = QStringLiteral("docviewwidget-%1-items").arg(items);
    QVERIFY(first.save(QDir::current().absoluteFilePath(name + QStringLiteral(".png"))));
    QVERIFY(expected.save(QDir::current().absoluteFilePath(name + QStringLiteral("-one-table.png"))));
    const int tolerance = first.width() * first.height() / 200; // half a per cent
    QVERIFY2(differingPixels(first, expected) <= tolerance,
        qPrintable(QStringLiteral("first screen: %1 pixels differ").arg(differingPixels(first, expected))));

    QVERIFY(waitForWholePage(page.widget));
    QCOMPARE(lines(page.browser), lines(&whole));
    const int bottom = whole.verticalScrollBar()->maximum();
    for (int y = 0; y < bottom; y += 1700) {
        page.browser->verticalScrollBar()->setValue(y);
        whole.verticalScrollBar()->setValue(y);
        const int differ
            = differingPixels(page.browser->viewport()->grab().toImage(), whole.viewport()->grab().toImage());
        QVERIFY2(
            differ <= tolerance, qPrintable(QStringLiteral("at %1 px: %2 pixels differ").arg(y).arg(differ)));
    }
}

void tst_DocViewWidget::newDocumentReplacesPageStillArriving()
{
    Page page;
    QSignalSpy completed(&page.widget, &DocViewWidget::pageCompleted);

    // A long receipt replaced by a short document before its rest arrived.
    page.widget.showDoc(receiptWithItems(200));
    QVERIFY(!page.widget.isPageComplete());
    const QVariantMap report = document(2, { prop(1038, 7, QStringLiteral("Смена\t7")) });
    page.widget.showDoc(report);
    QVERIFY(page.widget.isPageComplete());
    QCOMPARE(completed.count(), 1);
    const QString text = page.browser->toPlainText();
    QVERIFY2(text.contains(QStringLiteral("Смена")) && !text.contains(QStringLiteral("Пакет-майка")),
        qPrintable(text));
    // Nothing of the old page comes after.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(page.browser->toPlainText(), text);
    QCOMPARE(completed.count(), 1);
    QVERIFY(page.controlsHidden());

    // A long receipt replaced by another long one: only the second arrives, whole.
    page.widget.showDoc(receiptWithItems(200));
    const QVariantMap second = receiptWithItems(120);
    page.widget.showDoc(second);
    QVERIFY(!page.widget.isPageComplete());
    QVERIFY(waitForWholePage(page.widget));
    QCOMPARE(completed.count(), 2);
    QTextBrowser whole;
    whole.setHtml(DocVisualizer(nullptr).parse(second));
    QCOMPARE(lines(page.browser), lines(&whole));
}

// The return is made from the document's data, whether or not its page has all arrived.
void tst_DocViewWidget::returnFromPageStillArriving()
{
    const QVariantMap receipt = receiptWithItems(150);
    Page arrived;
    arrived.widget.showDoc(receipt);
    QVERIFY(waitForWholePage(arrived.widget));
    QSignalSpy whole(&arrived.widget, &DocViewWidget::makeReturn);
    arrived.widget.prepareReturn();
    QCOMPARE(whole.count(), 1);

    Page arriving;
    arriving.widget.showDoc(receipt);
    QVERIFY(!arriving.widget.isPageComplete());
    QSignalSpy spy(&arriving.widget, &DocViewWidget::makeReturn);
    QTest::mouseClick(arriving.button, Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    const QVariantMap request = spy.at(0).at(0).toMap();
    QCOMPARE(request, whole.at(0).at(0).toMap());
    const QVariantList carried = request.value(QStringLiteral("document"))
                                     .toMap()
                                     .value(QStringLiteral("data"))
                                     .toMap()
                                     .value(QStringLiteral("fiscprops"))
                                     .toList();
    const int items = int(std::count_if(carried.cbegin(), carried.cend(),
        [](const QVariant& p) { return p.toMap().value(QStringLiteral("tag")).toInt() == 1059; }));
    QCOMPARE(items, 150);
}

void tst_DocViewWidget::scrollingToTheEndCompletesThePage()
{
    Page page;
    page.widget.showDoc(receiptWithItems(200));
    QVERIFY(!page.widget.isPageComplete());
    QSignalSpy completed(&page.widget, &DocViewWidget::pageCompleted);
    QScrollBar* bar = page.browser->verticalScrollBar();
    QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, 60000);
    QVERIFY(!page.widget.isPageComplete());
    // The page scrolling itself to the foot of what is in (a match shown there) does not ask for
    // the end of the receipt.
    bar->setValue(bar->maximum());
    QVERIFY(!page.widget.isBusy());
    bar->setValue(0);
    // The user presses End: the rest comes in from the event loop, its progress shown, and then
    // the view is at the page's very end.
    auto* progress = page.widget.findChild<QWidget*>(QStringLiteral("pageProgress"));
    QVERIFY(progress);
    page.browser->setFocus();
    QTest::keyClick(page.browser, Qt::Key_End);
    QVERIFY(page.widget.isBusy());
    QVERIFY(progress->isVisible());
    QVERIFY(completed.wait(60000) || page.widget.isPageComplete());
    QVERIFY(page.widget.isPageComplete());
    QCOMPARE(completed.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!page.widget.isBusy(), 60000);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(progress->isHidden());

    // Copying a page still arriving copies all of it, taken from its rows: nothing waits.
    Page arriving;
    arriving.widget.showDoc(receiptWithItems(200));
    QVERIFY(!arriving.widget.isPageComplete());
    QCOMPARE(arriving.widget.pageText(), page.widget.pageText());
    QVERIFY(!arriving.widget.isPageComplete());
    QCOMPARE(arriving.widget.pageText(), DocExporter(page.browser->document(), page.browser).text());

    // completePage() on a page that has arrived changes nothing.
    const QString text = page.browser->toPlainText();
    page.widget.completePage();
    QCOMPARE(completed.count(), 1);
    QCOMPARE(page.browser->toPlainText(), text);
}

void tst_DocViewWidget::textFromRowsIsThePageText_data()
{
    QTest::addColumn<QVariantMap>("doc");
    QTest::newRow("the golden receipt") << readJson(QFINDTESTDATA("../data/docs/receipt.json"));
    QTest::newRow("150 items, in pieces") << receiptWithItems(150);
    QTest::newRow("800 items, texts read apart") << receiptWithItems(800);
    // Server text with markup, references, runs of blanks and tabs, a no-break space, a rule-like
    // line and a direction control: the rows read as the page shows them.
    QTest::newRow("server text of every kind") << document(3,
        { prop(1048, QStringLiteral("ООО  \"Вектор\"   <опт> &amp; &#36;")),
            prop(1192, QStringLiteral("  a\t\tb  \t c\u00a0d ")),
            prop(1227, QStringLiteral("x\u202Ey\t$(2)\t<hr>")), prop(1008, QStringLiteral("   ")) });
}

// What is copied comes from the rows, without the page laid out; it is what the page shows.
void tst_DocViewWidget::textFromRowsIsThePageText()
{
    QFETCH(QVariantMap, doc);
    Page page;
    QApplication::clipboard()->clear();
    page.widget.showDoc(doc);
    page.widget.copyAsText();
    const QString fromRows = page.widget.pageText();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::clipboard()->text(), fromRows, 60000);
    QVERIFY(waitForWholePage(page.widget));
    QCOMPARE(fromRows, DocExporter(page.browser->document(), page.browser).text());
}

void tst_DocViewWidget::printedPagesAreMarkedAsCopies_data()
{
    QTest::addColumn<int>("paper");
    QTest::addColumn<int>("items");
    QTest::newRow("A4, many sheets") << int(DocViewWidget::Paper::A4) << 400;
    QTest::newRow("80 mm roll, one strip") << int(DocViewWidget::Paper::Roll80) << 120;
}

// Every page on paper says it is a copy, at its top; the page on the screen and its text do not.
// Drawn row by row, the print holds every row of the receipt once.
void tst_DocViewWidget::printedPagesAreMarkedAsCopies()
{
    QFETCH(int, paper);
    QFETCH(int, items);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QVariantMap receipt = receiptWithItems(items);
    Page page;
    page.widget.showDoc(receipt);
    page.widget.setPaper(DocViewWidget::Paper(paper));
    const QString pdf = dir.filePath(QStringLiteral("long.pdf"));
    QVERIFY(page.widget.saveAsPdf(pdf));

    const QString info = runTool(QStringLiteral("pdfinfo"), { pdf }, { 0 });
    const int pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info).captured(1).toInt();
    QVERIFY2(paper == int(DocViewWidget::Paper::A4) ? pages > 1 : pages == 1, qPrintable(info));
    const QString text = runTool(QStringLiteral("pdftotext"), { pdf, QStringLiteral("-") }, { 0 });
    const QStringList sheets = text.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    QCOMPARE(sheets.size(), pages);
    for (const QString& sheet : sheets)
        QVERIFY2(sheet.trimmed().startsWith(QStringLiteral("КОПИЯ")), qPrintable(sheet.left(200)));
    QCOMPARE(text.count(QStringLiteral("КОПИЯ")), pages);
    // Every item once: the golden receipt's three goods in turn.
    QCOMPARE(text.count(QStringLiteral("Пакет-майка")), items / 3);
    QCOMPARE(text.count(QStringLiteral("ИТОГ")), 1);

    QVERIFY(waitForWholePage(page.widget));
    QVERIFY(!page.browser->toPlainText().contains(QStringLiteral("КОПИЯ")));
    QVERIFY(!page.widget.pageText().contains(QStringLiteral("КОПИЯ")));
}

// A match in rows still on their way in: they come in from the event loop, up to the match, and
// the match is then selected as any other.
void tst_DocViewWidget::findBringsInRowsUpToTheMatch()
{
    Page page;
    page.widget.resize(700, 500);
    QVERIFY(QTest::qWaitForWindowExposed(&page.widget));
    auto* edit = page.widget.findChild<QLineEdit*>(QStringLiteral("leFind"));
    auto* status = page.widget.findChild<QLabel*>(QStringLiteral("lFindStatus"));
    QVERIFY(edit && status);
    const QVariantMap receipt = receiptWithItems(600);
    page.widget.showDoc(receipt);
    page.widget.showFindBar();
    QVERIFY(!page.widget.isPageComplete());

    // Nowhere on the page: said as soon as the rows' texts are read (on a thread of their own),
    // and nothing brought in for it. The first letter is typed before they are read; the rest
    // once they are, before the page's timer has seen it: those searches end that wait.
    QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QStringLiteral("н"), Qt::NoModifier);
    QVERIFY(!page.widget.pageText().isEmpty()); // waits for the texts, the event loop standing
    for (const QChar c : QStringLiteral("ет такого"))
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QCOMPARE(status->text(), QStringLiteral("Не найдено"));
    QVERIFY(!page.widget.isBusy());

    // The total, below every item.
    edit->clear();
    for (const QChar c : QStringLiteral("итог"))
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTRY_COMPARE_WITH_TIMEOUT(page.browser->textCursor().selectedText(), QStringLiteral("ИТОГ"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!page.widget.isBusy(), 60000);
    QVERIFY(status->text().isEmpty());
    const int total = page.browser->textCursor().selectionStart();
    // Enter goes round the end to the first match, which is the same one.
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(page.browser->textCursor().selectionStart(), total, 60000);

    // Backward from the top of a new page still arriving: round the end to the last match.
    page.widget.showDoc(receiptWithItems(600));
    QVERIFY(!page.widget.isPageComplete());
    edit->setText(QStringLiteral("ФП"));
    QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);
    QTRY_COMPARE_WITH_TIMEOUT(page.browser->textCursor().selectedText(), QStringLiteral("ФП"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!page.widget.isBusy(), 60000);
    QCOMPARE(status->text(), QStringLiteral("Продолжено с конца"));
    QVERIFY(page.widget.isPageComplete());
}

// The end of a long page and a long PDF both show their progress and stop when asked: no file
// is left of a PDF stopped half way, and the page goes on arriving at its usual pace.
void tst_DocViewWidget::longWorkCanBeStopped()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Page page;
    QVERIFY(QTest::qWaitForWindowExposed(&page.widget));
    page.widget.showDoc(receiptWithItems(1500));
    auto* progress = page.widget.findChild<QWidget*>(QStringLiteral("pageProgress"));
    auto* cancel = page.widget.findChild<QToolButton*>(QStringLiteral("tbPageCancel"));
    auto* pdf = page.widget.findChild<QToolButton*>(QStringLiteral("tbPdf"));
    QVERIFY(progress && cancel && pdf);
    QScrollBar* bar = page.browser->verticalScrollBar();
    QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, 60000);

    page.browser->setFocus();
    QTest::keyClick(page.browser, Qt::Key_End);
    QVERIFY(page.widget.isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(progress->isVisible(), 60000);
    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY(!page.widget.isBusy());
    QVERIFY(progress->isHidden());

    const QString chosen = dir.filePath(QStringLiteral("stopped.pdf"));
    const auto answerWithChosen = [&] { DialogAnswer::fileOnNext(this, chosen); };
    answerWithChosen();
    QSignalSpy finished(&page.widget, &DocViewWidget::pageWorkFinished);
    QTest::mouseClick(pdf, Qt::LeftButton);
    QVERIFY(page.widget.isBusy());
    QVERIFY(progress->isVisible());
    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY(!page.widget.isBusy());
    QVERIFY(waitForWholePage(page.widget));
    QCOMPARE(finished.count(), 0);
    QVERIFY(!QFile::exists(chosen));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());

    // Let run, the same PDF is written whole. Once every page is drawn, the file goes onto the
    // disk away from the window, which says so; that is no longer to be stopped.
    answerWithChosen();
    QTest::mouseClick(pdf, Qt::LeftButton);
    auto* job = page.widget.findChild<PrintJob*>();
    QVERIFY(job);
    QString writingLine;
    bool cancelOffered = true;
    bool fileThere = true;
    connect(job, &PrintJob::writing, this, [&] {
        writingLine = page.widget.findChild<QLabel*>(QStringLiteral("lPageProgress"))->text();
        cancelOffered = cancel->isEnabled();
        fileThere = QFile::exists(chosen);
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    QVERIFY(finished.wait(120000));
    QCOMPARE(writingLine, QStringLiteral("Сохранение PDF: запись файла…"));
    QVERIFY(!cancelOffered);
    QVERIFY(!fileThere);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QVERIFY(QFile::exists(chosen));
    // The line under the page says where the file went, its name a link to its folder.
    QVERIFY(progress->isVisible());
    const QString savedLine = page.widget.findChild<QLabel*>(QStringLiteral("lPageProgress"))->text();
    QVERIFY2(savedLine.endsWith(QStringLiteral(">stopped.pdf</a>")), qPrintable(savedLine));
    QVERIFY2(savedLine.contains(QUrl::fromLocalFile(dir.path()).toString(QUrl::FullyEncoded)),
        qPrintable(savedLine));
    QVERIFY(!cancel->isVisible());

    // The job itself cancelled on hearing that it writes (as the page's end does): the file does
    // not go onto the disk, nothing of it is left, and no outcome is told.
    const QString dropped = dir.filePath(QStringLiteral("dropped.pdf"));
    {
        DocViewWidget other;
        other.show();
        other.showDoc(receiptWithItems(300));
        other.startSavingPdf(dropped);
        auto* own = other.findChild<PrintJob*>();
        QVERIFY(own);
        QSignalSpy told(own, &PrintJob::finished);
        QSignalSpy heard(own, &PrintJob::writing);
        connect(own, &PrintJob::writing, own, &PrintJob::cancel);
        QVERIFY(heard.wait(120000));
        QCoreApplication::processEvents();
        QCOMPARE(told.count(), 0);
        QVERIFY(!QFile::exists(dropped));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList { QStringLiteral("stopped.pdf") });
    }

    // The page closed while the file goes onto the disk: the PDF lands whole all the same.
    const QString closed = dir.filePath(QStringLiteral("closed.pdf"));
    auto* shut = new DocViewWidget;
    shut->show();
    shut->showDoc(receiptWithItems(300));
    shut->startSavingPdf(closed);
    QSignalSpy gone(shut, &QObject::destroyed);
    connect(shut->findChild<PrintJob*>(), &PrintJob::writing, shut, &QObject::deleteLater);
    QVERIFY(gone.wait(120000));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(closed), 60000);
    const QString text = runTool(QStringLiteral("pdftotext"), { closed, QStringLiteral("-") }, { 0 });
    QCOMPARE(text.count(QStringLiteral("Пакет-майка")), 100);
    QCOMPARE(text.count(QStringLiteral("ИТОГ")), 1);
}

// The match starts, in turn, of a search through the whole laid-out page as Qt's own search of
// the document goes: |steps| times on from the start (backward: from the end), round the end.
QVector<int> browserMatches(QTextDocument* doc, const QString& text, bool backward, int steps)
{
    QVector<int> starts;
    QTextCursor at(doc);
    if (backward)
        at.movePosition(QTextCursor::End);
    const QTextDocument::FindFlags flags
        = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    for (int i = 0; i < steps; ++i) {
        QTextCursor found = doc->find(text, at, flags);
        if (found.isNull()) {
            QTextCursor round(doc);
            if (backward)
                round.movePosition(QTextCursor::End);
            found = doc->find(text, round, flags);
        }
        starts.append(found.isNull() ? -1 : found.selectionStart());
        if (!found.isNull())
            at = found;
    }
    return starts;
}

void tst_DocViewWidget::pageSearchFindsWhatTheBrowserFinds_data()
{
    QTest::addColumn<QVariantMap>("doc");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("backward");
    const QVariantMap golden = readJson(QFINDTESTDATA("../data/docs/receipt.json"));
    const QVariantMap pieces = receiptWithItems(150);
    QTest::newRow("golden receipt, on") << golden << QStringLiteral("итог") << false;
    QTest::newRow("golden receipt, back") << golden << QStringLiteral("ИТОГ") << true;
    QTest::newRow("golden receipt, digits in every row") << golden << QStringLiteral("0") << false;
    QTest::newRow("golden receipt, digits backward") << golden << QStringLiteral("0") << true;
    QTest::newRow("150 items, a name in many rows") << pieces << QStringLiteral("пакет") << false;
    QTest::newRow("150 items, backward") << pieces << QStringLiteral("Пакет-майка") << true;
    QTest::newRow("150 items, once, at the foot") << pieces << QStringLiteral("ФП") << false;
    QTest::newRow("nowhere") << pieces << QStringLiteral("нет такого") << false;
}

// The page looks for text itself (from its rows, without laying the page out): on a page laid
// out whole, Enter and Shift+Enter go through the same matches, in the same order, round the end,
// as Qt's own search of the document.
void tst_DocViewWidget::pageSearchFindsWhatTheBrowserFinds()
{
    QFETCH(QVariantMap, doc);
    QFETCH(QString, text);
    QFETCH(bool, backward);
    Page page;
    page.widget.showDoc(doc);
    QVERIFY(waitForWholePage(page.widget));
    QTextDocument* shown = page.browser->document();
    const int steps = 8;
    const QVector<int> expected = browserMatches(shown, text, backward, steps);

    auto* edit = page.widget.findChild<QLineEdit*>(QStringLiteral("leFind"));
    QVERIFY(edit);
    page.widget.showFindBar();
    edit->setText(text);
    QVector<int> starts;
    for (int i = 0; i < steps; ++i) {
        QTest::keyClick(edit, Qt::Key_Return, backward ? Qt::ShiftModifier : Qt::NoModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!page.widget.isBusy(), 60000);
        const QTextCursor cursor = page.browser->textCursor();
        starts.append(cursor.hasSelection() ? cursor.selectionStart() : -1);
        if (cursor.hasSelection())
            QCOMPARE(cursor.selectedText().compare(text, Qt::CaseInsensitive), 0);
    }
    QCOMPARE(starts, expected);
}

// After a change of width Qt lays the page out again, lazily; the page takes those steps too,
// to the end.
void tst_DocViewWidget::wholePageIsLaidOutAgainAfterAResize()
{
    Page page;
    page.widget.resize(700, 500);
    QVERIFY(QTest::qWaitForWindowExposed(&page.widget));
    page.widget.showDoc(receiptWithItems(1000));
    QVERIFY(waitForWholePage(page.widget));
    QTextDocument* doc = page.browser->document();
    const QTextBlock last = doc->lastBlock().previous();
    QVERIFY(last.layout()->lineCount() > 0);
    page.widget.resize(900, 500);
    QTRY_VERIFY_WITH_TIMEOUT(page.browser->viewport()->width() > 700, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(last.layout()->lineCount() > 0, 60000);
    QCOMPARE(page.browser->document(), doc);
}

// Ctrl+A on a page still being laid out selects all of it once it is laid out, from the event
// loop (Qt would lay out the rest at once to draw the selection: seconds at a long receipt).
void tst_DocViewWidget::selectAllTakesTheWholePage()
{
    Page page;
    QVERIFY(QTest::qWaitForWindowExposed(&page.widget));
    const QTextDocument* firstScreen = page.browser->document();
    page.widget.showDoc(receiptWithItems(1000));
    firstScreen = page.browser->document();
    QTRY_VERIFY_WITH_TIMEOUT(page.browser->document() != firstScreen, 60000);
    QVERIFY(!page.widget.isPageComplete());
    const QTextBlock last = page.browser->document()->lastBlock().previous();
    page.browser->setFocus();
    QTest::keyClick(page.browser, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(last.layout()->lineCount(), 0);
    QVERIFY(page.widget.isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(page.widget.isPageComplete() && !page.widget.isBusy(), 60000);
    const QTextCursor cursor = page.browser->textCursor();
    QCOMPARE(cursor.selectionStart(), 0);
    QCOMPARE(cursor.selectionEnd(), page.browser->document()->characterCount() - 1);
    QVERIFY(cursor.selectedText().contains(QStringLiteral("ФП")));
}

// What the user selected on the first screen stays selected when the whole page takes its place.
void tst_DocViewWidget::selectionStaysWhenTheWholePageComes()
{
    Page page;
    QVERIFY(QTest::qWaitForWindowExposed(&page.widget));
    page.widget.showDoc(receiptWithItems(1000));
    QTextDocument* firstScreen = page.browser->document();
    const QTextCursor chosen = firstScreen->find(QStringLiteral("Пакет-майка"));
    QVERIFY(!chosen.isNull());
    const int start = chosen.selectionStart();
    page.browser->setTextCursor(chosen);
    QTRY_VERIFY_WITH_TIMEOUT(page.browser->document() != firstScreen, 60000);
    const QTextCursor kept = page.browser->textCursor();
    QCOMPARE(kept.selectedText(), QStringLiteral("Пакет-майка"));
    QCOMPARE(kept.selectionStart(), start);
}

// A page closed while its rows are still being imported: the import ends on its own thread and
// takes its document with it. A page put in whole while being imported is whole at once.
void tst_DocViewWidget::closingMidImportLeavesNothingBehind()
{
    for (int i = 0; i < 2; ++i) {
        auto page = std::make_unique<Page>();
        page->widget.showDoc(receiptWithItems(1500));
        QVERIFY(!page->widget.isPageComplete());
        page.reset();
    }
    QTRY_VERIFY_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount() == 0, 120000);

    // Put in whole at once while being imported: the page as the one table is.
    const QVariantMap receipt = receiptWithItems(600);
    Page page;
    page.widget.showDoc(receipt);
    QVERIFY(!page.widget.isPageComplete());
    page.widget.completePage();
    QVERIFY(page.widget.isPageComplete());
    QTextBrowser whole;
    whole.setHtml(DocVisualizer(nullptr).parse(receipt));
    QCOMPARE(lines(page.browser), lines(&whole));
}

QTEST_MAIN(tst_DocViewWidget)
#include "tst_docviewwidget.moc"
