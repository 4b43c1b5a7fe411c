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

// The frame of a shown `window`; before the window manager has framed it (on X11 only some time after the
// show, with no event that says so), the frame it will have: the style's title bar above it, which the window
// manager adds by moving the window down.
QRect ExpectedFrame(const QWidget* window);

// `frame` moved as little as needed into `free`; the right and bottom edges first, so that a frame larger than
// `free` keeps its title bar on it.
QRect KeptInside(QRect frame, const QRect& free);
