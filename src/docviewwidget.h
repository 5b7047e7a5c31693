#pragma once

#include <QVariantMap>
#include <QWidget>

class DocVisualizer;
class QEvent;

namespace Ui {
class DocViewWidget;
}

// The document page: shows a fetched fiscal document and, for a sales or expense receipt, offers
// to make its return receipt.
class DocViewWidget : public QWidget {
    Q_OBJECT
public:
    explicit DocViewWidget(QWidget* parent = nullptr);
    ~DocViewWidget() override;

signals:
    void makeReturn(QVariantMap document);

public slots:
    void showDoc(const QVariantMap& doc);
    void prepareReturn();

protected:
    void changeEvent(QEvent* event) override;

private:
    void setPage(const QString& html);
    QVariantMap prepareReturnProperty(const QVariantMap& prop) const;

    Ui::DocViewWidget* ui;
    DocVisualizer* visualizer;
    // The body of the shown receipt while it qualifies for a return, empty otherwise.
    QVariantMap receiptData;
};
