/*
 * Loads compiled-in pictures and puts them into buttons and labels, outlining a picture when its
 * edge would blend into the colours behind it. LoadPicture is the single loading path.
 * ReadableOnBackground measures the edge against the background and two shaded variants, and only
 * when that fails does it paint a tinted, widened copy of the shape under the original. The button
 * and symbol helpers choose the palette colours to test against, while plain images and the video
 * background are loaded without any outlining.
 */
#include "pictures/pictures.h"

#include "pictures/picture_sizes.h"
#include "resources/picture_resources.h"

#include "core/colour_contrast.h"

#include <QAbstractButton>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <vector>

QString PictureResourcePath(const QString& name) {
    return ":/pictures/" + name.toLower() + ".png";
}

QPixmap LoadPicture(const QString& name, qreal pixelRatio) {
    // The resources are registered before the first load, so loading works no matter which helper
    // runs first.
    InitPictureResources();
    QPixmap picture;
    if (name.isEmpty() || !picture.load(PictureResourcePath(name)))
        return {};
    // A ratio of zero or less would make the picture's logical size meaningless, so it falls back
    // to 1.
    picture.setDevicePixelRatio(pixelRatio > 0 ? pixelRatio : 1.0);
    return picture;
}

double EdgeContrast(const QImage& picture, const QColor& background) {
    // A fixed format makes qAlpha read true alpha whatever format the source picture had.
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    auto alpha = [&image](int x, int y) {
        // Pixels outside the image count as fully transparent, so opaque pixels on the picture's
        // border are treated as edge pixels too.
        return x < 0 || y < 0 || x >= image.width() || y >= image.height() ? 0 : qAlpha(image.pixel(x, y));
    };
    std::vector<double> edge;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // An opaque pixel next to (nearly) transparent ones, two pixels away at most: past the soft rim.
            if (alpha(x, y) < 250)
                continue;
            bool outer = false;
            // The neighbours are checked at distances 1 and 2 in the four directions; a pixel is
            // an edge pixel when any of them is almost fully transparent.
            for (int d = 1; d <= 2 && !outer; ++d)
                outer = alpha(x - d, y) < 8 || alpha(x + d, y) < 8 || alpha(x, y - d) < 8 || alpha(x, y + d) < 8;
            if (outer)
                edge.push_back(ContrastRatio(QColor::fromRgb(image.pixel(x, y)), background));
        }
    }
    if (edge.empty())
        return 21.0;
    // The median is taken with nth_element rather than a full sort; with 4 values it is the value
    // at index 2, the upper of the two middle ones.
    std::nth_element(edge.begin(), edge.begin() + edge.size() / 2, edge.end());
    return edge[edge.size() / 2];
}

QPixmap ReadableOnBackground(const QPixmap& picture, const QColor& background, const QColor& outline) {
    if (picture.isNull())
        return picture;
    // Styles shade a button's face around its palette colour (Fusion's gradient is lighter by a third on a dark
    // palette): the edge must stand out from the shaded faces too.
    const QImage image = picture.toImage();
    // The lowest of the three contrasts decides the outcome, so the edge must stand out from the
    // plain colour as well as from 40 % lighter and 40 % darker shades of it.
    const double edge = std::min({EdgeContrast(image, background), EdgeContrast(image, background.lighter(140)),
                                  EdgeContrast(image, background.darker(140))});
    if (edge >= ReadableContrast)
        return picture;
    const QColor rim = ReadableOn(background, {outline});
    QImage shape = picture.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const qreal ratio = picture.devicePixelRatio();
    // Working at ratio 1 lets the painting below use raw pixel offsets; the original ratio is put
    // back on the result.
    shape.setDevicePixelRatio(1.0);
    {
        QPainter tint(&shape);
        // SourceIn keeps each pixel's alpha and replaces its colour, which leaves a silhouette of
        // the picture in the rim colour.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(shape.rect(), rim);
    }
    // The shape grown by a rim of about a thirtieth of its size (2 pixels at 60), the picture drawn over it.
    const int width = std::max(2, int(std::lround(std::min(shape.width(), shape.height()) / 30.0)));
    QImage result(shape.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    {
        QPainter painter(&result);
        for (int dy = -width; dy <= width; ++dy) {
            for (int dx = -width; dx <= width; ++dx) {
                // Only offsets inside a circle of that radius are drawn, which gives round
                // corners; the result keeps the source size, so any outline beyond the borders is
                // clipped.
                if (dx * dx + dy * dy <= width * width)
                    painter.drawImage(dx, dy, shape);
            }
        }
        QImage own = picture.toImage();
        own.setDevicePixelRatio(1.0);
        painter.drawImage(0, 0, own);
    }
    QPixmap outlined = QPixmap::fromImage(result);
    outlined.setDevicePixelRatio(ratio);
    return outlined;
}

QPixmap ButtonGlyph(const QAbstractButton* button, const QString& name) {
    // A flat button shows the colour of what it lies on.
    const auto* push = qobject_cast<const QPushButton*>(button);
    // A flat button with no parent falls back to its own palette.
    const bool flat = push && push->isFlat() && button->parentWidget();
    const QPalette& palette = flat ? button->parentWidget()->palette() : button->palette();
    return ReadableOnBackground(LoadPicture(name, button->devicePixelRatioF()),
                                palette.color(flat ? QPalette::Window : QPalette::Button),
                                palette.color(flat ? QPalette::WindowText : QPalette::ButtonText));
}

bool SetButtonGlyph(QAbstractButton* button, const QString& name) {
    if (!button)
        return false;
    // The old icon is cleared first, so a name that fails to load leaves the button with no
    // picture rather than a stale one.
    button->setIcon(QIcon());
    const QPixmap picture = ButtonGlyph(button, name);
    if (!picture.isNull()) {
        button->setIcon(QIcon(picture));
        // The icon size is in device-independent pixels: a 120-pixel picture at ratio 2 gives 60 ×
        // 60.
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

bool LoadSymbolImage(QLabel* image, const QString& name) {
    if (!image)
        return false;
    const QPixmap picture = LoadPicture(name, image->devicePixelRatioF());
    if (picture.isNull()) {
        image->clear();
        return false;
    }
    const QPalette& palette = image->palette();
    // The symbol is tested against the label's own background and foreground roles, which are
    // those of the window it sits on.
    image->setPixmap(
        ReadableOnBackground(picture, palette.color(image->backgroundRole()), palette.color(image->foregroundRole())));
    return true;
}

void ShowBackground(QLabel* cameraImage, int screenScale) {
    if (!cameraImage)
        return;
    cameraImage->clear();
    // Scaled contents stretch the background over the whole label, whatever the label's size.
    cameraImage->setScaledContents(true);
    cameraImage->setAlignment(Qt::AlignCenter);
    LoadImageResource(cameraImage, PictureName("Qorin_pozadi", PictureFamily::Background, screenScale));
}
