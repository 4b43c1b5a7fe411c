#include "pictures/pictures.h"

#include "pictures/picture_sizes.h"
#include "resources/picture_resources.h"

#include <QAbstractButton>
#include <QIcon>
#include <QLabel>

QString PictureResourcePath(const QString& name) {
    return ":/pictures/" + name.toLower() + ".png";
}

QPixmap LoadPicture(const QString& name, qreal pixelRatio) {
    InitPictureResources();
    QPixmap picture;
    if (name.isEmpty() || !picture.load(PictureResourcePath(name)))
        return {};
    picture.setDevicePixelRatio(pixelRatio > 0 ? pixelRatio : 1.0);
    return picture;
}

bool SetButtonGlyph(QAbstractButton* button, const QString& name) {
    if (!button)
        return false;
    button->setIcon(QIcon());
    const QPixmap picture = LoadPicture(name, button->devicePixelRatioF());
    if (!picture.isNull()) {
        button->setIcon(QIcon(picture));
        button->setIconSize(picture.deviceIndependentSize().toSize());
    }
    button->update();
    return !picture.isNull();
}

bool LoadImageResource(QLabel* image, const QString& name) {
    if (!image)
        return false;
    // The pictures are compiled in: a name that fails once fails again, so there is nothing to retry.
    const QPixmap picture = LoadPicture(name, image->devicePixelRatioF());
    if (picture.isNull()) {
        image->clear();
        return false;
    }
    image->setPixmap(picture);
    return true;
}

void ShowBackground(QLabel* cameraImage, int screenScale) {
    if (!cameraImage)
        return;
    cameraImage->clear();
    cameraImage->setScaledContents(true);
    cameraImage->setAlignment(Qt::AlignCenter);
    LoadImageResource(cameraImage, PictureName("Qorin_pozadi", PictureFamily::Background, screenScale));
}
