/*
 * Maps a screen scale to one of three size classes and, for each picture family, to the size text
 * and pixel size that pick its resource name. Every family has a small, a middle and a large
 * variant, except Document, which branches on the raw scale.
 */
#include "pictures/picture_sizes.h"

// Scale 0, produced below 96 pixels per inch, falls to the default branch and becomes Middle, just
// like scale 3 and above.
SizeClass SizeClassOf(int screenScale) {
    switch (screenScale) {
    case 1:
        return SizeClass::Small;
    case 2:
        return SizeClass::Large;
    default:
        return SizeClass::Middle;
    }
}

namespace {
// square(60) gives the text "60x60" and a 60 × 60 size.
PictureSize square(int side) {
    const QString text = QString::number(side);
    return {text + "x" + text, QSize(side, side)};
}

// The name carries only the width: namedByWidth(1280, 960) is named "1280".
PictureSize namedByWidth(int width, int height) {
    return {QString::number(width), QSize(width, height)};
}

PictureSize ofClass(SizeClass sizeClass, const PictureSize& small, const PictureSize& middle,
                    const PictureSize& large) {
    switch (sizeClass) {
    case SizeClass::Small:
        return small;
    case SizeClass::Large:
        return large;
    default:
        return middle;
    }
}
} // namespace

PictureSize PictureSizeFor(PictureFamily family, int screenScale) {
    const SizeClass sizeClass = SizeClassOf(screenScale);
    switch (family) {
    case PictureFamily::Button:
        return ofClass(sizeClass, square(60), square(90), square(120));
    case PictureFamily::GreyCamera:
        return ofClass(sizeClass, square(30), square(45), square(60));
    case PictureFamily::Camera:
        // The middle and large sizes are crossed: scale 2 picks 45x45, while scales 0 and 3 pick
        // 60x60.
        return ofClass(sizeClass, square(30), square(60), square(45));
    case PictureFamily::Background:
        return ofClass(sizeClass, namedByWidth(640, 480), namedByWidth(960, 720), namedByWidth(1280, 960));
    case PictureFamily::About:
        return ofClass(sizeClass, namedByWidth(480, 640), namedByWidth(720, 960), namedByWidth(960, 1280));
    case PictureFamily::Flag:
        return ofClass(sizeClass, {"30x20", QSize(30, 20)}, {"45x30", QSize(45, 30)}, {"60x40", QSize(60, 40)});
    case PictureFamily::Document:
        // The documentation window keeps its small picture on screens below 96 pixels per inch too.
        return screenScale <= 1 ? square(60) : screenScale == 2 ? square(120) : square(90);
    }
    // Reached only for a value outside the enumeration.
    return square(60);
}

// For example, stem "kamera2_on" with Camera at scale 2 falls in the Large class, gets square(45)
// and becomes "kamera2_on_45x45".
QString PictureName(const QString& stem, PictureFamily family, int screenScale) {
    return stem + "_" + PictureSizeFor(family, screenScale).text;
}
