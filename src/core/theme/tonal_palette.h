#pragma once

#include <QColor>

namespace orvanta {

// Tonal colours in the CIE L*C*h° space: a tone is the perceptual lightness L* (0 black,
// 100 white); hue and chroma come from the palette. Colours are kept inside sRGB by
// lowering the chroma at a fixed hue and tone.
class TonalPalette {
public:
    TonalPalette(double hueDegrees, double chroma) : m_hue(hueDegrees), m_chroma(chroma) {}
    static TonalPalette fromColor(QColor color);

    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }
    QColor tone(double lightness) const;

    // L*, C* and h° of an sRGB colour.
    static double lightnessOf(QColor color);
    static double chromaOf(QColor color);
    static double hueOf(QColor color);

private:
    double m_hue;
    double m_chroma;
};

// The colour roles the screens use, generated from one seed colour.
struct ColorScheme {
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor background, onBackground, surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor surfaceContainerLow, surfaceContainer, surfaceContainerHigh;
    QColor outline, outlineVariant, inverseSurface, inverseOnSurface, inversePrimary;

    // Light or dark scheme from a seed, in the manner of Material Design 3's tonal schemes.
    static ColorScheme fromSeed(QColor seed, bool dark);
};

// WCAG contrast ratio of two colours (1 to 21).
double contrastRatio(QColor a, QColor b);

} // namespace orvanta
