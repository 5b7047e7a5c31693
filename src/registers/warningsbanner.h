#pragma once

#include "registerwarnings.h"

#include <QFrame>
#include <QList>

class QVBoxLayout;

// The warnings that hold for the register on the status page, worst first, one label each in
// the colour of its severity ("wWarnings"; hidden when there are none).
class WarningsBanner final : public QFrame {
    Q_OBJECT
public:
    explicit WarningsBanner(QWidget* parent = nullptr);

    void setWarnings(const QList<RegisterWarnings::Warning>& warnings);
    QList<RegisterWarnings::Warning> warnings() const { return warnings_; }
    // The words of the labels, in order.
    QStringList texts() const;

    static QColor colourOf(RegisterWarnings::Severity severity);

private:
    QVBoxLayout* rows;
    QList<RegisterWarnings::Warning> warnings_;
};
