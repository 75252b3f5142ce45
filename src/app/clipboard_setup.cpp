/*
 * Probes the desktop once, before the application object exists, and later turns what it found
 * into a clipboard adapter. probe() fills a ClipboardEnvironment from DISPLAY, WAYLAND_DISPLAY and
 * the globals the compositor lists, lets chooseClipboard pick the backend, and keeps the open
 * Wayland connection only when a data-control backend was picked. make() hands that connection to
 * the data-control adapter, or falls back to Qt's clipboard or to none, records the access
 * actually reached and logs one line. make() uses up the held connection, so a second call can no
 * longer build the data-control adapter.
 */
#include "app/clipboard_setup.h"

#include "shared/platform/no_system_clipboard.h"
#include "shared/platform/qt_system_clipboard.h"
#include "shared/services/errors.h"

#ifdef ORVANTA_HAS_WAYLAND
#include "shared/platform/wayland/data_control_clipboard.h"
#include "shared/platform/wayland/wayland_connection.h"
#endif

#include <QDebug>

namespace orvanta {

// Carries the Wayland connection from probe() to make(); without Wayland support it has no
// members, so the header's unique_ptr builds either way.
struct ClipboardSetup::Wayland {
#ifdef ORVANTA_HAS_WAYLAND
    std::unique_ptr<WaylandConnection> connection;
#endif
};

// Defaulted here, where Wayland is a complete type, so the unique_ptr can destroy it.
ClipboardSetup::ClipboardSetup(ClipboardSetup &&) noexcept = default;
ClipboardSetup::~ClipboardSetup() = default;

ClipboardSetup ClipboardSetup::probe(bool windowed)
{
    ClipboardSetup setup;
    setup.m_windowed = windowed;
    ClipboardEnvironment environment;
    environment.windowed = windowed;
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // On these desktops Qt reaches a display when a window is wanted or DISPLAY is set; on other
    // platforms it always can.
    environment.qtDisplay = windowed || !qEnvironmentVariableIsEmpty("DISPLAY");
#else
    environment.qtDisplay = true;
#endif
#ifdef ORVANTA_HAS_WAYLAND
    const QString waylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY");
    // An unset or empty WAYLAND_DISPLAY skips the compositor probe entirely, leaving
    // waylandSession false.
    if (!waylandDisplay.isEmpty()) {
        QString problem;
        setup.m_wayland = std::make_unique<Wayland>();
        setup.m_wayland->connection = WaylandConnection::open(waylandDisplay, std::chrono::seconds(1), &problem);
        if (setup.m_wayland->connection) {
            environment.waylandSession = true;
            environment.waylandGlobals = setup.m_wayland->connection->interfaceNames();
        } else {
            // The failure is only logged: waylandSession stays false, so the choice is made as on
            // a desktop without Wayland.
            logFailure(lcApp(), "Wayland のコンポジターに接続できませんでした: ", problem);
        }
    }
#endif
    setup.m_choice = chooseClipboard(environment);
#ifdef ORVANTA_HAS_WAYLAND
    // The connection is kept only for the adapter that uses it.
    if (setup.m_choice.backend != ClipboardBackend::dataControlExt
        && setup.m_choice.backend != ClipboardBackend::dataControlWlr)
        setup.m_wayland.reset();
#endif
    return setup;
}

std::unique_ptr<SystemClipboard> ClipboardSetup::make()
{
    std::unique_ptr<SystemClipboard> clipboard;
#ifdef ORVANTA_HAS_WAYLAND
    if (m_wayland && m_wayland->connection) {
        auto dataControl = std::make_unique<DataControlClipboard>(std::move(m_wayland->connection));
        // isWorking() false means the compositor listed the protocol but refused the set-up.
        if (dataControl->isWorking()) {
            clipboard = std::move(dataControl);
        } else {
            // The compositor listed the protocol but refused it: as if it had none.
            m_choice.reason = QStringLiteral("the Wayland compositor refused the data-control clipboard, so the "
                                             "clipboard is reachable only while this program's window has focus");
            // Windowed, Qt's clipboard still works while focused; headless, there is no clipboard
            // at all.
            m_choice.backend = m_windowed ? ClipboardBackend::qt : ClipboardBackend::none;
            m_choice.access = m_windowed ? ClipboardAccess::foregroundOnly : ClipboardAccess::unavailable;
        }
        // The connection has already moved into the adapter, kept or dropped, so nothing is left
        // to hold.
        m_wayland.reset();
    }
#endif
    // Only a chosen Qt backend gets the Qt adapter, with the choice's access; every other backend
    // without a working data-control adapter gets the no-clipboard one.
    if (!clipboard) {
        if (m_choice.backend == ClipboardBackend::qt)
            clipboard = std::make_unique<QtSystemClipboard>(m_choice.access);
        else
            clipboard = std::make_unique<NoSystemClipboard>();
    }
    // The Qt adapter finds no clipboard without a GUI application.
    if (clipboard->access() == ClipboardAccess::unavailable && m_choice.reason.isEmpty())
        m_choice.reason = QStringLiteral("no clipboard is available");
    // The adapter's own access overrides the choice, so choice() and reason() report what really
    // works.
    m_choice.access = clipboard->access();

    QString line = QStringLiteral("クリップボードは %1 で読み書きします").arg(clipboard->backendName());
    // Background access logs no reason; foreground-only appends it; unavailable replaces the whole
    // line with the reason.
    switch (m_choice.access) {
    case ClipboardAccess::background:
        line += QStringLiteral("（ウィンドウが背面でも動作します）");
        break;
    case ClipboardAccess::foregroundOnly:
        line += QStringLiteral("（ウィンドウが前面にあるときだけ動作します: %1）").arg(m_choice.reason);
        break;
    case ClipboardAccess::unavailable:
        line = QStringLiteral("クリップボードは使えません: %1").arg(m_choice.reason);
        break;
    }
    qCDebug(lcApp).noquote() << line;
    return clipboard;
}

} // namespace orvanta
