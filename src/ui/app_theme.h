/*
 * Exposes to QML, as a singleton, the colour roles of the current scheme together with fixed shape
 * and timing values. Every colour getter reads through scheme(), which picks the light or dark
 * ColorScheme by m_dark, so the single changed signal refreshes all colours when the mode flips.
 * connected is one fixed green for both modes, and the radius and millisecond values never change.
 */
#pragma once

#include "core/theme/tonal_palette.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

// The light and dark looks of the application, generated from the seed colour 0xFF2563EB and
// chosen by the system's light or dark mode (ORVANTA_THEME=light|dark overrides it).
// Shape constants: cards radius 16 with an outline-variant border and no elevation, filled
// buttons radius 14, outlined text fields radius 12, notices for 4 s.
class AppTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ isDark WRITE setDark NOTIFY changed)
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY changed)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY changed)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer NOTIFY changed)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY changed)
    Q_PROPERTY(QColor onSecondaryContainer READ onSecondaryContainer NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY changed)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerLow READ surfaceContainerLow NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainer READ surfaceContainer NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerHigh READ surfaceContainerHigh NOTIFY changed)
    Q_PROPERTY(QColor outline READ outline NOTIFY changed)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY changed)
    Q_PROPERTY(QColor error READ error NOTIFY changed)
    Q_PROPERTY(QColor inverseSurface READ inverseSurface NOTIFY changed)
    Q_PROPERTY(QColor inverseOnSurface READ inverseOnSurface NOTIFY changed)
    Q_PROPERTY(QColor inversePrimary READ inversePrimary NOTIFY changed)
    Q_PROPERTY(QColor connected READ connected CONSTANT)
    Q_PROPERTY(QColor disconnected READ disconnected NOTIFY changed)
    Q_PROPERTY(int cardRadius READ cardRadius CONSTANT)
    Q_PROPERTY(int buttonRadius READ buttonRadius CONSTANT)
    Q_PROPERTY(int fieldRadius READ fieldRadius CONSTANT)
    Q_PROPERTY(int noticeMs READ noticeMs CONSTANT)
    Q_PROPERTY(int themeAnimationMs READ themeAnimationMs CONSTANT)
public:
    explicit AppTheme(QObject *parent = nullptr);

    // The constructor reads this with QColor::fromRgba, so the top byte is the alpha (fully
    // opaque).
    static constexpr QRgb kSeed = 0xFF2563EB;

    bool isDark() const { return m_dark; }
    // Writable from QML; while the system is followed, the next palette change replaces a value
    // set here.
    void setDark(bool dark);
    // Returns one of the two stored schemes, so switching modes regenerates nothing.
    const ColorScheme &scheme() const { return m_dark ? m_darkScheme : m_lightScheme; }

    QColor primary() const { return scheme().primary; }
    QColor onPrimary() const { return scheme().onPrimary; }
    QColor primaryContainer() const { return scheme().primaryContainer; }
    QColor onPrimaryContainer() const { return scheme().onPrimaryContainer; }
    QColor secondaryContainer() const { return scheme().secondaryContainer; }
    QColor onSecondaryContainer() const { return scheme().onSecondaryContainer; }
    QColor surface() const { return scheme().surface; }
    QColor onSurface() const { return scheme().onSurface; }
    QColor onSurfaceVariant() const { return scheme().onSurfaceVariant; }
    QColor surfaceContainerLow() const { return scheme().surfaceContainerLow; }
    QColor surfaceContainer() const { return scheme().surfaceContainer; }
    QColor surfaceContainerHigh() const { return scheme().surfaceContainerHigh; }
    QColor outline() const { return scheme().outline; }
    QColor outlineVariant() const { return scheme().outlineVariant; }
    QColor error() const { return scheme().error; }
    QColor inverseSurface() const { return scheme().inverseSurface; }
    QColor inverseOnSurface() const { return scheme().inverseOnSurface; }
    QColor inversePrimary() const { return scheme().inversePrimary; }
    // The same green in both modes, which is why its property is CONSTANT.
    QColor connected() const { return QColor(0x22, 0xA0, 0x4B); }
    // Reuses the outline colour, so unlike connected it follows the mode and notifies on changed.
    QColor disconnected() const { return scheme().outline; }
    int cardRadius() const { return 16; }
    int buttonRadius() const { return 14; }
    int fieldRadius() const { return 12; }
    int noticeMs() const { return 4000; }
    int themeAnimationMs() const { return 200; }

Q_SIGNALS:
    // Emitted only when the mode actually flips; it notifies every colour property except
    // connected.
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool systemPrefersDark() const;

    ColorScheme m_lightScheme;
    ColorScheme m_darkScheme;
    // The constructor always overwrites this default, from the variable or from the system
    // palette.
    bool m_dark = false;
    // True when ORVANTA_THEME fixed the mode; palette changes are then ignored.
    bool m_overridden = false;
};

} // namespace orvanta
