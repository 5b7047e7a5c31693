/*
 * Shows an integer of minor units as a decimal and reads typed text back, with integer arithmetic
 * throughout. textOf() does the formatting, and parse() is the one reader behind valueFromText(),
 * validate() and fixup(), so all three accept the same texts.
 */
#include "fixedspinbox.h"

#include <QLineEdit>

namespace {

qint64 tenTo(int n)
{
    qint64 p = 1;
    for (int i = 0; i < n; ++i)
        p *= 10;
    return p;
}

} // namespace

FixedSpinBox::FixedSpinBox(int places, int shownPlaces, QWidget* parent)
    : QSpinBox(parent)
    , places_(places)
    , shown_(qMin(shownPlaces, places))
{
    // One step changes the last shown digit: 3 places with 0 shown step by 1000.
    setSingleStep(static_cast<int>(tenTo(places_ - shown_)));
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

QString FixedSpinBox::textOf(qint64 value, int places, int shown)
{
    const bool negative = value < 0;
    // The sign is split off first, since -50 / 100 is 0 and would lose it; this way -50 gives
    // "-0.50".
    const qint64 magnitude = negative ? -value : value;
    const qint64 scale = tenTo(places);
    QString text = QString::number(magnitude / scale);
    if (shown > 0) {
        // Zero padding keeps 1205 as "12.05"; places not shown are cut off, not rounded.
        const QString fraction
            = QStringLiteral("%1").arg(magnitude % scale, places, 10, QLatin1Char('0')).left(shown);
        text += QLatin1Char('.') + fraction;
    }
    return negative ? QLatin1Char('-') + text : text;
}

QString FixedSpinBox::textFromValue(int value) const
{
    return textOf(value, places_, shown_);
}

// Takes a comma or a point: "12,5" with 2 places gives 12 * 100 + 50 = 1250, and ".5" gives 50. On
// failure *value is left untouched.
bool FixedSpinBox::parse(const QString& input, qint64* value) const
{
    QString text = input.trimmed();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    const int dot = text.indexOf(QLatin1Char('.'));
    const QString whole = dot < 0 ? text : text.left(dot);
    const QString fraction = dot < 0 ? QString() : text.mid(dot + 1);
    // Nine whole digits at most keep the number small before it is scaled.
    if ((whole.isEmpty() && fraction.isEmpty()) || fraction.size() > shown_ || whole.size() > 9)
        return false;
    if (dot >= 0 && shown_ == 0)
        return false;
    for (const QChar c : whole + fraction) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    *value = whole.toLongLong() * tenTo(places_)
        + fraction.leftJustified(places_, QLatin1Char('0')).left(places_).toLongLong();
    return true;
}

int FixedSpinBox::valueFromText(const QString& text) const
{
    qint64 value = 0;
    // Unreadable text keeps the current value.
    if (!parse(text, &value))
        return this->value();
    return static_cast<int>(qBound<qint64>(minimum(), value, maximum()));
}

QValidator::State FixedSpinBox::validate(QString& text, int& pos) const
{
    Q_UNUSED(pos)
    const QString t = text.trimmed();
    // Text that may still become a number must stay typable.
    if (t.isEmpty() || (shown_ > 0 && (t.endsWith(QLatin1Char('.')) || t.endsWith(QLatin1Char(',')))))
        return QValidator::Intermediate;
    qint64 value = 0;
    if (!parse(t, &value))
        return QValidator::Invalid;
    // Out of range is unfinished, not refused; fixup() then brings it to the nearest limit.
    if (value > maximum())
        return QValidator::Intermediate;
    return value < minimum() ? QValidator::Intermediate : QValidator::Acceptable;
}

void FixedSpinBox::fixup(QString& input) const
{
    qint64 value = 0;
    if (!parse(input, &value))
        value = this->value();
    input = textFromValue(static_cast<int>(qBound<qint64>(minimum(), value, maximum())));
}
