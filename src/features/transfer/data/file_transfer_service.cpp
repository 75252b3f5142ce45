#include "features/transfer/data/file_transfer_service.h"

#include "features/transfer/data/connection_transfer_link.h"
#include "features/transfer/data/write_behind_queue.h"

#include "shared/models/transfer_names.h"
#include "shared/platform/standard_folders.h"
#include "shared/services/base64.h"
#include "shared/services/local_db_service.h"
#include "shared/services/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUuid>

#include <deque>

namespace orvanta {

namespace {

constexpr char kRequest[] = "FILE_TRANSFER_REQUEST";
constexpr char kAccept[] = "FILE_TRANSFER_ACCEPT";
constexpr char kReject[] = "FILE_TRANSFER_REJECT";
constexpr char kChunk[] = "FILE_CHUNK";
constexpr char kComplete[] = "FILE_TRANSFER_COMPLETE";
constexpr char kError[] = "FILE_TRANSFER_ERROR";
constexpr char kResumeRequest[] = "FILE_RESUME_REQUEST";
constexpr char kResumeInfo[] = "FILE_RESUME_INFO";

boost::json::object envelope(const char *type, boost::json::object payload)
{
    boost::json::object message;
    message["type"] = type;
    message["payload"] = std::move(payload);
    return message;
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

std::optional<qint64> integer(const boost::json::object &o, boost::json::string_view key)
{
    auto it = o.find(key);
    if (it == o.end() || !it->value().is_int64())
        return std::nullopt;
    return it->value().as_int64();
}

void logDropped(const char *type, const QString &why)
{
    logFailure("不正なファイル転送メッセージを破棄しました: ", QString::fromLatin1(type) + QStringLiteral(" ") + why);
}

QCoro::Task<void> nothing()
{
    co_return;
}

} // namespace

struct FileTransferService::Outgoing {
    TransferSessionPtr session;
    QString peer;
    ResumeOffsets resumeOffsets; // each entry is used once
    bool sending = false;        // a sending loop runs; a second one would interleave chunks
    quint64 linkLosses = 0;      // the peer's link losses when the sending loop started
};

struct FileTransferService::Incoming {
    struct Work {
        std::function<QCoro::Task<void>()> run;
        OneShot<Unit> done;
    };
    // One file's chain: work starts when the previous work of that file has ended.
    struct Chain {
        std::deque<Work> pending;
        bool running = false;
    };

    TransferSessionPtr session;
    QString peer;
    QHash<QString, qint64> received;
    // Open ".part" files; chunks reach them through the write-behind queue.
    std::shared_ptr<WriteBehindQueue> writer;
    QHash<QString, std::shared_ptr<WriteBehindQueue::Target>> sinks;
    QHash<QString, QString> partPaths;
    // The canonical save folder a file's ".part" file was made in: finalizing checks against
    // it, so a change of the setting meanwhile does not lose the file.
    QHash<QString, QString> partRoots;
    QHash<QString, std::shared_ptr<Chain>> queues;
    std::unique_ptr<QTimer> stallTimer;
    bool discarded = false; // refused or disposed: nothing may create files for it any more

    QHash<QString, TransferFilePtr> filesById; // the session's files (their ids are unique)

    TransferFilePtr file(const QString &fileId) const { return filesById.value(fileId); }

    static QCoro::Task<void> pump(std::shared_ptr<Chain> chain)
    {
        chain->running = true;
        while (!chain->pending.empty()) {
            Work work = std::move(chain->pending.front());
            chain->pending.pop_front();
            std::exception_ptr error;
            try {
                co_await work.run();
            } catch (...) {
                error = std::current_exception();
            }
            if (error)
                work.done.fail(error);
            else
                work.done.complete();
        }
        chain->running = false;
    }

    // Runs `run` after the file's earlier work; the caller gets its own outcome.
    OneShot<Unit> enqueue(const QString &fileId, std::function<QCoro::Task<void>()> run)
    {
        auto &chain = queues[fileId];
        if (!chain)
            chain = std::make_shared<Chain>();
        Work work{std::move(run), OneShot<Unit>()};
        OneShot<Unit> done = work.done;
        chain->pending.push_back(std::move(work));
        if (!chain->running)
            spawn(pump(chain));
        return done;
    }

    void cancelStallTimer() { stallTimer.reset(); }

    // Waits for the file's queued chunks, then closes it; the failure's text when anything failed.
    std::optional<QString> closeSink(const std::shared_ptr<WriteBehindQueue::Target> &sink)
    {
        const bool written = writer->waitFor(sink);
        const bool flushed = written && sink->file->flush();
        sink->file->close();
        if (written && flushed && sink->file->error() == QFileDevice::NoError)
            return std::nullopt;
        return written ? sink->file->errorString() : sink->error;
    }

    void closeOpenSinks()
    {
        for (auto it = sinks.cbegin(); it != sinks.cend(); ++it) {
            if (const auto failure = closeSink(it.value())) {
                logFailure("一時ファイルシンクのクローズに失敗しました: ", *failure);
                // Resume from what the ".part" file really holds, not from what was queued.
                received.insert(it.key(), QFileInfo(it.value()->file->fileName()).size());
            }
        }
        sinks.clear();
    }

    void discardAllPartFiles()
    {
        closeOpenSinks();
        for (const QString &part : std::as_const(partPaths)) {
            QFile file(part);
            if (file.exists() && !file.remove())
                logFailure("一時ファイル(.part)の削除に失敗しました: ", file.errorString());
        }
        partPaths.clear();
        partRoots.clear();
        received.clear();
    }
};

FileTransferService::FileTransferService(ConnectionService &connection, LocalDbService &store,
                                         StandardFolders &folders, FileTransferOptions options, QObject *parent)
    : FileTransferService(std::make_unique<ConnectionTransferLink>(connection), nullptr, store, folders,
                          std::move(options), parent)
{
}

FileTransferService::FileTransferService(TransferLink &link, LocalDbService &store, StandardFolders &folders,
                                         FileTransferOptions options, QObject *parent)
    : FileTransferService(nullptr, &link, store, folders, std::move(options), parent)
{
}

FileTransferService::FileTransferService(std::unique_ptr<TransferLink> ownedLink, TransferLink *link,
                                         LocalDbService &store, StandardFolders &folders,
                                         FileTransferOptions options, QObject *parent)
    : QObject(parent)
    , m_ownedLink(std::move(ownedLink))
    , m_link(link ? *link : *m_ownedLink)
    , m_store(store)
    , m_folders(folders)
    , m_options(std::move(options))
    , m_writer(std::make_shared<WriteBehindQueue>(m_options.writeBehindBytes))
{
    qRegisterMetaType<orvanta::TransferSessionPtr>();
}

FileTransferService::~FileTransferService()
{
    for (const auto &incoming : std::as_const(m_incoming)) {
        incoming->discarded = true;
        incoming->cancelStallTimer();
        incoming->closeOpenSinks();
    }
}

void FileTransferService::init()
{
    if (m_started)
        return;
    m_started = true;
    m_subscriptions.append(connect(&m_link, &TransferLink::messageReceived, this,
                                   [this](const QString &sender, const boost::json::object &message) {
                                       _onMessage(sender, message);
                                   }));
    m_subscriptions.append(connect(&m_link, &TransferLink::connectedPeersChanged, this,
                                   [this](const QStringList &ids) { _onConnectedPeersChanged(ids); }));
}

QCoro::Task<void> FileTransferService::dispose()
{
    for (const auto &connection : std::as_const(m_subscriptions))
        disconnect(connection);
    m_subscriptions.clear();
    for (const auto &incoming : std::as_const(m_incoming)) {
        incoming->discarded = true;
        incoming->cancelStallTimer();
        incoming->closeOpenSinks();
    }
    m_disposed = true;
    co_return;
}

QList<TransferSessionPtr> FileTransferService::allSessions() const
{
    QList<TransferSessionPtr> list;
    list.reserve(m_outgoingOrder.size() + m_incomingOrder.size());
    for (const QString &id : m_outgoingOrder)
        list.append(m_outgoing.value(id)->session);
    for (const QString &id : m_incomingOrder)
        list.append(m_incoming.value(id)->session);
    return list;
}

TransferSessionPtr FileTransferService::sessionById(const QString &transferId) const
{
    if (auto in = m_incoming.value(transferId))
        return in->session;
    if (auto out = m_outgoing.value(transferId))
        return out->session;
    return nullptr;
}

void FileTransferService::_emit()
{
    if (!m_disposed)
        Q_EMIT sessionsChanged(allSessions());
}

// ---------------------------------------------------------------------------------------------
// Dispatch

void FileTransferService::_onMessage(const QString &sender, const boost::json::object &message)
{
    const auto type = json::text(message, "type");
    if (!type)
        return;
    static const QStringList handled = {
        QLatin1String(kRequest), QLatin1String(kAccept), QLatin1String(kReject), QLatin1String(kChunk),
        QLatin1String(kComplete), QLatin1String(kError), QLatin1String(kResumeRequest), QLatin1String(kResumeInfo)};
    if (!handled.contains(*type))
        return; // other services read the same channel
    // Read in place: a chunk's payload carries a megabyte of text.
    static const boost::json::object noPayload;
    const boost::json::object *payloadPtr = &noPayload;
    if (auto it = message.find("payload"); it != message.end()) {
        if (!it->value().is_object()) {
            logDropped(type->toLatin1().constData(), QStringLiteral("payload is not an object"));
            return;
        }
        payloadPtr = &it->value().as_object();
    }
    const boost::json::object &payload = *payloadPtr;

    if (*type == QLatin1String(kRequest)) {
        _onRequest(sender, payload);
    } else if (*type == QLatin1String(kAccept) || *type == QLatin1String(kReject)) {
        const auto transferId = json::text(payload, "transferId");
        if (!transferId)
            return logDropped(kAccept, QStringLiteral("no transferId"));
        const auto outgoing = m_outgoing.value(*transferId);
        if (!outgoing || outgoing->peer != sender)
            return; // not ours, or not from the peer the request went to
        if (m_acceptWaiters.contains(*transferId))
            m_acceptWaiters[*transferId].complete(*type == QLatin1String(kAccept));
    } else if (*type == QLatin1String(kChunk)) {
        _onChunk(sender, payload);
    } else if (*type == QLatin1String(kComplete)) {
        spawn(_onComplete(sender, payload));
    } else if (*type == QLatin1String(kError)) {
        _onTransferError(sender, payload);
    } else if (*type == QLatin1String(kResumeRequest)) {
        spawn(_onResumeRequest(sender, payload));
    } else if (*type == QLatin1String(kResumeInfo)) {
        _onResumeInfo(sender, payload);
    }
}

// The incoming transfer a message names, when it exists and the message comes from its peer.
FileTransferService::IncomingPtr FileTransferService::incomingFrom(const QString &sender,
                                                                   const boost::json::object &payload) const
{
    const auto transferId = json::text(payload, "transferId");
    if (!transferId)
        return nullptr;
    auto incoming = m_incoming.value(*transferId);
    if (!incoming || incoming->peer != sender)
        return nullptr;
    return incoming;
}

// ---------------------------------------------------------------------------------------------
// Sending

QCoro::Task<bool> FileTransferService::sendFiles(QString deviceId, QList<TransferFilePtr> files)
{
    if (!m_link.isConnected(deviceId))
        co_return false;
    QPointer<FileTransferService> self(this);
    const QString transferId = newUuid();
    auto outgoing = std::make_shared<Outgoing>();
    outgoing->session = std::make_shared<TransferSession>(transferId, TransferDirection::send, files, deviceId);
    outgoing->peer = deviceId;
    m_outgoing.insert(transferId, outgoing);
    m_outgoingOrder.append(transferId);
    _emit();

    boost::json::array metas;
    for (const auto &file : files)
        metas.push_back(file->toMeta());
    boost::json::object payload;
    payload["transferId"] = json::str(transferId);
    payload["files"] = std::move(metas);
    payload["totalSize"] = outgoing->session->totalSize();
    // The waiter exists before the request leaves: the answer may come while sendTo still waits.
    OneShot<bool> answer;
    m_acceptWaiters.insert(transferId, answer);
    auto requestSent = m_link.sendTo(deviceId, envelope(kRequest, std::move(payload)));
    co_await requestSent;

    bool accepted = false;
    try {
        auto answered = withTimeout(answer, m_options.answerTimeout, QStringLiteral("no answer"));
        accepted = co_await answered;
    } catch (...) {
        accepted = false;
    }
    if (!self)
        co_return false;
    m_acceptWaiters.remove(transferId);
    if (!accepted) {
        outgoing->session->status = TransferStatus::rejected;
        _emit();
        co_return false;
    }
    outgoing->session->status = TransferStatus::transferring;
    _emit();
    auto sending = _continueSending(transferId);
    co_return co_await sending;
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
        } catch (...) {
            ok = false;
        }
        answers.append({deviceIds[i], ok});
    }
    co_return answers;
}

QCoro::Task<bool> FileTransferService::_continueSending(QString transferId)
{
    auto outgoing = m_outgoing.value(transferId);
    if (!outgoing || outgoing->sending)
        co_return false;
    QPointer<FileTransferService> self(this);
    outgoing->sending = true;
    outgoing->linkLosses = m_linkLosses.value(outgoing->peer);
    bool stopped = false;
    const auto files = outgoing->session->files;
    for (const auto &file : files) {
        if (file->status == TransferStatus::completed)
            continue;
        auto sendingFile = _sendOneFile(outgoing, file);
        const SendOutcome outcome = co_await sendingFile;
        if (!self)
            co_return false;
        if (outcome == SendOutcome::failed) {
            outgoing->session->status = TransferStatus::error;
            stopped = true;
            break;
        }
        if (outcome == SendOutcome::disconnected) {
            outgoing->session->status = TransferStatus::reconnecting;
            stopped = true;
            break;
        }
    }
    outgoing->sending = false;
    if (!stopped)
        outgoing->session->status = TransferStatus::completed;
    _emit();
    // The link came back before the loop noticed it was gone: no return of the peer will be
    // seen, so the resumption starts now.
    if (outgoing->session->status == TransferStatus::reconnecting && m_link.isConnected(outgoing->peer))
        spawn(_resumeSession(transferId));
    co_return !stopped;
}

QCoro::Task<FileTransferService::SendOutcome> FileTransferService::_sendOneFile(OutgoingPtr outgoing,
                                                                                TransferFilePtr file)
{
    if (!file->localPath)
        co_return SendOutcome::failed;
    QPointer<FileTransferService> self(this);
    const QString transferId = outgoing->session->transferId;
    const QString peer = outgoing->peer;
    bool failed = false;
    {
        QFile source(*file->localPath);
        try {
            if (!QFileInfo::exists(*file->localPath))
                throw Error(QStringLiteral("no such file: %1").arg(*file->localPath));
            const qint64 length = QFileInfo(*file->localPath).size();
            qint64 offset = outgoing->resumeOffsets.take(file->fileId);
            if (offset < 0 || offset > length)
                offset = 0;
            file->status = TransferStatus::transferring;
            file->progress = length == 0 ? 1.0 : double(offset) / double(length);
            _emit();
            if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                throw Error(source.errorString());
            // One chunk of each file in memory at a time; the read buffer is reused for every chunk.
            QByteArray bytes(std::min<qint64>(m_options.chunkSize, length), Qt::Uninitialized);

            while (offset < length) {
                if (!m_link.isConnected(peer) || m_linkLosses.value(peer) != outgoing->linkLosses)
                    co_return SendOutcome::disconnected;
                const qint64 end = std::min(offset + m_options.chunkSize, length);
                if (!source.seek(offset))
                    throw Error(source.errorString());
                const qint64 wanted = end - offset;
                const qint64 got = source.read(bytes.data(), wanted);
                if (got != wanted)
                    throw Error(got < 0 ? source.errorString() : QStringLiteral("short read"));
                // Encoded straight into the message's own string.
                boost::json::string data;
                const auto encodedSize = std::size_t(base64::encodedSize(got));
                data.reserve(encodedSize);
                base64::encodeTo(QByteArrayView(bytes.constData(), got), data.data());
                data.grow(encodedSize);
                boost::json::object payload;
                payload["transferId"] = json::str(transferId);
                payload["fileId"] = json::str(file->fileId);
                payload["offset"] = offset;
                payload["data"] = std::move(data);
                auto chunkSent = m_link.sendTo(peer, envelope(kChunk, std::move(payload)));
                const bool sent = co_await chunkSent;
                if (!self)
                    co_return SendOutcome::disconnected;
                if (!sent)
                    co_return SendOutcome::disconnected;
                file->progress = double(end) / double(length);
                _emit();
                offset = end;
            }
            boost::json::object payload;
            payload["transferId"] = json::str(transferId);
            payload["fileId"] = json::str(file->fileId);
            if (m_linkLosses.value(peer) != outgoing->linkLosses)
                co_return SendOutcome::disconnected;
            auto completeSent = m_link.sendTo(peer, envelope(kComplete, std::move(payload)));
            const bool sent = co_await completeSent;
            if (!self || !sent)
                co_return SendOutcome::disconnected;
            file->status = TransferStatus::completed;
            file->progress = 1.0;
            _emit();
            co_return SendOutcome::success;
        } catch (const std::exception &e) {
            logFailure("ファイルの送信に失敗しました: ", QString::fromUtf8(e.what()));
            failed = true;
        }
    }
    if (failed) {
        file->status = TransferStatus::error;
        _emit();
        boost::json::object payload;
        payload["transferId"] = json::str(transferId);
        payload["error"] = "send_failed";
        auto errorSent = m_link.sendTo(peer, envelope(kError, std::move(payload)));
        co_await errorSent;
    }
    co_return SendOutcome::failed;
}

// ---------------------------------------------------------------------------------------------
// Resuming

void FileTransferService::_onConnectedPeersChanged(const QStringList &deviceIds)
{
    const QSet<QString> now(deviceIds.begin(), deviceIds.end());
    QStringList added;
    for (const QString &id : deviceIds)
        if (!m_knownPeers.contains(id) && !added.contains(id))
            added.append(id);
    for (const QString &gone : std::as_const(m_knownPeers))
        if (!now.contains(gone))
            ++m_linkLosses[gone];
    m_knownPeers = now;
    for (const QString &peer : added) {
        for (const QString &transferId : std::as_const(m_outgoingOrder)) {
            const auto &outgoing = m_outgoing.value(transferId);
            if (outgoing->peer == peer && outgoing->session->status == TransferStatus::reconnecting)
                spawn(_resumeSession(transferId));
        }
    }
}

QCoro::Task<void> FileTransferService::_resumeSession(QString transferId)
{
    auto outgoing = m_outgoing.value(transferId);
    if (!outgoing || outgoing->sending)
        co_return;
    QPointer<FileTransferService> self(this);
    boost::json::array fileIds;
    for (const auto &file : outgoing->session->files)
        if (file->status != TransferStatus::completed)
            fileIds.push_back(json::str(file->fileId));
    if (!m_link.isConnected(outgoing->peer))
        co_return;

    const quint64 serial = m_nextWaiterSerial++;
    OneShot<ResumeOffsets> answer;
    m_resumeWaiters.insert(transferId, {serial, answer});
    auto forget = [this, transferId, serial] {
        auto it = m_resumeWaiters.find(transferId);
        if (it != m_resumeWaiters.end() && it->first == serial)
            m_resumeWaiters.erase(it);
    };
    boost::json::object payload;
    payload["transferId"] = json::str(transferId);
    payload["fileIds"] = std::move(fileIds);
    auto requestSent = m_link.sendTo(outgoing->peer, envelope(kResumeRequest, std::move(payload)));
    const bool sent = co_await requestSent;
    if (!self)
        co_return;
    if (!sent) {
        forget();
        co_return;
    }
    ResumeOffsets offsets;
    try {
        auto answered = withTimeout(answer, m_options.resumeAnswerTimeout, QStringLiteral("no resume answer"));
        offsets = co_await answered;
    } catch (...) {
        if (self)
            forget();
        co_return;
    }
    if (!self)
        co_return;
    forget();
    if (outgoing->sending || outgoing->session->status != TransferStatus::reconnecting)
        co_return; // another attempt got there first
    outgoing->resumeOffsets = offsets;
    outgoing->session->status = TransferStatus::transferring;
    _emit();
    auto sending = _continueSending(transferId);
    const bool allSent = co_await sending;
    if (self && allSent && !m_disposed)
        Q_EMIT resumedTransferCompleted(outgoing->session);
}

void FileTransferService::_onResumeInfo(const QString &sender, const boost::json::object &payload)
{
    const auto transferId = json::text(payload, "transferId");
    if (!transferId)
        return logDropped(kResumeInfo, QStringLiteral("no transferId"));
    const auto outgoing = m_outgoing.value(*transferId);
    if (!outgoing || outgoing->peer != sender)
        return;
    auto it = m_resumeWaiters.find(*transferId);
    if (it == m_resumeWaiters.end())
        return;
    OneShot<ResumeOffsets> answer = it->second;
    m_resumeWaiters.erase(it);
    auto offsets = payload.find("offsets");
    if (offsets == payload.end() || !offsets->value().is_object())
        return logDropped(kResumeInfo, QStringLiteral("offsets is not an object"));
    ResumeOffsets table;
    for (const auto &member : offsets->value().as_object()) {
        if (!member.value().is_int64())
            return logDropped(kResumeInfo, QStringLiteral("an offset is not an integer"));
        table.insert(json::qstr(member.key()), member.value().as_int64());
    }
    answer.complete(table);
}

QCoro::Task<void> FileTransferService::_onResumeRequest(QString sender, boost::json::object payload)
{
    const auto incoming = incomingFrom(sender, payload);
    if (!incoming)
        co_return;
    auto fileIds = payload.find("fileIds");
    if (fileIds == payload.end() || !fileIds->value().is_array())
        co_return logDropped(kResumeRequest, QStringLiteral("fileIds is not a list"));
    boost::json::object offsets;
    QSet<QString> listed;
    for (const auto &id : fileIds->value().as_array()) {
        if (!id.is_string())
            co_return logDropped(kResumeRequest, QStringLiteral("a fileId is not a string"));
        const QString fileId = json::qstr(id.as_string());
        listed.insert(fileId);
        qint64 count = incoming->received.value(fileId, 0);
        // A file already saved has every byte: the sender then only repeats its completion.
        if (const auto file = incoming->file(fileId); file && file->status == TransferStatus::completed)
            count = file->fileSize;
        offsets[id.as_string()] = count;
    }
    resetStallTimer(incoming);
    boost::json::object answer;
    answer["transferId"] = json::str(incoming->session->transferId);
    answer["offsets"] = std::move(offsets);
    QPointer<FileTransferService> self(this);
    auto infoSent = m_link.sendTo(sender, envelope(kResumeInfo, std::move(answer)));
    co_await infoSent;
    if (!self || incoming->discarded || incoming->session->status == TransferStatus::pending)
        co_return;

    // The request leaves out the files the sender has handed to the link to their end. The end
    // of one of them (its completion, perhaps its last chunks) may have gone down with the link,
    // and nothing will ever be sent for it again: it is saved when every byte is here and fails
    // otherwise, so that the transfer still comes to an end.
    std::vector<OneShot<Unit>> settling;
    for (const auto &file : incoming->session->files) {
        // A file the stall timer failed still has its ".part" file; an aborted one has none.
        const bool failedForGood = file->status == TransferStatus::error && !incoming->partPaths.contains(file->fileId);
        if (listed.contains(file->fileId) || file->status == TransferStatus::completed || failedForGood)
            continue;
        std::function<QCoro::Task<void>()> settle = [self, incoming, file]() {
            if (!self)
                return nothing();
            if (incoming->received.value(file->fileId, 0) == file->fileSize)
                return self->_finalizeIncomingFile(incoming, file);
            self->_abortIncomingFile(incoming, file);
            return nothing();
        };
        settling.push_back(incoming->enqueue(file->fileId, std::move(settle)));
    }
    if (settling.empty())
        co_return;
    for (auto &done : settling) {
        try {
            co_await done;
        } catch (...) {
        }
    }
    if (self)
        _endIncomingIfDone(incoming);
}

// ---------------------------------------------------------------------------------------------
// Receiving

QCoro::Task<QString> FileTransferService::saveDir()
{
    QString setting;
    try {
        setting = m_store.getSetting(QStringLiteral("download_path"), QString());
    } catch (const std::exception &e) {
        logFailure("保存先設定の読み込みに失敗しました: ", QString::fromUtf8(e.what()));
    }
    if (!setting.isEmpty()) {
        QDir().mkpath(setting);
        co_return setting;
    }
    QString folder;
    try {
        folder = m_folders.downloads();
    } catch (const std::exception &e) {
        logFailure("ダウンロードディレクトリの取得に失敗しました: ", QString::fromUtf8(e.what()));
        folder.clear();
    }
    if (folder.isEmpty())
        folder = m_folders.documents();
    co_return folder;
}

void FileTransferService::_onRequest(const QString &sender, const boost::json::object &payload)
{
    const auto transferId = json::text(payload, "transferId");
    auto files = payload.find("files");
    if (!transferId || files == payload.end() || !files->value().is_array())
        return logDropped(kRequest, QStringLiteral("transferId or files missing"));
    if (m_incoming.contains(*transferId))
        return logDropped(kRequest, QStringLiteral("transfer already known: ") + *transferId);
    QList<TransferFilePtr> list;
    QSet<QString> ids;
    for (const auto &element : files->value().as_array()) {
        if (!element.is_object())
            return logDropped(kRequest, QStringLiteral("a file is not an object"));
        try {
            auto file = std::make_shared<TransferFile>(TransferFile::fromMeta(element.as_object()));
            if (ids.contains(file->fileId)) // two files could never be told apart
                return logDropped(kRequest, QStringLiteral("duplicate fileId"));
            ids.insert(file->fileId);
            list.append(std::move(file));
        } catch (const std::exception &e) {
            return logDropped(kRequest, QString::fromUtf8(e.what()));
        }
    }
    auto incoming = std::make_shared<Incoming>();
    incoming->writer = m_writer;
    incoming->session = std::make_shared<TransferSession>(*transferId, TransferDirection::receive, list, sender);
    for (const auto &file : std::as_const(list))
        incoming->filesById.insert(file->fileId, file);
    incoming->peer = sender;
    m_incoming.insert(*transferId, incoming);
    m_incomingOrder.append(*transferId);
    if (!m_disposed)
        Q_EMIT incomingRequestReceived(incoming->session);
    _emit();
}

QCoro::Task<void> FileTransferService::acceptIncoming(QString transferId)
{
    auto incoming = m_incoming.value(transferId);
    if (!incoming)
        co_return;
    incoming->session->status = TransferStatus::transferring;
    resetStallTimer(incoming);
    boost::json::object payload;
    payload["transferId"] = json::str(transferId);
    QPointer<FileTransferService> self(this);
    auto acceptSent = m_link.sendTo(incoming->peer, envelope(kAccept, std::move(payload)));
    co_await acceptSent;
    if (self)
        _emit();
}

QCoro::Task<void> FileTransferService::rejectIncoming(QString transferId)
{
    auto incoming = m_incoming.value(transferId);
    if (!incoming)
        co_return;
    incoming->cancelStallTimer();
    incoming->session->status = TransferStatus::rejected;
    boost::json::object payload;
    payload["transferId"] = json::str(transferId);
    payload["reason"] = "user_cancelled";
    QPointer<FileTransferService> self(this);
    auto rejectSent = m_link.sendTo(incoming->peer, envelope(kReject, std::move(payload)));
    co_await rejectSent;
    if (!self)
        co_return;
    incoming->discarded = true;
    incoming->discardAllPartFiles();
    if (m_incoming.value(transferId) == incoming) {
        m_incoming.remove(transferId);
        m_incomingOrder.removeOne(transferId);
    }
    _emit();
}

void FileTransferService::_onChunk(const QString &sender, const boost::json::object &payload)
{
    const auto incoming = incomingFrom(sender, payload);
    if (!incoming)
        return;
    // Nothing is written before the user has accepted the transfer.
    if (incoming->session->status == TransferStatus::pending || incoming->discarded)
        return logDropped(kChunk, QStringLiteral("transfer not accepted or closed"));
    const auto fileId = json::text(payload, "fileId");
    const auto offset = integer(payload, "offset");
    auto data = payload.find("data");
    if (!fileId || !offset || data == payload.end() || !data->value().is_string())
        return logDropped(kChunk, QStringLiteral("fileId, offset or data missing"));
    const auto &text = data->value().as_string();
    const QByteArrayView encoded(text.data(), qsizetype(text.size()));
    const qsizetype size = base64::decodedSize(encoded);
    WriteBehindQueue::Block decoded = m_writer->spareBlock();
    if (size < 0 || !base64::decodeTo(encoded, decoded.resize(size)))
        return logDropped(kChunk, QStringLiteral("data is not Base64"));
    const auto file = incoming->file(*fileId);
    if (!file || file->status == TransferStatus::completed)
        return;
    QPointer<FileTransferService> self(this);
    // The bytes move on to the writer, so its buffer comes back for the next chunk.
    incoming->enqueue(*fileId, [self, incoming, file, offset = *offset, bytes = std::move(decoded)]() mutable {
        return self ? self->_writeChunk(incoming, file, offset, std::move(bytes)) : nothing();
    });
}

QCoro::Task<void> FileTransferService::_writeChunk(IncomingPtr incoming, TransferFilePtr file, qint64 offset,
                                                   WriteBehindQueue::Block bytes)
{
    const qint64 received = incoming->received.value(file->fileId, 0);
    if (offset != received)
        co_return; // repeated or out of order
    const qint64 total = received + bytes.size();
    if (total > file->fileSize) {
        _abortIncomingFile(incoming, file);
        co_return;
    }
    QPointer<FileTransferService> self(this);
    auto opening = _sinkFor(incoming, file);
    QFile *sink = co_await opening;
    if (!self)
        co_return;
    if (!sink || !incoming->writer->append(incoming->sinks.value(file->fileId), std::move(bytes))) {
        _abortIncomingFile(incoming, file);
        co_return;
    }
    incoming->received.insert(file->fileId, total);
    file->status = TransferStatus::transferring;
    file->progress = file->fileSize == 0 ? 1.0 : double(total) / double(file->fileSize);
    resetStallTimer(incoming);
    _emit();
}

QCoro::Task<QFile *> FileTransferService::_sinkFor(IncomingPtr incoming, TransferFilePtr file)
{
    const QString fileId = file->fileId;
    if (auto sink = incoming->sinks.value(fileId))
        co_return sink->file.get();
    try {
        if (!incoming->partPaths.contains(fileId)) {
            QPointer<FileTransferService> self(this);
            auto folder = saveDir();
            const QString saveFolder = co_await folder;
            if (!self || incoming->discarded)
                co_return nullptr;
            if (incoming->partPaths.contains(fileId) || incoming->sinks.contains(fileId))
                throw Error(QStringLiteral("part file made twice"));
            const QString root = canonical(saveFolder);
            QString dir = saveFolder;
            if (file->relativePath) {
                const qsizetype slash = file->relativePath->lastIndexOf(QLatin1Char('/'));
                if (slash > 0) {
                    for (const QString &segment : file->relativePath->left(slash).split(QLatin1Char('/')))
                        dir += QLatin1Char('/') + safeSegment(segment);
                }
            }
            _assertWithinRoot(root, dir);
            if (!QDir().mkpath(dir))
                throw Error(QStringLiteral("cannot create %1").arg(dir));
            // The ids come from the peer: the name must stay one plain segment.
            const QString partName = QLatin1Char('.') + incoming->session->transferId + QLatin1Char('_') + fileId
                + QStringLiteral(".part");
            if (partName.contains(QLatin1Char('/')) || partName.contains(QLatin1Char('\\'))
                || windowsSafeName(partName) != partName || partName.toUtf8().size() > 255)
                throw Error(QStringLiteral("保存先が許可されたディレクトリ外です: ") + partName);
            const QString part = dir + QLatin1Char('/') + partName;
            _assertWithinRoot(root, QFileInfo(part).absolutePath());
            auto sink = std::make_shared<WriteBehindQueue::Target>();
            sink->file = std::make_shared<QFile>(part);
            if (!sink->file->open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw Error(sink->file->errorString());
            sink->allowDirect = file->fileSize >= m_options.directWriteMinimum;
            incoming->sinks.insert(fileId, sink);
            incoming->partPaths.insert(fileId, part);
            incoming->partRoots.insert(fileId, root);
            co_return sink->file.get();
        }
        // The stall timer closed the stream: continue the same ".part" file.
        auto sink = std::make_shared<WriteBehindQueue::Target>();
        sink->file = std::make_shared<QFile>(incoming->partPaths.value(fileId));
        if (!sink->file->open(QIODevice::WriteOnly | QIODevice::Append))
            throw Error(sink->file->errorString());
        sink->position = sink->file->size();
        sink->allowDirect = file->fileSize >= m_options.directWriteMinimum;
        incoming->sinks.insert(fileId, sink);
        co_return sink->file.get();
    } catch (const std::exception &e) {
        logFailure("受信ファイルの一時ファイルを用意できませんでした: ", QString::fromUtf8(e.what()));
    }
    co_return nullptr;
}

void FileTransferService::_abortIncomingFile(const IncomingPtr &incoming, const TransferFilePtr &file)
{
    const QString fileId = file->fileId;
    const auto sink = incoming->sinks.take(fileId);
    const QString part = incoming->partPaths.take(fileId);
    incoming->partRoots.remove(fileId);
    incoming->received.remove(fileId);
    if (const auto failure = sink ? incoming->closeSink(sink) : std::nullopt)
        logFailure("受信中断時のファイルシンクのクローズに失敗しました: ", *failure);
    if (!part.isEmpty() && QFile::exists(part)) {
        QFile partFile(part);
        if (!partFile.remove())
            logFailure("受信中断時の一時ファイルの削除に失敗しました: ", partFile.errorString());
    }
    file->status = TransferStatus::error;
    _emit();
}

QCoro::Task<void> FileTransferService::_onComplete(QString sender, boost::json::object payload)
{
    const auto incoming = incomingFrom(sender, payload);
    if (!incoming)
        co_return;
    if (incoming->session->status == TransferStatus::pending || incoming->discarded)
        co_return logDropped(kComplete, QStringLiteral("transfer not accepted or closed"));
    const auto fileId = json::text(payload, "fileId");
    if (!fileId)
        co_return;
    const auto file = incoming->file(*fileId);
    if (!file || file->status == TransferStatus::completed)
        co_return; // unknown, or saved already (a resumed sender repeats the completion)
    QPointer<FileTransferService> self(this);
    try {
        std::function<QCoro::Task<void>()> finalize = [self, incoming, file]() {
            return self ? self->_finalizeIncomingFile(incoming, file) : nothing();
        };
        OneShot<Unit> finalized = incoming->enqueue(*fileId, std::move(finalize));
        co_await finalized;
    } catch (...) {
    }
    if (self)
        _endIncomingIfDone(incoming);
}

void FileTransferService::_endIncomingIfDone(const IncomingPtr &incoming)
{
    bool allDone = true;
    bool anyError = false;
    // From the end, stopping at the first unfinished file: files are saved in order, so this
    // looks at one file per completion instead of at all of them.
    const auto &files = incoming->session->files;
    for (auto f = files.crbegin(); f != files.crend() && allDone; ++f) {
        allDone = (*f)->status == TransferStatus::completed || (*f)->status == TransferStatus::error;
        anyError = anyError || (*f)->status == TransferStatus::error;
    }
    if (allDone) {
        incoming->cancelStallTimer();
        // Two files finalized side by side both find the transfer done: it ends once.
        const bool endsNow = incoming->session->status != TransferStatus::completed;
        incoming->session->status = anyError ? TransferStatus::error : TransferStatus::completed;
        if (endsNow && !anyError && !m_disposed)
            Q_EMIT incomingCompleted(incoming->session);
    } else {
        resetStallTimer(incoming);
    }
    _emit();
}

QCoro::Task<void> FileTransferService::_finalizeIncomingFile(IncomingPtr incoming, TransferFilePtr file)
{
    const QString fileId = file->fileId;
    QPointer<FileTransferService> self(this);
    // The file's queued bytes reach the disk first, without holding up the event loop.
    if (const auto sink = incoming->sinks.value(fileId)) {
        auto written = incoming->writer->written(sink);
        co_await written;
        if (!self)
            co_return;
    }
    // A file of 0 bytes gets no chunk: make its (empty) ".part" file now.
    if (!incoming->partPaths.contains(fileId) && file->fileSize == 0) {
        auto opening = _sinkFor(incoming, file);
        co_await opening;
        if (!self)
            co_return;
    }
    const QString part = incoming->partPaths.take(fileId);
    const auto sink = incoming->sinks.take(fileId);
    const QString root = incoming->partRoots.take(fileId);
    const qint64 received = incoming->received.take(fileId);
    if (part.isEmpty()) {
        file->status = TransferStatus::error;
        co_return;
    }
    try {
        if (const auto failure = sink ? incoming->closeSink(sink) : std::nullopt)
            throw Error(*failure);
        // A stream the stall timer closed is fine when every byte had been written; a file
        // that lacks bytes is not saved as if it were whole.
        if (received != file->fileSize)
            throw Error(QStringLiteral("received %1 of %2 bytes").arg(received).arg(file->fileSize));
        const QString dir = QFileInfo(part).absolutePath();
        _assertWithinRoot(root, dir);
        const QString name = safeSegment(file->fileName);
        QString target = QDir(dir).filePath(name);
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            target = QDir(dir).filePath(_uniqueName(dir, name));
        _assertWithinRoot(root, QFileInfo(target).absolutePath());
        QFile partFile(part);
        if (!partFile.rename(target))
            throw Error(partFile.errorString());
        file->localPath = target;
        file->status = TransferStatus::completed;
        file->progress = 1.0;
    } catch (const std::exception &e) {
        logFailure("受信ファイルの確定に失敗しました: ", QString::fromUtf8(e.what()));
        file->status = TransferStatus::error;
        QFile partFile(part);
        if (partFile.exists() && !partFile.remove())
            logFailure("受信確定失敗時の一時ファイル削除に失敗しました: ", partFile.errorString());
    }
}

void FileTransferService::_onTransferError(const QString &sender, const boost::json::object &payload)
{
    const auto incoming = incomingFrom(sender, payload);
    if (!incoming)
        return;
    incoming->cancelStallTimer();
    // The sender has given up and will never resume: nothing is kept for it, and no chunk still
    // on its way starts a new ".part" file.
    incoming->discarded = true;
    incoming->discardAllPartFiles();
    for (const auto &file : incoming->session->files)
        if (file->status != TransferStatus::completed)
            file->status = TransferStatus::error;
    incoming->session->status = TransferStatus::error;
    _emit();
}

void FileTransferService::resetStallTimer(const IncomingPtr &incoming)
{
    incoming->stallTimer = std::make_unique<QTimer>();
    incoming->stallTimer->setSingleShot(true);
    const QString transferId = incoming->session->transferId;
    connect(incoming->stallTimer.get(), &QTimer::timeout, this, [this, transferId] { _onIncomingStalled(transferId); });
    incoming->stallTimer->start(m_options.stallTimeout);
}

void FileTransferService::_onIncomingStalled(const QString &transferId)
{
    const auto incoming = m_incoming.value(transferId);
    if (!incoming)
        return;
    bool changed = false;
    for (const auto &file : incoming->session->files) {
        if (file->status != TransferStatus::completed && file->status != TransferStatus::error) {
            file->status = TransferStatus::error;
            changed = true;
        }
    }
    if (!changed)
        return;
    incoming->closeOpenSinks();
    incoming->session->status = TransferStatus::error;
    _emit();
}

// ---------------------------------------------------------------------------------------------
// Paths

QString FileTransferService::canonical(const QString &path) const
{
    QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
#ifdef Q_OS_WIN
    clean = clean.toLower();
#endif
    return clean;
}

void FileTransferService::_assertWithinRoot(const QString &root, const QString &path) const
{
    const QString candidate = canonical(path);
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (candidate != root && !candidate.startsWith(prefix))
        throw Error(QStringLiteral("保存先が許可されたディレクトリ外です: ") + path);
}

QString FileTransferService::_uniqueName(const QString &dir, const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    QString candidate = name;
    for (int counter = 1; QFileInfo::exists(QDir(dir).filePath(candidate)) || QFileInfo(QDir(dir).filePath(candidate)).isSymLink(); ++counter)
        candidate = base + QLatin1Char('(') + QString::number(counter) + QLatin1Char(')') + extension;
    return candidate;
}

QString FileTransferService::safeSegment(const QString &segment) const
{
    return localSafeName(segment, m_options.windowsSafeNames);
}

} // namespace orvanta
