#pragma once

#include <QByteArray>
#include <QString>

namespace auxkit {

// Text saved for the user to open in the system's own tools: UTF-8 with the line ends those tools
// expect. On Windows (Notepad, Excel's text import) that is CRLF, after a byte-order mark that
// tells them the text is UTF-8 and not the local code page; elsewhere LF and no mark.
namespace PlatformText {

enum class Style { Unix, Windows };

// The style of the system this program runs on.
Style native();
// |text| in |style|: every line end (LF, CRLF) becomes that style's one; empty text stays empty.
QByteArray encode(const QString& text, Style style = native());

} // namespace PlatformText
} // namespace auxkit
