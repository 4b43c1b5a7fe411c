#pragma once
// ScreenScale: how many times the screen's pixel density exceeds the 96 pixels per inch the windows are
// designed for, and the lengths of the design scaled by it.
//
// The density is the one the desktop is set to, in real screen pixels: Qt's logical dots per inch times its
// device pixel ratio (Qt 6 scales every window by that ratio and reports the logical density divided by it).
// The monitor's physical size is not used: it is often missing or wrong, and it is not what the user chose.
// The picture and button sizes that ScreenScale selects are screen pixels; Qt widgets measure in logical
// pixels (screen pixels / ratio), so lengths go through ScaledLength and pictures carry the ratio.
#include <QtGlobal>

class QScreen;

// Screen pixels per inch divided by 96, integer division: 96 ... 191 give 1, 192 ... 287 give 2, below 96
// gives 0.
int ScreenScaleFromDpi(qreal screenPixelsPerInch);

// The device pixel ratio Qt uses on `screen` (the primary screen when null); 1 when there is no screen.
qreal ScreenPixelRatio(const QScreen* screen = nullptr);

// ScreenScale of `screen` (the primary screen when null); 1 when there is no screen.
int ComputeScreenScale(const QScreen* screen = nullptr);

// A length of the design (`designPixels` at 96 pixels per inch) at `screenScale`, in Qt's logical pixels:
// designPixels × screenScale screen pixels divided by `pixelRatio`. A scale below 1 counts as 1, so that a
// screen under 96 pixels per inch still gets the designed sizes instead of zero-wide controls.
int ScaledLength(int designPixels, int screenScale, qreal pixelRatio = ScreenPixelRatio());
