/*
 * Checks colour derivation from one seed colour. A palette's tone is its lightness from 0 (black)
 * to 100 (white) and keeps the seed's hue. The light and dark schemes built from the seed keep its
 * hue in the primary colour, put their surfaces at the expected lightness, and give each text
 * colour a minimum contrast against its background.
 */
#include "core/theme/tonal_palette.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvanta;

namespace {
const QColor kSeed = QColor::fromRgba(0xFF2563EB);

// Measures hue difference around the circle. For example, 350 and 10 are 20 apart, not 340.
double hueDistance(double a, double b)
{
    const double d = std::fabs(a - b);
    return std::min(d, 360.0 - d);
}
} // namespace

TEST(TonalPalette, ToneIsLightnessAndStaysInGamut)
{
    const TonalPalette palette = TonalPalette::fromColor(kSeed);
    EXPECT_EQ(palette.tone(0).rgb(), QColor(Qt::black).rgb());
    EXPECT_EQ(palette.tone(100).rgb(), QColor(Qt::white).rgb());
    for (double t : {10.0, 20.0, 30.0, 40.0, 50.0, 60.0, 70.0, 80.0, 90.0, 95.0}) {
        SCOPED_TRACE(t);
        const QColor c = palette.tone(t);
        // A tone may miss its target lightness by at most 0.6.
        EXPECT_NEAR(TonalPalette::lightnessOf(c), t, 0.6);
        if (t >= 20 && t <= 90) // near black and white the hue is too weak to measure
            EXPECT_LT(hueDistance(TonalPalette::hueOf(c), palette.hue()), 6.0);
    }
    // Tones are ordered: a higher tone is never darker.
    for (int t = 0; t < 100; ++t)
        EXPECT_LE(TonalPalette::lightnessOf(palette.tone(t)), TonalPalette::lightnessOf(palette.tone(t + 1)) + 1e-6);
}

TEST(ColorScheme, LightAndDarkFromTheSeed)
{
    const ColorScheme light = ColorScheme::fromSeed(kSeed, false);
    const ColorScheme dark = ColorScheme::fromSeed(kSeed, true);
    // The primary colour keeps the seed's blue hue.
    EXPECT_LT(hueDistance(TonalPalette::hueOf(light.primary), TonalPalette::hueOf(kSeed)), 6.0);
    EXPECT_LT(hueDistance(TonalPalette::hueOf(dark.primary), TonalPalette::hueOf(kSeed)), 6.0);
    // The light surface is near white, between 90 and 100, and the dark surface is below 10.
    EXPECT_LT(TonalPalette::lightnessOf(light.surface), 100.0);
    EXPECT_GT(TonalPalette::lightnessOf(light.surface), 90.0);
    EXPECT_LT(TonalPalette::lightnessOf(dark.surface), 10.0);
    // Text on its role's colour is readable in both schemes.
    for (const ColorScheme *s : {&light, &dark}) {
        EXPECT_GE(contrastRatio(s->primary, s->onPrimary), 4.5);
        // Body text on the surface has the strictest bound, 7.0. The other pairs need 4.5.
        EXPECT_GE(contrastRatio(s->surface, s->onSurface), 7.0);
        EXPECT_GE(contrastRatio(s->primaryContainer, s->onPrimaryContainer), 4.5);
        EXPECT_GE(contrastRatio(s->error, s->onError), 4.5);
        EXPECT_GE(contrastRatio(s->surface, s->onSurfaceVariant), 4.5);
    }
}
