#include "features/transfer/data/incoming_transfer.h"
#include "shared/services/log.h"

#include "features/transfer/data/transfer_host.h"
#include "shared/models/transfer_names.h"
#include "shared/services/peer_link.h"
#include "shared/services/wire_protocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace orvanta {

using transfer_codec::logDropped;

namespace {

bool isSettled(TransferStatus status)
{
    return status == TransferStatus::completed || status == TransferStatus::error;
}

} // namespace

IncomingTransfer::IncomingTransfer(TransferHost &host, std::shared_ptr<WriteBehindQueue> writer,
                                   TransferSessionPtr session, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_writer(std::move(writer))
    , m_session(std::move(session))
{
    m_made.start();
    for (const auto &file : m_session->files) {
        auto record = std::make_unique<File>();
        record->file = file;
        m_settled += isSettled(file->status) ? 1 : 0;
        m_failed += file->status == TransferStatus::error ? 1 : 0;
        m_byId.insert(file->fileId, record.get());
        m_files.push_back(std::move(record));
    }
    m_stallTimer.setSingleShot(true);
    m_stallTimer.setInterval(m_host.options().stallTimeout);
    connect(&m_stallTimer, &QTimer::timeout, this, &IncomingTransfer::onStalled);
}

IncomingTransfer::~IncomingTransfer()
{
    // Whoever waits for a file's work ends now (and finds this transfer gone).
    for (const auto &f : m_files)
        for (Work &work : f->pending)
            if (work.done)
                work.done->complete();
}

void IncomingTransfer::setStatus(File &f, TransferStatus status)
{
    const TransferStatus before = f.file->status;
    f.file->status = status;
    m_settled += int(isSettled(status)) - int(isSettled(before));
    m_failed += int(status == TransferStatus::error) - int(before == TransferStatus::error);
}

// ---------------------------------------------------------------------------------------------
// The user's answer

QCoro::Task<void> IncomingTransfer::accept()
{
    m_session->status = TransferStatus::transferring;
    m_stallTimer.start();
    m_host.journalNow();
    QPointer<IncomingTransfer> self(this);
    auto acceptSent = m_host.link().sendTo(peer(), transfer_codec::accept(m_session->transferId));
    co_await acceptSent;
    if (self)
        m_host.publishNow();
}

QCoro::Task<void> IncomingTransfer::reject()
{
    m_stallTimer.stop();
    m_session->status = TransferStatus::rejected;
    m_session->endReason = TransferEndReason::refused;
    QPointer<IncomingTransfer> self(this);
    auto rejectSent = m_host.link().sendTo(peer(), transfer_codec::reject(m_session->transferId));
    co_await rejectSent;
    if (!self)
        co_return;
    m_discarded = true;
    discardAllPartFiles();
}

// ---------------------------------------------------------------------------------------------
// Chunks

void IncomingTransfer::onChunk(const transfer_codec::Chunk &chunk)
{
    // Nothing is written before the user has accepted the transfer. A sender that keeps
    // sending into a closed transfer (one that knows only FILE_TRANSFER_REJECT as a refusal,
    // or the chunks already on their way) is logged once, not once per chunk.
    if (m_session->status == TransferStatus::pending || m_discarded) {
        if (!std::exchange(m_chunksDroppedLogged, true))
            logDropped(wire::type::kFileChunk, QStringLiteral("transfer not accepted or closed (further chunks are dropped silently)"));
        return;
    }
    File *f = find(chunk.fileId);
    if (!f || f->file->status == TransferStatus::completed)
        return;
    // Decoded straight into a buffer that the writer takes over, and that comes back for a later chunk.
    WriteBehindQueue::Block bytes = m_writer->spareBlock();
    if (!chunk.decodeTo(bytes.resize(chunk.size)))
        return logDropped(wire::type::kFileChunk, QStringLiteral("data is not Base64"));
    // The common case (the file's stream is open and nothing of it waits) needs no queue.
    if (!f->running && f->pending.empty() && f->sink) {
        if (admits(*f, chunk.offset, bytes.size()))
            store(*f, std::move(bytes));
        return;
    }
    enqueue(*f, Work{Work::Kind::write, chunk.offset, std::move(bytes), std::nullopt});
}

OneShot<Unit> IncomingTransfer::enqueue(File &f, Work work)
{
    if (work.kind != Work::Kind::write && !work.done)
        work.done = OneShot<Unit>();
    OneShot<Unit> done = work.done.value_or(OneShot<Unit>());
    f.finalizing += work.kind == Work::Kind::finalize ? 1 : 0;
    f.pending.push_back(std::move(work));
    if (!f.running)
        spawn(pump(&f));
    return done;
}

QCoro::Task<void> IncomingTransfer::pump(File *f)
{
    QPointer<IncomingTransfer> self(this);
    f->running = true;
    while (!f->pending.empty()) {
        Work work = std::move(f->pending.front());
        f->pending.pop_front();
        auto running = run(f, work);
        co_await running;
        if (work.done)
            work.done->complete();
        if (!self)
            co_return;
        f->finalizing -= work.kind == Work::Kind::finalize ? 1 : 0;
    }
    f->running = false;
}

QCoro::Task<void> IncomingTransfer::run(File *f, Work &work)
{
    switch (work.kind) {
    case Work::Kind::write: {
        auto writing = writeChunk(f, work.offset, std::move(work.bytes));
        co_await writing;
        break;
    }
    case Work::Kind::finalize:
    case Work::Kind::settle:
    case Work::Kind::finish: {
        // Saved, or failed for good, by earlier work (a completion that came twice, or both
        // the completion and a resume request): nothing more to do, above all no `error`.
        if (f->file->status == TransferStatus::completed
            || (f->file->status == TransferStatus::error && f->partPath.isEmpty() && work.kind != Work::Kind::finalize))
            break;
        const bool whole = f->received == f->file->fileSize;
        if (work.kind == Work::Kind::finalize || whole) {
            auto finalizing = finalize(f);
            co_await finalizing;
        } else if (work.kind == Work::Kind::settle) {
            abortFile(*f);
        }
        break;
    }
    }
}

bool IncomingTransfer::admits(File &f, qint64 offset, qsizetype size)
{
    if (offset != f.received)
        return false; // repeated or out of order
    if (f.received + size > f.file->fileSize) {
        abortFile(f);
        return false;
    }
    return true;
}

QCoro::Task<void> IncomingTransfer::writeChunk(File *f, qint64 offset, WriteBehindQueue::Block bytes)
{
    if (m_discarded)
        co_return; // queued before the transfer was closed
    if (!admits(*f, offset, bytes.size()))
        co_return;
    if (!f->sink) {
        QPointer<IncomingTransfer> self(this);
        auto opening = openSink(f);
        const bool opened = co_await opening;
        if (!self)
            co_return;
        if (!opened) {
            abortFile(*f);
            co_return;
        }
    }
    store(*f, std::move(bytes));
}

void IncomingTransfer::store(File &f, WriteBehindQueue::Block bytes)
{
    const qint64 total = f.received + bytes.size();
    if (!m_writer->append(f.sink, std::move(bytes))) {
        abortFile(f);
        return;
    }
    f.received = total;
    setStatus(f, TransferStatus::transferring);
    f.file->progress = f.file->fileSize == 0 ? 1.0 : double(total) / double(f.file->fileSize);
    m_stallTimer.start();
    // A slow disk holds the sender back through the link, not through the event loop.
    if (m_writer->isFull())
        m_host.pauseReading(peer());
    m_host.publishSoon();
}

QCoro::Task<bool> IncomingTransfer::openSink(File *f)
{
    const TransferFilePtr file = f->file;
    const QString fileId = file->fileId;
    try {
        if (f->partPath.isEmpty()) {
            QPointer<IncomingTransfer> self(this);
            auto folder = m_host.saveDir();
            const QString saveFolder = co_await folder;
            if (!self || m_discarded)
                co_return false;
            if (!f->partPath.isEmpty() || f->sink)
                throw Error(QStringLiteral("part file made twice"));
            const QString root = canonical(saveFolder);
            const QString dir = partFolder(saveFolder, *file, m_host.options().windowsSafeNames);
            assertWithinRoot(root, dir);
            if (!QDir().mkpath(dir))
                throw Error(QStringLiteral("cannot create %1").arg(dir));
            // The ids come from the peer: the name must stay one plain segment.
            const QString partName = QLatin1Char('.') + m_session->transferId + QLatin1Char('_') + fileId
                + QStringLiteral(".part");
            if (partName.contains(QLatin1Char('/')) || partName.contains(QLatin1Char('\\'))
                || windowsSafeName(partName) != partName || partName.toUtf8().size() > 255)
                throw Error(QStringLiteral("保存先が許可されたディレクトリ外です: ") + partName);
            const QString part = dir + QLatin1Char('/') + partName;
            assertWithinRoot(root, QFileInfo(part).absolutePath());
            auto sink = std::make_shared<WriteBehindQueue::Target>();
            sink->file = std::make_shared<QFile>(part);
            if (!sink->file->open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw Error(sink->file->errorString());
            sink->allowDirect = file->fileSize >= m_host.options().directWriteMinimum;
            f->sink = std::move(sink);
            f->partPath = part;
            f->partRoot = root;
            m_host.journalSoon(); // a restart goes on in this file
            co_return true;
        }
        // The stall timer closed the stream: continue the same ".part" file.
        auto sink = std::make_shared<WriteBehindQueue::Target>();
        sink->file = std::make_shared<QFile>(f->partPath);
        if (!sink->file->open(QIODevice::WriteOnly | QIODevice::Append))
            throw Error(sink->file->errorString());
        sink->position = sink->file->size();
        sink->allowDirect = file->fileSize >= m_host.options().directWriteMinimum;
        f->sink = std::move(sink);
        co_return true;
    } catch (const std::exception &e) {
        logFailure(lcTransfer(), "受信ファイルの一時ファイルを用意できませんでした: ", QString::fromUtf8(e.what()));
    }
    co_return false;
}

void IncomingTransfer::abortFile(File &f)
{
    const auto sink = std::exchange(f.sink, nullptr);
    const QString part = std::exchange(f.partPath, QString());
    f.partRoot.clear();
    f.received = 0;
    if (const auto failure = sink ? closeSink(sink) : std::nullopt)
        logFailure(lcTransfer(), "受信中断時のファイルシンクのクローズに失敗しました: ", *failure);
    if (!part.isEmpty() && QFile::exists(part)) {
        QFile partFile(part);
        if (!partFile.remove())
            logFailure(lcTransfer(), "受信中断時の一時ファイルの削除に失敗しました: ", partFile.errorString());
    }
    setStatus(f, TransferStatus::error);
    m_host.publishSoon();
    m_host.journalSoon();
}

// ---------------------------------------------------------------------------------------------
// Completion

QCoro::Task<void> IncomingTransfer::onComplete(QString fileId)
{
    if (m_session->status == TransferStatus::pending || m_discarded)
        co_return logDropped(wire::type::kFileTransferComplete, QStringLiteral("transfer not accepted or closed"));
    File *f = find(fileId);
    if (!f || f->file->status == TransferStatus::completed)
        co_return; // unknown, or saved already (a resumed sender repeats the completion)
    QPointer<IncomingTransfer> self(this);
    OneShot<Unit> finalized = enqueue(*f, Work{Work::Kind::finalize, 0, {}, std::nullopt});
    co_await finalized;
    if (self)
        endIfDone();
}

QCoro::Task<void> IncomingTransfer::finalize(File *f)
{
    const TransferFilePtr file = f->file;
    QPointer<IncomingTransfer> self(this);
    // A file of 0 bytes gets no chunk: make its (empty) ".part" file now.
    if (f->partPath.isEmpty() && file->fileSize == 0) {
        auto opening = openSink(f);
        co_await opening;
        if (!self)
            co_return;
    }
    // The file's queued bytes reach the disk first, without holding up the event loop; closing
    // the stream below then finds nothing left to wait for.
    if (f->sink) {
        auto written = m_writer->written(f->sink);
        co_await written;
        if (!self)
            co_return;
    }
    const QString part = std::exchange(f->partPath, QString());
    const auto sink = std::exchange(f->sink, nullptr);
    const QString root = std::exchange(f->partRoot, QString());
    const qint64 received = std::exchange(f->received, 0);
    if (part.isEmpty()) {
        setStatus(*f, TransferStatus::error);
        co_return;
    }
    try {
        if (const auto failure = sink ? closeSink(sink) : std::nullopt)
            throw Error(*failure);
        // A stream the stall timer closed is fine when every byte had been written; a file
        // that lacks bytes is not saved as if it were whole.
        if (received != file->fileSize)
            throw Error(QStringLiteral("received %1 of %2 bytes").arg(received).arg(file->fileSize));
        const QString dir = QFileInfo(part).absolutePath();
        assertWithinRoot(root, dir);
        const QString name = safeSegment(file->fileName);
        QString target = QDir(dir).filePath(name);
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            target = QDir(dir).filePath(uniqueName(dir, name));
        assertWithinRoot(root, QFileInfo(target).absolutePath());
        QFile partFile(part);
        if (!partFile.rename(target))
            throw Error(partFile.errorString());
        file->localPath = target;
        setStatus(*f, TransferStatus::completed);
        file->progress = 1.0;
    } catch (const std::exception &e) {
        logFailure(lcTransfer(), "受信ファイルの確定に失敗しました: ", QString::fromUtf8(e.what()));
        setStatus(*f, TransferStatus::error);
        QFile partFile(part);
        if (partFile.exists() && !partFile.remove())
            logFailure(lcTransfer(), "受信確定失敗時の一時ファイル削除に失敗しました: ", partFile.errorString());
    }
    if (file->status == TransferStatus::completed)
        m_host.journalFileCompleted(m_session->transferId, file->fileId);
    else
        m_host.journalSoon();
}

void IncomingTransfer::endIfDone()
{
    if (m_session->isSummarised())
        return; // ended before, and summarised since
    if (m_settled < qsizetype(m_files.size())) {
        m_stallTimer.start();
        m_host.publishSoon();
        return;
    }
    m_stallTimer.stop();
    // Two files finalized side by side both find the transfer done: it ends once.
    const bool endsNow = m_session->status != TransferStatus::completed;
    m_session->status = m_failed > 0 ? TransferStatus::error : TransferStatus::completed;
    if (m_failed == 0)
        m_session->endReason = TransferEndReason::none; // every file saved before the sender's error
    if (endsNow && m_failed == 0)
        m_host.reportIncomingCompleted(m_session);
    m_host.publishNow();
}

// ---------------------------------------------------------------------------------------------
// Failure, silence, resumption

void IncomingTransfer::onSenderFailed()
{
    // Ended already with nothing kept (saved, refused, cancelled, or failed without ".part" files).
    if (m_discarded || (isFinished(m_session->status) && !holdsPartFiles()))
        return logDropped(wire::type::kFileTransferError, QStringLiteral("transfer already ended"));
    m_stallTimer.stop();
    // The sender has given up and will never resume: nothing is kept for it, and no chunk still
    // on its way starts a new ".part" file. A file whose completion came before is whole and is
    // still saved (its finalizing waits in its queue).
    m_discarded = true;
    discardAllPartFiles(true);
    for (const auto &f : m_files)
        if (f->file->status != TransferStatus::completed && f->finalizing == 0)
            setStatus(*f, TransferStatus::error);
    m_session->status = TransferStatus::error;
    m_session->endReason = TransferEndReason::cancelledByPeer;
    m_host.publishNow();
}

bool IncomingTransfer::isRunning() const
{
    if (m_discarded || m_session->isSummarised())
        return false;
    return m_session->status == TransferStatus::transferring || m_session->status == TransferStatus::reconnecting
        || (m_session->status == TransferStatus::error && m_session->endReason == TransferEndReason::none
            && holdsPartFiles());
}

QCoro::Task<bool> IncomingTransfer::cancel()
{
    if (!isRunning())
        co_return false;
    QPointer<IncomingTransfer> self(this);
    // From here on no chunk is taken and no ".part" file is made.
    m_discarded = true;
    m_stallTimer.stop();
    for (const auto &f : m_files)
        if (f->file->status != TransferStatus::completed)
            setStatus(*f, TransferStatus::error);
    m_session->status = TransferStatus::error;
    m_session->endReason = TransferEndReason::cancelledHere;
    m_host.publishNow();
    auto rejectSent = m_host.link().sendTo(peer(), transfer_codec::reject(m_session->transferId));
    // What the writer still owes the ".part" files reaches them first, without holding up the
    // event loop; only then are they closed and deleted.
    std::vector<std::shared_ptr<WriteBehindQueue::Target>> sinks;
    for (const auto &f : m_files)
        if (f->sink)
            sinks.push_back(f->sink);
    for (const auto &sink : sinks) {
        auto written = m_writer->written(sink);
        co_await written;
        if (!self)
            co_return true;
    }
    discardAllPartFiles();
    m_host.publishNow();
    co_await rejectSent;
    co_return true;
}

void IncomingTransfer::onStalled()
{
    bool changed = false;
    for (const auto &f : m_files) {
        if (!isSettled(f->file->status)) {
            setStatus(*f, TransferStatus::error);
            changed = true;
        }
    }
    if (!changed)
        return;
    closeOpenSinks();
    m_session->status = TransferStatus::error;
    m_host.publishNow();
}

QCoro::Task<void> IncomingTransfer::onResumeRequest(transfer_codec::ResumeRequest request)
{
    // Cancelled here while the sender was away (or before it heard): it learns it now.
    if (m_session->endReason == TransferEndReason::cancelledHere) {
        auto rejectSent = m_host.link().sendTo(peer(), transfer_codec::reject(m_session->transferId));
        co_await rejectSent;
        co_return;
    }
    QList<std::pair<QString, qint64>> offsets;
    QSet<QString> listed;
    // A summarised transfer answers from the rows it kept (a file it no longer lists counts 0:
    // the sender sends it again, and its chunks are dropped here).
    QHash<QString, TransferFilePtr> kept;
    if (m_session->isSummarised()) {
        for (const TransferFilePtr &file : std::as_const(m_session->files))
            kept.insert(file->fileId, file);
    }
    for (const QString &fileId : std::as_const(request.fileIds)) {
        listed.insert(fileId);
        qint64 count = 0;
        if (const File *f = find(fileId)) {
            // A file already saved has every byte: the sender then only repeats its completion.
            count = f->file->status == TransferStatus::completed ? f->file->fileSize : f->received;
        } else if (const TransferFilePtr file = kept.value(fileId); file && file->status == TransferStatus::completed) {
            count = file->fileSize;
        }
        offsets.append({fileId, count});
    }
    m_stallTimer.start();
    QPointer<IncomingTransfer> self(this);
    auto infoSent = m_host.link().sendTo(peer(), transfer_codec::resumeInfo(m_session->transferId, offsets));
    co_await infoSent;
    if (!self || m_discarded || m_session->status == TransferStatus::pending)
        co_return;

    // A file listed with every byte in its ".part" file lacks only its completion: it is saved
    // now, whether or not the sender repeats the completion (which then finds it saved).
    // A sender that does not list a file it has not yet heard back about (one that keeps to the
    // bare protocol, or an older one) has handed it to the link to its end; that end (its
    // completion, perhaps its last chunks) may have gone down with the link, and nothing will
    // ever be sent for it again: it is saved when every byte is here and fails otherwise, so that
    // the transfer still comes to an end.
    std::vector<OneShot<Unit>> settling;
    for (const auto &f : m_files) {
        // A file the stall timer failed still has its ".part" file; an aborted one has none.
        const bool failedForGood = f->file->status == TransferStatus::error && f->partPath.isEmpty();
        if (f->file->status == TransferStatus::completed || failedForGood)
            continue;
        if (!listed.contains(f->file->fileId))
            settling.push_back(enqueue(*f, Work{Work::Kind::settle, 0, {}, std::nullopt}));
        else if (!f->partPath.isEmpty() && f->received == f->file->fileSize)
            settling.push_back(enqueue(*f, Work{Work::Kind::finish, 0, {}, std::nullopt}));
    }
    if (settling.empty())
        co_return;
    for (auto &done : settling) {
        co_await done;
        if (!self)
            co_return;
    }
    endIfDone();
}

// ---------------------------------------------------------------------------------------------
// Write streams and ".part" files

std::optional<QString> IncomingTransfer::closeSink(const std::shared_ptr<WriteBehindQueue::Target> &sink)
{
    const bool written = m_writer->waitFor(sink);
    const bool flushed = written && sink->file->flush();
    sink->file->close();
    if (written && flushed && sink->file->error() == QFileDevice::NoError)
        return std::nullopt;
    return written ? sink->file->errorString() : sink->error;
}

void IncomingTransfer::closeOpenSinks()
{
    for (const auto &f : m_files) {
        if (!f->sink)
            continue;
        if (const auto failure = closeSink(f->sink)) {
            logFailure(lcTransfer(), "一時ファイルシンクのクローズに失敗しました: ", *failure);
            // Resume from what the ".part" file really holds, not from what was queued.
            f->received = QFileInfo(f->sink->file->fileName()).size();
        }
        f->sink.reset();
    }
}

void IncomingTransfer::discardAllPartFiles(bool keepFinalizing)
{
    for (const auto &f : m_files) {
        if (keepFinalizing && f->finalizing > 0)
            continue;
        if (const auto failure = f->sink ? closeSink(f->sink) : std::nullopt)
            logFailure(lcTransfer(), "一時ファイルシンクのクローズに失敗しました: ", *failure);
        f->sink.reset();
        if (!f->partPath.isEmpty()) {
            QFile file(f->partPath);
            if (file.exists() && !file.remove())
                logFailure(lcTransfer(), "一時ファイル(.part)の削除に失敗しました: ", file.errorString());
        }
        f->partPath.clear();
        f->partRoot.clear();
        f->received = 0;
    }
}

void IncomingTransfer::shutDown()
{
    m_discarded = true;
    m_stallTimer.stop();
    closeOpenSinks();
}

bool IncomingTransfer::isIdle() const
{
    return std::all_of(m_files.begin(), m_files.end(),
                       [](const auto &f) { return !f->running && f->pending.empty() && f->finalizing == 0; });
}

bool IncomingTransfer::holdsPartFiles() const
{
    return std::any_of(m_files.begin(), m_files.end(), [](const auto &f) { return !f->partPath.isEmpty() || f->sink; });
}

std::pair<QString, qint64> IncomingTransfer::partOf(const QString &fileId) const
{
    const File *f = find(fileId);
    return f && !f->partPath.isEmpty() ? std::pair(f->partPath, f->received) : std::pair(QString(), qint64(0));
}

void IncomingTransfer::restorePart(const QString &fileId, const QString &partPath, const QString &root, qint64 received)
{
    File *f = find(fileId);
    if (!f || f->sink || !f->partPath.isEmpty())
        return;
    f->partPath = partPath;
    f->partRoot = root;
    f->received = received;
}

void IncomingTransfer::summarise()
{
    m_stallTimer.stop();
    m_session->summarise();
    m_byId.clear();
    m_byId.squeeze();
    m_files.clear();
    m_files.shrink_to_fit();
    m_settled = 0;
    m_failed = 0;
}

void IncomingTransfer::discard()
{
    shutDown();
    discardAllPartFiles();
}

// ---------------------------------------------------------------------------------------------
// Paths

QString IncomingTransfer::canonical(const QString &path)
{
    QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
#ifdef Q_OS_WIN
    clean = clean.toLower();
#endif
    return clean;
}

void IncomingTransfer::assertWithinRoot(const QString &root, const QString &path)
{
    const QString candidate = canonical(path);
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (candidate != root && !candidate.startsWith(prefix))
        throw Error(QStringLiteral("保存先が許可されたディレクトリ外です: ") + path);
}

QString IncomingTransfer::partFolder(const QString &saveFolder, const TransferFile &file, bool windowsSafeNames)
{
    QString dir = saveFolder;
    if (file.relativePath) {
        const qsizetype slash = file.relativePath->lastIndexOf(QLatin1Char('/'));
        if (slash > 0) {
            for (const QString &segment : file.relativePath->left(slash).split(QLatin1Char('/')))
                dir += QLatin1Char('/') + localSafeName(segment, windowsSafeNames);
        }
    }
    return dir;
}

QString IncomingTransfer::uniqueName(const QString &dir, const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    QString candidate = name;
    for (int counter = 1;
         QFileInfo::exists(QDir(dir).filePath(candidate)) || QFileInfo(QDir(dir).filePath(candidate)).isSymLink();
         ++counter)
        candidate = base + QLatin1Char('(') + QString::number(counter) + QLatin1Char(')') + extension;
    return candidate;
}

QString IncomingTransfer::safeSegment(const QString &segment) const
{
    return localSafeName(segment, m_host.options().windowsSafeNames);
}

} // namespace orvanta
