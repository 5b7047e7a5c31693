#include "mainwidget.h"
#include "ui_mainwidget.h"

#include "auxkitcore.h"
#include "httpsaccessmanager.h"

#include <QCoreApplication>
#include <QEvent>

MainWidget::MainWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::MainWidget)
    , client(new HttpsAccessManager(this))
{
    ui->setupUi(this);
    applyTitle();
    ui->stackedWidget->setCurrentIndex(0);
}

MainWidget::~MainWidget()
{
    delete ui;
}

void MainWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        applyTitle();
    }
}

void MainWidget::applyTitle()
{
    const auxkit::AppVersion version =
        auxkit::AppVersionManager::getVersions().value(QCoreApplication::applicationName());
    setWindowTitle(tr("Утилиты для фискального сервера [%1]").arg(version.version()));
}
