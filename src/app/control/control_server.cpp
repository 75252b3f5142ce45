/*
 * Serves the control socket: accepts local connections from this user only, caps their number,
 * splits each client's bytes into lines and answers every line. A readable request for a known
 * command starts its own coroutine that awaits the handler and writes the final answer, so several
 * commands can run at once. Each client's state is shared between the server's map and every Reply
 * made for its requests, so a running command still holds it after the client is dropped. Dropping
 * removes the client from the map, marks it closing and completes its gone signal, which tells
 * running commands that their answers now go nowhere.
 */
#include "app/control/control_server.h"

#include "app/control/control_socket.h"
#include "shared/services/errors.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>

namespace orvanta {

struct ControlServer::Client {
    // It becomes null once the socket is deleted, and send checks it before writing.
    QPointer<QLocalSocket> socket;
    QByteArray buffer;
    OneShot<Unit> gone;
    // Set when the client is refused or dropped or has sent too long a line; onReadyRead then
    // stops taking lines from it.
    bool closing = false;
};

class ControlServer::Reply : public ControlReply {
public:
    // Holding the shared client keeps the socket pointer and the gone signal usable for as long as
    // the command runs.
    Reply(std::shared_ptr<Client> client, qint64 id) : m_client(std::move(client)), m_id(id) {}
    void progress(const QJsonObject &progress) override
    {
        ControlServer::send(m_client, encodeControlProgress(m_id, progress));
    }
    bool isGone() const override { return m_client->gone.isSettled(); }
    OneShot<Unit> gone() const override { return m_client->gone; }

private:
    std::shared_ptr<Client> m_client;
    qint64 m_id;
};

ControlServer::ControlServer(QStringList commands, ControlHandler handler, ControlServerOptions options,
                             QObject *parent)
    : QObject(parent), m_commands(std::move(commands)), m_handler(std::move(handler)), m_options(options)
{
    // The socket file is made accessible to this user only; peers are checked again by uid on each
    // connection.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    m_server.setMaxPendingConnections(m_options.maxClients);
    connect(&m_server, &QLocalServer::newConnection, this, &ControlServer::onNewConnection);
}

ControlServer::~ControlServer()
{
    close();
}

ControlServer::Start ControlServer::listen(const QString &path)
{
    if (QFileInfo::exists(path)) {
        QLocalSocket probe;
        probe.connectToServer(path);
        // A socket that accepts a connection within liveProbe (1000 ms by default) counts as a
        // running copy, and it is left in place.
        if (probe.waitForConnected(int(m_options.liveProbe.count()))) {
            probe.abort();
            m_error = QStringLiteral("another running copy already answers at %1").arg(path);
            return Start::otherCopyRunning;
        }
        // Left by a copy that ended without removing it.
        QLocalServer::removeServer(path);
    }
    if (!m_server.listen(path)) {
        m_error = QStringLiteral("%1: %2").arg(path, m_server.errorString());
        logFailure(lcControl(), "操作用ソケットを開けませんでした: ", m_error);
        return Start::failed;
    }
    return Start::listening;
}

void ControlServer::close()
{
    // Iterates over a copy, because dropClient takes each entry out of m_clients.
    const auto clients = m_clients;
    for (auto it = clients.begin(); it != clients.end(); ++it)
        dropClient(it.key());
    m_server.close();
}

void ControlServer::onNewConnection()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        const std::optional<unsigned> uid = localPeerUid(socket->socketDescriptor());
        // A peer from another user, or on Linux one whose uid cannot be told, is aborted before
        // any of its bytes are read.
        if (!controlPeerAllowed(uid, currentUserId())) {
            logFailure(lcControl(), "他のユーザーからの操作用接続を拒否しました: ",
                       uid ? QStringLiteral("uid %1").arg(*uid) : QStringLiteral("uid unknown"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto client = std::make_shared<Client>();
        client->socket = socket;
        // Over the limit, the connection gets a busy answer with a null id and is never put into
        // m_clients, so none of its lines are read.
        if (m_clients.size() >= m_options.maxClients) {
            logFailure(lcControl(), "操作用接続が多すぎるため拒否しました: ", QString::number(m_clients.size()));
            client->closing = true;
            socket->write(encodeControlAnswer(
                QJsonValue::Null, ControlAnswer::failure(QString::fromLatin1(control::kBusy),
                                                         QStringLiteral("too many clients at once; try again"))));
            // The refused socket deletes itself once disconnectFromServer has written the answer
            // and the connection has closed.
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromServer();
            continue;
        }
        m_clients.insert(socket, client);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { dropClient(socket); });
        // Bytes that arrived before the readyRead connection was made would raise no signal, so
        // they are read at once.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void ControlServer::onReadyRead(QLocalSocket *socket)
{
    // A socket that dropClient has already removed gives a null client here and is ignored.
    const std::shared_ptr<Client> client = m_clients.value(socket);
    if (!client)
        return;
    while (!client->closing && socket->bytesAvailable() > 0) {
        // What the buffer held already has no line break: a long line is not searched again
        // with every piece of it that arrives.
        const qsizetype searched = client->buffer.size();
        // Reading at most maxLineBytes + 1 bytes per round bounds the buffer: with 10 MiB pending
        // and the 4 MiB limit, the first chunk has no line break, goes over the limit and closes
        // the client before the rest is read.
        client->buffer.append(socket->read(qMin<qint64>(socket->bytesAvailable(), m_options.maxLineBytes + 1)));
        // Searches only the new bytes, starting where the old buffer ended.
        qsizetype end = client->buffer.indexOf('\n', searched);
        while (!client->closing && end >= 0) {
            const QByteArray line = client->buffer.left(end);
            client->buffer.remove(0, end + 1);
            if (line.size() > m_options.maxLineBytes)
                client->buffer = line; // refused below, with the rest of the buffer dropped
            else if (!line.trimmed().isEmpty())
                onLine(client, line);
            // After removing the handled line, the rest starts at index 0, so the search starts
            // there.
            end = client->buffer.indexOf('\n');
        }
        if (!client->closing && client->buffer.size() > m_options.maxLineBytes) {
            logFailure(lcControl(), "操作用の要求が長すぎるため接続を閉じました: ", QString::number(client->buffer.size()));
            client->closing = true;
            client->buffer.clear();
            send(client, encodeControlAnswer(
                             QJsonValue::Null,
                             ControlAnswer::failure(QString::fromLatin1(control::kTooLong),
                                                    QStringLiteral("a request line is longer than %1 bytes")
                                                        .arg(m_options.maxLineBytes))));
            // This comes after the write, so the too_long answer is flushed before the connection
            // closes; the disconnected signal then drops the client.
            socket->disconnectFromServer();
        }
    }
}

void ControlServer::onLine(const std::shared_ptr<Client> &client, const QByteArray &line)
{
    auto parsed = parseControlRequest(line);
    if (auto *error = std::get_if<ControlRequestError>(&parsed)) {
        logFailure(lcControl(), "操作用の要求を読めませんでした: ", error->message);
        // A line that could not be read is answered with the id it carried, or with null when that
        // id could not be read either.
        send(client, encodeControlAnswer(error->id, ControlAnswer::failure(error->code, error->message)));
        return;
    }
    ControlRequest request = std::get<ControlRequest>(std::move(parsed));
    if (!m_commands.contains(request.cmd)) {
        logFailure(lcControl(), "不明な操作コマンドを拒否しました: ", request.cmd);
        // An unknown command is answered at once and the handler never sees it.
        send(client, encodeControlAnswer(double(request.id),
                                         ControlAnswer::failure(QString::fromLatin1(control::kUnknownCommand),
                                                                QStringLiteral("unknown command \"%1\"").arg(request.cmd))));
        return;
    }
    // The handler, client and request are the coroutine's parameters, not captures, so they live
    // in its frame after onLine returns.
    spawn([](ControlHandler handler, std::shared_ptr<Client> client, ControlRequest request) -> QCoro::Task<void> {
        const qint64 id = request.id;
        ControlAnswer answer;
        // An exception from the handler becomes a failed answer instead of ending the coroutine
        // without a reply.
        try {
            answer = co_await handler(std::move(request), std::make_shared<Reply>(client, id));
        } catch (const std::exception &e) {
            logFailure(lcControl(), "操作コマンドが失敗しました: ", e);
            answer = ControlAnswer::failure(QString::fromLatin1(control::kFailed), QString::fromUtf8(e.what()));
        }
        // If the client has gone by now, send writes nothing.
        send(client, encodeControlAnswer(double(id), answer));
    }(m_handler, client, std::move(request)));
}

void ControlServer::send(const std::shared_ptr<Client> &client, const QByteArray &line)
{
    // Writes only to a socket that still exists and is connected; the write is buffered and sent
    // by the event loop.
    if (client->socket && client->socket->state() == QLocalSocket::ConnectedState)
        client->socket->write(line);
}

void ControlServer::dropClient(QLocalSocket *socket)
{
    // take makes a second call for the same socket, such as a late disconnected signal after
    // close, return at once.
    const std::shared_ptr<Client> client = m_clients.take(socket);
    if (!client)
        return;
    client->closing = true;
    // The server's signal connections are cut first, so abort's disconnected signal does not call
    // back into dropClient.
    socket->disconnect(this);
    if (socket->state() != QLocalSocket::UnconnectedState)
        socket->abort();
    socket->deleteLater();
    // Completed last, after the client has left the map and is closing, so commands that react to
    // it find no further lines being read.
    client->gone.complete();
}

} // namespace orvanta
