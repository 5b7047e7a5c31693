#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include "auxkitcore.h"
#include "docviewwidget.h"
#include "docvisualizer.h"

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

class TestDocViewWidget : public QObject {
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
    void copiesThePageAsText();
    void findBarFindsOnThePage();
};

void TestDocViewWidget::shouldHaveDefaultValues()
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
}

void TestDocViewWidget::qualifying_data()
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

void TestDocViewWidget::qualifying()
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

void TestDocViewWidget::hidesAgainAndKeepsText()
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

void TestDocViewWidget::proposedSessionId_data()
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

void TestDocViewWidget::proposedSessionId()
{
    QFETCH(QVariantMap, doc);
    QFETCH(QString, sessionId);

    Page page;
    page.widget.showDoc(doc);
    QCOMPARE(page.sessionId->text(), sessionId);
}

void TestDocViewWidget::editedSessionIdIsCarried()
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

void TestDocViewWidget::returnBody_data()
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

void TestDocViewWidget::returnBody()
{
    QFETCH(QVariantMap, doc);
    QFETCH(QVariantMap, expected);

    Page page;
    page.widget.showDoc(doc);
    QVERIFY(page.controlsShown());
    QSignalSpy spy(&page.widget, &DocViewWidget::makeReturn);
    // The request goes to the log as it is sent.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(logvariant(expected).toString()));
    QTest::mouseClick(page.button, Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    const QVariantMap request = spy.at(0).at(0).toMap();
    // Compare as JSON too, so that a difference shows where it is.
    QCOMPARE(QJsonDocument::fromVariant(request).toJson(), QJsonDocument::fromVariant(expected).toJson());
    QCOMPARE(request, expected);
}

void TestDocViewWidget::pressingTwice()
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

void TestDocViewWidget::showsServerTextAsText()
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

void TestDocViewWidget::screenshotOfReceipt()
{
    const QVariantMap receipt = readJson(QStringLiteral(PARVELIN_TEST_DATA "/docs/receipt.json"));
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
QString runTool(const QString& tool, const QStringList& arguments)
{
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning() << tool << "failed:" << process.errorString() << process.readAllStandardError();
        return QStringLiteral("<failed>");
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll())
                                          : QStringLiteral("<unreadable>");
}

} // namespace

void TestDocViewWidget::savesThePageAsPdf_data()
{
    QTest::addColumn<int>("paper");
    QTest::addColumn<QString>("pageSize"); // as pdfinfo gives it, in points

    QTest::newRow("A4") << int(DocViewWidget::Paper::A4) << QStringLiteral("595 x 842 pts (A4)");
    // 80 mm wide, as long as the receipt.
    QTest::newRow("80 mm roll") << int(DocViewWidget::Paper::Roll80) << QStringLiteral("227 x ");
}

void TestDocViewWidget::savesThePageAsPdf()
{
    QFETCH(int, paper);
    QFETCH(QString, pageSize);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Page page;
    page.widget.showDoc(readJson(QStringLiteral(PARVELIN_TEST_DATA "/docs/receipt.json")));
    page.widget.setPaper(DocViewWidget::Paper(paper));
    QCOMPARE(page.widget.proposedPdfPath().section(QLatin1Char('/'), -1), QStringLiteral("ФД-123.pdf"));
    const QString pdf = dir.filePath(QStringLiteral("receipt.pdf"));
    QVERIFY(page.widget.saveAsPdf(pdf));
    qInfo() << "PDF of" << QFileInfo(pdf).size() << "bytes";

    const QString info = runTool(QStringLiteral("pdfinfo"), { pdf });
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))), qPrintable(info));
    QVERIFY2(info.contains(
                 QRegularExpression(QStringLiteral("Page size:\\s+") + QRegularExpression::escape(pageSize))),
        qPrintable(info));
    // The text is text: the total and the goods read back out of the file.
    const QString text
        = runTool(QStringLiteral("pdftotext"), { QStringLiteral("-layout"), pdf, QStringLiteral("-") });
    QVERIFY2(text.contains(QStringLiteral("ИТОГ")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Пакет-майка")), qPrintable(text));
    // And the QR code is in the print, readable: rendered and decoded as a phone would.
    const QString png = dir.filePath(QStringLiteral("page"));
    QVERIFY(runTool(QStringLiteral("pdftoppm"),
                { QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("150"),
                    QStringLiteral("-singlefile"), pdf, png })
        != QStringLiteral("<failed>"));
    const QString decoded = runTool(QStringLiteral("zbarimg"),
        { QStringLiteral("--quiet"), QStringLiteral("--nodbus"), png + QStringLiteral(".png") });
    QVERIFY2(decoded.startsWith(QStringLiteral("QR-Code:t=")), qPrintable(decoded));
    QFile::copy(png + QStringLiteral(".png"),
        QDir::current().absoluteFilePath(QStringLiteral("receipt-pdf-%1.png").arg(paper)));

    // A folder that is not there: false, and no file.
    const QString nowhere = dir.filePath(QStringLiteral("missing/receipt.pdf"));
    QVERIFY(!page.widget.saveAsPdf(nowhere));
    QVERIFY(!QFile::exists(nowhere));
}

void TestDocViewWidget::copiesThePageAsText()
{
    Page page;
    page.widget.showDoc(readJson(QStringLiteral(PARVELIN_TEST_DATA "/docs/receipt.json")));
    QApplication::clipboard()->clear();

    // Ctrl+C with nothing selected: the whole receipt, a printed row a line.
    page.browser->setFocus();
    QTest::keyClick(page.browser, Qt::Key_C, Qt::ControlModifier);
    const QString golden = readText(QStringLiteral(PARVELIN_TEST_DATA "/docs/receipt.txt"));
    QCOMPARE(QApplication::clipboard()->text(), golden);
    QCOMPARE(page.widget.pageText(), golden);

    // With a selection, Ctrl+C copies just that, as everywhere.
    QTextCursor cursor = page.browser->document()->find(QStringLiteral("ИТОГ"));
    QVERIFY(!cursor.isNull());
    page.browser->setTextCursor(cursor);
    QTest::keyClick(page.browser, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("ИТОГ"));
}

void TestDocViewWidget::findBarFindsOnThePage()
{
    Page page;
    page.widget.showDoc(readJson(QStringLiteral(PARVELIN_TEST_DATA "/docs/receipt.json")));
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

QTEST_MAIN(TestDocViewWidget)
#include "tst_docviewwidget.moc"
