/*
 * Derives an integer screen scale and scaled lengths from Qt's screen metrics, using the primary
 * screen when none is given.
 */
#include "pictures/screen_scale.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {
const QScreen* screenOrPrimary(const QScreen* screen) {
    // Without a GUI application there is no primary screen to ask, so null is returned and the
    // callers fall back to their defaults.
    if (screen || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return screen;
    return QGuiApplication::primaryScreen();
}
} // namespace

int ScreenScaleFromDpi(qreal screenPixelsPerInch) {
    if (!(screenPixelsPerInch > 0)) // also NaN
        return 0;
    // Floor, then integer division: 191.9 gives 191 and then 1, while 192 gives 2.
    return static_cast<int>(std::floor(screenPixelsPerInch)) / 96;
}

qreal ScreenPixelRatio(const QScreen* screen) {
    screen = screenOrPrimary(screen);
    return screen ? screen->devicePixelRatio() : 1.0;
}

int ComputeScreenScale(const QScreen* screen) {
    screen = screenOrPrimary(screen);
    if (!screen)
        return 1;
    // Rounded before the division: a ratio of 1.5 at 96 logical dots must give exactly 144.
    return ScreenScaleFromDpi(std::round(screen->logicalDotsPerInch() * screen->devicePixelRatio()));
}

int ScaledLength(int designPixels, int screenScale, qreal pixelRatio) {
    if (!(pixelRatio > 0))
        pixelRatio = 1.0;
    const qreal screenPixels = qreal(designPixels) * std::max(screenScale, 1);
    const int logical = static_cast<int>(std::lround(screenPixels / pixelRatio));
    // For example, 60 design pixels at scale 2 and ratio 1.5 give 120 / 1.5 = 80; a positive
    // length never rounds down to 0.
    return designPixels > 0 ? std::max(1, logical) : logical;
}
