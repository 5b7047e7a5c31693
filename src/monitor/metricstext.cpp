/*
 * Builds a metrics page by appending to one byte buffer. family() writes the heading lines and
 * keeps the name that each later sample() puts at the start of its line, so it has to be called
 * before the first sample.
 */
#include "metricstext.h"

#include <charconv>
#include <cmath>

void MetricsText::family(const QString& name, Type type, const QString& help)
{
    current_ = name;
    currentBytes_ = name.toUtf8();
    text_ += "# HELP " + name.toUtf8() + ' ' + escapeHelp(help).toUtf8() + '\n';
    text_ += "# TYPE " + name.toUtf8() + (type == Type::Counter ? " counter\n" : " gauge\n");
}

void MetricsText::sample(const Labels& labels, double value)
{
    sample(labelBlock(labels), value);
}

// The block goes in as given, with no escaping here, so it has to come from labelBlock().
void MetricsText::sample(const QByteArray& labelBlock, double value)
{
    text_ += currentBytes_;
    text_ += labelBlock;
    text_ += ' ';
    text_ += number(value);
    text_ += '\n';
}

QByteArray MetricsText::labelBlock(const Labels& labels)
{
    if (labels.isEmpty())
        return {};
    QByteArray block = "{";
    for (int i = 0; i < labels.size(); ++i) {
        if (i > 0)
            block += ',';
        block += labels.at(i).first.toUtf8() + "=\"" + escapeLabelValue(labels.at(i).second).toUtf8() + '"';
    }
    block += '}';
    return block;
}

QString MetricsText::escapeLabelValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('"'))
            out += QLatin1String("\\\"");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else
            out += c;
    }
    return out;
}

QString MetricsText::escapeHelp(const QString& help)
{
    QString out = help;
    // Backslashes go first: done second, this step would double the backslash that the line feed's
    // "\\n" has just brought in.
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return out;
}

QByteArray MetricsText::number(double value)
{
    if (std::isnan(value))
        return QByteArrayLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QByteArrayLiteral("+Inf") : QByteArrayLiteral("-Inf");
    // The shortest form of a double takes at most 24 characters, so 64 suffice. to_chars() ignores
    // the locale and writes no closing zero, hence the explicit length.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QByteArray(buffer, static_cast<int>(result.ptr - buffer));
}
