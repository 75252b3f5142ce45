#pragma once

// Picks the clipboard adapter for the desktop found at start-up: data-control on a Wayland
// session that offers it (windowed or headless, whatever platform Qt itself runs on), else
// Qt's clipboard, else none. Probing happens before the application object exists, since a
// headless copy on Wayland then needs no Qt platform plugin at all.

#include "shared/platform/clipboard_choice.h"

#include <memory>

namespace orvanta {

class SystemClipboard;

class ClipboardSetup {
public:
    // Looks at the environment (WAYLAND_DISPLAY, DISPLAY) and asks the Wayland compositor, if
    // any, which globals it offers (waiting at most a second).
    static ClipboardSetup probe(bool windowed);
    ClipboardSetup(ClipboardSetup &&) noexcept;
    ~ClipboardSetup();

    const ClipboardChoice &choice() const { return m_choice; }
    // Qt's own clipboard is used, so the application needs a GUI application object.
    bool needsQtClipboard() const { return m_choice.backend == ClipboardBackend::qt; }

    // The adapter, made once the application object exists; writes one log line saying which
    // one is in use and how far it reaches. Falls back as the choice would when the compositor
    // refuses the data-control set-up.
    std::unique_ptr<SystemClipboard> make();
    // Why the clipboard is limited or missing, after make() (empty when it works in the background).
    QString reason() const { return m_choice.reason; }

private:
    ClipboardSetup() = default;
    struct Wayland;

    ClipboardChoice m_choice;
    bool m_windowed = true;
    std::unique_ptr<Wayland> m_wayland;
};

} // namespace orvanta
