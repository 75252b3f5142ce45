#pragma once

// Which clipboard adapter fits the desktop the program finds at start-up. A pure decision over
// what was found, so that every desktop's case can be tested anywhere.

#include "shared/platform/system_clipboard.h"

#include <QString>
#include <QStringList>

namespace orvanta {

struct ClipboardEnvironment {
    bool windowed = true;
    // A Wayland compositor answered at WAYLAND_DISPLAY; its advertised globals.
    bool waylandSession = false;
    QStringList waylandGlobals;
    // Qt can reach a clipboard of its own (an X display, or a platform that always has one).
    bool qtDisplay = false;
};

enum class ClipboardBackend {
    dataControlExt, // ext_data_control_manager_v1
    dataControlWlr, // zwlr_data_control_manager_v1
    qt,             // QClipboard on whatever platform Qt runs on
    none,
};

struct ClipboardChoice {
    ClipboardBackend backend = ClipboardBackend::none;
    ClipboardAccess access = ClipboardAccess::unavailable;
    // Why the clipboard is limited or missing (empty when it works in the background).
    QString reason;
};

ClipboardChoice chooseClipboard(const ClipboardEnvironment &environment);

// What the screens say about the clipboard's reach: a notice while it works only with the
// window in front, nothing otherwise.
QString clipboardLimitNotice(ClipboardAccess access);

} // namespace orvanta
