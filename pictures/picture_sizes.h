#pragma once
// The sizes in which every picture of the catalogue exists, and which of them a screen scale selects.
// Resource name = stem + "_" + size text, e.g. "zamek_okr3_120x120", "kamera2_on_30x30", "Qorin_pozadi_1280".
#include <QSize>
#include <QString>

enum class SizeClass { Small, Middle, Large };

// ScreenScale 1 → small, 2 → large, anything else (0, 3 and above) → middle.
SizeClass SizeClassOf(int screenScale);

enum class PictureFamily {
    Button,     // call, doors, minimise, relay pictures of the settings: 60x60, 90x90, 120x120
    GreyCamera, // grey camera buttons: 30x30, 45x45, 60x60
    Camera,     // coloured camera buttons (off, on): 30x30, 60x60 (middle), 45x45 (large), crossed on purpose
    Background, // video area: "640" 640×480, "960" 960×720, "1280" 1280×960
    About,      // About picture: "480" 480×640, "720" 720×960, "960" 960×1280
    Flag,       // language flags: 30x20, 45x30, 60x40
    Document,   // PDF icon of the documentation window: 60x60 at scale 1 or less, 120x120 at 2, 90x90 above
};

struct PictureSize {
    QString text; // as it appears in the resource name
    QSize pixels; // screen pixels
};

PictureSize PictureSizeFor(PictureFamily family, int screenScale);

// stem + "_" + the size text of `family` at `screenScale`.
QString PictureName(const QString& stem, PictureFamily family, int screenScale);
