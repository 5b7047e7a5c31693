#pragma once

#include <QWidget>

namespace Ui {
class DocViewWidget;
}

// Placeholder until the real page is built.
class DocViewWidget : public QWidget
{
    Q_OBJECT
public:
    explicit DocViewWidget(QWidget *parent = nullptr);
    ~DocViewWidget() override;

private:
    Ui::DocViewWidget *ui;
};
