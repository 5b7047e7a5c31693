#include "auxkitcore.h"

namespace auxkit {

FixNumber::FixNumber(unsigned int scale, long long value)
    : scale_(scale == 0 ? 1 : scale)
    , value_(value)
{
}

QString FixNumber::toString() const
{
    // As many decimals as it takes to tell 1/scale steps apart: 2 for 100, 1 for 2 or 10,
    // 3 for 1000 or 250.
    int decimals = 0;
    for (unsigned long long reach = 1; reach < scale_; reach *= 10)
        ++decimals;

    // Work on the magnitude as unsigned so that the smallest long long has one too.
    const bool negative = value_ < 0;
    const unsigned long long magnitude
        = negative ? 0ULL - static_cast<unsigned long long>(value_) : static_cast<unsigned long long>(value_);
    unsigned long long whole = magnitude / scale_;
    unsigned long long remainder = magnitude % scale_;

    // Long division digit by digit (remainder * 10 stays far below the 64-bit range), then
    // round half up; exact whenever the scale is a power of ten.
    QByteArray digits(decimals, '0');
    for (int i = 0; i < decimals; ++i) {
        remainder *= 10;
        digits[i] = static_cast<char>('0' + remainder / scale_);
        remainder %= scale_;
    }
    if (remainder * 2 >= scale_ && remainder != 0) {
        int i = decimals - 1;
        for (; i >= 0 && digits.at(i) == '9'; --i)
            digits[i] = '0';
        if (i >= 0)
            digits[i] = static_cast<char>(digits.at(i) + 1);
        else
            ++whole;
    }

    QString text;
    if (negative && (whole != 0 || digits.count('0') != digits.size()))
        text += QLatin1Char('-');
    text += QString::number(whole);
    if (decimals > 0)
        text += QLatin1Char('.') + QString::fromLatin1(digits);
    return text;
}

} // namespace auxkit
