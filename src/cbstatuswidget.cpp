#include "cbstatuswidget.h"
#include "ui_cbstatuswidget.h"

CbStatusWidget::CbStatusWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::CbStatusWidget)
{
    ui->setupUi(this);
}

CbStatusWidget::~CbStatusWidget()
{
    delete ui;
}
