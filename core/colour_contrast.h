#pragma once
// How well one colour reads on another: the contrast ratio of the Web Content Accessibility Guidelines, from
// 1 (the same) to 21 (black on white). Text and symbols need at least ReadableContrast.
#include <QColor>

#include <algorithm>
#include <cmath>
#include <initializer_list>

inline constexpr double ReadableContrast = 4.5;

// The relative luminance of an opaque colour, 0 (black) to 1 (white).
inline double RelativeLuminance(const QColor& colour) {
    auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

inline double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The first of `wanted` that reads on `background`; black or white, whichever reads better, when none does.
inline QColor ReadableOn(const QColor& background, std::initializer_list<QColor> wanted) {
    for (const QColor& colour : wanted) {
        if (ContrastRatio(colour, background) >= ReadableContrast)
            return colour;
    }
    return ContrastRatio(Qt::black, background) >= ContrastRatio(Qt::white, background) ? QColor(Qt::black)
                                                                                        : QColor(Qt::white);
}
