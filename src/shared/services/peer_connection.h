#pragma once

// Interface agreed between the link and the connection service; the link area implements it.

#include "shared/services/async.h"
#include "shared/services/crypto_service.h"
#include "shared/services/line_framer.h"
#include "shared/services/message_text.h"
#include "shared/services/wire_protocol.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <boost/json.hpp>

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace orvanta {

struct PeerConnectionOptions {
    std::chrono::milliseconds heartbeatPeriod{wire::kHeartbeatPeriod};
    std::chrono::milliseconds deadAfter{wire::kDeadAfter};
    std::chrono::milliseconds goodbyeWriteLimit{wire::kGoodbyeWriteLimit};
    std::chrono::milliseconds flushLimit{wire::kFlushLimit};
    qsizetype maxLineBytes = wire::kMaxLineBytes;
    // Until a line sealed with the session key has opened, or the owner has started the
    // heartbeat (registration).
    qsizetype maxHandshakeLineBytes = wire::kMaxHandshakeLineBytes;
    // A control line waits while the socket holds more than this many unwritten bytes.
    qint64 writeHighWater = 4 * 1024 * 1024;
    // A line of the bulk lane waits while the link's bulk queue holds more than this many bytes
    // (sealed lines not yet handed to the socket). Two sealed 1 MiB chunks keep a loopback link busy.
    qint64 bulkQueueBytes = 2 * 1024 * 1024;
    // Unsent bytes the kernel may hold for the socket (TCP_NOTSENT_LOWAT where the system has
    // it; 0 leaves the system's choice). What the kernel holds, a control line waits behind.
    int kernelUnsentBytes = 512 * 1024;
};

// One TCP link to one peer: line framing, sealed messages, heartbeats, graceful close.
// Owns its socket (takes it as a child; at teardown the socket is aborted and deleted later).
// Lives on the event loop's thread. After teardown (isClosed) it sends nothing; the owner
// deletes it later, preferably with deleteLater(). Coroutines still waiting inside
// sendMessage or close when it is deleted end without touching it.
// Sealing and opening are plain computations here, so lines are handled one after another in
// arrival order inside the socket's readyRead.
//
// Written lines go out in two lanes. File chunk lines, and the messages that must follow them
// (FILE_TRANSFER_COMPLETE and FILE_TRANSFER_ERROR, which end the chunks before them,
// FILE_RESUME_REQUEST, whose answer proves they arrived, and the goodbye), form the bulk lane:
// sealed into the link's own bulk queue and handed to the socket one whole line at a time, only
// when the socket has written everything else. Every other message is control: written to the
// socket at once (after the line it is writing), so it never waits behind queued chunk lines.
// Each lane keeps its call order; every line is sealed with its own random nonce, so lines of
// the two lanes may change places.
class PeerConnection : public QObject {
    Q_OBJECT
public:
    PeerConnection(CryptoService &crypto, bool isIncoming, QTcpSocket *socket, bool expectPlainReply = false,
                   std::optional<QString> sessionKey = std::nullopt, PeerConnectionOptions options = {},
                   QObject *parent = nullptr);
    ~PeerConnection() override;

    // First line of an incoming link ("invalid hello" when not a JSON object, "link closed"
    // when the link ends before it).
    OneShot<boost::json::object> hello() const { return m_hello; }
    // First line of an outgoing link made with expectPlainReply ("invalid reply").
    OneShot<boost::json::object> plainReply() const { return m_plainReply; }

    std::optional<QString> sessionKey() const { return m_sessionKey; }
    void setSessionKey(const QString &key);
    bool isIncoming() const { return m_isIncoming; }
    bool isClosed() const { return m_isClosed; }
    QHostAddress peerAddress() const;

    // Called once at teardown.
    void setOnClose(std::function<void()> hook) { m_onClose = std::move(hook); }

    // Seals and writes one line; completes when the line is accepted for writing (a control line
    // waits while the socket's write buffer is above writeHighWater, a bulk line while the bulk
    // queue is above bulkQueueBytes). No-op when closed or keyless.
    QCoro::Task<void> sendMessage(boost::json::object message);
    // The same for a message already written as JSON text (its pieces are sealed as they are).
    QCoro::Task<void> sendText(MessageText text);
    // Writes one plain line at once. No-op when closed.
    void sendPlain(const boost::json::object &message);
    void startHeartbeat();
    // While paused, received bytes stay in the socket (and the peer's TCP window closes); lines
    // already framed wait too. Resuming handles them on the next loop turn.
    void setReadingPaused(bool paused);
    bool isReadingPaused() const { return m_readingPaused; }
    // Bytes of sealed bulk lines waiting in the link's own queue.
    qint64 queuedBulkBytes() const { return m_bulkQueued; }
    // Tears the link down at once, without a goodbye.
    void abort();
    // Graceful close: DISCONNECT (at most goodbyeWriteLimit), flush (at most flushLimit), teardown.
    QCoro::Task<void> close();

Q_SIGNALS:
    // The messages channel: every opened message that the link does not handle itself. The
    // object is the link's own until the emission returns; a receiver may move out of it.
    void messageReceived(boost::json::object &message);
    // The channel ended (emitted once, at teardown).
    void messagesEnded();

private:
    CryptoService &m_crypto;
    QPointer<QTcpSocket> m_socket;
    std::optional<QString> m_sessionKey;
    bool m_isIncoming = false;
    bool m_expectPlainReply = false;
    bool m_helloReceived = false;
    bool m_plainReplyReceived = false;
    bool m_isClosed = false;
    bool m_readingPaused = false;
    bool m_peerTrusted = false; // the longer line limit applies
    OneShot<boost::json::object> m_hello;
    OneShot<boost::json::object> m_plainReply;
    std::function<void()> m_onClose;
    PeerConnectionOptions m_options;

    void onReadyRead();
    void onSocketGone();
    void handleLine(QByteArrayView line);
    void handleSealed(QByteArrayView line);
    void dispatch(boost::json::object message);
    void onHeartbeatTick();
    void trustPeer();
    void wakeWriters();
    QCoro::Task<void> flushSocket();
    // Call order within one lane: writers take a ticket and are served in ticket order.
    struct Lane {
        quint64 nextTicket = 0;
        quint64 serving = 0;
        bool idle() const { return serving == nextTicket; }
    };
    // Waits for this writer's turn in its lane and for room (below writeHighWater in the socket
    // for control, below bulkQueueBytes in the bulk queue for bulk); false when the link ended
    // meanwhile (or the object is gone). The turn is taken when the call starts.
    QCoro::Task<bool> takeTurn(bool bulk);
    bool hasRoom(bool bulk) const;
    // Seals the text's pieces, writes the line (control) or queues it (bulk) and passes the turn on.
    void writeSealed(std::span<const QByteArrayView> text, bool bulk);
    // Hands the next bulk line to the socket once it has written everything and no control
    // writer waits.
    void pumpBulk();
    void onBytesWritten();
    void teardown();

    std::optional<QByteArray> m_keyBytes; // decoded session key; nullopt when absent or invalid
    QHostAddress m_peerAddress;
    LineFramer m_framer;
    QTimer *m_heartbeatTimer = nullptr;
    QElapsedTimer m_lastActivity;
    // Cleared by the destructor: coroutines resumed after it must not touch the object.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // m_writeWake is completed (and replaced) whenever a turn passes, the socket writes bytes, or
    // the link ends.
    Lane m_control;
    Lane m_bulk;
    std::deque<QByteArray> m_bulkQueue; // sealed whole lines, in call order
    qint64 m_bulkQueued = 0;
    OneShot<Unit> m_writeWake;
    bool m_closing = false;
    OneShot<Unit> m_closedSignal;
    QByteArray &nextLineBuffer(qsizetype size);
    void releaseBuffers();

    // Buffers reused for every line, so large lines do not allocate (and fault in) fresh
    // memory each time. Written lines are shared with the socket's write queue until sent;
    // a pooled line is reused once the socket has let go of it.
    QByteArray m_jsonBuffer;
    QByteArray m_sealBuffer;
    std::array<QByteArray, 6> m_linePool;
    QByteArray m_freshLine;
    bool m_buffersUsed = false; // since the last heartbeat tick
    QByteArray m_boxBuffer;
    QByteArray m_plainBuffer;
};

} // namespace orvanta
