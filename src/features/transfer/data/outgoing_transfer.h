#pragma once

#include "features/transfer/data/transfer_codec.h"
#include "shared/models/transfer_session.h"
#include "shared/services/async.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QStringList>

#include <optional>
#include <utility>

namespace orvanta {

class TransferHost;

// The sending side of one transfer: offers the files, waits for the peer's answer, streams each
// file in chunks, and resumes from the peer's offsets after a lost link. Owned by the engine (a
// child of it); event-loop thread only. Its coroutines end quietly when it is deleted meanwhile.
class OutgoingTransfer : public QObject {
public:
    OutgoingTransfer(TransferHost &host, TransferSessionPtr session, QObject *parent);

    const TransferSessionPtr &session() const { return m_session; }
    const QString &peer() const { return m_session->peerDeviceId; }

    // Sends the request, waits for the answer and sends every file; true only when all were sent.
    QCoro::Task<bool> offer();
    // The peer's FILE_TRANSFER_ACCEPT (true) or FILE_TRANSFER_REJECT (false). A rejection that
    // comes while files are being sent or resumed is the receiving user's cancel: the transfer
    // stops at once, `error` with TransferEndReason::cancelledByPeer.
    void answer(bool accepted);
    // This user stops the transfer: no further chunk, FILE_TRANSFER_ERROR to the peer (now, or
    // when its link is back), `error` with TransferEndReason::cancelledHere; every wait of the
    // offer, the sending loop and a resume ends. False when the transfer had ended already.
    QCoro::Task<bool> cancel();
    // The peer's link is there again (after a loss or a replacement): an unfinished transfer
    // asks for resumption at once, and a cancel the peer has not heard of is told.
    void linkBack();
    // The peer's FILE_RESUME_INFO: false when no resume waits for one. Malformed offsets
    // (refused) use the waiter up without answering it, so that attempt runs into its time-out.
    bool takeResumeAnswer(Decoded<transfer_codec::ResumeOffsets> offsets);
    // Asks the peer how far each unfinished file got and continues from there.
    QCoro::Task<void> resume();
    // The link to the peer went: the files whose end went over it unproven stay unfinished, a
    // wait for the proof ends, and an offer still waiting for its answer counts as refused.
    void linkLost();
    // A sending loop or a resume attempt runs.
    bool isBusy() const { return m_sending || m_resumeAnswer.has_value(); }
    // Stopped by a cancel of either side (the session is `error`).
    bool isStopped() const { return m_stopped; }
    // Ends a transfer that cannot go on (a source file restored after a restart is gone):
    // `error` with TransferEndReason::failed, FILE_TRANSFER_ERROR to the peer now or when it is back.
    void fail();
    // Keeps the session's first rows and its figures; for a finished transfer that is not busy.
    void summarise();

private:
    enum class SendOutcome { success, disconnected, failed, stopped };
    // How the wait for the peer's answer to the request ended.
    enum class Reply { accepted, refused, linkLost, cancelled };

    QCoro::Task<bool> continueSending();
    QCoro::Task<SendOutcome> sendOneFile(TransferFilePtr file);
    // The files whose status is not `completed`, in the session's order.
    QStringList unfinishedFileIds() const;
    // Sends the request that proves the unproven files arrived, unless one is on its way.
    void askForProof();
    void proofArrived();
    // Waits until every file sent on this link is proven to have arrived; false when the link
    // went (or the proof did not come in time) first.
    QCoro::Task<bool> awaitProof();
    // Ends the transfer `error` with `reason` and wakes every wait; false when it had ended.
    bool stop(TransferEndReason reason);
    void sendErrorToPeer();

    TransferHost &m_host;
    TransferSessionPtr m_session;
    transfer_codec::ResumeOffsets m_resumeOffsets; // each entry is used once
    bool m_sending = false;     // a sending loop runs; a second one would interleave chunks
    quint64 m_linkLosses = 0;   // the peer's link losses when the sending loop started
    std::optional<OneShot<Reply>> m_answer;
    bool m_stopped = false;   // cancelled by either side: nothing more is sent but the error
    bool m_errorOwed = false; // cancelled while the peer was away: it is told when it is back
    // Each resume attempt's waiter carries a serial so that a stale attempt never removes a newer one.
    std::optional<std::pair<quint64, OneShot<transfer_codec::ResumeOffsets>>> m_resumeAnswer;
    quint64 m_nextSerial = 1;
    // Files whose end (last chunks, FILE_TRANSFER_COMPLETE) was handed to the current link but
    // that are not yet known to have arrived: they keep `transferring` (progress 1.0), so that a
    // resume lists them, until the peer's answer to a later request proves they arrived.
    QList<TransferFilePtr> m_unproven;
    QList<TransferFilePtr> m_proofAsked; // the files the request on its way covers
    bool m_proofOutstanding = false;
    // Requests go out at most every proofInterval while files keep coming (each lists every
    // unfinished file, which is large for thousands of small ones); the loop's last wait asks
    // at once.
    QElapsedTimer m_sinceProofAsked;
    bool m_proofScheduled = false;
    bool m_unprovable = false; // the link went since the sending loop started
    quint64 m_loopSerial = 0;  // the running (or last) sending loop's serial
    std::optional<OneShot<bool>> m_allProven; // the sending loop's wait at its end
};

} // namespace orvanta
