/*
 * Swaps direction controls one for one, and builds tooltips by escaping that result before adding
 * markup of its own.
 */
#include "directioncontrols.h"

namespace auxkit {

namespace {

bool isDirectionControl(QChar c)
{
    // Both ranges lie below the surrogates, so testing single UTF-16 units is enough.
    const ushort u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

} // namespace

QString neutralizedDirectionControls(const QString& text)
{
    // Most texts have none: no copy made for them.
    int at = 0;
    while (at < text.size() && !isDirectionControl(text.at(at)))
        ++at;
    if (at == text.size())
        return text;
    QString shown = text;
    for (int i = at; i < shown.size(); ++i) {
        if (isDirectionControl(shown.at(i)))
            shown[i] = QChar::ReplacementCharacter;
    }
    return shown;
}

QString plainToolTip(const QString& text)
{
    if (text.isEmpty())
        return QString();
    QString escaped = neutralizedDirectionControls(text).toHtmlEscaped();
    // Breaks go in after escaping, which would otherwise turn their tags into visible text; CRLF
    // goes first, or its CR would stay behind.
    escaped.replace(QLatin1String("\r\n"), QLatin1String("<br>"));
    escaped.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return QLatin1String("<qt>") + escaped + QLatin1String("</qt>");
}

} // namespace auxkit
