#include "docviewwidget.h"
#include "ui_docviewwidget.h"

DocViewWidget::DocViewWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::DocViewWidget)
{
    ui->setupUi(this);
}

DocViewWidget::~DocViewWidget()
{
    delete ui;
}
