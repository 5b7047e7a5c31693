#include "windowfit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace WindowFit {

namespace {

// The pixels of |logical| sure to be on the screen: the screen's device pixels divided by a ratio
// that is not whole were rounded, up by as much as half a pixel.
int sure(int logical, qreal ratio)
{
    const qreal device = logical * ratio;
    return logical > 0 && device != std::floor(device) ? logical - 1 : logical;
}

} // namespace

Fitted fit(const QSize& designedMinimum, const QRect& wanted, const QRect& available, const QMargins& frame,
    bool placed, qreal ratio)
{
    const QRect area(
        available.topLeft(), QSize(sure(available.width(), ratio), sure(available.height(), ratio)));
    const QRect room = area.marginsRemoved(frame);
    if (!room.isValid())
        return { designedMinimum, wanted };
    const QSize minimum = designedMinimum.boundedTo(room.size());
    const QSize size = wanted.size().boundedTo(room.size()).expandedTo(minimum);
    QRect geometry(wanted.topLeft(), size);
    if (placed) {
        geometry.moveLeft(qBound(room.left(), wanted.left(), room.right() + 1 - size.width()));
        geometry.moveTop(qBound(room.top(), wanted.top(), room.bottom() + 1 - size.height()));
    }
    return { minimum, geometry };
}

void toScreen(QWidget* window, bool placed)
{
    QScreen* screen = QGuiApplication::screenAt(window->geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame is known once the native window exists (on Windows from its style; under X11 the
    // window manager adds it later and keeps the window on the screen itself).
    if (!window->windowHandle())
        window->winId();
    const QMargins frame = window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
    const Fitted fitted = fit(window->minimumSize(), window->geometry(), screen->availableGeometry(), frame,
        placed, screen->devicePixelRatio());
    if (fitted.minimum != window->minimumSize())
        window->setMinimumSize(fitted.minimum);
    if (fitted.geometry != window->geometry()) {
        if (placed)
            window->setGeometry(fitted.geometry);
        else
            window->resize(fitted.geometry.size());
    }
}

} // namespace WindowFit
