/*
 * Decides the clipboard backend and how far it reaches, using only the facts in a
 * ClipboardEnvironment, so no desktop is touched. A Wayland session prefers a data-control
 * protocol, then falls back to Qt's clipboard while windowed, and otherwise has none. Outside
 * Wayland, Qt is used when it has a display. clipboardLimitNotice turns the resulting access into
 * the text the screens show.
 */
#include "shared/platform/clipboard_choice.h"

namespace orvanta {

ClipboardChoice chooseClipboard(const ClipboardEnvironment &environment)
{
    if (environment.waylandSession) {
        // Data-control needs a seat to act on; the newer, standard manager is preferred.
        const bool seat = environment.waylandGlobals.contains(QStringLiteral("wl_seat"));
        // Both managers also need wl_seat. When the ext and wlr managers are both advertised, ext
        // wins because it is tested first.
        if (seat && environment.waylandGlobals.contains(QStringLiteral("ext_data_control_manager_v1")))
            return {ClipboardBackend::dataControlExt, ClipboardAccess::background, {}};
        if (seat && environment.waylandGlobals.contains(QStringLiteral("zwlr_data_control_manager_v1")))
            return {ClipboardBackend::dataControlWlr, ClipboardAccess::background, {}};
        // Without it, Wayland gives the clipboard only to the focused window, also to X11
        // programs running through Xwayland.
        const QString why = QStringLiteral("this Wayland desktop offers no data-control protocol, so the clipboard "
                                           "is reachable only while this program's window has focus");
        if (environment.windowed)
            return {ClipboardBackend::qt, ClipboardAccess::foregroundOnly, why};
        // A Wayland session without data-control and without a window gets no backend. The reason
        // text is the shared one with the headless detail appended.
        return {ClipboardBackend::none, ClipboardAccess::unavailable,
                why + QStringLiteral(", and headless mode has no window; received copies are kept in the history only")};
    }
    // This is reached only outside Wayland, so any display Qt has here gives background access.
    if (environment.qtDisplay)
        return {ClipboardBackend::qt, ClipboardAccess::background, {}};
    return {ClipboardBackend::none, ClipboardAccess::unavailable,
            QStringLiteral("no display; received copies are kept in the history only")};
}

QString clipboardLimitNotice(ClipboardAccess access)
{
    // Only foregroundOnly produces a notice. Background and unavailable access both return an
    // empty string.
    if (access != ClipboardAccess::foregroundOnly)
        return QString();
    return QStringLiteral("このデスクトップでは、Orvanta のウィンドウが前面にあるときだけクリップボードを読み書きできます。"
                          "ほかのアプリでコピーした内容は、ウィンドウを前面に戻したときに送信されます。");
}

} // namespace orvanta
