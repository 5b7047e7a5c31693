#pragma once

#include <QVariantMap>
#include <QWidget>

class CbStatusModel;

namespace Ui {
class CbStatusWidget;
}

// The status page: the cash-box status tree of the last status result.
class CbStatusWidget final : public QWidget {
    Q_OBJECT
public:
    explicit CbStatusWidget(QWidget* parent = nullptr);
    ~CbStatusWidget() override;

public slots:
    void setStatus(const QVariantMap& status);

protected:
    void changeEvent(QEvent* event) override;

private:
    Ui::CbStatusWidget* ui;
    CbStatusModel* model;
};
