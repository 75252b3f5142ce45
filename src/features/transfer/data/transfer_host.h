#pragma once

#include "features/transfer/data/file_transfer_options.h"
#include "shared/models/transfer_session.h"

#include <QCoroTask>
#include <QString>

namespace orvanta {

class PeerLink;
class SharedChunkReader;

// What one transfer (OutgoingTransfer, IncomingTransfer) needs from the engine that runs it.
// FileTransferService implements it and outlives every transfer it makes.
class TransferHost {
public:
    virtual PeerLink &link() = 0;
    virtual const FileTransferOptions &options() const = 0;
    // Reads and encodes the chunks of files being sent, once for all peers sending a file.
    virtual SharedChunkReader &chunkReader() = 0;
    // A session's status or a table changed: the list goes out now.
    virtual void publishNow() = 0;
    // Bytes moved or a file's status changed: the list goes out within the publishing interval.
    virtual void publishSoon() = 0;
    // The journal of unfinished transfers: written now (a transfer starts), or soon (a file ended).
    virtual void journalNow() = 0;
    virtual void journalSoon() = 0;
    // A file was saved (receiving) or is known to have arrived (sending): noted in the journal at once.
    virtual void journalFileCompleted(const QString &transferId, const QString &fileId) = 0;
    // How often the peer's link was seen to go (a sending loop compares it between chunks).
    virtual quint64 linkLosses(const QString &peer) const = 0;
    // The receive-side writer is full: stop reading the peer's link until it drains.
    virtual void pauseReading(const QString &peer) = 0;
    virtual QCoro::Task<QString> saveDir() = 0;
    virtual void reportIncomingCompleted(const TransferSessionPtr &session) = 0;
    virtual void reportResumedCompleted(const TransferSessionPtr &session) = 0;

protected:
    ~TransferHost() = default;
};

} // namespace orvanta
