#pragma once

#include <functional>

class QWidget;

// "Печать…" where nothing can be printed: on Windows the system's print dialog opens only for an
// installed printer (Qt's own dialog, elsewhere, prints to a PDF file without one).
namespace NoPrinter {

// Where no printer is installed and the system's dialog needs one, says so over |parent| and
// offers "PDF…", which calls |savePdf|; true then (nothing is to be printed). False where printing
// can go on.
bool offerPdfInstead(QWidget* parent, const std::function<void()>& savePdf);

} // namespace NoPrinter
