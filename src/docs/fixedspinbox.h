#pragma once

#include <QSpinBox>

// A spin box over an integer of fixed-point minor units (kopecks: 2 places; thousandths: 3),
// shown and typed as a decimal with a given number of places. Showing fewer places than the
// value has (whole pieces counted in thousandths) takes only whole steps of what is shown.
// The value is never a binary fraction.
class FixedSpinBox : public QSpinBox {
    Q_OBJECT
public:
    FixedSpinBox(int places, int shownPlaces, QWidget* parent = nullptr);

    int places() const { return places_; }
    int shownPlaces() const { return shown_; }
    // The text of |value| minor units with |shown| places ("12.50", "3").
    static QString textOf(qint64 value, int places, int shown);

protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& text, int& pos) const override;
    void fixup(QString& input) const override;

private:
    // False when |text| is not a decimal of at most the shown places.
    bool parse(const QString& text, qint64* value) const;

    int places_;
    int shown_;
};
