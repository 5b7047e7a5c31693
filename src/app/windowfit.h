#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// Keeps a window on the screen it opens on: its minimum size and the geometry it comes back with
// are never larger than that screen's free area (at 150 % a 1024×600 design is 1536×900 pixels,
// and a geometry saved on a larger monitor may not fit a laptop's).
namespace WindowFit {

struct Fitted {
    QSize minimum;
    QRect geometry;
};

// |wanted| is the window's client area and |frame| what the window manager adds around it;
// |available| is the screen's free area. A window that was |placed| (a restored geometry) is
// moved inside the free area too; otherwise only its size is bounded, and where it goes is the
// window manager's business. At a |ratio| of device pixels per pixel that is not whole (150 %) the
// free area is the pixels sure to be on the screen: Qt rounds a screen's size to whole pixels.
Fitted fit(const QSize& designedMinimum, const QRect& wanted, const QRect& available, const QMargins& frame,
    bool placed, qreal ratio = 1.0);

// Applies fit() to a top-level window on the screen under its geometry (the primary one where none is).
void toScreen(QWidget* window, bool placed);

} // namespace WindowFit
