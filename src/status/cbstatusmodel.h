#pragma once

#include <QStandardItemModel>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// The fiscal server's status reply for one cash register as a two-column tree: column 0 the
// caption, column 1 the display text, below a single root row naming the register.
class CbStatusModel final : public QStandardItemModel {
    Q_OBJECT
public:
    explicit CbStatusModel(QObject* parent = nullptr);
    ~CbStatusModel() override;

    // Caption of an entry known by its full key ("fsStatus.lifeTime.expirationDt"); keys the
    // table lacks are shown by their last part.
    static QString captionFor(const QString& fullKey);
    // Display text of a leaf value.
    static QString formatValue(const QString& fullKey, const QVariant& value);
    // Appends the row of one entry (and, for a map, its subtree) under parent; path holds the
    // keys of the enclosing maps below the cash-box status object, outermost first.
    void addStatusRow(
        QStandardItem* parent, const QStringList& path, const QString& key, const QVariant& value);
    // The whole tree as plain text, one row a line: two blanks of indent per level, then the
    // caption and, where the row has one, a tab and the value.
    QString text() const;

public slots:
    void setStatus(const QVariantMap& status);

private:
    void setHeaderLabels();
};
