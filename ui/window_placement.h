#pragma once
// Keeping windows on the screen: a window of fixed size no larger than the screen's free area (its contents
// scroll or are cut), and a window centred on another one but entirely on the screen.
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

// `wanted` made small enough that the window, with its frame and title bar, fits the free area of `screen`
// (the primary screen when null).
QSize SizeOnScreen(const QSize& wanted, const QScreen* screen = nullptr);

// Moves `window` so that its frame is centred on `around` as far as the free area of its screen allows.
void PlaceCentred(QWidget* window, const QRect& around);
