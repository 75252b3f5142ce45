#pragma once

#include "features/transfer/data/transfer_link.h"
#include "features/transfer/data/write_behind_queue.h"
#include "shared/models/transfer_session.h"
#include "shared/services/async.h"
#include "shared/services/wire_protocol.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QFile;
class QTimer;

namespace orvanta {

class ConnectionService;
class LocalDbService;
class StandardFolders;


struct FileTransferOptions {
    std::chrono::milliseconds answerTimeout{60000};      // the peer's accept or reject
    std::chrono::milliseconds resumeAnswerTimeout{10000}; // FILE_RESUME_INFO
    std::chrono::milliseconds stallTimeout{90000};       // silence of a receiving transfer
    qint64 chunkSize = wire::kChunkSize;                   // bytes per FILE_CHUNK
    qint64 writeBehindBytes = 8 * 1048576; // received bytes a background thread may still owe the disk; 0 writes at once
    qint64 directWriteMinimum = 64 * 1048576; // received files this large bypass the page cache where possible
#ifdef Q_OS_WIN
    bool windowsSafeNames = true;
#else
    bool windowsSafeNames = false; // forced on by tests to check the Windows rules everywhere
#endif
};

// The file transfer engine: offers files to peers and streams them in chunks, receives the
// files peers offer into ".part" files inside the save folder, and resumes interrupted
// transfers when the peer comes back. One instance for the program, on the event loop's
// thread; it owns every TransferSession (screens read them through the signals) and the open
// write streams. The link, the store (read for `download_path` only) and the folders are not
// owned and must outlive the service.
class FileTransferService : public QObject {
    Q_OBJECT
public:
    using ResumeOffsets = QHash<QString, qint64>;

    // The program's form: the engine reaches its peers through the connection service.
    FileTransferService(ConnectionService &connection, LocalDbService &store, StandardFolders &folders,
                        FileTransferOptions options = {}, QObject *parent = nullptr);
    // Over any link (tests use in-memory ones).
    FileTransferService(TransferLink &link, LocalDbService &store, StandardFolders &folders,
                        FileTransferOptions options = {}, QObject *parent = nullptr);
    ~FileTransferService() override;

    // Subscribes to the link's channels; only the first call does anything.
    void init();
    // Offers the files to one peer and sends them; true only when every file was sent. The
    // caller's records receive the status and progress updates.
    QCoro::Task<bool> sendFiles(QString deviceId, QList<TransferFilePtr> files);
    // One transfer per peer, all at once, each with its own copies of the files; answers in
    // the order of the given ids.
    QCoro::Task<QList<std::pair<QString, bool>>> sendFilesToMany(QStringList deviceIds, QList<TransferFilePtr> files);

    // The folder received files are saved in (made when missing).
    QCoro::Task<QString> saveDir();
    QCoro::Task<void> acceptIncoming(QString transferId);
    QCoro::Task<void> rejectIncoming(QString transferId);

    // The incoming session with that id, else the outgoing one, else null.
    TransferSessionPtr sessionById(const QString &transferId) const;
    // Outgoing sessions in start order, then incoming ones in arrival order (the live records).
    QList<TransferSessionPtr> allSessions() const;

    // Unsubscribes, closes every open write stream; no signal is emitted afterwards.
    QCoro::Task<void> dispose();

Q_SIGNALS:
    // The `sessions` channel: the whole list after every change of a table, status or progress.
    void sessionsChanged(const QList<orvanta::TransferSessionPtr> &sessions);
    // The `incomingRequests` channel: a new request waiting for the user's answer.
    void incomingRequestReceived(const orvanta::TransferSessionPtr &session);
    // The `onIncomingCompleted` channel: an incoming transfer all of whose files were saved.
    void incomingCompleted(const orvanta::TransferSessionPtr &session);
    // An outgoing transfer that was resumed after a lost link has sent all its files (its
    // sendFiles answered no when the link went, so nothing else tells the user).
    void resumedTransferCompleted(const orvanta::TransferSessionPtr &session);

private:
    enum class SendOutcome { success, disconnected, failed };
    struct Outgoing;
    struct Incoming;
    using OutgoingPtr = std::shared_ptr<Outgoing>;
    using IncomingPtr = std::shared_ptr<Incoming>;

    void _emit();
    void _onMessage(const QString &sender, const boost::json::object &message);
    void _onConnectedPeersChanged(const QStringList &deviceIds);

    // Sending (the engine's sending side).
    QCoro::Task<bool> _continueSending(QString transferId);
    QCoro::Task<SendOutcome> _sendOneFile(OutgoingPtr outgoing, TransferFilePtr file);
    QCoro::Task<void> _resumeSession(QString transferId);
    void _onResumeInfo(const QString &sender, const boost::json::object &payload);

    // Receiving.
    void _onRequest(const QString &sender, const boost::json::object &payload);
    void _onChunk(const QString &sender, const boost::json::object &payload);
    QCoro::Task<void> _onComplete(QString sender, boost::json::object payload);
    void _onTransferError(const QString &sender, const boost::json::object &payload);
    QCoro::Task<void> _onResumeRequest(QString sender, boost::json::object payload);
    void _onIncomingStalled(const QString &transferId);
    QCoro::Task<void> _writeChunk(IncomingPtr incoming, TransferFilePtr file, qint64 offset,
                                  WriteBehindQueue::Block bytes);
    QCoro::Task<QFile *> _sinkFor(IncomingPtr incoming, TransferFilePtr file);
    void _abortIncomingFile(const IncomingPtr &incoming, const TransferFilePtr &file);
    QCoro::Task<void> _finalizeIncomingFile(IncomingPtr incoming, TransferFilePtr file);
    // Ends the transfer when every file is saved or failed; otherwise restarts the stall timer.
    void _endIncomingIfDone(const IncomingPtr &incoming);
    void resetStallTimer(const IncomingPtr &incoming);
    IncomingPtr incomingFrom(const QString &sender, const boost::json::object &payload) const;

    QString canonical(const QString &path) const;
    void _assertWithinRoot(const QString &root, const QString &path) const;
    static QString _uniqueName(const QString &dir, const QString &name);
    QString safeSegment(const QString &segment) const;

    FileTransferService(std::unique_ptr<TransferLink> ownedLink, TransferLink *link, LocalDbService &store,
                        StandardFolders &folders, FileTransferOptions options, QObject *parent);

    std::unique_ptr<TransferLink> m_ownedLink; // the connection service's link, when made here
    TransferLink &m_link;
    LocalDbService &m_store;
    StandardFolders &m_folders;
    FileTransferOptions m_options;
    std::shared_ptr<WriteBehindQueue> m_writer; // writes received chunks off this thread
    QHash<QString, OutgoingPtr> m_outgoing;
    QStringList m_outgoingOrder;
    QHash<QString, OneShot<bool>> m_acceptWaiters;
    QHash<QString, IncomingPtr> m_incoming;
    QStringList m_incomingOrder;
    // Each resume waiter carries a serial so that a stale attempt never removes a newer one.
    QHash<QString, std::pair<quint64, OneShot<ResumeOffsets>>> m_resumeWaiters;
    quint64 m_nextWaiterSerial = 1;
    QSet<QString> m_knownPeers;
    // Per peer, how often its link was seen to go: a sending loop that finds the count changed
    // between two chunks lost what the old link still held, even when a new link is up already.
    QHash<QString, quint64> m_linkLosses;
    bool m_started = false;
    bool m_disposed = false;
    QList<QMetaObject::Connection> m_subscriptions;
};

} // namespace orvanta

