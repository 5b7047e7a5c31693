/*
 * Encodes text as UTF-8, for Windows with CRLF line ends and a leading byte-order mark.
 */
#include "platformtext.h"

namespace auxkit::PlatformText {

Style native()
{
#ifdef Q_OS_WIN
    return Style::Windows;
#else
    return Style::Unix;
#endif
}

QByteArray encode(const QString& text, Style style)
{
    if (style == Style::Unix || text.isEmpty())
        return text.toUtf8();
    QString lines = text;
    // Folding CRLF to LF first keeps a CRLF already there from ending up as CR CR LF.
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return QByteArrayLiteral("\xEF\xBB\xBF") + lines.toUtf8();
}

} // namespace auxkit::PlatformText
