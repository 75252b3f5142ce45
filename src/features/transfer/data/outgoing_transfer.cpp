#include "features/transfer/data/outgoing_transfer.h"
#include "shared/services/log.h"

#include "features/transfer/data/shared_chunk_reader.h"
#include "features/transfer/data/transfer_host.h"
#include "shared/services/peer_link.h"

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
    OneShot<Reply> answer;
    m_answer = answer;
    auto requestSent = m_host.link().sendTo(
        peer(), transfer_codec::request(m_session->transferId, m_session->files, m_session->totalSize()));
    co_await requestSent;

    std::optional<Reply> reply; // none: no answer in time
    try {
        auto answered = withTimeout(answer, m_host.options().answerTimeout, QStringLiteral("no answer"));
        reply = co_await answered;
    } catch (const TimeoutError &) {
    }
    if (!self)
        co_return false;
    m_answer.reset();
    if (reply == Reply::cancelled || m_stopped)
        co_return false; // cancel() has ended the session and told the peer
    if (reply != Reply::accepted) {
        // A refusal, or a question nobody answered (the time ran out, or the peer's link went
        // with it): the peer is then told, now or when it is back, so that its prompt closes.
        m_session->status = TransferStatus::rejected;
        m_session->endReason = reply == Reply::refused ? TransferEndReason::refused : TransferEndReason::expired;
        m_host.publishNow();
        if (reply != Reply::refused)
            sendErrorToPeer();
        co_return false;
    }
    m_session->status = TransferStatus::transferring;
    m_host.publishNow();
    m_host.journalNow();
    auto sending = continueSending();
    co_return co_await sending;
}

void OutgoingTransfer::answer(bool accepted)
{
    if (m_answer) {
        m_answer->complete(accepted ? Reply::accepted : Reply::refused);
        return;
    }
    // No question open: a rejection of a running transfer is the receiving user's cancel.
    const TransferStatus status = m_session->status;
    if (!accepted && (status == TransferStatus::transferring || status == TransferStatus::reconnecting))
        stop(TransferEndReason::cancelledByPeer);
}

bool OutgoingTransfer::stop(TransferEndReason reason)
{
    if (m_stopped || isFinished(m_session->status))
        return false;
    m_stopped = true;
    m_session->status = TransferStatus::error;
    m_session->endReason = reason;
    m_host.publishNow();
    // Each wait ends now; its coroutine finds the transfer stopped and leaves the session as it is.
    if (m_answer)
        m_answer->complete(Reply::cancelled);
    if (m_allProven)
        m_allProven->complete(false);
    if (m_resumeAnswer) {
        OneShot<transfer_codec::ResumeOffsets> waiting = m_resumeAnswer->second;
        m_resumeAnswer.reset();
        waiting.fail(Error(QStringLiteral("transfer stopped")));
    }
    return true;
}

void OutgoingTransfer::fail()
{
    if (stop(TransferEndReason::failed))
        sendErrorToPeer();
}

QCoro::Task<bool> OutgoingTransfer::cancel()
{
    if (!stop(TransferEndReason::cancelledHere))
        co_return false;
    sendErrorToPeer();
    co_return true;
}

void OutgoingTransfer::sendErrorToPeer()
{
    // Queued behind whatever chunk the link still holds; a peer that is away hears it on its return.
    m_errorOwed = !m_host.link().isConnected(peer());
    if (!m_errorOwed)
        spawn(m_host.link().sendTo(peer(), transfer_codec::error(m_session->transferId)));
}

void OutgoingTransfer::linkBack()
{
    if (m_errorOwed) {
        sendErrorToPeer();
        return;
    }
    // A loop still waiting for the proof (or for a chunk) on the old link learnt of the loss from
    // linkLost(), and resumes when it ends; a transfer that was waiting resumes now.
    if (m_session->status == TransferStatus::reconnecting)
        spawn(resume());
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
        if (outcome == SendOutcome::stopped || m_stopped) {
            stopped = true;
            break;
        }
        if (outcome == SendOutcome::failed) {
            m_session->status = TransferStatus::error;
            m_session->endReason = TransferEndReason::failed;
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
    if (!m_stopped && (!stopped || m_session->status == TransferStatus::error)) {
        auto proving = awaitProof();
        const bool proven = co_await proving;
        if (!self)
            co_return false;
        if (m_stopped)
            stopped = true;
        if (!proven && !stopped) {
            // What the link still held may be lost: the resume asks the peer what it has.
            m_session->status = TransferStatus::reconnecting;
            stopped = true;
        }
    }
    m_sending = false;
    if (!stopped)
        m_session->status = TransferStatus::completed;
    if (m_stopped)
        co_return false; // stop() has published the end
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
    PeerLink &link = m_host.link();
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
                if (m_stopped)
                    co_return SendOutcome::stopped;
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
                if (m_stopped)
                    co_return SendOutcome::stopped;
                file->progress = double(end) / double(length);
                m_host.publishSoon();
                offset = end;
            }
            if (m_stopped)
                co_return SendOutcome::stopped;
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
            logFailure(lcTransfer(), "ファイルの送信に失敗しました: ", QString::fromUtf8(e.what()));
            failed = true;
        }
    }
    if (failed && !m_stopped) {
        file->status = TransferStatus::error;
        m_host.publishSoon();
        auto errorSent = link.sendTo(peerId, transfer_codec::error(transferId));
        co_await errorSent;
    }
    co_return SendOutcome::failed;
}

QCoro::Task<void> OutgoingTransfer::resume()
{
    // One attempt at a time: a loop that ends on a lost link and the peer's return may both ask.
    if (m_sending || m_resumeAnswer || m_stopped || m_session->status != TransferStatus::reconnecting)
        co_return;
    QPointer<OutgoingTransfer> self(this);
    // Files whose end went with the old link unproven are among them: the peer's count tells
    // whether their last chunks or only their completion must be sent again.
    const QStringList fileIds = unfinishedFileIds();
    if (!m_host.link().isConnected(peer()))
        co_return;

    const quint64 serial = m_nextSerial++;
    const quint64 losses = m_host.linkLosses(peer());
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
        if (!self)
            co_return;
        forget();
        // The link went meanwhile: the session stays `reconnecting` until the peer comes back.
        // A peer that stayed and still said nothing cannot resume the transfer (it no longer
        // knows it): waiting longer would wait for ever.
        if (!m_stopped && m_session->status == TransferStatus::reconnecting && m_host.link().isConnected(peer())
            && m_host.linkLosses(peer()) == losses) {
            logFailure(lcTransfer(), "転送の再開に応答がありませんでした: ", m_session->transferId);
            m_session->status = TransferStatus::error;
            m_session->endReason = TransferEndReason::resumeRefused;
            m_host.publishNow();
        }
        co_return;
    } catch (const std::exception &) {
        co_return; // stopped by a cancel
    }
    if (!self)
        co_return;
    forget();
    if (m_stopped || m_sending || m_session->status != TransferStatus::reconnecting)
        co_return; // another attempt got there first
    m_resumeOffsets = offsets;
    m_session->status = TransferStatus::transferring;
    m_host.publishNow();
    auto sending = continueSending();
    const bool allSent = co_await sending;
    if (self && allSent)
        m_host.reportResumedCompleted(m_session);
}

bool OutgoingTransfer::takeResumeAnswer(Decoded<transfer_codec::ResumeOffsets> offsets)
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
    spawn([](QPointer<OutgoingTransfer> self, quint64 loop, PeerLink &link, QString peerId,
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
        m_host.journalFileCompleted(m_session->transferId, file->fileId);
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
        logFailure(lcTransfer(), "送信したファイルの到着を確認できませんでした: ", QString::fromUtf8(e.what()));
    }
    if (self)
        m_allProven.reset();
    co_return ok;
}

void OutgoingTransfer::linkLost()
{
    if (m_answer) // the peer forgets a question whose asker is gone
        m_answer->complete(Reply::linkLost);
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
