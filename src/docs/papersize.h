#pragma once

// How a receipt is put on paper, for the page's own print (DocExporter) and for the long page
// drawn row by row (RowPrinter) alike, so that both come out the same.

#include <QMarginsF>

namespace PaperSize {

// Sheet margins; a roll has narrow ones, as a receipt printer leaves.
inline const QMarginsF A4Margins(10, 10, 10, 10);
inline const QMarginsF RollMargins(3, 5, 3, 5);
inline constexpr qreal RollWidthMm = 80;
// The type size of the paper, whatever the screen's: a sheet reads as a letter does, the roll
// as a receipt printer's print, so that a row keeps to one line there as it does on the screen.
inline constexpr qreal A4TypePt = 10;
inline constexpr qreal RollTypePt = 7;
// A PDF page may be at most 200 inches long; a longer receipt goes on strips of this length.
inline constexpr qreal MaxStripMm = 5000;
inline constexpr qreal MmPerInch = 25.4;

} // namespace PaperSize
