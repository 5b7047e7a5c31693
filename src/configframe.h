#pragma once

#include <QFrame>

namespace Ui {
class ConfigFrame;
}

// Placeholder until the real page is built.
class ConfigFrame : public QFrame
{
    Q_OBJECT
public:
    explicit ConfigFrame(QWidget *parent = nullptr);
    ~ConfigFrame() override;

private:
    Ui::ConfigFrame *ui;
};
