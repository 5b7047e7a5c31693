#include "mainwidget.h"
#include "ui_mainwidget.h"

#include "auxkitcore.h"
#include "httpsaccessmanager.h"
#include "pvconfig.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHideEvent>
#include <QMessageBox>

MainWidget::MainWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::MainWidget)
    , client(new HttpsAccessManager(this))
{
    ui->setupUi(this);
    applyTitle();
    if (const int deadline = PvConfig().requestDeadline(); deadline > 0)
        client->setDeadline(deadline * 1000);

    // Every request of the form goes to the one client; every result to its page.
    connect(ui->frameConfig, SIGNAL(getStatus(FsRequest)), client, SLOT(getStatus(FsRequest)));
    connect(client, SIGNAL(success()), ui->frameConfig, SLOT(onSuccessConnection()));
    connect(client, SIGNAL(statusLoaded(QVariantMap)), this, SLOT(onStatusLoaded(QVariantMap)));
    connect(client, SIGNAL(error(QVariantMap)), this, SLOT(onError(QVariantMap)));
    connect(ui->frameConfig, SIGNAL(openCycle(FsRequest)), client, SLOT(docGetRequest(FsRequest)));
    connect(ui->frameConfig, SIGNAL(closeCycle(FsRequest)), client, SLOT(docGetRequest(FsRequest)));
    connect(ui->frameConfig, SIGNAL(calcReport(FsRequest)), client, SLOT(docGetRequest(FsRequest)));
    connect(ui->frameConfig, SIGNAL(closeFs(FsRequest)), client, SLOT(docGetRequest(FsRequest)));
    connect(ui->frameConfig, SIGNAL(getDocument(FsRequest)), client, SLOT(getReceiptForReturn(FsRequest)));
    connect(ui->frameConfig, SIGNAL(makeReturn(FsRequest)), client, SLOT(makeReturn(FsRequest)));
    connect(client, SIGNAL(docLoaded(QVariantMap)), this, SLOT(onDocLoaded(QVariantMap)));
    connect(client, SIGNAL(receiptLoaded(QVariantMap)), this, SLOT(onReceiptLoaded(QVariantMap)));
    connect(ui->pageDocView, SIGNAL(makeReturn(QVariantMap)), ui->frameConfig,
        SLOT(prepareReturnRequest(QVariantMap)));

    ui->stackedWidget->setCurrentIndex(0);
    // Where the user left the window; nothing saved, or nothing usable, keeps the designed size.
    restoreGeometry(PvConfig().windowGeometry());
}

MainWidget::~MainWidget()
{
    delete ui;
}

void MainWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        applyTitle();
    }
}

void MainWidget::hideEvent(QHideEvent* event)
{
    // Closed or hidden by the program, not minimised: the size and place to come back to.
    if (!event->spontaneous())
        PvConfig().setWindowGeometry(saveGeometry());
    QWidget::hideEvent(event);
}

void MainWidget::applyTitle()
{
    const auxkit::AppVersion version
        = auxkit::AppVersionManager::getVersions().value(QCoreApplication::applicationName());
    setWindowTitle(tr("Утилиты для фискального сервера [%1]").arg(version.version()));
}

void MainWidget::onStatusLoaded(QVariantMap status)
{
    ui->stackedWidget->setCurrentWidget(ui->pageStatus);
    ui->pageStatus->setStatus(status);
}

void MainWidget::onError(QVariantMap err)
{
    // The client has logged the error already; here the user is told.
    ui->stackedWidget->setCurrentWidget(ui->pageEmpty);
    QMessageBox::warning(this, tr("FS REQUEST"), errorText(err), QMessageBox::Ok, QMessageBox::NoButton);
}

QString MainWidget::errorText(const QVariantMap& err)
{
    // Some records carry no description (a status reply without the status, a reply nobody
    // asked for): an empty warning would tell the user nothing.
    for (const QString& key : { QStringLiteral("resultDescription"), QStringLiteral("errorMessage") }) {
        const QString text = err.value(key).toString();
        if (!text.isEmpty())
            return text;
    }
    return tr("Сервер вернул ответ без ожидаемых данных и без описания ошибки.");
}

void MainWidget::onDocLoaded(QVariantMap doc)
{
    onReceiptLoaded(doc);
}

void MainWidget::onReceiptLoaded(QVariantMap doc)
{
    ui->stackedWidget->setCurrentWidget(ui->pageDocView);
    ui->pageDocView->showDoc(doc);
}
