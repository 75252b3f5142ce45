#include "shared/services/peer_connection.h"
#include "shared/services/log.h"

#include "shared/platform/socket_options.h"
#include "shared/services/base64.h"
#include "shared/services/envelope.h"
#include "shared/services/json.h"
#include "shared/services/json_message.h"
#include "shared/services/wire_protocol.h"

#include <QTimer>

#include <cstring>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace orvanta {

namespace {

constexpr char kSealedPrefix[] = "{\"enc\":\"";
constexpr qsizetype kSealedPrefixSize = sizeof(kSealedPrefix) - 1;
constexpr char kSealedSuffix[] = "\"}\n";
constexpr qsizetype kSealedSuffixSize = sizeof(kSealedSuffix) - 1;
// Lines from this size on are large: the buffers they grew are kept for the next ones while the
// link keeps carrying such lines.
constexpr qsizetype kLargeLine = 64 * 1024;
// The socket may hold many megabytes when the loop was busy; it is framed in pieces of this
// size (at most one line's limit), like a stream delivered in ordinary chunks, so a link holds
// one unfinished line plus one piece rather than whatever happened to queue up.
constexpr qint64 kReadPiece = 256 * 1024;
constexpr qint64 kSocketReadBuffer = 512 * 1024;
// Before the peer has proven the key, Qt holds little more than one handshake line.
constexpr qint64 kHandshakeReadBuffer = 64 * 1024;

// The lane of a message by its type: chunk lines and what must follow them go in the bulk lane.
// A file's completion and a sender's error end the chunks before them (a file sent before the
// error is still kept), a resume request's answer proves they arrived, the goodbye ends them all.
bool isBulkType(std::string_view type)
{
    return type == wire::type::kFileChunk || type == wire::type::kFileTransferComplete
        || type == wire::type::kFileTransferError || type == wire::type::kFileResumeRequest
        || type == wire::type::kDisconnect;
}

bool isBulk(const boost::json::object &message)
{
    return isBulkType(envelopeType(message));
}

// The same for a message already written as text: its type is read from the leading type key
// every message is written with.
bool isBulk(const MessageText &text)
{
    return isBulkType(envelopeType(QByteArrayView(text.head)));
}

} // namespace

PeerConnection::PeerConnection(CryptoService &crypto, bool isIncoming, QTcpSocket *socket, bool expectPlainReply,
                               std::optional<QString> sessionKey, PeerConnectionOptions options, QObject *parent)
    : QObject(parent), m_crypto(crypto), m_socket(socket), m_isIncoming(isIncoming),
      m_expectPlainReply(expectPlainReply), m_options(options), m_framer(options.maxHandshakeLineBytes)
{
    m_lastActivity.start();
    if (sessionKey) {
        // A key given at creation is the stored one of a link this device opened to a known
        // peer: such a link starts with the longer line limit. A key set later (the accepting
        // side of a handshake) counts only once a line sealed with it has opened.
        setSessionKey(*sessionKey);
        m_peerTrusted = true;
        m_framer.setMaxLineBytes(m_options.maxLineBytes);
    }
    if (!m_socket) {
        m_isClosed = true;
        return;
    }
    m_socket->setParent(this);
    // Let Qt hold little ahead of the framer: the bytes are still in cache when framed, and a
    // busy receiver pushes back on the sender through TCP instead of buffering here.
    m_socket->setReadBufferSize(m_peerTrusted ? kSocketReadBuffer : kHandshakeReadBuffer);
    m_peerAddress = m_socket->peerAddress();
    // The kernel holds little unsent data, so that a control line waits behind little more than
    // the line being written. Where the option is missing the link still works, only slower to
    // let control lines through.
    if (m_options.kernelUnsentBytes > 0 && m_socket->socketDescriptor() >= 0)
        socket_options::setNotSentLowWater(m_socket->socketDescriptor(), m_options.kernelUnsentBytes);
    connect(m_socket, &QIODevice::readyRead, this, &PeerConnection::onReadyRead);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &PeerConnection::onSocketGone);
    connect(m_socket, &QAbstractSocket::disconnected, this, &PeerConnection::onSocketGone);
    connect(m_socket, &QIODevice::bytesWritten, this, &PeerConnection::onBytesWritten);
    // Bytes that arrived before this link existed, or a socket that is already gone, are
    // handled on the next loop turn, once the owner has connected to the link's signals.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_isClosed || !m_socket)
                return;
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                onSocketGone();
            else if (m_socket->bytesAvailable() > 0)
                onReadyRead();
        },
        Qt::QueuedConnection);
}

PeerConnection::~PeerConnection()
{
    *m_alive = false;
    if (!m_isClosed) {
        m_isClosed = true;
        if (m_socket) {
            m_socket->disconnect(this);
            m_socket->abort();
        }
    }
    // Waiters are resumed from the event loop once this object is fully gone (so their
    // callers' QPointers are already null); they see the cleared flag and end.
    QTimer::singleShot(0, [wake = m_writeWake, closed = m_closedSignal]() mutable {
        wake.complete();
        closed.complete();
    });
}

void PeerConnection::setSessionKey(const QString &key)
{
    m_sessionKey = key;
    try {
        m_keyBytes = CryptoService::keyBytes(key);
    } catch (const CryptoError &) {
        m_keyBytes.reset();
    }
}

QHostAddress PeerConnection::peerAddress() const
{
    return m_peerAddress;
}

void PeerConnection::onReadyRead()
{
    if (m_isClosed || !m_socket)
        return;
    m_lastActivity.restart();
    if (m_readingPaused)
        return;
    const auto alive = m_alive;
    for (;;) {
        // Lines left over from a pause come first.
        while (auto line = m_framer.takeLine()) {
            if (!line->isEmpty())
                handleLine(*line);
            if (!*alive || m_isClosed || m_readingPaused)
                return;
        }
        if (!m_socket || m_socket->bytesAvailable() <= 0)
            return;
        if (!m_framer.appendFrom(*m_socket, qMin<qint64>(kReadPiece, m_framer.maxLineBytes() + 1))) {
            // A line over the limit: drop the link without a goodbye.
            teardown();
            return;
        }
    }
}

void PeerConnection::setReadingPaused(bool paused)
{
    if (m_readingPaused == paused)
        return;
    m_readingPaused = paused;
    if (!paused && !m_isClosed)
        QMetaObject::invokeMethod(this, &PeerConnection::onReadyRead, Qt::QueuedConnection);
}

void PeerConnection::onSocketGone()
{
    if (m_isClosed)
        return;
    const auto alive = m_alive;
    // Lines that arrived just before the end of the stream still count, paused or not.
    m_readingPaused = false;
    onReadyRead();
    if (*alive)
        teardown();
}

void PeerConnection::handleLine(QByteArrayView line)
{
    if (m_isIncoming && !m_helloReceived) {
        m_helloReceived = true;
        if (auto object = json::parseObject(line))
            m_hello.complete(std::move(*object));
        else
            m_hello.fail(Error(QStringLiteral("invalid hello")));
        return;
    }
    if (m_expectPlainReply && !m_plainReplyReceived) {
        m_plainReplyReceived = true;
        if (auto object = json::parseObject(line))
            m_plainReply.complete(std::move(*object));
        else
            m_plainReply.fail(Error(QStringLiteral("invalid reply")));
        return;
    }
    if (m_sessionKey)
        handleSealed(line);
}

void PeerConnection::handleSealed(QByteArrayView line)
{
    if (!m_keyBytes)
        return;
    // A line that is exactly {"enc":"<Base64>"} is read without a JSON parse; the Base64 check
    // refuses any quote or escape, so this reads the same value the parser would. Anything
    // else goes through the parser.
    bool decoded = false;
    if (line.size() >= kSealedPrefixSize + 2 && line.startsWith(kSealedPrefix) && line.endsWith("\"}")) {
        decoded = base64::decodeInto(line.sliced(kSealedPrefixSize, line.size() - kSealedPrefixSize - 2),
                                     m_boxBuffer);
    }
    if (!decoded) {
        const auto object = json::parseObject(line);
        if (!object)
            return;
        const auto it = object->find("enc");
        if (it == object->end() || !it->value().is_string())
            return;
        const boost::json::string &enc = it->value().get_string();
        if (!base64::decodeInto(QByteArrayView(enc.data(), qsizetype(enc.size())), m_boxBuffer))
            return;
    }
    if (line.size() >= kLargeLine)
        m_buffersUsed = true;
    try {
        m_crypto.openBytes(m_boxBuffer, *m_keyBytes, m_plainBuffer);
    } catch (const CryptoError &) {
        return;
    }
    trustPeer(); // the peer holds the key
    // The parser refuses malformed UTF-8, so it also performs the opened text's UTF-8 check
    // (a chunk's long string, read around the parser, is checked as plain ASCII).
    auto message = json::parseMessage(m_plainBuffer);
    if (!message)
        return;
    dispatch(std::move(*message));
}

void PeerConnection::dispatch(boost::json::object message)
{
    if (const auto it = message.find(envelope::kTypeKey); it != message.end()) {
        if (!it->value().is_string())
            return;
        const boost::json::string_view type = it->value().get_string();
        if (type == wire::type::kHeartbeat) {
            spawn(sendMessage(makeEnvelope(wire::type::kHeartbeatAck)));
            return;
        }
        if (type == wire::type::kHeartbeatAck)
            return;
        if (type == wire::type::kDisconnect) {
            teardown();
            return;
        }
    }
    Q_EMIT messageReceived(message);
}

bool PeerConnection::hasRoom(bool bulk) const
{
    if (bulk)
        return m_bulkQueued <= m_options.bulkQueueBytes;
    return !m_socket || m_socket->bytesToWrite() <= m_options.writeHighWater;
}

QCoro::Task<bool> PeerConnection::takeTurn(bool bulk)
{
    if (m_isClosed || !m_sessionKey)
        co_return false;
    const auto alive = m_alive;
    Lane &lane = bulk ? m_bulk : m_control;
    const quint64 ticket = lane.nextTicket++;
    // Wait for this writer's turn and for room, so one link never holds more than about one
    // line beyond its bounds however fast its producers are.
    while (!m_isClosed && (ticket != lane.serving || !hasRoom(bulk))) {
        OneShot<Unit> wake = m_writeWake;
        co_await wake;
        if (!*alive)
            co_return false;
    }
    co_return !m_isClosed && m_socket;
}

QCoro::Task<void> PeerConnection::sendMessage(boost::json::object message)
{
    const auto alive = m_alive;
    const bool bulk = isBulk(message);
    auto turn = takeTurn(bulk);
    if (!co_await turn || !*alive)
        co_return;
    // Serialise into a reused buffer (resizing to 0 keeps its capacity).
    m_jsonBuffer.resize(0);
    bool serialised = true;
    try {
        json::appendTo(m_jsonBuffer, boost::json::value(std::move(message)));
    } catch (const std::exception &) {
        serialised = false;
    }
    if (!serialised) {
        ++(bulk ? m_bulk : m_control).serving;
        teardown();
        co_return;
    }
    const QByteArrayView text(m_jsonBuffer);
    writeSealed(std::span<const QByteArrayView>(&text, 1), bulk);
}

QCoro::Task<void> PeerConnection::sendText(MessageText text)
{
    const auto alive = m_alive;
    const bool bulk = isBulk(text);
    auto turn = takeTurn(bulk);
    if (!co_await turn || !*alive)
        co_return;
    const auto pieces = text.pieces();
    writeSealed(pieces, bulk);
}

void PeerConnection::writeSealed(std::span<const QByteArrayView> text, bool bulk)
{
    bool failed = false;
    try {
        if (!m_keyBytes)
            throw CryptoError(QStringLiteral("session key is not 32 bytes of Base64"));
        m_crypto.sealPieces(text, *m_keyBytes, m_sealBuffer);
        const qsizetype encoded = base64::encodedSize(m_sealBuffer.size());
        QByteArray &line = nextLineBuffer(kSealedPrefixSize + encoded + kSealedSuffixSize);
        std::memcpy(line.data(), kSealedPrefix, kSealedPrefixSize);
        base64::encodeTo(m_sealBuffer, line.data() + kSealedPrefixSize);
        std::memcpy(line.data() + kSealedPrefixSize + encoded, kSealedSuffix, kSealedSuffixSize);
        if (bulk) {
            m_bulkQueue.push_back(line); // shares the buffer: the pool reuses it once written
            m_bulkQueued += line.size();
        } else if (m_socket->write(line) != line.size()) {
            failed = true;
        }
    } catch (const std::exception &) {
        failed = true;
    }
    ++(bulk ? m_bulk : m_control).serving;
    if (failed) {
        teardown();
        return;
    }
    const auto alive = m_alive;
    pumpBulk();
    if (*alive && !m_isClosed)
        wakeWriters();
}

void PeerConnection::pumpBulk()
{
    // Only into an empty socket buffer, and only when no control writer waits for its turn:
    // a control line then waits behind at most the bulk line being written (and what the
    // kernel holds).
    if (m_isClosed || !m_socket || m_bulkQueue.empty() || !m_control.idle() || m_socket->bytesToWrite() > 0)
        return;
    const QByteArray line = std::move(m_bulkQueue.front());
    m_bulkQueue.pop_front();
    m_bulkQueued -= line.size();
    if (m_socket->write(line) != line.size())
        teardown();
}

void PeerConnection::onBytesWritten()
{
    // A control writer still waiting keeps the bulk lane back (pumpBulk); woken, it writes first.
    const auto alive = m_alive;
    pumpBulk();
    if (*alive && !m_isClosed)
        wakeWriters();
}

QByteArray &PeerConnection::nextLineBuffer(qsizetype size)
{
    // Small lines are cheap to allocate; only large ones go through the pool. The buffer is
    // filled while this object is its only owner, so writing into it never copies.
    if (size >= kLargeLine) {
        m_buffersUsed = true;
        for (QByteArray &pooled : m_linePool) {
            if (pooled.isNull() || pooled.isDetached()) {
                pooled.resize(size);
                return pooled;
            }
        }
    }
    m_freshLine = QByteArray(size, Qt::Uninitialized);
    return m_freshLine;
}

void PeerConnection::sendPlain(const boost::json::object &message)
{
    if (m_isClosed || !m_socket)
        return;
    QByteArray line = json::serialize(message);
    line.append('\n');
    if (m_socket->write(line) != line.size())
        teardown();
}

void PeerConnection::trustPeer()
{
    if (m_peerTrusted)
        return;
    m_peerTrusted = true;
    m_framer.setMaxLineBytes(m_options.maxLineBytes);
    if (m_socket)
        m_socket->setReadBufferSize(kSocketReadBuffer);
}

void PeerConnection::abort()
{
    teardown();
}

void PeerConnection::startHeartbeat()
{
    if (m_isClosed)
        return;
    trustPeer(); // registered: the handshake has proven the peer
    if (!m_heartbeatTimer) {
        m_heartbeatTimer = new QTimer(this);
        connect(m_heartbeatTimer, &QTimer::timeout, this, &PeerConnection::onHeartbeatTick);
    }
    m_heartbeatTimer->start(m_options.heartbeatPeriod);
}

void PeerConnection::onHeartbeatTick()
{
    if (m_isClosed)
        return;
    if (m_lastActivity.elapsed() > m_options.deadAfter.count()) {
        teardown();
        return;
    }
    // A link that carried no large lines for a whole period gives its buffers back. After a
    // large incoming line the C library also hands back the heap its parse freed, which it
    // would otherwise keep (many megabytes after a request listing thousands of files).
    if (!m_buffersUsed) {
        const bool receivedLarge = m_plainBuffer.capacity() >= kLargeLine;
        releaseBuffers();
#ifdef __GLIBC__
        if (receivedLarge)
            malloc_trim(0);
#endif
    }
    m_buffersUsed = false;
    spawn(sendMessage(makeEnvelope(wire::type::kHeartbeat)));
}

void PeerConnection::releaseBuffers()
{
    m_framer.squeeze();
    m_jsonBuffer = QByteArray();
    m_sealBuffer = QByteArray();
    m_boxBuffer = QByteArray();
    m_plainBuffer = QByteArray();
    m_freshLine = QByteArray();
    for (QByteArray &pooled : m_linePool)
        pooled = QByteArray();
}

void PeerConnection::wakeWriters()
{
    OneShot<Unit> wake = m_writeWake;
    m_writeWake = OneShot<Unit>();
    wake.complete();
}

QCoro::Task<void> PeerConnection::flushSocket()
{
    const auto alive = m_alive;
    while (*alive && !m_isClosed && m_socket && (m_socket->bytesToWrite() > 0 || !m_bulkQueue.empty())) {
        m_socket->flush();
        if (!*alive)
            break;
        pumpBulk();
        if (!*alive || m_isClosed || !m_socket || (m_socket->bytesToWrite() == 0 && m_bulkQueue.empty()))
            break;
        OneShot<Unit> wake = m_writeWake;
        co_await wake;
    }
    if (!*alive || m_isClosed)
        throw Error(QStringLiteral("the link ended before its data was written"));
}

QCoro::Task<void> PeerConnection::close()
{
    if (m_isClosed)
        co_return;
    const auto alive = m_alive;
    if (m_closing) {
        // A close is already under way: wait for its end, say goodbye only once.
        OneShot<Unit> closed = m_closedSignal;
        co_await closed;
        co_return;
    }
    m_closing = true;
    try {
        boost::json::object goodbye = makeEnvelope(wire::type::kDisconnect, {{"reason", "user_initiated"}});
        co_await withTimeout(sendMessage(std::move(goodbye)), m_options.goodbyeWriteLimit);
        if (*alive)
            co_await withTimeout(flushSocket(), m_options.flushLimit);
    } catch (const std::exception &e) {
        logFailure(lcLink(), "ピア切断処理およびフラッシュに失敗しました: ", e);
    }
    if (*alive)
        teardown();
}

void PeerConnection::teardown()
{
    if (m_isClosed)
        return;
    m_isClosed = true;
    const auto alive = m_alive;
    if (m_heartbeatTimer)
        m_heartbeatTimer->stop();
    if (QTcpSocket *socket = m_socket.data()) {
        m_socket = nullptr;
        try {
            socket->disconnect(this);
            // abort() first: a coroutine elsewhere may still wait on the socket's signals.
            socket->abort();
            socket->deleteLater();
        } catch (const std::exception &e) {
            logFailure(lcLink(), "ピア接続ソケットの破棄に失敗しました: ", e);
        }
    }
    m_bulkQueue.clear();
    m_bulkQueued = 0;
    releaseBuffers();
    wakeWriters();
    // A handshake still waiting for a first line learns at once that none will come.
    if (!m_hello.isSettled())
        m_hello.fail(Error(QStringLiteral("link closed")));
    if (*alive && !m_plainReply.isSettled())
        m_plainReply.fail(Error(QStringLiteral("link closed")));
    if (!*alive)
        return;
    m_closedSignal.complete();
    if (!*alive)
        return;
    Q_EMIT messagesEnded();
    if (!*alive)
        return;
    if (m_onClose) {
        const auto hook = m_onClose;
        hook();
    }
}

} // namespace orvanta
