#pragma once

#include "app/control/control_protocol.h"
#include "shared/services/async.h"

#include <QCoroTask>
#include <QHash>
#include <QLocalServer>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class QLocalSocket;

namespace orvanta {

struct ControlServerOptions {
    int maxClients = 8;
    qsizetype maxLineBytes = control::kMaxLineBytes;
    // How long start-up waits for an existing socket to answer before calling it stale.
    std::chrono::milliseconds liveProbe{1000};
};

// One request's way back to its client: progress lines while the command runs, and whether the
// client has gone (a command then stops what it can; its answer goes nowhere).
class ControlReply {
public:
    virtual ~ControlReply() = default;
    virtual void progress(const QJsonObject &progress) = 0;
    virtual bool isGone() const = 0;
    // Completes when the client disconnects.
    virtual OneShot<Unit> gone() const = 0;
};

using ControlHandler =
    std::function<QCoro::Task<ControlAnswer>(ControlRequest request, std::shared_ptr<ControlReply> reply)>;

// The running copy's end of the control socket: reads request lines from at most maxClients
// local clients at once, answers what cannot be read with an error, and hands every readable
// request for a known command to the handler (several may run at once, also from one client).
// A line longer than maxLineBytes is answered with an error and closes that client; others are
// served on. Only this user's processes are accepted. Event-loop thread only.
class ControlServer : public QObject {
    Q_OBJECT
public:
    enum class Start { listening, otherCopyRunning, failed };

    ControlServer(QStringList commands, ControlHandler handler, ControlServerOptions options = {},
                  QObject *parent = nullptr);
    ~ControlServer() override;

    // Listens at `path`. A socket file left by a copy that no longer runs is removed first; one
    // that answers belongs to a running copy and is left alone (otherCopyRunning).
    Start listen(const QString &path);
    QString errorText() const { return m_error; }
    QString path() const { return m_server.fullServerName(); }
    int clientCount() const { return int(m_clients.size()); }
    void close();

private:
    struct Client;
    class Reply;

    void onNewConnection();
    void onReadyRead(QLocalSocket *socket);
    void onLine(const std::shared_ptr<Client> &client, const QByteArray &line);
    void dropClient(QLocalSocket *socket);
    static void send(const std::shared_ptr<Client> &client, const QByteArray &line);

    QStringList m_commands;
    ControlHandler m_handler;
    ControlServerOptions m_options;
    QLocalServer m_server;
    QHash<QLocalSocket *, std::shared_ptr<Client>> m_clients;
    QString m_error;
};

} // namespace orvanta
