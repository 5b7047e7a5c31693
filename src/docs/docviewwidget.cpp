#include "docviewwidget.h"
#include "ui_docviewwidget.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextTable>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <QLoggingCategory>
#include <QVariantList>
#include <QtDebug>

#include "auxkitcore.h"
#include "docvisualizer.h"
#include "pagefeed.h"

// The whole page only when asked for (QT_LOGGING_RULES="parvelin.page.debug=true"): one large
// document would otherwise write megabytes of log.
Q_LOGGING_CATEGORY(lcPage, "parvelin.page", QtInfoMsg)

namespace {

enum Tag {
    RegistrationNumber = 1037,
    SettlementSign = 1054,
};

enum DocType {
    CashReceipt = 3,
    StrictReportingForm = 4,
};

// Settlement signs and the return type each one asks for.
enum Sign {
    Income = 1,
    Expense = 3,
};
enum ReturnType {
    IncomeReturn = 2,
    ExpenseReturn = 5,
};

// The server fills these in for the new receipt itself (numbers, dates, sums, the register's and
// the cashier's identity, the sign, the QR code).
bool isLeftOutOfReturn(int tag)
{
    static const QSet<int> tags { 1008, 1012, 1013, 1020, 1021, 1038, 1040, 1041, 1042, 1048, 1054, 1060,
        1077, 1101, 1102, 1103, 1104, 1105, 1106, 1107, 1108, 1189, 1196, 1203, 1209 };
    return tags.contains(tag);
}

int tagOf(const QVariantMap& prop)
{
    return prop.value(QStringLiteral("tag")).toInt();
}

// Sheet margins; a roll has narrow ones, as a receipt printer leaves.
const QMarginsF A4Margins(10, 10, 10, 10);
const QMarginsF RollMargins(3, 5, 3, 5);
constexpr qreal RollWidthMm = 80;
// The type size of the paper, whatever the screen's: a sheet reads as a letter does, the roll
// as a receipt printer's print, so that a row keeps to one line there as it does on the screen.
constexpr qreal A4TypePt = 10;
constexpr qreal RollTypePt = 7;
// A PDF page may be at most 200 inches long; a longer receipt goes on strips of this length.
constexpr qreal MaxStripMm = 5000;
// How much longer than its content a strip may grow for its last row to fit.
constexpr int MaxStripGrowthMm = 10;
constexpr qreal MmPerInch = 25.4;

// The text of a table cell or a block, without the stand-in character of an image.
QString cleaned(QString text)
{
    text.remove(QChar::ObjectReplacementCharacter);
    text.replace(QChar::LineSeparator, QLatin1Char(' '));
    return text.trimmed();
}

bool isRule(const QTextBlock& block)
{
    return block.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth);
}

QString cellText(const QTextTableCell& cell, bool* rule)
{
    QStringList parts;
    for (auto it = cell.begin(); !it.atEnd(); ++it) {
        const QTextBlock block = it.currentBlock();
        if (!block.isValid())
            continue;
        *rule = *rule || isRule(block);
        const QString text = cleaned(block.text());
        if (!text.isEmpty())
            parts << text;
    }
    return parts.join(QLatin1Char(' '));
}

// A horizontal rule of the page stands as a line of dashes.
const QString RuleLine = QString(32, QLatin1Char('-'));

void appendFrameText(QTextFrame* frame, QStringList* lines)
{
    for (auto it = frame->begin(); !it.atEnd(); ++it) {
        if (auto* table = qobject_cast<QTextTable*>(it.currentFrame())) {
            for (int row = 0; row < table->rows(); ++row) {
                QStringList cells;
                bool rule = false;
                for (int column = 0; column < table->columns(); ++column) {
                    const QTextTableCell cell = table->cellAt(row, column);
                    // A cell spanning columns is met once, at its first column.
                    if (cell.column() != column || cell.row() != row)
                        continue;
                    const QString text = cellText(cell, &rule);
                    if (!text.isEmpty())
                        cells << text;
                }
                if (!cells.isEmpty())
                    *lines << cells.join(QLatin1Char(' '));
                else if (rule)
                    *lines << RuleLine;
            }
        } else if (QTextFrame* inner = it.currentFrame()) {
            appendFrameText(inner, lines);
        } else {
            const QTextBlock block = it.currentBlock();
            const QString text = cleaned(block.text());
            if (!text.isEmpty())
                *lines << text;
            else if (isRule(block))
                *lines << RuleLine;
        }
    }
}

} // namespace

DocViewWidget::DocViewWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::DocViewWidget)
    , visualizer(new DocVisualizer(this))
{
    ui->setupUi(this);
    feed = new PageFeed(ui->textBrowser, this);
    connect(feed, &PageFeed::completed, this, &DocViewWidget::pageCompleted);
    connect(visualizer, &DocVisualizer::showHtml, this, &DocViewWidget::setPage);
    ui->pbReturn->hide();
    connect(ui->pbReturn, SIGNAL(released()), this, SLOT(prepareReturn()));
    setUpTools();
}

void DocViewWidget::setUpTools()
{
    // A row of tools above the page, and the find bar between them and the page, hidden until
    // asked for.
    auto* tools = new QHBoxLayout;
    tools->setObjectName(QStringLiteral("toolsLayout"));
    const auto addButton = [this, tools](const char* name, const QString& text, const QString& tip) {
        auto* button = new QToolButton(this);
        button->setObjectName(QLatin1String(name));
        button->setText(text);
        button->setToolTip(tip);
        tools->addWidget(button);
        return button;
    };
    connect(addButton("tbPrint", tr("Печать…"), tr("Напечатать документ (Ctrl+P)")), &QToolButton::clicked,
        this, &DocViewWidget::print);
    connect(addButton("tbPdf", tr("PDF…"), tr("Сохранить документ в файл PDF")), &QToolButton::clicked, this,
        &DocViewWidget::askAndSaveAsPdf);
    connect(addButton("tbCopy", tr("Копировать"), tr("Скопировать весь документ как текст")),
        &QToolButton::clicked, this, &DocViewWidget::copyAsText);
    connect(addButton("tbFind", tr("Найти…"), tr("Найти текст в документе (Ctrl+F)")), &QToolButton::clicked,
        this, &DocViewWidget::showFindBar);
    paperBox = new QComboBox(this);
    paperBox->setObjectName(QStringLiteral("cbPaper"));
    paperBox->addItem(tr("A4"), int(Paper::A4));
    paperBox->addItem(tr("Лента 80 мм"), int(Paper::Roll80));
    paperBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    paperBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    paperBox->setToolTip(tr("Бумага для печати и PDF: лист A4 или чековая лента шириной 80 мм"));
    tools->addWidget(paperBox);
    tools->addStretch(1);

    findBar = new QWidget(this);
    findBar->setObjectName(QStringLiteral("findBar"));
    auto* findLayout = new QHBoxLayout(findBar);
    findLayout->setContentsMargins(0, 0, 0, 0);
    findLayout->addWidget(new QLabel(tr("Найти:"), findBar));
    findEdit = new QLineEdit(findBar);
    findEdit->setObjectName(QStringLiteral("leFind"));
    findEdit->installEventFilter(this);
    findLayout->addWidget(findEdit, 2);
    const auto addFindButton = [this, findLayout](const char* name, Qt::ArrowType arrow, const QString& tip) {
        auto* button = new QToolButton(findBar);
        button->setObjectName(QLatin1String(name));
        button->setArrowType(arrow);
        button->setAutoRaise(true);
        button->setToolTip(tip);
        findLayout->addWidget(button);
        return button;
    };
    connect(addFindButton("tbFindPrevious", Qt::UpArrow, tr("Предыдущее совпадение (Shift+Enter)")),
        &QToolButton::clicked, this, &DocViewWidget::findPrevious);
    connect(addFindButton("tbFindNext", Qt::DownArrow, tr("Следующее совпадение (Enter)")),
        &QToolButton::clicked, this, &DocViewWidget::findNext);
    findStatus = new QLabel(findBar);
    findStatus->setObjectName(QStringLiteral("lFindStatus"));
    // Its texts come and go; they must not widen the page, and so the window.
    findStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    findLayout->addWidget(findStatus, 1);
    QToolButton* close = addFindButton("tbFindClose", Qt::NoArrow, tr("Закрыть поиск (Esc)"));
    close->setText(QStringLiteral("✕"));
    connect(close, &QToolButton::clicked, this, &DocViewWidget::hideFindBar);
    connect(findEdit, &QLineEdit::textEdited, this, [this] { find(false, true); });
    findBar->hide();

    ui->verticalLayout->insertLayout(0, tools);
    ui->verticalLayout->insertWidget(1, findBar);

    const auto addShortcut = [this](const QKeySequence& keys, void (DocViewWidget::*slot)()) {
        auto* action = new QAction(this);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, slot);
        addAction(action);
    };
    addShortcut(QKeySequence::Print, &DocViewWidget::print);
    addShortcut(QKeySequence::Find, &DocViewWidget::showFindBar);

    ui->textBrowser->installEventFilter(this);
    ui->textBrowser->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->textBrowser, &QWidget::customContextMenuRequested, this, &DocViewWidget::showPageMenu);
}

DocViewWidget::~DocViewWidget()
{
    delete ui;
}

void DocViewWidget::showDoc(const QVariantMap& doc)
{
    receiptData.clear();
    const QString page = visualizer->parse(doc);
    const QVariantMap body = doc.value(QStringLiteral("data")).toMap();
    docNumber = body.value(QStringLiteral("docNumber")).toString();
    qWarning().noquote() << "document" << body.value(QStringLiteral("docNumber")).toString() << "type"
                         << body.value(QStringLiteral("docType")).toString() << "page of" << page.size()
                         << "characters";
    qCDebug(lcPage, "%s", qUtf8Printable(page));

    const int docType = body.value(QStringLiteral("docType")).toInt();
    bool qualifies = false;
    QString regNumber;
    if (docType == CashReceipt || docType == StrictReportingForm) {
        const QVariantList props = body.value(QStringLiteral("fiscprops")).toList();
        for (const QVariant& entry : props) {
            const QVariantMap prop = entry.toMap();
            const int tag = tagOf(prop);
            if (tag == SettlementSign) {
                const int sign = prop.value(QStringLiteral("value")).toInt();
                qualifies = sign == Income || sign == Expense;
            } else if (tag == RegistrationNumber) {
                regNumber = prop.value(QStringLiteral("value")).toString().trimmed();
            }
        }
    }

    ui->pbReturn->setVisible(qualifies);
    ui->lSessionId->setVisible(qualifies);
    ui->leSessionId->setVisible(qualifies);
    if (qualifies) {
        receiptData = body;
        ui->leSessionId->setText(QStringLiteral("RET-") + regNumber + QLatin1Char('-')
            + body.value(QStringLiteral("docNumber")).toString());
    }
}

void DocViewWidget::setPage(const QString& html)
{
    feed->show(html);
}

bool DocViewWidget::isPageComplete() const
{
    return feed->isComplete();
}

void DocViewWidget::completePage()
{
    feed->complete();
}

// Print, PDF, copy and find act on the whole page, never on a part still on its way in.
QTextDocument* DocViewWidget::wholePage()
{
    feed->complete();
    return ui->textBrowser->document();
}

DocViewWidget::Paper DocViewWidget::paper() const
{
    return Paper(paperBox->currentData().toInt());
}

void DocViewWidget::setPaper(Paper paper)
{
    paperBox->setCurrentIndex(paperBox->findData(int(paper)));
}

QString DocViewWidget::proposedPdfPath() const
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString name = docNumber.isEmpty() ? tr("ФД") : tr("ФД-%1").arg(docNumber);
    // A number from the server names a file: nothing in it may lead out of the folder.
    QString safe = name;
    for (QChar& c : safe) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')
            || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    return QDir(folder.isEmpty() ? QDir::homePath() : folder).filePath(safe + QStringLiteral(".pdf"));
}

// The page is laid out as on the screen, at the paper's printable width, and drawn scaled to the
// device's resolution: the print looks as the page does, text stays text in a PDF.
bool DocViewWidget::render(QPagedPaintDevice* device)
{
    QTextDocument* shown = wholePage();
    const bool roll = paper() == Paper::Roll80;
    std::unique_ptr<QTextDocument> copy(shown->clone());
    // The images the page shows (the QR code) go with it, even if their files are gone by now.
    for (QTextBlock block = shown->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextImageFormat image = it.fragment().charFormat().toImageFormat();
            if (!image.isValid())
                continue;
            const QUrl url(image.name());
            const QVariant data = shown->resource(QTextDocument::ImageResource, url);
            if (data.isValid())
                copy->addResource(QTextDocument::ImageResource, url, data);
        }
    }
    QWidget* screen = ui->textBrowser->viewport();
    copy->documentLayout()->setPaintDevice(screen);
    if (roll) {
        // The whole width of the strip: the sheet's centred 60 % would be a narrow column.
        for (auto it = copy->rootFrame()->begin(); !it.atEnd(); ++it) {
            if (auto* table = qobject_cast<QTextTable*>(it.currentFrame())) {
                QTextTableFormat format = table->format();
                format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
                table->setFormat(format);
            }
        }
    }

    const qreal screenDpi = screen->logicalDpiX();
    // The page drawn larger or smaller as a whole, so that its type comes out at the paper's size.
    const QFont font = copy->defaultFont();
    const qreal shownPt = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 72.0 / screenDpi;
    const qreal zoom = shownPt > 0 ? std::clamp((roll ? RollTypePt : A4TypePt) / shownPt, 0.3, 3.0) : 1.0;
    // Millimetres of paper to pixels of the page as laid out, before the zoom.
    const auto toPixels = [screenDpi, zoom](qreal mm) { return mm / MmPerInch * screenDpi / zoom; };
    QPageLayout layout;
    qreal pageHeight = 0;
    if (roll) {
        const qreal width = RollWidthMm - RollMargins.left() - RollMargins.right();
        copy->setTextWidth(toPixels(width));
        const qreal contentMm = copy->size().height() * zoom / screenDpi * MmPerInch;
        qreal stripMm = std::min(contentMm, MaxStripMm);
        // Laid out in pages, the receipt may need a little more than its height in one piece (a
        // row is never cut, and the fonts decide by how much): the strip grows a millimetre at a
        // time until the receipt fits on it, rather than spill its last lines onto a second strip.
        copy->setPageSize(QSizeF(toPixels(width), toPixels(stripMm)));
        for (int grown = 0; copy->pageCount() > 1 && stripMm < MaxStripMm && grown < MaxStripGrowthMm;
             ++grown) {
            stripMm = std::min(stripMm + 1, MaxStripMm);
            copy->setPageSize(QSizeF(toPixels(width), toPixels(stripMm)));
        }
        pageHeight = toPixels(stripMm);
        layout
            = QPageLayout(QPageSize(QSizeF(RollWidthMm, stripMm + RollMargins.top() + RollMargins.bottom()),
                              QPageSize::Millimeter, tr("Лента 80 мм"), QPageSize::ExactMatch),
                QPageLayout::Portrait, RollMargins, QPageLayout::Millimeter);
    } else {
        layout = QPageLayout(
            QPageSize(QPageSize::A4), QPageLayout::Portrait, A4Margins, QPageLayout::Millimeter);
        pageHeight = toPixels(layout.paintRect(QPageLayout::Millimeter).height());
    }
    if (!device->setPageLayout(layout))
        return false;
    const qreal pageWidth = toPixels(layout.paintRect(QPageLayout::Millimeter).width());
    // Paginated: a row that does not fit on a page goes whole onto the next.
    copy->setPageSize(QSizeF(pageWidth, pageHeight));

    QPainter painter;
    if (!painter.begin(device))
        return false;
    const qreal scale = device->logicalDpiX() / screenDpi * zoom;
    for (int page = 0; page < copy->pageCount(); ++page) {
        if (page > 0 && !device->newPage())
            return false;
        painter.save();
        painter.scale(scale, scale);
        painter.translate(0, -page * pageHeight);
        copy->drawContents(&painter, QRectF(0, page * pageHeight, pageWidth, pageHeight));
        painter.restore();
    }
    return painter.end();
}

bool DocViewWidget::saveAsPdf(const QString& path)
{
    // Written beside the target and renamed over it: a failure leaves no half file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    {
        QPdfWriter writer(&file);
        writer.setResolution(600);
        writer.setCreator(QCoreApplication::applicationName());
        writer.setTitle(proposedPdfPath().section(QLatin1Char('/'), -1).chopped(4));
        if (!render(&writer)) {
            file.cancelWriting();
            return false;
        }
    }
    return file.commit();
}

void DocViewWidget::askAndSaveAsPdf()
{
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Сохранить документ в PDF"), proposedPdfPath(), tr("Документ PDF (*.pdf)"));
    if (path.isEmpty())
        return;
    if (!saveAsPdf(path))
        QMessageBox::warning(this, tr("Сохранить документ в PDF"),
            tr("Не удалось записать файл %1.").arg(QDir::toNativeSeparators(path)));
}

void DocViewWidget::print()
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(proposedPdfPath().section(QLatin1Char('/'), -1).chopped(4));
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(tr("Печать документа"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (!render(&printer))
        QMessageBox::warning(this, tr("Печать документа"), tr("Документ не удалось напечатать."));
}

QString DocViewWidget::pageText()
{
    QStringList lines;
    appendFrameText(wholePage()->rootFrame(), &lines);
    return lines.isEmpty() ? QString() : lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void DocViewWidget::copyAsText()
{
    QApplication::clipboard()->setText(pageText());
}

void DocViewWidget::showPageMenu(const QPoint& pos)
{
    std::unique_ptr<QMenu> menu(ui->textBrowser->createStandardContextMenu(pos));
    menu->addSeparator();
    menu->addAction(tr("Копировать как текст"), this, &DocViewWidget::copyAsText);
    menu->addAction(tr("Найти…"), this, &DocViewWidget::showFindBar, QKeySequence::Find);
    menu->addSeparator();
    menu->addAction(tr("Печать…"), this, &DocViewWidget::print, QKeySequence::Print);
    menu->addAction(tr("Сохранить PDF…"), this, &DocViewWidget::askAndSaveAsPdf);
    menu->exec(ui->textBrowser->viewport()->mapToGlobal(pos));
}

void DocViewWidget::showFindBar()
{
    wholePage();
    findBar->show();
    findEdit->setFocus();
    findEdit->selectAll();
}

void DocViewWidget::hideFindBar()
{
    findBar->hide();
    findStatus->clear();
    ui->textBrowser->setFocus();
}

void DocViewWidget::findNext()
{
    find(false);
}

void DocViewWidget::findPrevious()
{
    find(true);
}

void DocViewWidget::find(bool backward, bool fromSelectionStart)
{
    wholePage();
    QTextBrowser* browser = ui->textBrowser;
    const QString text = findEdit->text();
    findStatus->clear();
    if (text.isEmpty()) {
        QTextCursor cursor = browser->textCursor();
        cursor.clearSelection();
        browser->setTextCursor(cursor);
        return;
    }
    // Typing refines the match in place, so the search starts where the current match does.
    if (fromSelectionStart) {
        QTextCursor cursor = browser->textCursor();
        cursor.setPosition(cursor.selectionStart());
        browser->setTextCursor(cursor);
    }
    const QTextDocument::FindFlags flags
        = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    if (browser->find(text, flags))
        return;
    // Round the end of the page, as a find bar does.
    const QTextCursor kept = browser->textCursor();
    QTextCursor cursor(browser->document());
    cursor.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
    browser->setTextCursor(cursor);
    if (browser->find(text, flags)) {
        findStatus->setText(backward ? tr("Продолжено с конца") : tr("Продолжено с начала"));
        return;
    }
    browser->setTextCursor(kept);
    findStatus->setText(tr("Не найдено"));
}

bool DocViewWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Ctrl+C with nothing selected copies the whole page, as text.
        if (watched == ui->textBrowser && key->matches(QKeySequence::Copy)
            && !ui->textBrowser->textCursor().hasSelection()) {
            copyAsText();
            return true;
        }
        if (watched == findEdit) {
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                find(key->modifiers() & Qt::ShiftModifier);
                return true;
            }
            if (key->key() == Qt::Key_Escape) {
                hideFindBar();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DocViewWidget::setReturnEnabled(bool enabled)
{
    ui->pbReturn->setEnabled(enabled);
}

void DocViewWidget::prepareReturn()
{
    const QVariantList props = receiptData.value(QStringLiteral("fiscprops")).toList();
    int type = 0;
    QVariantList carried;
    for (const QVariant& entry : props) {
        const QVariantMap prop = entry.toMap();
        const int tag = tagOf(prop);
        if (tag == SettlementSign) {
            const int sign = prop.value(QStringLiteral("value")).toInt();
            if (sign == Income)
                type = IncomeReturn;
            else if (sign == Expense)
                type = ExpenseReturn;
        }
        if (!isLeftOutOfReturn(tag))
            carried.append(prepareReturnProperty(prop));
    }

    const QVariantMap data { { QStringLiteral("fiscprops"), carried }, { QStringLiteral("type"), type },
        { QStringLiteral("moneyType"), 1 }, { QStringLiteral("sum"), 0 } };
    const QVariantMap document { { QStringLiteral("data"), data },
        { QStringLiteral("sessionId"), ui->leSessionId->text() } };
    const QVariantMap request { { QStringLiteral("document"), document } };
    qWarning() << logvariant(request);
    emit makeReturn(request);
}

QVariantMap DocViewWidget::prepareReturnProperty(const QVariantMap& prop) const
{
    QVariantMap copy = prop;
    copy.remove(QStringLiteral("printable"));
    copy.remove(QStringLiteral("caption"));
    const QString childrenKey = QStringLiteral("fiscprops");
    if (copy.contains(childrenKey)) {
        copy.remove(QStringLiteral("value"));
        QVariantList children;
        const QVariantList original = copy.value(childrenKey).toList();
        for (const QVariant& child : original)
            children.append(prepareReturnProperty(child.toMap()));
        copy.insert(childrenKey, children);
    }
    return copy;
}

void DocViewWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
