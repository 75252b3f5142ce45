#include "features/transfer/data/file_transfer_service.h"
#include "shared/services/log.h"

#include "features/transfer/data/incoming_transfer.h"
#include "features/transfer/data/outgoing_transfer.h"
#include "features/transfer/data/transfer_journal.h"
#include "features/transfer/data/write_behind_queue.h"

#include "shared/platform/standard_folders.h"
#include "shared/services/envelope.h"
#include "shared/services/local_db_service.h"
#include "shared/services/setting_keys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvanta {

using transfer_codec::logDropped;

namespace {

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Hands the free pages inside the heap back to the system. The records a summary lets go lie
// between records that stay; without this a program that runs for weeks would keep the heap of
// its largest moments.
void releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace

FileTransferService::FileTransferService(PeerLink &link, LocalDbService &store, StandardFolders &folders,
                                         FileTransferOptions options, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_store(store)
    , m_folders(folders)
    , m_options(std::move(options))
    , m_writer(std::make_shared<WriteBehindQueue>(m_options.writeBehindBytes))
{
    qRegisterMetaType<orvanta::TransferSessionPtr>();
    m_publishTimer.setSingleShot(true);
    m_publishTimer.setInterval(m_options.publishInterval);
    connect(&m_publishTimer, &QTimer::timeout, this, &FileTransferService::publish);
    // After the screens have taken the list without the rows a summary let go.
    m_releaseTimer.setSingleShot(true);
    m_releaseTimer.setInterval(std::chrono::seconds(1));
    connect(&m_releaseTimer, &QTimer::timeout, this, [] { releaseFreedMemory(); });
    // Called on the writer's thread; the queued call is dropped if this object is gone by then
    // (the callback is removed before this object dies).
    m_writer->setOnDrained([this] { QMetaObject::invokeMethod(this, [this] { resumeReading(); }, Qt::QueuedConnection); });
}

FileTransferService::~FileTransferService()
{
    m_writer->setOnDrained(nullptr);
    // The transfers go first: they use the members below until their last moment.
    for (IncomingTransfer *incoming : std::as_const(m_incoming)) {
        incoming->shutDown();
        delete incoming;
    }
    for (OutgoingTransfer *outgoing : std::as_const(m_outgoing))
        delete outgoing;
}

void FileTransferService::init()
{
    if (m_started)
        return;
    m_started = true;
    restoreFromJournal();
    m_link.subscribe(transfer_codec::fileTransferTypes(), this,
                     [this](const QString &sender, boost::json::object &message) { _onMessage(sender, message); });
    m_peersSubscription = connect(&m_link, &PeerLink::connectedPeersChanged, this,
                                  [this](const QStringList &ids) { _onConnectedPeersChanged(ids); });
    m_replacedSubscription = connect(&m_link, &PeerLink::peerLinkReplaced, this,
                                     [this](const QString &peer) { onPeerLinkReplaced(peer); });
}

QCoro::Task<void> FileTransferService::dispose()
{
    m_link.unsubscribe(this);
    disconnect(m_peersSubscription);
    disconnect(m_replacedSubscription);
    for (IncomingTransfer *incoming : std::as_const(m_incoming))
        incoming->shutDown();
    m_publishTimer.stop();
    m_releaseTimer.stop();
    // A clean stop: every unfinished transfer is in the journal as it stands now.
    if (m_journal) {
        m_journal->writeNow();
        m_journal->stop();
    }
    m_disposed = true;
    co_return;
}

QList<TransferSessionPtr> FileTransferService::allSessions() const
{
    QList<TransferSessionPtr> list;
    list.reserve(m_outgoingOrder.size() + m_incomingOrder.size());
    for (const QString &id : m_outgoingOrder)
        list.append(m_outgoing.value(id)->session());
    for (const QString &id : m_incomingOrder)
        list.append(m_incoming.value(id)->session());
    return list;
}

TransferSessionPtr FileTransferService::sessionById(const QString &transferId) const
{
    if (const auto *in = m_incoming.value(transferId))
        return in->session();
    if (const auto *out = m_outgoing.value(transferId))
        return out->session();
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Publishing and the host's services

void FileTransferService::publishNow()
{
    // A status or a table changed: what the journal holds may have too.
    journalSoon();
    publish();
}

void FileTransferService::publish()
{
    m_publishTimer.stop();
    if (m_disposed)
        return;
    tidy();
    Q_EMIT sessionsChanged(allSessions());
}

// ---------------------------------------------------------------------------------------------
// Bounds of the transfer list: a program that runs for weeks keeps at most `maxSessions`
// transfers, and a finished one keeps its first rows and its figures only, whatever the peers
// send.

namespace {

bool finishedAndIdle(const IncomingTransfer &incoming)
{
    return isFinished(incoming.session()->status) && incoming.isIdle();
}

bool finishedAndIdle(const OutgoingTransfer &outgoing)
{
    return isFinished(outgoing.session()->status) && !outgoing.isBusy();
}

} // namespace

void FileTransferService::tidy()
{
    while (m_arrival.size() > m_options.maxSessions && dropOldestFinished()) {
    }
    for (const QString &transferId : std::as_const(m_arrival)) {
        const TransferSessionPtr session = sessionById(transferId);
        if (session && !session->isSummarised() && isFinished(session->status) && !m_summaryPlanned.contains(transferId))
            summariseLater(transferId);
    }
}

bool FileTransferService::dropOldestFinished()
{
    for (const QString &transferId : std::as_const(m_arrival)) {
        if (IncomingTransfer *incoming = m_incoming.value(transferId); incoming && finishedAndIdle(*incoming)) {
            // A transfer that failed keeps its ".part" files for a resume; dropped, it has none.
            incoming->discard();
            incoming->deleteLater();
            forget(transferId);
            return true;
        }
        if (OutgoingTransfer *outgoing = m_outgoing.value(transferId); outgoing && finishedAndIdle(*outgoing)) {
            outgoing->deleteLater();
            forget(transferId);
            return true;
        }
    }
    return false;
}

void FileTransferService::forget(const QString &transferId)
{
    if (m_incoming.remove(transferId))
        m_incomingOrder.removeOne(transferId);
    if (m_outgoing.remove(transferId))
        m_outgoingOrder.removeOne(transferId);
    m_arrival.removeOne(transferId);
    m_summaryPlanned.remove(transferId);
}

void FileTransferService::summariseLater(const QString &transferId)
{
    m_summaryPlanned.insert(transferId);
    QTimer::singleShot(m_options.summaryDelay, this, [this, transferId] {
        if (!m_summaryPlanned.remove(transferId) || m_disposed)
            return;
        if (summarise(transferId)) {
            publishNow();
            if (!m_releaseTimer.isActive())
                m_releaseTimer.start();
        }
    });
}

bool FileTransferService::summarise(const QString &transferId)
{
    // Not yet when work still runs, or when ".part" files wait for a resume: the next change
    // of the list plans it again.
    if (IncomingTransfer *incoming = m_incoming.value(transferId)) {
        if (incoming->session()->isSummarised() || !finishedAndIdle(*incoming) || incoming->holdsPartFiles())
            return false;
        incoming->summarise();
        return true;
    }
    if (OutgoingTransfer *outgoing = m_outgoing.value(transferId)) {
        if (outgoing->session()->isSummarised() || !finishedAndIdle(*outgoing))
            return false;
        outgoing->summarise();
        return true;
    }
    return false;
}

void FileTransferService::publishSoon()
{
    if (!m_publishTimer.isActive() && !m_disposed)
        m_publishTimer.start();
}

void FileTransferService::reportIncomingCompleted(const TransferSessionPtr &session)
{
    if (!m_disposed)
        Q_EMIT incomingCompleted(session);
}

void FileTransferService::reportResumedCompleted(const TransferSessionPtr &session)
{
    if (!m_disposed)
        Q_EMIT resumedTransferCompleted(session);
}

void FileTransferService::pauseReading(const QString &peer)
{
    if (m_pausedPeers.contains(peer))
        return;
    m_pausedPeers.insert(peer);
    m_link.setReadingPaused(peer, true);
}

void FileTransferService::resumeReading()
{
    if (m_writer->isFull())
        return; // filled again meanwhile: the next drain resumes
    const QSet<QString> paused = std::exchange(m_pausedPeers, {});
    for (const QString &peer : paused)
        m_link.setReadingPaused(peer, false);
}

QCoro::Task<QString> FileTransferService::saveDir()
{
    co_return currentSaveDir();
}

QString FileTransferService::currentSaveDir()
{
    QString setting;
    try {
        setting = m_store.getSetting(settings::kDownloadPath, QString());
    } catch (const std::exception &e) {
        logFailure(lcTransfer(), "保存先設定の読み込みに失敗しました: ", QString::fromUtf8(e.what()));
    }
    if (!setting.isEmpty()) {
        QDir().mkpath(setting);
        return setting;
    }
    QString folder;
    try {
        folder = m_folders.downloads();
    } catch (const std::exception &e) {
        logFailure(lcTransfer(), "ダウンロードディレクトリの取得に失敗しました: ", QString::fromUtf8(e.what()));
        folder.clear();
    }
    if (folder.isEmpty())
        folder = m_folders.documents();
    return folder;
}

// ---------------------------------------------------------------------------------------------
// Dispatch

void FileTransferService::_onMessage(const QString &sender, boost::json::object &message)
{
    using transfer_codec::Kind;
    const auto envelope = transfer_codec::open(message);
    if (!envelope)
        return logDropped(envelopeType(message), envelope.reason());
    const char *type = transfer_codec::typeName(envelope->kind);
    const boost::json::object &payload = *envelope->payload;

    switch (envelope->kind) {
    case Kind::request: {
        auto request = transfer_codec::decodeRequest(payload);
        if (!request)
            return logDropped(type, request.reason());
        return _onRequest(sender, std::move(*request));
    }
    case Kind::accept:
    case Kind::reject: {
        const auto transferId = transfer_codec::transferId(payload);
        if (!transferId)
            return logDropped(type, transferId.reason());
        // Only from the peer the request went to.
        if (OutgoingTransfer *outgoing = outgoingFrom(sender, *transferId))
            outgoing->answer(envelope->kind == Kind::accept);
        return;
    }
    case Kind::chunk: {
        const auto chunk = transfer_codec::decodeChunk(payload);
        if (!chunk)
            return logDropped(type, chunk.reason());
        if (IncomingTransfer *incoming = incomingFrom(sender, chunk->transferId))
            incoming->onChunk(*chunk);
        return;
    }
    case Kind::complete: {
        const auto file = transfer_codec::decodeComplete(payload);
        if (!file)
            return logDropped(type, file.reason());
        if (IncomingTransfer *incoming = incomingFrom(sender, file->transferId))
            spawn(incoming->onComplete(file->fileId));
        return;
    }
    case Kind::error: {
        const auto transferId = transfer_codec::transferId(payload);
        if (!transferId)
            return logDropped(type, transferId.reason());
        if (IncomingTransfer *incoming = incomingFrom(sender, *transferId)) {
            if (incoming->session()->status == TransferStatus::pending)
                expireRequest(*transferId);
            else
                incoming->onSenderFailed();
        }
        return;
    }
    case Kind::resumeRequest: {
        auto request = transfer_codec::decodeResumeRequest(payload);
        if (!request)
            return logDropped(type, request.reason());
        if (IncomingTransfer *incoming = incomingFrom(sender, request->transferId))
            spawn(incoming->onResumeRequest(std::move(*request)));
        return;
    }
    case Kind::resumeInfo: {
        auto info = transfer_codec::decodeResumeInfo(payload);
        if (!info)
            return logDropped(type, info.reason());
        OutgoingTransfer *outgoing = outgoingFrom(sender, info->transferId);
        const QString malformed = info->offsets.reason();
        if (outgoing && outgoing->takeResumeAnswer(std::move(info->offsets)) && !malformed.isEmpty())
            logDropped(type, malformed);
        return;
    }
    }
}

IncomingTransfer *FileTransferService::incomingFrom(const QString &sender, const QString &transferId) const
{
    IncomingTransfer *incoming = m_incoming.value(transferId);
    return incoming && incoming->peer() == sender ? incoming : nullptr;
}

OutgoingTransfer *FileTransferService::outgoingFrom(const QString &sender, const QString &transferId) const
{
    OutgoingTransfer *outgoing = m_outgoing.value(transferId);
    return outgoing && outgoing->peer() == sender ? outgoing : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Sending

OutgoingTransfer *FileTransferService::makeOutgoing(const QString &deviceId, QList<TransferFilePtr> files)
{
    if (!m_link.isConnected(deviceId))
        return nullptr;
    const QString transferId = newUuid();
    auto session = std::make_shared<TransferSession>(transferId, TransferDirection::send, std::move(files), deviceId);
    auto *outgoing = new OutgoingTransfer(*this, std::move(session), this);
    m_outgoing.insert(transferId, outgoing);
    m_outgoingOrder.append(transferId);
    m_arrival.append(transferId);
    publishNow();
    return outgoing;
}

QCoro::Task<bool> FileTransferService::sendFiles(QString deviceId, QList<TransferFilePtr> files)
{
    OutgoingTransfer *outgoing = makeOutgoing(deviceId, std::move(files));
    if (!outgoing)
        co_return false;
    auto offering = outgoing->offer();
    co_return co_await offering;
}

QCoro::Task<QList<std::pair<QString, bool>>> FileTransferService::sendFilesToMany(QStringList deviceIds,
                                                                                 QList<TransferFilePtr> files)
{
    // Tasks start at once; waiting for them in order keeps the answer in the order of the ids.
    std::vector<QCoro::Task<bool>> running;
    for (const QString &deviceId : deviceIds) {
        QList<TransferFilePtr> copies;
        for (const auto &file : files)
            copies.append(std::make_shared<TransferFile>(file->clone(newUuid())));
        running.push_back(sendFiles(deviceId, copies));
    }
    QList<std::pair<QString, bool>> answers;
    for (qsizetype i = 0; i < deviceIds.size(); ++i) {
        bool ok = false;
        try {
            ok = co_await running[size_t(i)];
        } catch (const std::exception &e) {
            logFailure(lcTransfer(), "ファイルの送信に失敗しました: ", QString::fromUtf8(e.what()));
        }
        answers.append({deviceIds[i], ok});
    }
    co_return answers;
}

QList<std::pair<QString, QString>> FileTransferService::startSendingToMany(const QStringList &deviceIds,
                                                                          const QList<TransferFilePtr> &files)
{
    QList<std::pair<QString, QString>> started;
    for (const QString &deviceId : deviceIds) {
        QList<TransferFilePtr> copies;
        for (const auto &file : files)
            copies.append(std::make_shared<TransferFile>(file->clone(newUuid())));
        OutgoingTransfer *outgoing = makeOutgoing(deviceId, std::move(copies));
        started.append({deviceId, outgoing ? outgoing->session()->transferId : QString()});
        if (outgoing)
            spawn(outgoing->offer());
    }
    return started;
}

QCoro::Task<void> FileTransferService::cancelTransfer(QString transferId)
{
    if (IncomingTransfer *incoming = m_incoming.value(transferId)) {
        if (incoming->session()->status == TransferStatus::pending) {
            auto refusing = rejectIncoming(transferId);
            co_await refusing;
        } else {
            auto cancelling = incoming->cancel();
            co_await cancelling;
        }
        co_return;
    }
    if (OutgoingTransfer *outgoing = m_outgoing.value(transferId)) {
        auto cancelling = outgoing->cancel();
        co_await cancelling;
    }
}

void FileTransferService::_onConnectedPeersChanged(const QStringList &deviceIds)
{
    const QSet<QString> now(deviceIds.begin(), deviceIds.end());
    QStringList added;
    for (const QString &id : deviceIds)
        if (!m_knownPeers.contains(id) && !added.contains(id))
            added.append(id);
    QStringList gone;
    for (const QString &id : std::as_const(m_knownPeers)) {
        if (!now.contains(id)) {
            ++m_linkLosses[id];
            m_pausedPeers.remove(id); // a new link starts unpaused
            gone.append(id);
        }
    }
    m_knownPeers = now;
    for (const QString &peer : std::as_const(gone))
        peerLinkLost(peer);
    for (const QString &peer : added)
        peerLinkBack(peer);
}

void FileTransferService::onPeerLinkReplaced(const QString &peer)
{
    // The peer came back (it restarted, or a reconnection raced) before its old link was seen
    // to go: the list of peers did not change, yet what the old link held is lost.
    if (!m_knownPeers.contains(peer))
        return;
    ++m_linkLosses[peer];
    m_pausedPeers.remove(peer);
    peerLinkLost(peer);
    peerLinkBack(peer);
}

void FileTransferService::peerLinkLost(const QString &peer)
{
    for (const QString &transferId : std::as_const(m_outgoingOrder)) {
        if (OutgoingTransfer *outgoing = m_outgoing.value(transferId); outgoing->peer() == peer)
            outgoing->linkLost();
    }
    withdrawRequestsOf(peer);
}

void FileTransferService::peerLinkBack(const QString &peer)
{
    // A copy: a resume that ends at once may change the tables.
    for (const QString &transferId : QStringList(m_outgoingOrder)) {
        if (OutgoingTransfer *outgoing = m_outgoing.value(transferId); outgoing && outgoing->peer() == peer)
            outgoing->linkBack();
    }
}

// ---------------------------------------------------------------------------------------------
// Receiving

void FileTransferService::_onRequest(const QString &sender, transfer_codec::Request request)
{
    if (m_incoming.contains(request.transferId))
        return logDropped(wire::type::kFileTransferRequest,
                          QStringLiteral("transfer already known: ") + request.transferId);
    // One question at a time and a few more queued behind it, per peer; a peer that keeps
    // asking gets its further requests refused as the user would refuse them.
    int waiting = 0;
    for (const IncomingTransfer *incoming : std::as_const(m_incoming))
        waiting += incoming->peer() == sender && incoming->session()->status == TransferStatus::pending;
    if (waiting >= wire::kMaxPendingRequestsPerPeer) {
        logDropped(wire::type::kFileTransferRequest,
                   QStringLiteral("%1 requests of this peer already wait for an answer").arg(waiting));
        spawn(m_link.sendTo(sender, transfer_codec::reject(request.transferId)));
        return;
    }
    auto session = std::make_shared<TransferSession>(request.transferId, TransferDirection::receive,
                                                     std::move(request.files), sender);
    auto *incoming = new IncomingTransfer(*this, m_writer, session, this);
    m_incoming.insert(request.transferId, incoming);
    m_incomingOrder.append(request.transferId);
    m_arrival.append(request.transferId);
    if (!m_disposed)
        Q_EMIT incomingRequestReceived(session);
    publishNow();
}

void FileTransferService::withdrawRequestsOf(const QString &peer)
{
    // A question whose asker has gone is over: it ends as refused, without a message (there is
    // no link to send it on), and leaves the list, which closes its prompt. The asker gives up
    // on it when it sees its link go.
    bool withdrawn = false;
    for (const QString &transferId : QStringList(m_incomingOrder)) {
        IncomingTransfer *incoming = m_incoming.value(transferId);
        if (incoming->peer() != peer || incoming->session()->status != TransferStatus::pending)
            continue;
        incoming->session()->status = TransferStatus::rejected;
        forget(transferId);
        incoming->deleteLater();
        withdrawn = true;
    }
    if (withdrawn)
        publishNow();
}

void FileTransferService::expireRequest(const QString &transferId)
{
    // The sender stopped waiting for the answer: the question is over and leaves the list (which
    // closes its prompt); an answer given afterwards finds nothing.
    IncomingTransfer *incoming = m_incoming.value(transferId);
    incoming->session()->status = TransferStatus::rejected;
    // The wire says the same when the sender's user cancelled the question: one that ends well
    // before a sender would stop waiting (less than half its time) was taken back, not left to
    // expire.
    const bool early = incoming->age() < m_options.answerTimeout.count() / 2;
    incoming->session()->endReason = early ? TransferEndReason::cancelledByPeer : TransferEndReason::expired;
    forget(transferId);
    incoming->deleteLater();
    publishNow();
}

QCoro::Task<void> FileTransferService::acceptIncoming(QString transferId)
{
    // Only a question still open: one that expired or was withdrawn is not started after all.
    if (IncomingTransfer *incoming = m_incoming.value(transferId);
        incoming && incoming->session()->status == TransferStatus::pending) {
        auto accepting = incoming->accept();
        co_await accepting;
    }
}

QCoro::Task<void> FileTransferService::rejectIncoming(QString transferId)
{
    IncomingTransfer *incoming = m_incoming.value(transferId);
    if (!incoming)
        co_return;
    QPointer<FileTransferService> self(this);
    QPointer<IncomingTransfer> guard(incoming);
    auto rejecting = incoming->reject();
    co_await rejecting;
    if (!self || !guard)
        co_return;
    if (m_incoming.value(transferId) == incoming) {
        forget(transferId);
        incoming->deleteLater();
    }
    publishNow();
}

// ---------------------------------------------------------------------------------------------
// Journal of unfinished transfers: what a restart needs to go on with them. Written at once when
// a transfer starts, within the journal interval after a status or a file changed, and on a
// clean stop; never from the chunk path.

void FileTransferService::journalNow()
{
    if (m_journal && !m_disposed)
        m_journal->writeNow();
}

void FileTransferService::journalSoon()
{
    if (m_journal && !m_disposed)
        m_journal->changed();
}

void FileTransferService::journalFileCompleted(const QString &transferId, const QString &fileId)
{
    if (m_journal && !m_disposed)
        m_journal->fileCompleted(transferId, fileId);
}

namespace {

bool worthJournaling(const OutgoingTransfer &outgoing)
{
    const TransferSession &session = *outgoing.session();
    return !session.isSummarised()
        && (session.status == TransferStatus::transferring || session.status == TransferStatus::reconnecting);
}

// Receiving, or stopped by silence and keeping its ".part" files for the sender's resume.
bool worthJournaling(const IncomingTransfer &incoming)
{
    const TransferSession &session = *incoming.session();
    if (session.isSummarised())
        return false;
    return session.status == TransferStatus::transferring || session.status == TransferStatus::reconnecting
        || (session.status == TransferStatus::error && session.endReason == TransferEndReason::none
            && incoming.holdsPartFiles());
}

} // namespace

QList<JournalEntry> FileTransferService::journalEntries() const
{
    QList<JournalEntry> entries;
    for (const QString &transferId : m_arrival) {
        if (entries.size() >= m_options.maxSessions)
            break;
        JournalEntry entry;
        TransferSessionPtr session;
        if (const OutgoingTransfer *outgoing = m_outgoing.value(transferId); outgoing && worthJournaling(*outgoing)) {
            session = outgoing->session();
            entry.direction = TransferDirection::send;
            for (const TransferFilePtr &file : std::as_const(session->files))
                entry.files.append(JournalFile{*file, QString(), 0});
        } else if (const IncomingTransfer *incoming = m_incoming.value(transferId);
                   incoming && worthJournaling(*incoming)) {
            session = incoming->session();
            entry.direction = TransferDirection::receive;
            for (const TransferFilePtr &file : std::as_const(session->files)) {
                const auto [partPath, received] = incoming->partOf(file->fileId);
                entry.files.append(JournalFile{*file, partPath, received});
            }
        } else {
            continue;
        }
        entry.transferId = transferId;
        entry.peer = session->peerDeviceId;
        if (!entry.files.isEmpty())
            entries.append(std::move(entry));
    }
    return entries;
}

void FileTransferService::restoreFromJournal()
{
    const QString dataFolder = m_store.isInitialised() ? m_store.dataFolder() : QString();
    if (dataFolder.isEmpty())
        return;
    m_journal = std::make_unique<TransferJournal>(dataFolder, m_options.maxSessions, m_options.journalInterval,
                                                  [this] { return journalEntries(); });
    const QList<JournalEntry> entries = m_journal->read();
    const QString saveFolder = currentSaveDir();
    QSet<QString> claimed;
    QStringList folders;
    for (const JournalEntry &entry : entries) {
        if (m_incoming.contains(entry.transferId) || m_outgoing.contains(entry.transferId))
            continue;
        if (entry.direction == TransferDirection::receive)
            restoreIncoming(entry, saveFolder, claimed, folders);
        else
            restoreOutgoing(entry);
    }
    // Before any message is read: nothing writes a ".part" file yet.
    TransferJournal::removeOrphanParts(saveFolder, folders, claimed);
    m_journal->writeNow();
    if (!m_arrival.isEmpty())
        publish();
}

void FileTransferService::restoreIncoming(const JournalEntry &entry, const QString &saveFolder,
                                          QSet<QString> &claimed, QStringList &folders)
{
    // Each file continues from what its ".part" file really holds: the bytes the writer had not
    // written when the program ended are not there, and the sender sends them again.
    const QString root = IncomingTransfer::canonical(saveFolder);
    QList<TransferFilePtr> files;
    struct Part {
        QString fileId;
        QString path;
        qint64 count;
    };
    QList<Part> parts;
    bool open = false;
    for (const JournalFile &saved : entry.files) {
        auto file = std::make_shared<TransferFile>(saved.meta);
        file->localPath.reset();
        if (file->status == TransferStatus::completed) {
            file->progress = 1.0;
            files.append(file);
            continue;
        }
        open = true;
        file->status = TransferStatus::pending;
        file->progress = 0.0;
        // Where it was made; or, when the journal was written before that, where it is made.
        const QString partPath = !saved.partPath.isEmpty()
            ? saved.partPath
            : IncomingTransfer::partFolder(saveFolder, *file, m_options.windowsSafeNames) + QLatin1Char('/')
                + TransferJournal::partName(entry.transferId, file->fileId);
        const QFileInfo info(partPath);
        bool usable = info.fileName() == TransferJournal::partName(entry.transferId, file->fileId);
        try {
            IncomingTransfer::assertWithinRoot(root, info.absolutePath());
        } catch (const std::exception &e) {
            logFailure(lcTransfer(), "受信途中のファイルを再開できません: ", e);
            usable = false;
        }
        const QString path = info.absoluteFilePath();
        const qint64 count = std::min(info.size(), file->fileSize);
        // One longer than its file cannot be continued unless cut to the declared size.
        if (usable && info.isFile() && !info.isSymLink() && (info.size() == count || QFile::resize(path, count))) {
            if (count > 0 || file->fileSize == 0) {
                file->status = TransferStatus::transferring;
                file->progress = file->fileSize == 0 ? 1.0 : double(count) / double(file->fileSize);
            }
            parts.append({file->fileId, path, count});
            claimed.insert(IncomingTransfer::canonical(path));
            folders.append(info.absolutePath());
        }
        files.append(file);
    }
    if (!open)
        return;
    auto session = std::make_shared<TransferSession>(entry.transferId, TransferDirection::receive, std::move(files),
                                                     entry.peer, TransferStatus::reconnecting);
    auto *incoming = new IncomingTransfer(*this, m_writer, std::move(session), this);
    for (const Part &part : std::as_const(parts))
        incoming->restorePart(part.fileId, part.path, root, part.count);
    incoming->awaitSender();
    adopt(incoming);
}

void FileTransferService::restoreOutgoing(const JournalEntry &entry)
{
    QList<TransferFilePtr> files;
    TransferFilePtr missing;
    for (const JournalFile &saved : entry.files) {
        auto file = std::make_shared<TransferFile>(saved.meta);
        if (file->status == TransferStatus::completed) {
            file->progress = 1.0;
        } else {
            // The receiver's counts tell where each file goes on from.
            file->status = saved.meta.status == TransferStatus::pending ? TransferStatus::pending
                                                                         : TransferStatus::transferring;
            file->progress = 0.0;
            if (!missing && (!file->localPath || !QFileInfo(*file->localPath).isFile()))
                missing = file;
        }
        files.append(file);
    }
    auto session = std::make_shared<TransferSession>(entry.transferId, TransferDirection::send, std::move(files),
                                                     entry.peer, TransferStatus::reconnecting);
    auto *outgoing = new OutgoingTransfer(*this, std::move(session), this);
    adopt(outgoing);
    if (missing) {
        logFailure(lcTransfer(), "送信元のファイルが見つからないため転送を再開できません: ",
                   missing->localPath.value_or(missing->fileName));
        missing->status = TransferStatus::error;
        outgoing->fail();
    }
}

void FileTransferService::adopt(IncomingTransfer *incoming)
{
    const QString &transferId = incoming->session()->transferId;
    m_incoming.insert(transferId, incoming);
    m_incomingOrder.append(transferId);
    m_arrival.append(transferId);
}

void FileTransferService::adopt(OutgoingTransfer *outgoing)
{
    const QString &transferId = outgoing->session()->transferId;
    m_outgoing.insert(transferId, outgoing);
    m_outgoingOrder.append(transferId);
    m_arrival.append(transferId);
}

} // namespace orvanta
