#pragma once
// Putting the program's compiled-in pictures into buttons and image labels. Picture names are those of the
// catalogue (picture_sizes.h), matched without regard to letter case. A picture that cannot be loaded never
// stops the caller: the control stays usable, without a picture.
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>

class QAbstractButton;
class QLabel;

// The resource path of a picture: ":/pictures/" + name in lower case + ".png".
QString PictureResourcePath(const QString& name);

// The named picture, marked with `pixelRatio` so that it covers its own size in screen pixels; a null pixmap
// when there is no such picture.
QPixmap LoadPicture(const QString& name, qreal pixelRatio = 1.0);

// How the edge of `picture` stands out from `background`: the median contrast ratio (core/colour_contrast.h)
// of the opaque pixels along its outline against it; 21 for a picture without opaque pixels.
double EdgeContrast(const QImage& picture, const QColor& background);

// `picture` as it must be to read on `background`: unchanged where its edge stands out (ReadableContrast);
// otherwise with an outline of `outline` around it (black or white, whichever reads, where `outline` would not).
// The dark lock on a dark desktop's button gets a light rim, for instance, and keeps its own colours inside.
QPixmap ReadableOnBackground(const QPixmap& picture, const QColor& background, const QColor& outline);

// The named picture as SetButtonGlyph puts it into `button`: made readable on the button's colours (or, for a flat
// button, on those of what it lies on). A null pixmap when there is no such picture.
QPixmap ButtonGlyph(const QAbstractButton* button, const QString& name);

// Replaces the button's picture by the named one, at the picture's own size. When the picture cannot be
// loaded the button is left without a picture (and still works). True when the picture was set.
bool SetButtonGlyph(QAbstractButton* button, const QString& name);

// Puts the named picture into an image label, or empties the label when it cannot be loaded.
bool LoadImageResource(QLabel* image, const QString& name);
// The same for a symbol on the window's background (a lock beside its fields): outlined where its edge would not
// stand out from the window's colours.
bool LoadSymbolImage(QLabel* image, const QString& name);

// Puts the video area's background for `screenScale` into `cameraImage`, stretched over the label.
void ShowBackground(QLabel* cameraImage, int screenScale);
