#pragma once

#include <QVariantMap>
#include <QWidget>

namespace Ui {
class MainWidget;
}

class HttpsAccessManager;

// The program's window: the connection form on the left, the result pages on the right.
class MainWidget : public QWidget {
    Q_OBJECT
public:
    explicit MainWidget(QWidget* parent = nullptr);
    ~MainWidget() override;

public slots:
    void onStatusLoaded(QVariantMap status);
    void onError(QVariantMap err);
    void onDocLoaded(QVariantMap doc);
    void onReceiptLoaded(QVariantMap doc);

protected:
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void applyTitle();
    static QString errorText(const QVariantMap& err);

    Ui::MainWidget* ui;
    HttpsAccessManager* client;
};
