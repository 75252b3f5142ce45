#pragma once

#include "features/transfer/data/transfer_codec.h"
#include "features/transfer/data/write_behind_queue.h"
#include "shared/models/transfer_session.h"
#include "shared/services/async.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QElapsedTimer>
#include <QTimer>

#include <list>
#include <memory>
#include <optional>
#include <vector>

namespace orvanta {

class TransferHost;

// The receiving side of one transfer: writes the arriving chunks of each file into a ".part"
// file inside the save folder (through the shared write-behind queue), moves each complete file
// to its final name without overwriting anything, answers resume requests from its byte counts,
// and gives up on a sender that falls silent. Each file's state is one record; the work of one
// file (chunks, then its finalizing) runs strictly in arrival order. Owned by the engine (a child
// of it); event-loop thread only. Its coroutines end quietly when it is deleted meanwhile.
class IncomingTransfer : public QObject {
public:
    IncomingTransfer(TransferHost &host, std::shared_ptr<WriteBehindQueue> writer, TransferSessionPtr session,
                     QObject *parent);
    ~IncomingTransfer() override;

    const TransferSessionPtr &session() const { return m_session; }
    const QString &peer() const { return m_session->peerDeviceId; }
    // Milliseconds since this transfer was made (for a request: since it arrived).
    qint64 age() const { return m_made.elapsed(); }

    QCoro::Task<void> accept();
    // Tells the peer no and deletes every ".part" file; the engine then forgets the transfer.
    QCoro::Task<void> reject();
    void onChunk(const transfer_codec::Chunk &chunk);
    QCoro::Task<void> onComplete(QString fileId);
    // FILE_TRANSFER_ERROR after the user's answer: the sender gave up for good (a cancel or a
    // failure, the wire does not tell them apart).
    void onSenderFailed();
    // This user stops receiving: FILE_TRANSFER_REJECT to the peer, every ".part" file deleted
    // once its queued writes are done, later chunks dropped, `error` with
    // TransferEndReason::cancelledHere. False when nothing runs or waits for a resume.
    QCoro::Task<bool> cancel();
    // Accepted and not ended, or ended by silence while keeping ".part" files for a resume.
    bool isRunning() const;
    QCoro::Task<void> onResumeRequest(transfer_codec::ResumeRequest request);
    // Stops the stall timer and closes every open write stream; nothing is written afterwards.
    void shutDown();
    // No work of any file is queued or running.
    bool isIdle() const;
    // Some file keeps a ".part" file for a resume.
    bool holdsPartFiles() const;
    // The file's ".part" path (empty when none) and the bytes handed to the writer for it.
    std::pair<QString, qint64> partOf(const QString &fileId) const;
    // After a restart: the file goes on in the ".part" file kept from before (made in `root`,
    // holding `received` bytes), which is opened for appending at its next chunk.
    void restorePart(const QString &fileId, const QString &partPath, const QString &root, qint64 received);
    // After a restart: waits for the sender's resume request, at most the stall time.
    void awaitSender() { m_stallTimer.start(); }
    // Lets go of the per-file records and of the session's rows beyond its first ones; for a
    // finished, idle transfer without ".part" files. Later chunks and completions find no file
    // and are dropped; a resume request is answered from the rows kept.
    void summarise();
    // Shuts the transfer down and deletes the ".part" files it kept: the engine forgets it.
    void discard();

    // Checks that `path` lies within `root` (both canonical); throws Error otherwise.
    static void assertWithinRoot(const QString &root, const QString &path);
    static QString canonical(const QString &path);
    static QString uniqueName(const QString &dir, const QString &name);
    // The folder a file's ".part" file (and the file) goes to: the save folder, joined with the
    // directory part of its relative path, each segment made storable (not yet checked).
    static QString partFolder(const QString &saveFolder, const TransferFile &file, bool windowsSafeNames);

private:
    struct Work {
        // settle: save the file when every byte is here, else fail it; finish: save it when
        // every byte is here, else leave it as it is.
        enum class Kind { write, finalize, settle, finish } kind;
        qint64 offset = 0;
        WriteBehindQueue::Block bytes;
        std::optional<OneShot<Unit>> done; // for those who wait for it
    };
    // One received file.
    struct File {
        TransferFilePtr file;
        qint64 received = 0;                             // bytes handed to the writer
        std::shared_ptr<WriteBehindQueue::Target> sink;  // the open ".part" file, or null
        QString partPath;                                // empty until the ".part" file is made
        QString partRoot; // the canonical save folder it was made in: finalizing checks against it
        // Work waiting for this file's earlier work. A list: empty, it holds no memory, and a
        // finished transfer keeps its files for the transfer list.
        std::list<Work> pending;
        bool running = false;
        int finalizing = 0; // completions queued or running: the file is whole and being saved
    };

    File *find(const QString &fileId) const { return m_byId.value(fileId); }
    void setStatus(File &f, TransferStatus status);
    OneShot<Unit> enqueue(File &f, Work work);
    QCoro::Task<void> pump(File *f);
    QCoro::Task<void> run(File *f, Work &work);
    // Whether the bytes at `offset` are the file's next ones; aborts a file they would overfill.
    bool admits(File &f, qint64 offset, qsizetype size);
    QCoro::Task<void> writeChunk(File *f, qint64 offset, WriteBehindQueue::Block bytes);
    void store(File &f, WriteBehindQueue::Block bytes);
    QCoro::Task<bool> openSink(File *f);
    void abortFile(File &f);
    QCoro::Task<void> finalize(File *f);
    // Ends the transfer when every file is saved or failed; otherwise restarts the stall timer.
    void endIfDone();
    void onStalled();
    // Waits for the file's queued chunks, then closes it; the failure's text when anything failed.
    std::optional<QString> closeSink(const std::shared_ptr<WriteBehindQueue::Target> &sink);
    void closeOpenSinks();
    // Closes and deletes the ".part" files; `keepFinalizing` spares files whose completion came.
    void discardAllPartFiles(bool keepFinalizing = false);
    QString safeSegment(const QString &segment) const;

    TransferHost &m_host;
    std::shared_ptr<WriteBehindQueue> m_writer;
    TransferSessionPtr m_session;
    std::vector<std::unique_ptr<File>> m_files; // in the session's order
    QHash<QString, File *> m_byId;
    int m_settled = 0; // files `completed` or `error`
    int m_failed = 0;  // files `error`
    QTimer m_stallTimer;
    QElapsedTimer m_made;
    bool m_discarded = false; // refused, failed by the sender or shut down: no file is made any more
    bool m_chunksDroppedLogged = false;
};

} // namespace orvanta
