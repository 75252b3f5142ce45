#pragma once

#include "app/control/control_server.h"
#include "app/control/window_request.h"

#include <QJsonObject>
#include <QStringList>

#include <chrono>
#include <memory>

namespace orvanta {

class AppRoot;
struct DeviceCandidate;

struct AppControlOptions {
    // How long `pair` waits for discovery to find a device it does not know yet.
    std::chrono::milliseconds discoveryWait{10000};
    std::chrono::milliseconds discoveryPoll{250};
    int defaultHistoryLimit = 20;
};

// The commands of the control socket, carried out with the running copy's services (the same
// calls the screens make). Made by a front end once start-up has finished; the root outlives it.
class AppControl {
public:
    explicit AppControl(AppRoot &root, AppControlOptions options = {});

    // The requests the socket accepts: every row of the command table.
    static QStringList commands();
    // What the window does for "activate" and tells `status` (none: a copy without a window).
    void setWindowHooks(WindowHooks hooks) { m_window = std::move(hooks); }
    // Runs the table row of `request.cmd`.
    QCoro::Task<ControlAnswer> handle(ControlRequest request, std::shared_ptr<ControlReply> reply);

    // The commands, one per row of the command table (control_commands.h).
    QCoro::Task<ControlAnswer> status(QJsonObject args, std::shared_ptr<ControlReply> reply);
    QCoro::Task<ControlAnswer> devices(QJsonObject args, std::shared_ptr<ControlReply> reply);
    QCoro::Task<ControlAnswer> nearby(QJsonObject args, std::shared_ptr<ControlReply> reply);
    QCoro::Task<ControlAnswer> pair(QJsonObject args, std::shared_ptr<ControlReply> reply);
    QCoro::Task<ControlAnswer> pairQr(QJsonObject args, std::shared_ptr<ControlReply> reply);
    QCoro::Task<ControlAnswer> unpair(QJsonObject args, std::shared_ptr<ControlReply> reply);
    // Sends files and follows the transfers it started until each has ended; answers each
    // target's outcome. Its first progress line after packing names the transfers it started.
    QCoro::Task<ControlAnswer> send(QJsonObject args, std::shared_ptr<ControlReply> reply);
    // Cancels the transfers named by id (those a send command started) and answers how each ended.
    QCoro::Task<ControlAnswer> cancel(QJsonObject args, std::shared_ptr<ControlReply> reply);
    QCoro::Task<ControlAnswer> clipboardSend(QJsonObject args, std::shared_ptr<ControlReply> reply);
    QCoro::Task<ControlAnswer> clipboardHistory(QJsonObject args, std::shared_ptr<ControlReply> reply);
    // A second start's hand-over (window_request.h).
    QCoro::Task<ControlAnswer> activate(QJsonObject args, std::shared_ptr<ControlReply> reply);

private:
    QList<DeviceCandidate> pairedCandidates() const;
    QList<DeviceCandidate> nearbyCandidates() const;

    AppRoot &m_root;
    AppControlOptions m_options;
    WindowHooks m_window;
};

// The running copy's control socket: the commands and the server that reads them.
struct ControlEndpoint {
    std::unique_ptr<AppControl> control;
    std::unique_ptr<ControlServer> server;
};
// Opens the control socket for a started root at the location for `dataFolder` (empty: the
// default) or at `overridePath`. Null when it cannot (another copy answers there, or no private
// folder): the reason is printed on standard error and the copy runs on without one. `window`:
// what a windowed copy offers "activate" and `status`.
std::unique_ptr<ControlEndpoint> openControlEndpoint(AppRoot &root, const QString &dataFolder,
                                                     const QString &overridePath, WindowHooks window = {});

} // namespace orvanta
