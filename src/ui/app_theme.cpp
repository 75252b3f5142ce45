/*
 * Builds both colour schemes from the seed up front and chooses one. The choice is either fixed by
 * the ORVANTA_THEME variable or follows the system palette through an application-wide event
 * filter.
 */
#include "ui/app_theme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace orvanta {

AppTheme::AppTheme(QObject *parent)
    : QObject(parent),
      m_lightScheme(ColorScheme::fromSeed(QColor::fromRgba(kSeed), false)),
      m_darkScheme(ColorScheme::fromSeed(QColor::fromRgba(kSeed), true))
{
    const QByteArray forced = qgetenv("ORVANTA_THEME");
    if (forced == "dark" || forced == "light") {
        m_overridden = true;
        m_dark = forced == "dark";
    } else {
        m_dark = systemPrefersDark();
        // Follow the system when its palette changes (light/dark switch).
        if (qApp)
            qApp->installEventFilter(this);
    }
}

void AppTheme::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    Q_EMIT changed();
}

bool AppTheme::systemPrefersDark() const
{
    const QPalette palette = QGuiApplication::palette();
    // The system counts as dark when the window background is less light than its text, for
    // example a near-black background with white text.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

bool AppTheme::eventFilter(QObject *watched, QEvent *event)
{
    // Palette changes are ignored once the mode is overridden, and setDark emits changed only on a
    // real switch.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && !m_overridden)
        setDark(systemPrefersDark());
    return QObject::eventFilter(watched, event);
}

} // namespace orvanta
