#pragma once
// Putting the program's compiled-in pictures into buttons and image labels. Picture names are those of the
// catalogue (picture_sizes.h), matched without regard to letter case. A picture that cannot be loaded never
// stops the caller: the control stays usable, without a picture.
#include <QPixmap>
#include <QString>

class QAbstractButton;
class QLabel;

// The resource path of a picture: ":/pictures/" + name in lower case + ".png".
QString PictureResourcePath(const QString& name);

// The named picture, marked with `pixelRatio` so that it covers its own size in screen pixels; a null pixmap
// when there is no such picture.
QPixmap LoadPicture(const QString& name, qreal pixelRatio = 1.0);

// Replaces the button's picture by the named one, at the picture's own size. When the picture cannot be
// loaded the button is left without a picture (and still works). True when the picture was set.
bool SetButtonGlyph(QAbstractButton* button, const QString& name);

// Puts the named picture into an image label, or empties the label when it cannot be loaded.
bool LoadImageResource(QLabel* image, const QString& name);

// Puts the video area's background for `screenScale` into `cameraImage`, stretched over the label.
void ShowBackground(QLabel* cameraImage, int screenScale);
