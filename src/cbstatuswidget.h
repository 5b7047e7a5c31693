#pragma once

#include <QWidget>

namespace Ui {
class CbStatusWidget;
}

// Placeholder until the real page is built.
class CbStatusWidget : public QWidget
{
    Q_OBJECT
public:
    explicit CbStatusWidget(QWidget *parent = nullptr);
    ~CbStatusWidget() override;

private:
    Ui::CbStatusWidget *ui;
};
