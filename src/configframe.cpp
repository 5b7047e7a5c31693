/*
 * Creates the generated form with the frame and deletes it with the frame.
 */
#include "configframe.h"
#include "ui_configframe.h"

ConfigFrame::ConfigFrame(QWidget *parent)
    : QFrame(parent)
    , ui(new Ui::ConfigFrame)
{
    ui->setupUi(this);
}

ConfigFrame::~ConfigFrame()
{
    delete ui;
}
