#pragma once

// The widget of the same name as the program's, built from the same Designer form and nothing
// else: no models, no connections, no settings. For the bare widget tree start-up yardstick.

#include <QWidget>

#include "ui_cbstatuswidget.h"

class CbStatusWidget : public QWidget {
public:
    explicit CbStatusWidget(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        ui.setupUi(this);
    }

private:
    Ui::CbStatusWidget ui;
};
