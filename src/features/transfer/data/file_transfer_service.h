#pragma once

#include "features/transfer/data/file_transfer_options.h"
#include "features/transfer/data/shared_chunk_reader.h"
#include "features/transfer/data/transfer_codec.h"
#include "features/transfer/data/transfer_host.h"
#include "shared/models/transfer_session.h"
#include "shared/services/async.h"
#include "shared/services/peer_link.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <utility>

namespace orvanta {

class IncomingTransfer;
class LocalDbService;
class OutgoingTransfer;
class StandardFolders;
class TransferJournal;
class WriteBehindQueue;
struct JournalEntry;

// The file transfer engine: offers files to peers and streams them in chunks, receives the
// files peers offer into ".part" files inside the save folder, and resumes interrupted
// transfers when the peer comes back. One instance for the program, on the event loop's
// thread; it owns every transfer (OutgoingTransfer, IncomingTransfer) and their sessions
// (screens read them through the signals) and the open write streams. The messages are read
// and written by transfer_codec. The link, the store (read for `download_path` only) and the
// folders are not owned and must outlive the service.
class FileTransferService : public QObject, private TransferHost {
    Q_OBJECT
public:
    using ResumeOffsets = QHash<QString, qint64>;

    // The program reaches its peers through the connection service's link; tests use in-memory ones.
    FileTransferService(PeerLink &link, LocalDbService &store, StandardFolders &folders,
                        FileTransferOptions options = {}, QObject *parent = nullptr);
    ~FileTransferService() override;

    // Replays the journal of unfinished transfers kept in the store's folder (receiving ones
    // wait for their sender's resume request, sending ones resume when their peer's link comes
    // up), deletes the ".part" files no transfer claims, then subscribes to the link's
    // channels; only the first call does anything.
    void init();
    // Offers the files to one peer and sends them; true only when every file was sent. The
    // caller's records receive the status and progress updates.
    QCoro::Task<bool> sendFiles(QString deviceId, QList<TransferFilePtr> files);
    // One transfer per peer, all at once, each with its own copies of the files; answers in
    // the order of the given ids.
    QCoro::Task<QList<std::pair<QString, bool>>> sendFilesToMany(QStringList deviceIds, QList<TransferFilePtr> files);

    // Starts one transfer per connected peer at once, each with its own copies of the files,
    // and answers at once with the transfer id made for each given id (empty when that peer is
    // not connected), in the order of the given ids. The transfers run on; follow them by id
    // through sessionsChanged / sessionById.
    QList<std::pair<QString, QString>> startSendingToMany(const QStringList &deviceIds, const QList<TransferFilePtr> &files);
    // Stops a transfer of either direction that has not ended: tells the peer, deletes the
    // ".part" files, and ends the session `error` with TransferEndReason::cancelledHere (a
    // request still waiting for this user's answer is refused instead). Nothing for an unknown
    // or finished transfer.
    QCoro::Task<void> cancelTransfer(QString transferId);

    // The folder received files are saved in (made when missing).
    QCoro::Task<QString> saveDir() override;
    QCoro::Task<void> acceptIncoming(QString transferId);
    QCoro::Task<void> rejectIncoming(QString transferId);

    // The incoming session with that id, else the outgoing one, else null.
    TransferSessionPtr sessionById(const QString &transferId) const;
    // Outgoing sessions in start order, then incoming ones in arrival order (the live records).
    // At most `maxSessions` of them, unless more run or wait: the oldest finished ones are
    // dropped first. A finished transfer is summarised (TransferSession::summarise) a while
    // after it ended.
    QList<TransferSessionPtr> allSessions() const;

    // Unsubscribes, closes every open write stream; no signal is emitted afterwards.
    QCoro::Task<void> dispose();

Q_SIGNALS:
    // The `sessions` channel: the whole list at once after every change of a table or of a
    // session's status, and at most every publishing interval while files and bytes progress.
    void sessionsChanged(const QList<orvanta::TransferSessionPtr> &sessions);
    // The `incomingRequests` channel: a new request waiting for the user's answer.
    void incomingRequestReceived(const orvanta::TransferSessionPtr &session);
    // The `onIncomingCompleted` channel: an incoming transfer all of whose files were saved.
    void incomingCompleted(const orvanta::TransferSessionPtr &session);
    // An outgoing transfer that was resumed after a lost link has sent all its files (its
    // sendFiles answered no when the link went, so nothing else tells the user).
    void resumedTransferCompleted(const orvanta::TransferSessionPtr &session);

private:
    // TransferHost
    PeerLink &link() override { return m_link; }
    const FileTransferOptions &options() const override { return m_options; }
    SharedChunkReader &chunkReader() override { return m_chunkReader; }
    void publishNow() override;
    void publishSoon() override;
    void journalNow() override;
    void journalSoon() override;
    void journalFileCompleted(const QString &transferId, const QString &fileId) override;
    quint64 linkLosses(const QString &peer) const override { return m_linkLosses.value(peer); }
    void pauseReading(const QString &peer) override;
    void reportIncomingCompleted(const TransferSessionPtr &session) override;
    void reportResumedCompleted(const TransferSessionPtr &session) override;

    // The session list goes out (publishNow() also asks for a journal write; the publishing
    // interval's timer does not, as only bytes moved).
    void publish();
    // The save folder as saveDir() answers it, without waiting.
    QString currentSaveDir();
    // Journal of unfinished transfers (start-up replay, and what is written).
    void restoreFromJournal();
    void restoreIncoming(const JournalEntry &entry, const QString &saveFolder, QSet<QString> &claimed,
                         QStringList &folders);
    void restoreOutgoing(const JournalEntry &entry);
    QList<JournalEntry> journalEntries() const;
    void adopt(IncomingTransfer *incoming);
    void adopt(OutgoingTransfer *outgoing);
    // A new outgoing transfer in the tables (not yet offered); null when the peer is not connected.
    OutgoingTransfer *makeOutgoing(const QString &deviceId, QList<TransferFilePtr> files);
    void _onMessage(const QString &sender, boost::json::object &message);
    void _onRequest(const QString &sender, transfer_codec::Request request);
    void _onConnectedPeersChanged(const QStringList &deviceIds);
    // The peer's link went (or was replaced): running sends learn it, open questions are withdrawn.
    void peerLinkLost(const QString &peer);
    // The peer's link is there (again): its interrupted transfers ask for resumption at once.
    void peerLinkBack(const QString &peer);
    void onPeerLinkReplaced(const QString &peer);
    // FILE_TRANSFER_ERROR for a request still waiting for the user's answer.
    void expireRequest(const QString &transferId);
    // The peer's link went: its requests still waiting for the user's answer are withdrawn.
    void withdrawRequestsOf(const QString &peer);
    // The transfer a message names, when it exists and the message comes from its peer.
    IncomingTransfer *incomingFrom(const QString &sender, const QString &transferId) const;
    OutgoingTransfer *outgoingFrom(const QString &sender, const QString &transferId) const;
    void resumeReading();
    // Keeps the list within its bounds: drops the oldest finished transfers beyond
    // `maxSessions` and plans the summary of each finished one.
    void tidy();
    bool dropOldestFinished();
    void summariseLater(const QString &transferId);
    // Summarises the transfer when it is finished and nothing of it runs; true when it did.
    bool summarise(const QString &transferId);
    // Forgets a transfer the tables no longer hold (refused, withdrawn, dropped).
    void forget(const QString &transferId);

    PeerLink &m_link;
    LocalDbService &m_store;
    StandardFolders &m_folders;
    FileTransferOptions m_options;
    SharedChunkReader m_chunkReader;
    std::shared_ptr<WriteBehindQueue> m_writer; // writes received chunks off this thread
    std::unique_ptr<TransferJournal> m_journal;  // made by init() when the store has a folder
    QHash<QString, OutgoingTransfer *> m_outgoing; // children of this object
    QStringList m_outgoingOrder;
    QHash<QString, IncomingTransfer *> m_incoming; // children of this object
    QStringList m_incomingOrder;
    QStringList m_arrival; // every transfer's id, in the order it was made, both directions
    QSet<QString> m_summaryPlanned;
    QSet<QString> m_knownPeers;
    // Per peer, how often its link was seen to go: a sending loop that finds the count changed
    // between two chunks lost what the old link still held, even when a new link is up already.
    QHash<QString, quint64> m_linkLosses;
    QSet<QString> m_pausedPeers; // links not read until the writer drains
    QTimer m_publishTimer;
    QTimer m_releaseTimer; // returns freed memory to the system after summaries
    bool m_started = false;
    bool m_disposed = false;
    QMetaObject::Connection m_peersSubscription;
    QMetaObject::Connection m_replacedSubscription;
};

} // namespace orvanta
