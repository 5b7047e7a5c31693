#pragma once

// The widget of the same name as the program's, built from the same Designer form and nothing
// else: no models, no connections, no settings. For the bare widget tree start-up yardstick.

#include <QFrame>

#include "ui_configframe.h"

class ConfigFrame : public QFrame {
public:
    explicit ConfigFrame(QWidget* parent = nullptr)
        : QFrame(parent)
    {
        ui.setupUi(this);
    }

private:
    Ui::ConfigFrame ui;
};
