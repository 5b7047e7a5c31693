#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// Renders one fiscal document, as the server delivers it, into an HTML page laid out like the
// printed receipt. Every visible text is the server's "printable" text; the renderer only decides
// what is shown, in which order and in which table cells.
class DocVisualizer : public QObject {
    Q_OBJECT
public:
    explicit DocVisualizer(QObject* parent = nullptr);

public slots:
    QString parse(QVariantMap doc);

signals:
    void showHtml(QString html);

private:
    QString prepareRow(const QVariantMap& prop, int* columns);
    QString prepareItem(const QVariantList& props, int* columns);
    QString prepareQrCode(const QVariantMap& prop);
};
