#pragma once

#include "shared/models/clipboard_change.h"
#include "shared/services/wire_protocol.h"

#include <QCoroTask>
#include <QObject>

#include <boost/json.hpp>

#include <chrono>
#include <optional>

namespace orvanta {

class ClipboardRepository;
class ClipboardWatcher;
class LocalDbService;
class PairingRepository;
class PeerLink;
class SystemClipboard;

struct ClipboardSyncServiceOptions {
    // The second write of a change received in the background, after the return to the foreground.
    std::chrono::milliseconds rewriteDelay{800};
    // The longest line a peer's link accepts (bytes, without the line feed).
    qsizetype peerLineLimit = wire::kMaxLineBytes;
};

// Keeps the clipboards of paired devices in step: sends this device's copies (CLIPBOARD_SYNC)
// to every connected peer over the peer link, writes peers' copies to the system clipboard,
// and records both in the history. Holds its collaborators by reference and owns none of them; they must outlive
// it. Event-loop thread only; each local change and each peer message is handled by its own
// asynchronous run.
class ClipboardSyncService : public QObject {
    Q_OBJECT
public:
    ClipboardSyncService(PeerLink &link, LocalDbService &db, PairingRepository &pairing,
                         ClipboardRepository &history, ClipboardWatcher &watcher, SystemClipboard &clipboard,
                         ClipboardSyncServiceOptions options = {}, QObject *parent = nullptr);

    // First call only: starts the watcher and subscribes to its changes and to peer messages.
    void start();
    // What a manual sync did.
    enum class ManualSyncOutcome {
        sent,    // the clipboard's text or image went to the connected devices
        secret,  // a password manager marked the content: nothing stored or sent
        nothing, // no text or image on the clipboard, or it could not be read
    };
    // Sends the current clipboard once (text first, else the image); never fails.
    QCoro::Task<ManualSyncOutcome> manualSync();
    // On the return to the foreground: writes a change received in the background again, and
    // once more a moment later. A failed text write reaches the caller.
    QCoro::Task<void> applyPendingRemote();

    bool inBackground() const { return m_inBackground; }
    void setInBackground(bool inBackground) { m_inBackground = inBackground; }
    std::optional<ClipboardChange> pendingRemote() const { return m_pendingRemote; }

    // The CLIPBOARD_SYNC message of a change (payload keys in wire order; no mimeType key
    // when the change has none).
    static boost::json::object buildMessage(const ClipboardChange &change);
    // The length of the sealed line that carries `message` on a link, without its line feed.
    static qint64 sealedLineLength(const boost::json::object &message);

private:
    QCoro::Task<void> _onLocalChange(ClipboardChange change);
    QCoro::Task<void> _onRemote(QString deviceId, ClipboardChange change);
    QCoro::Task<void> _sendChange(ClipboardChange change);
    QCoro::Task<void> _applyToClipboard(ClipboardChange change);
    QCoro::Task<void> rewriteLater(ClipboardChange change);
    QCoro::Task<void> saveEntry(ClipboardChange change, std::optional<QString> sourceDeviceName);
    bool _autoSync() const;

    PeerLink &m_link;
    LocalDbService &m_db;
    PairingRepository &m_pairing;
    ClipboardRepository &m_history;
    ClipboardWatcher &m_watcher;
    SystemClipboard &m_clipboard;
    ClipboardSyncServiceOptions m_options;
    bool m_started = false;
    bool m_inBackground = false;
    std::optional<ClipboardChange> m_pendingRemote;
};

} // namespace orvanta
