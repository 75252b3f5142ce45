#include "core/theme/tonal_palette.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvanta {
namespace {

// D65 reference white.
constexpr double kXn = 0.95047, kYn = 1.0, kZn = 1.08883;

double linearize(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double delinearize(double c)
{
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

double labF(double t)
{
    constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
    return t > e ? std::cbrt(t) : (k * t + 16.0) / 116.0;
}

double labFInverse(double f)
{
    constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
    const double f3 = f * f * f;
    return f3 > e ? f3 : (116.0 * f - 16.0) / k;
}

struct Lab {
    double l, a, b;
};

Lab toLab(QColor color)
{
    const double r = linearize(color.redF()), g = linearize(color.greenF()), b = linearize(color.blueF());
    const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    const double fx = labF(x / kXn), fy = labF(y / kYn), fz = labF(z / kZn);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// Linear sRGB of a Lab colour; false when it lies outside the gamut.
bool toLinearRgb(const Lab &lab, double rgb[3])
{
    const double fy = (lab.l + 16.0) / 116.0;
    const double fx = fy + lab.a / 500.0, fz = fy - lab.b / 200.0;
    const double x = labFInverse(fx) * kXn, y = labFInverse(fy) * kYn, z = labFInverse(fz) * kZn;
    rgb[0] = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
    rgb[1] = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
    rgb[2] = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
    constexpr double eps = 1e-9;
    return std::all_of(rgb, rgb + 3, [](double c) { return c >= -eps && c <= 1.0 + eps; });
}

QColor fromLinearRgb(const double rgb[3])
{
    auto channel = [](double c) { return std::clamp(delinearize(std::clamp(c, 0.0, 1.0)), 0.0, 1.0); };
    return QColor::fromRgbF(float(channel(rgb[0])), float(channel(rgb[1])), float(channel(rgb[2])));
}

double relativeLuminance(QColor c)
{
    return 0.2126 * linearize(c.redF()) + 0.7152 * linearize(c.greenF()) + 0.0722 * linearize(c.blueF());
}

} // namespace

TonalPalette TonalPalette::fromColor(QColor color)
{
    return TonalPalette(hueOf(color), chromaOf(color));
}

double TonalPalette::lightnessOf(QColor color)
{
    return toLab(color).l;
}

double TonalPalette::chromaOf(QColor color)
{
    const Lab lab = toLab(color);
    return std::hypot(lab.a, lab.b);
}

double TonalPalette::hueOf(QColor color)
{
    const Lab lab = toLab(color);
    double h = std::atan2(lab.b, lab.a) * 180.0 / std::numbers::pi;
    return h < 0 ? h + 360.0 : h;
}

QColor TonalPalette::tone(double lightness) const
{
    const double l = std::clamp(lightness, 0.0, 100.0);
    const double rad = m_hue * std::numbers::pi / 180.0;
    double rgb[3];
    auto at = [&](double chroma) { return Lab{l, chroma * std::cos(rad), chroma * std::sin(rad)}; };
    if (toLinearRgb(at(m_chroma), rgb))
        return fromLinearRgb(rgb);
    // Highest chroma that still fits in sRGB at this hue and lightness.
    double lo = 0.0, hi = m_chroma;
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2.0;
        if (toLinearRgb(at(mid), rgb))
            lo = mid;
        else
            hi = mid;
    }
    toLinearRgb(at(lo), rgb);
    return fromLinearRgb(rgb);
}

ColorScheme ColorScheme::fromSeed(QColor seed, bool dark)
{
    const double hue = TonalPalette::hueOf(seed);
    const double chroma = TonalPalette::chromaOf(seed);
    const TonalPalette primary(hue, std::max(chroma, 60.0));
    const TonalPalette secondary(hue, 20.0);
    const TonalPalette tertiary(std::fmod(hue + 60.0, 360.0), 30.0);
    const TonalPalette neutral(hue, 5.0);
    const TonalPalette neutralVariant(hue, 10.0);
    const TonalPalette error(35.0, 90.0);

    ColorScheme s;
    auto roles = [](const TonalPalette &p, bool dark, QColor &main, QColor &onMain, QColor &container,
                    QColor &onContainer) {
        main = p.tone(dark ? 80 : 40);
        onMain = p.tone(dark ? 20 : 100);
        container = p.tone(dark ? 30 : 90);
        onContainer = p.tone(dark ? 90 : 10);
    };
    roles(primary, dark, s.primary, s.onPrimary, s.primaryContainer, s.onPrimaryContainer);
    roles(secondary, dark, s.secondary, s.onSecondary, s.secondaryContainer, s.onSecondaryContainer);
    roles(tertiary, dark, s.tertiary, s.onTertiary, s.tertiaryContainer, s.onTertiaryContainer);
    roles(error, dark, s.error, s.onError, s.errorContainer, s.onErrorContainer);
    s.background = s.surface = neutral.tone(dark ? 6 : 98);
    s.onBackground = s.onSurface = neutral.tone(dark ? 90 : 10);
    s.surfaceVariant = neutralVariant.tone(dark ? 30 : 90);
    s.onSurfaceVariant = neutralVariant.tone(dark ? 80 : 30);
    s.surfaceContainerLow = neutral.tone(dark ? 10 : 96);
    s.surfaceContainer = neutral.tone(dark ? 12 : 94);
    s.surfaceContainerHigh = neutral.tone(dark ? 17 : 92);
    s.outline = neutralVariant.tone(dark ? 60 : 50);
    s.outlineVariant = neutralVariant.tone(dark ? 30 : 80);
    s.inverseSurface = neutral.tone(dark ? 90 : 20);
    s.inverseOnSurface = neutral.tone(dark ? 20 : 95);
    s.inversePrimary = primary.tone(dark ? 40 : 80);
    return s;
}

double contrastRatio(QColor a, QColor b)
{
    double la = relativeLuminance(a) + 0.05, lb = relativeLuminance(b) + 0.05;
    if (la < lb)
        std::swap(la, lb);
    return la / lb;
}

} // namespace orvanta
