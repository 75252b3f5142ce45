#include "features/transfer/data/outgoing_transfer.h"

#include "features/transfer/data/shared_chunk_reader.h"
#include "features/transfer/data/transfer_host.h"
#include "features/transfer/data/transfer_link.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace orvanta {

OutgoingTransfer::OutgoingTransfer(TransferHost &host, TransferSessionPtr session, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_session(std::move(session))
{
}

QCoro::Task<bool> OutgoingTransfer::offer()
{
    QPointer<OutgoingTransfer> self(this);
    // The waiter exists before the request leaves: the answer may come while sendTo still waits.
    OneShot<bool> answer;
    m_answer = answer;
    auto requestSent = m_host.link().sendTo(
        peer(), transfer_codec::request(m_session->transferId, m_session->files, m_session->totalSize()));
    co_await requestSent;

    bool accepted = false;
    try {
        auto answered = withTimeout(answer, m_host.options().answerTimeout, QStringLiteral("no answer"));
        accepted = co_await answered;
    } catch (const TimeoutError &) {
        accepted = false; // no answer in time counts as a refusal
    }
    if (!self)
        co_return false;
    m_answer.reset();
    if (!accepted) {
        m_session->status = TransferStatus::rejected;
        m_host.publishNow();
        co_return false;
    }
    m_session->status = TransferStatus::transferring;
    m_host.publishNow();
    auto sending = continueSending();
    co_return co_await sending;
}

void OutgoingTransfer::answer(bool accepted)
{
    if (m_answer)
        m_answer->complete(accepted);
}

QCoro::Task<bool> OutgoingTransfer::continueSending()
{
    if (m_sending)
        co_return false;
    QPointer<OutgoingTransfer> self(this);
    m_sending = true;
    m_linkLosses = m_host.linkLosses(peer());
    m_unproven.clear();
    m_proofAsked.clear();
    m_proofOutstanding = false;
    m_unprovable = false;
    m_sinceProofAsked.invalidate();
    m_loopSerial = m_nextSerial++;
    bool stopped = false;
    const auto files = m_session->files;
    for (const auto &file : files) {
        if (file->status == TransferStatus::completed)
            continue;
        auto sendingFile = sendOneFile(file);
        const SendOutcome outcome = co_await sendingFile;
        if (!self)
            co_return false;
        if (outcome == SendOutcome::failed) {
            m_session->status = TransferStatus::error;
            stopped = true;
            break;
        }
        if (outcome == SendOutcome::disconnected) {
            m_session->status = TransferStatus::reconnecting;
            stopped = true;
            break;
        }
        m_unproven.append(file);
        askForProof();
    }
    // Also after a failed file: the files before it were sent and should show it.
    if (!stopped || m_session->status == TransferStatus::error) {
        auto proving = awaitProof();
        const bool proven = co_await proving;
        if (!self)
            co_return false;
        if (!proven && !stopped) {
            // What the link still held may be lost: the resume asks the peer what it has.
            m_session->status = TransferStatus::reconnecting;
            stopped = true;
        }
    }
    m_sending = false;
    if (!stopped)
        m_session->status = TransferStatus::completed;
    m_host.publishNow();
    // The link came back before the loop noticed it was gone: no return of the peer will be
    // seen, so the resumption starts now.
    if (m_session->status == TransferStatus::reconnecting && m_host.link().isConnected(peer()))
        spawn(resume());
    co_return !stopped;
}

QCoro::Task<OutgoingTransfer::SendOutcome> OutgoingTransfer::sendOneFile(TransferFilePtr file)
{
    if (!file->localPath)
        co_return SendOutcome::failed;
    QPointer<OutgoingTransfer> self(this);
    const QString transferId = m_session->transferId;
    const QString peerId = peer();
    TransferLink &link = m_host.link();
    const qint64 chunkSize = m_host.options().chunkSize;
    bool failed = false;
    {
        SharedChunkReader &reader = m_host.chunkReader();
        const SharedChunkReader::Use readerUse(reader);
        try {
            if (!QFileInfo::exists(*file->localPath))
                throw Error(QStringLiteral("no such file: %1").arg(*file->localPath));
            const qint64 length = QFileInfo(*file->localPath).size();
            qint64 offset = m_resumeOffsets.take(file->fileId);
            if (offset < 0 || offset > length)
                offset = 0;
            file->status = TransferStatus::transferring;
            file->progress = length == 0 ? 1.0 : double(offset) / double(length);
            m_host.publishSoon();

            while (offset < length) {
                if (!link.isConnected(peerId) || m_host.linkLosses(peerId) != m_linkLosses)
                    co_return SendOutcome::disconnected;
                const qint64 end = std::min(offset + chunkSize, length);
                // Read and encoded once for every peer this file goes to at the same time.
                const std::shared_ptr<const QByteArray> encoded
                    = reader.encodedChunk(*file->localPath, offset, end - offset);
                auto chunkSent
                    = link.sendTextTo(peerId, transfer_codec::encodedChunkText(transferId, file->fileId, offset, encoded));
                const bool sent = co_await chunkSent;
                if (!self || !sent)
                    co_return SendOutcome::disconnected;
                file->progress = double(end) / double(length);
                m_host.publishSoon();
                offset = end;
            }
            if (m_host.linkLosses(peerId) != m_linkLosses)
                co_return SendOutcome::disconnected;
            auto completeSent = link.sendTo(peerId, transfer_codec::complete(transferId, file->fileId));
            const bool sent = co_await completeSent;
            if (!self || !sent)
                co_return SendOutcome::disconnected;
            // `completed` only once the peer is known to have read this far (askForProof).
            file->progress = 1.0;
            m_host.publishSoon();
            co_return SendOutcome::success;
        } catch (const std::exception &e) {
            logFailure("ファイルの送信に失敗しました: ", QString::fromUtf8(e.what()));
            failed = true;
        }
    }
    if (failed) {
        file->status = TransferStatus::error;
        m_host.publishSoon();
        auto errorSent = link.sendTo(peerId, transfer_codec::error(transferId));
        co_await errorSent;
    }
    co_return SendOutcome::failed;
}

QCoro::Task<void> OutgoingTransfer::resume()
{
    if (m_sending)
        co_return;
    QPointer<OutgoingTransfer> self(this);
    // Files whose end went with the old link unproven are among them: the peer's count tells
    // whether their last chunks or only their completion must be sent again.
    const QStringList fileIds = unfinishedFileIds();
    if (!m_host.link().isConnected(peer()))
        co_return;

    const quint64 serial = m_nextSerial++;
    OneShot<transfer_codec::ResumeOffsets> answer;
    m_resumeAnswer.emplace(serial, answer);
    auto forget = [this, serial] {
        if (m_resumeAnswer && m_resumeAnswer->first == serial)
            m_resumeAnswer.reset();
    };
    auto requestSent = m_host.link().sendTo(peer(), transfer_codec::resumeRequest(m_session->transferId, fileIds));
    const bool sent = co_await requestSent;
    if (!self)
        co_return;
    if (!sent) {
        forget();
        co_return;
    }
    transfer_codec::ResumeOffsets offsets;
    try {
        auto answered = withTimeout(answer, m_host.options().resumeAnswerTimeout, QStringLiteral("no resume answer"));
        offsets = co_await answered;
    } catch (const TimeoutError &) {
        if (self)
            forget(); // no answer: the session stays `reconnecting` until the peer comes back
        co_return;
    }
    if (!self)
        co_return;
    forget();
    if (m_sending || m_session->status != TransferStatus::reconnecting)
        co_return; // another attempt got there first
    m_resumeOffsets = offsets;
    m_session->status = TransferStatus::transferring;
    m_host.publishNow();
    auto sending = continueSending();
    const bool allSent = co_await sending;
    if (self && allSent)
        m_host.reportResumedCompleted(m_session);
}

bool OutgoingTransfer::takeResumeAnswer(std::optional<transfer_codec::ResumeOffsets> offsets)
{
    if (!m_resumeAnswer) {
        if (!m_proofOutstanding)
            return false;
        // Any answer, even one whose offsets are malformed, shows that the peer read the request.
        proofArrived();
        return true;
    }
    OneShot<transfer_codec::ResumeOffsets> answer = m_resumeAnswer->second;
    m_resumeAnswer.reset();
    if (offsets)
        answer.complete(std::move(*offsets));
    return true;
}

QStringList OutgoingTransfer::unfinishedFileIds() const
{
    QStringList ids;
    for (const auto &file : m_session->files)
        if (file->status != TransferStatus::completed)
            ids.append(file->fileId);
    return ids;
}

// When a file counts as arrived. sendTo answering yes only says that the link took the bytes
// for writing: they may still sit in this machine's or the peer's socket buffers, and a link
// that drops loses them, although the file's end (its last chunks and its FILE_TRANSFER_COMPLETE)
// was "sent". Nor does a message from the peer prove anything by itself, since the peer may have
// written it before our bytes reached it. What proves it is the peer's answer to a request
// written after the file's end on the same link: the link delivers lines in order and the peer
// handles them in the order read, so it has read the end before it answers. The request is a
// FILE_RESUME_REQUEST for the unfinished files (the unproven ones among them), which every
// receiver answers at once from its counts without changing anything of the transfer; its
// offsets are not needed here. Until then the files keep `transferring`, so a resume after a
// lost link lists them and the peer's count decides what is sent again; nothing is sent twice
// to a receiver that keeps its counts for saved files.
void OutgoingTransfer::askForProof()
{
    if (m_proofOutstanding || m_unproven.isEmpty() || m_unprovable)
        return;
    const qint64 interval = m_host.options().proofInterval.count();
    if (!m_allProven && m_sinceProofAsked.isValid() && m_sinceProofAsked.elapsed() < interval) {
        if (!m_proofScheduled) {
            m_proofScheduled = true;
            QTimer::singleShot(interval - m_sinceProofAsked.elapsed(), this, [this] {
                m_proofScheduled = false;
                askForProof();
            });
        }
        return;
    }
    m_sinceProofAsked.start();
    if (!m_host.link().isConnected(peer()) || m_host.linkLosses(peer()) != m_linkLosses) {
        linkLost(); // the files' end went with the old link
        return;
    }
    m_proofOutstanding = true;
    m_proofAsked = m_unproven;
    spawn([](QPointer<OutgoingTransfer> self, quint64 loop, TransferLink &link, QString peerId,
             boost::json::object request) -> QCoro::Task<void> {
        auto requestSent = link.sendTo(std::move(peerId), std::move(request));
        const bool sent = co_await requestSent;
        if (self && !sent && self->m_loopSerial == loop) // a later loop runs on a later link
            self->linkLost();
    }(QPointer<OutgoingTransfer>(this), m_loopSerial, m_host.link(), peer(),
          transfer_codec::resumeRequest(m_session->transferId, unfinishedFileIds())));
}

void OutgoingTransfer::proofArrived()
{
    m_proofOutstanding = false;
    for (const TransferFilePtr &file : std::exchange(m_proofAsked, {})) {
        m_unproven.removeOne(file);
        file->status = TransferStatus::completed;
    }
    m_host.publishSoon();
    if (!m_unproven.isEmpty())
        askForProof();
    else if (m_allProven)
        m_allProven->complete(true);
}

QCoro::Task<bool> OutgoingTransfer::awaitProof()
{
    if (m_unprovable)
        co_return false;
    if (m_unproven.isEmpty())
        co_return true;
    QPointer<OutgoingTransfer> self(this);
    OneShot<bool> proven;
    m_allProven = proven;
    askForProof();
    bool ok = false;
    try {
        auto waiting = withTimeout(proven, m_host.options().deliveryProofTimeout, QStringLiteral("no answer"));
        ok = co_await waiting;
    } catch (const TimeoutError &e) {
        logFailure("送信したファイルの到着を確認できませんでした: ", QString::fromUtf8(e.what()));
    }
    if (self)
        m_allProven.reset();
    co_return ok;
}

void OutgoingTransfer::linkLost()
{
    answer(false); // the peer forgets a question whose asker is gone
    m_proofOutstanding = false;
    m_proofAsked.clear();
    m_unprovable = true;
    if (m_allProven)
        m_allProven->complete(false);
}

void OutgoingTransfer::summarise()
{
    m_session->summarise();
    m_resumeOffsets.clear();
    m_resumeOffsets.squeeze();
    m_unproven.clear();
    m_proofAsked.clear();
}

} // namespace orvanta
