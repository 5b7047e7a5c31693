#include "cbstatuswidget.h"
#include "ui_cbstatuswidget.h"

#include <QEvent>
#include <QHeaderView>

#include "cbstatusmodel.h"

CbStatusWidget::CbStatusWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::CbStatusWidget)
    , model(new CbStatusModel(this))
{
    ui->setupUi(this);
    ui->treeView->setModel(model);
    ui->treeView->header()->setStretchLastSection(true);
}

CbStatusWidget::~CbStatusWidget()
{
    delete ui;
}

void CbStatusWidget::setStatus(const QVariantMap& status)
{
    model->setStatus(status);
    // The captions are long Russian phrases that the default column width cuts to a few letters,
    // so the caption column follows whatever rows are in view. Rebuilding the model drops and
    // re-creates the columns, which forgets the mode, hence set here on every status.
    ui->treeView->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
}

void CbStatusWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
