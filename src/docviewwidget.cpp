#include "docviewwidget.h"
#include "ui_docviewwidget.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QSet>
#include <QTextBrowser>
#include <QTextDocument>
#include <QLoggingCategory>
#include <QVariantList>
#include <QtDebug>

#include "auxkitcore.h"
#include "docvisualizer.h"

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

} // namespace

DocViewWidget::DocViewWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::DocViewWidget)
    , visualizer(new DocVisualizer(this))
{
    ui->setupUi(this);
    connect(visualizer, &DocVisualizer::showHtml, this, &DocViewWidget::setPage);
    ui->pbReturn->hide();
    connect(ui->pbReturn, SIGNAL(released()), this, SLOT(prepareReturn()));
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
    qWarning().noquote() << "document" << body.value(QStringLiteral("docNumber")).toString() << "type"
                         << body.value(QStringLiteral("docType")).toString() << "page of" << page.size()
                         << "characters";
    qCDebug(lcPage).noquote() << page;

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

// The page goes into a fresh document that is then swapped in. setHtml on the shown document
// would lay the whole page out while importing it and again for each size change that follows
// (the scroll bar coming or going); swapped in, it is laid out once at the viewport's width. The
// previous document is torn down after this event, so that its teardown does not hold up the
// paint.
void DocViewWidget::setPage(const QString& html)
{
    QTextBrowser* browser = ui->textBrowser;
    QTextDocument* previous = browser->document();
    auto* doc = new QTextDocument(browser);
    doc->setDefaultFont(previous->defaultFont());
    doc->setDefaultStyleSheet(previous->defaultStyleSheet());
    doc->setDocumentMargin(previous->documentMargin());
    doc->setUndoRedoEnabled(false); // the page is read-only
    // No page size, no layout: the browser lays the page out once it has the document.
    doc->setPageSize(QSizeF(0, 0));
    // Measured on the viewport as the browser's own document is (images scale with its DPI).
    doc->documentLayout()->setPaintDevice(browser->viewport());
    doc->setHtml(html);
    // The browser's first document belongs to its text control, which deletes it on the swap.
    const bool ours = previous->parent() == browser;
    // The scroll bar shown while the page goes in: a long page is then laid out at the width it
    // keeps, instead of once at the full width and again when the scroll bar comes. A short page
    // drops the bar again after, and is laid out twice, which costs little.
    const Qt::ScrollBarPolicy policy = browser->verticalScrollBarPolicy();
    browser->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    browser->setDocument(doc);
    browser->setVerticalScrollBarPolicy(policy);
    if (ours)
        previous->deleteLater();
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
