#pragma once

// A connection of our own to a Wayland compositor, made with plain libwayland: independent of
// the Qt platform plugin (which may be xcb, wayland or none at all) and of its private API.

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>

struct wl_display;
struct wl_registry;

namespace orvanta {

struct WaylandGlobal {
    QString interface;
    uint32_t name = 0;
    uint32_t version = 0;
};

// Owns the display connection and its registry. Not thread-safe: one thread uses it (the event
// loop's, once an adapter adopts it).
class WaylandConnection {
public:
    // Connects to `displayName` (a socket name in XDG_RUNTIME_DIR or an absolute path; empty:
    // WAYLAND_DISPLAY) and collects the advertised globals, waiting at most `limit` for the
    // compositor's answer. None, with `problem` set, when no compositor answers.
    static std::unique_ptr<WaylandConnection> open(const QString &displayName, std::chrono::milliseconds limit,
                                                   QString *problem);
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection &) = delete;
    WaylandConnection &operator=(const WaylandConnection &) = delete;

    wl_display *display() const { return m_display; }
    wl_registry *registry() const { return m_registry; }
    const QList<WaylandGlobal> &globals() const { return m_globals; }
    QStringList interfaceNames() const;
    // The first advertised global of that interface, or none.
    const WaylandGlobal *find(const char *interface) const;

    // Sends what is queued and waits (blocking, at most `limit`) until the compositor has
    // answered everything sent so far, dispatching the events that arrive. False on time-out or
    // a broken connection.
    bool roundtrip(std::chrono::milliseconds limit);
    // Sends what is queued without blocking. False when the connection is broken; `wouldBlock`
    // tells that some bytes still wait for room in the socket.
    bool flush(bool *wouldBlock = nullptr);
    // Reads what the socket holds (call when it is readable) and dispatches it. False when the
    // connection is broken.
    bool readAndDispatch();
    // The connection's fatal error, as text (empty while it is sound).
    QString error() const;

private:
    WaylandConnection() = default;

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    QList<WaylandGlobal> m_globals;
};

} // namespace orvanta
