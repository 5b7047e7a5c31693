#pragma once

#include <QDateTime>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

class CbStatusModel;
class QAction;
class RememberingDelegate;

namespace Ui {
class CbStatusWidget;
}

// The status page: the cash-box status tree of the last status result, with a filter line
// above it and a context menu to open, copy and save the tree.
class CbStatusWidget final : public QWidget {
    Q_OBJECT
public:
    explicit CbStatusWidget(QWidget* parent = nullptr);
    ~CbStatusWidget() override;

    // The selected rows in the order shown, one "caption<TAB>value" line each.
    QString selectedText() const;
    // The whole tree, filter or not, indented by level (CbStatusModel::text()).
    QString allText() const;
    // Where the status shown came from, for the top of a saved file: the server ("host:port"), the
    // register as the program names it, the moment the answer came (invalid: not known) and the
    // warnings the window shows for it. The window tells them; the page only writes them down.
    void setSource(const QString& server, const QString& registerName, const QDateTime& readAt);
    void setWarnings(const QStringList& warnings);
    // The last status reply as the server sent it, as JSON, or the whole tree as text, each with
    // the server, the register, the time it was read and the warnings at its top. False with
    // the reason in *error when the file cannot be written; an existing file is then left as it was.
    bool saveJson(const QString& path, QString* error = nullptr) const;
    bool saveText(const QString& path, QString* error = nullptr) const;
    // A widget of the window's at the top of the page, above the filter and the tree (the
    // register's warnings); the page takes it as its child.
    void insertAtTop(QWidget* widget);

public slots:
    void setStatus(const QVariantMap& status);
    void setFilterText(const QString& text);

protected:
    void changeEvent(QEvent* event) override;

private:
    void showContextMenu(const QPoint& pos);
    void copySelected();
    void copyAll();
    void askAndSave(bool json);
    void expandForFilter();

    Ui::CbStatusWidget* ui;
    CbStatusModel* model;
    RememberingDelegate* delegate = nullptr;
    QAction* actionCopy;
    QByteArray jsonFile() const;
    QString textFile() const;

    QVariantMap status_;
    QString server_;
    QString register_;
    QDateTime readAt_;
    QStringList warnings_;
};
