/*
 * Holds a libwayland connection to a compositor and the list of globals it advertises, driven by
 * hand so that no call waits longer than a given limit. open connects, attaches the registry
 * listener, which appends and removes entries in m_globals, and runs a bounded roundtrip so the
 * initial globals are in place before the connection is returned. Afterwards the owner calls flush
 * and readAndDispatch from its event loop, or roundtrip when it must wait for the compositor. Each
 * of these follows libwayland's prepare-read, poll, then read-or-cancel sequence, and error turns
 * the display's fatal error into text.
 */
#include "shared/platform/wayland/wayland_connection.h"

#include <wayland-client.h>

#include <QElapsedTimer>

#include <cerrno>
#include <cstring>
#include <poll.h>

namespace orvanta {

namespace {

// Registry listener callback. Its data is the connection's m_globals, so each advertised global is
// appended in the order the compositor sends it.
void onGlobal(void *data, wl_registry *, uint32_t name, const char *interface, uint32_t version)
{
    static_cast<QList<WaylandGlobal> *>(data)->append({QString::fromUtf8(interface), name, version});
}

// Removes every entry with the withdrawn numeric name. Pointers returned earlier by find may not
// be valid after this, or after an append.
void onGlobalRemove(void *data, wl_registry *, uint32_t name)
{
    auto *globals = static_cast<QList<WaylandGlobal> *>(data);
    globals->removeIf([name](const WaylandGlobal &global) { return global.name == name; });
}

const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

// Sync callback. Its data points at the `done` flag of the roundtrip in progress.
void onSyncDone(void *data, wl_callback *, uint32_t)
{
    *static_cast<bool *>(data) = true;
}

const wl_callback_listener kSyncListener = {onSyncDone};

} // namespace

std::unique_ptr<WaylandConnection> WaylandConnection::open(const QString &displayName,
                                                           std::chrono::milliseconds limit, QString *problem)
{
    const QByteArray name = displayName.toLocal8Bit();
    // A null name makes libwayland fall back to WAYLAND_DISPLAY.
    wl_display *display = wl_display_connect(name.isEmpty() ? nullptr : name.constData());
    if (!display) {
        // errno is read here, straight after the failed connect, before anything else can change
        // it.
        if (problem)
            *problem = QStringLiteral("no Wayland compositor answers at %1 (%2)")
                           .arg(displayName.isEmpty() ? QStringLiteral("WAYLAND_DISPLAY") : displayName,
                                QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    // The constructor is private, hence new instead of make_unique. The unique_ptr also releases
    // the registry and display if the roundtrip below fails.
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection);
    connection->m_display = display;
    connection->m_registry = wl_display_get_registry(display);
    // m_globals lives inside the heap-allocated connection, so its address stays valid as the
    // listener's data for the connection's whole life.
    wl_registry_add_listener(connection->m_registry, &kRegistryListener, &connection->m_globals);
    if (!connection->roundtrip(limit)) {
        if (problem)
            *problem = QStringLiteral("the Wayland compositor did not list its globals within %1 ms%2")
                           .arg(limit.count())
                           .arg(connection->error().isEmpty() ? QString() : QStringLiteral(" (") + connection->error() + ')');
        return nullptr;
    }
    return connection;
}

WaylandConnection::~WaylandConnection()
{
    // The registry proxy is destroyed before the display it belongs to is disconnected.
    if (m_registry)
        wl_registry_destroy(m_registry);
    if (m_display)
        wl_display_disconnect(m_display);
}

QStringList WaylandConnection::interfaceNames() const
{
    QStringList names;
    for (const WaylandGlobal &global : m_globals)
        names.append(global.interface);
    return names;
}

// Linear search against a Latin-1 view of `interface`. It returns a pointer into m_globals, not a
// copy.
const WaylandGlobal *WaylandConnection::find(const char *interface) const
{
    const QLatin1String wanted(interface);
    for (const WaylandGlobal &global : m_globals) {
        if (global.interface == wanted)
            return &global;
    }
    return nullptr;
}

bool WaylandConnection::flush(bool *wouldBlock)
{
    if (wouldBlock)
        *wouldBlock = false;
    if (wl_display_flush(m_display) >= 0)
        return true;
    // EAGAIN means the socket buffer is full. The connection is still sound, and the caller should
    // wait until the socket is writable and flush again.
    if (errno == EAGAIN) {
        if (wouldBlock)
            *wouldBlock = true;
        return true;
    }
    return false;
}

bool WaylandConnection::readAndDispatch()
{
    // Events already queued (by an earlier read) are dispatched before reading more.
    while (wl_display_prepare_read(m_display) != 0) {
        if (wl_display_dispatch_pending(m_display) < 0)
            return false;
    }
    // prepare_read has succeeded by now, so this thread must either read_events or cancel_read
    // before anything else reads.
    pollfd fd{wl_display_get_fd(m_display), POLLIN, 0};
    // A zero timeout makes poll only check; it never waits.
    if (::poll(&fd, 1, 0) <= 0 || !(fd.revents & POLLIN)) {
        // Nothing to read after all (a spurious wake-up): reading now would block.
        wl_display_cancel_read(m_display);
        // Cancelling is not itself a failure, so the result only reflects whether the display has
        // already failed.
        return wl_display_get_error(m_display) == 0;
    }
    if (wl_display_read_events(m_display) < 0)
        return false;
    return wl_display_dispatch_pending(m_display) >= 0;
}

bool WaylandConnection::roundtrip(std::chrono::milliseconds limit)
{
    // wl_display_roundtrip has no time limit; a compositor that stops answering must not hang
    // the program, so the same is done here with poll().
    bool done = false;
    // The done event of a sync request arrives only after the compositor has handled everything
    // sent before it, which marks the end of the roundtrip.
    wl_callback *callback = wl_display_sync(m_display);
    wl_callback_add_listener(callback, &kSyncListener, &done);
    QElapsedTimer clock;
    clock.start();
    bool ok = true;
    while (!done) {
        while (wl_display_prepare_read(m_display) != 0) {
            // prepare_read has not succeeded on this path, so leaving needs no cancel_read.
            if (wl_display_dispatch_pending(m_display) < 0) {
                ok = false;
                break;
            }
        }
        if (!ok)
            break;
        // Dispatching queued events may already have fired the sync callback, so the read just
        // prepared is released.
        if (done) {
            wl_display_cancel_read(m_display);
            break;
        }
        bool wouldBlock = false;
        if (!flush(&wouldBlock)) {
            wl_display_cancel_read(m_display);
            ok = false;
            break;
        }
        // For example, with a limit of 500 ms and 480 ms elapsed, poll waits at most 20 ms. Once
        // elapsed reaches 500, poll is skipped and the loop fails as a time-out.
        const qint64 left = limit.count() - clock.elapsed();
        // POLLOUT is asked for only while flush left bytes unsent, so a writable socket wakes the
        // loop to flush again.
        pollfd fd{wl_display_get_fd(m_display), short(POLLIN | (wouldBlock ? POLLOUT : 0)), 0};
        const int ready = left > 0 ? ::poll(&fd, 1, int(left)) : 0;
        if (ready <= 0) {
            wl_display_cancel_read(m_display);
            // An interrupted poll is retried with whatever time is left.
            if (ready < 0 && errno == EINTR)
                continue;
            ok = false;
            break;
        }
        // The socket is only writable: the read is cancelled and the next pass flushes the rest.
        if (!(fd.revents & POLLIN)) {
            wl_display_cancel_read(m_display);
            continue;
        }
        if (wl_display_read_events(m_display) < 0 || wl_display_dispatch_pending(m_display) < 0) {
            ok = false;
            break;
        }
    }
    // After a time-out a late answer then finds no listener (and no `done` to write to).
    wl_callback_destroy(callback);
    return ok && done;
}

QString WaylandConnection::error() const
{
    const int code = wl_display_get_error(m_display);
    if (code == 0)
        return QString();
    // EPROTO signals a protocol error sent by the compositor, whose code and object interface
    // libwayland keeps separately.
    if (code == EPROTO) {
        const wl_interface *interface = nullptr;
        uint32_t id = 0;
        const uint32_t protocolCode = wl_display_get_protocol_error(m_display, &interface, &id);
        return QStringLiteral("protocol error %1 on %2").arg(protocolCode).arg(
            interface ? QString::fromUtf8(interface->name) : QStringLiteral("an unknown object"));
    }
    // Any other code is an errno value from the socket.
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace orvanta
