#include "auxkitcore.h"

namespace auxkit {

FixNumber::FixNumber(unsigned int scale, long long value)
    : scale_(scale == 0 ? 1 : scale)
    , value_(value)
{
}

QString FixNumber::toString() const
{
    int decimals = 0;
    for (unsigned long long s = scale_; s >= 10; s /= 10)
        ++decimals;
    // Work on the magnitude as unsigned so that the smallest long long has one too.
    const bool negative = value_ < 0;
    const unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value_)
                                                  : static_cast<unsigned long long>(value_);
    const unsigned long long whole = magnitude / scale_;
    const unsigned long long fraction = magnitude % scale_;
    QString text = negative ? QStringLiteral("-") : QString();
    text += QString::number(whole);
    if (decimals > 0)
        text += QLatin1Char('.') + QStringLiteral("%1").arg(fraction, decimals, 10, QLatin1Char('0'));
    return text;
}

} // namespace auxkit
