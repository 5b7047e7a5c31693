#pragma once

#include <QString>

namespace auxkit {

// |text| with each directional embedding, override and isolate character (U+202A–U+202E,
// U+2066–U+2069) replaced by U+FFFD. Those characters are invisible, and one of them in a
// server's text can make the rest of its line read backwards ("итог 100" shown as "001 готи"),
// so a text from outside is passed through this before it is shown. The mark is visible
// where a silent drop would hide that the text was tampered with, and it keeps the text's
// length, so nothing that cuts or counts the text shifts. Marks that only hint at a direction
// (U+200E, U+200F, U+061C) cannot reorder a line and are left as they are.
QString neutralizedDirectionControls(const QString& text);

// A tooltip that shows |text| (from a server, a document or a file) as it reads, never as markup:
// Qt renders a tooltip that looks like rich text as rich text, and an "<img src=file:…>" in it
// would have the window read that file (a FIFO: hang for good). Escaped inside a "<qt>" of our
// own, its direction controls neutralised as above, each line break kept as one. Empty for an
// empty text, so that no tooltip shows.
QString plainToolTip(const QString& text);

} // namespace auxkit
