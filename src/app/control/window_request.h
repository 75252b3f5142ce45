#pragma once

// The "activate" request of the control socket: a second start of the program with the same
// data folder brings the running copy's window forward, with the files it was given chosen on
// the transfer screen. Args: {"paths": [absolute paths of files or folders], "activationToken":
// the token the desktop gave the second start, if any (lets a Wayland compositor focus the window)}.

#include "app/control/control_protocol.h"

#include <QJsonObject>
#include <QStringList>

#include <functional>

namespace orvanta {

// What the running copy's window offers the control socket; both empty in a copy without a
// window (headless), which then refuses "activate" with the code no_window.
struct WindowHooks {
    // Show, raise and activate the window; with paths, open the transfer screen with them chosen.
    std::function<void(const QStringList &paths, const QString &activationToken)> activate;
    // What the window shows now, for `status`: {"shown", "minimized", "screen", "chosenFiles"}.
    std::function<QJsonObject()> describe;
};

// Checks the paths (each must be absolute and name an existing file or folder) and hands the
// usable ones to the window. A path that is refused is named in the answer ("refused": [{"path",
// "reason"}]); when paths were given and none is usable, nothing is handed over and the answer
// is bad_args. A request without paths only brings the window forward.
ControlAnswer handleActivate(const QJsonObject &args, const WindowHooks &hooks);

} // namespace orvanta
