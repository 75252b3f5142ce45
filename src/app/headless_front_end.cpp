/*
 * Runs the application without a window: service signals become one line each on the terminal, and
 * pairing and transfer questions are asked there. The constructor installs the PIN approval hook.
 * run() then connects the connection, transfer and clipboard signals and prints the current state.
 * At most one question is open at a time, held in m_question: print() writes its prompt again
 * under every line, onLine() completes its answer, and an ended request or close() completes it
 * with no value. m_reported keeps what was printed for each transfer, so each status change, file
 * end and progress line is printed once.
 */
#include "app/headless_front_end.h"
#include "shared/services/log.h"

#include "app/app_root.h"
#include "app/feed_set.h"
#include "app/terminal.h"
#include "app/terminal_qr.h"
#include "core/lifecycle/termination_signals.h"
#include "features/pairing/data/pairing_service.h"
#include "features/pairing/domain/pairing_repository.h"
#include "features/pairing/presentation/qr_matrix.h"
#include "shared/services/device_identity.h"

#include <QCoreApplication>
#include <QPointer>

#include <cmath>

namespace orvanta {
namespace {

QString directionWord(TransferDirection direction)
{
    return direction == TransferDirection::send ? QStringLiteral("send") : QStringLiteral("receive");
}

} // namespace

HeadlessFrontEnd::HeadlessFrontEnd(AppRoot &root, Terminal &terminal, HeadlessOptions options, QObject *parent)
    : QObject(parent), m_root(root), m_terminal(terminal), m_options(std::move(options))
{
    // now() counts from here when the options give no clock.
    m_elapsed.start();
    // There is no navigator to wait for: the terminal is there from the start.
    m_root.setNavigatorReady(true);
    // Through this hook the root always gets a definite yes or no, because askPin maps an
    // unanswered question to false.
    m_root.showPinApproval = [this](QString name, QString code, OneShot<Unit> ended) {
        return askPin(std::move(name), std::move(code), std::move(ended));
    };
    connect(&m_terminal, &Terminal::lineEntered, this, &HeadlessFrontEnd::onLine);
}

HeadlessFrontEnd::~HeadlessFrontEnd()
{
    // The hooks are removed first, so the root no longer reaches this object through them while it
    // is being destroyed.
    m_root.setNavigatorReady(false);
    m_root.showPinApproval = {};
    // A question still open gets no answer (its asker takes that as no).
    if (m_question) {
        // The answer is copied into a local before it is completed, because completing it may
        // resume ask(), which resets m_question.
        OneShot<std::optional<bool>> answer = m_question->answer;
        answer.complete(std::nullopt);
    }
    // Completing the withdrawal also lets the watcher coroutine of a transfer question finish
    // instead of waiting.
    m_transferWithdrawn.complete();
}

qint64 HeadlessFrontEnd::now() const
{
    // The test clock takes precedence over the elapsed timer whenever it is set.
    return m_options.clock ? m_options.clock() : m_elapsed.elapsed();
}

void HeadlessFrontEnd::run()
{
    ConnectionService &connection = m_root.connectionServiceProvider();
    FileTransferService &transfers = m_root.fileTransferServiceProvider();
    const DeviceIdentity &identity = m_root.deviceIdentityProvider();
    // The id is cut to eight characters, matching every other line that names a device.
    print(QStringLiteral("ready: %1 (%2) port %3")
              .arg(identity.deviceName(), identity.deviceId().left(8))
              .arg(connection.serverPort()));
    if (!m_options.clipboardUnavailable.isEmpty())
        print(QStringLiteral("clipboard not available: ") + m_options.clipboardUnavailable);

    connect(&connection, &ConnectionService::devicePaired, this, &HeadlessFrontEnd::onPaired);
    connect(&connection, &ConnectionService::connectedPeersChanged, this, &HeadlessFrontEnd::onConnectedPeers);
    connect(&transfers, &FileTransferService::incomingRequestReceived, this, &HeadlessFrontEnd::onIncomingRequest);
    connect(&transfers, &FileTransferService::sessionsChanged, this, &HeadlessFrontEnd::onSessions);
    connect(&transfers, &FileTransferService::incomingCompleted, this, [this](const TransferSessionPtr &session) {
        if (!session)
            return;
        // Every file's line comes before the transfer's own.
        reportSession(*session, reportedFor(*session));
        print(QStringLiteral("received: %1 %2 %3 files")
                      .arg(session->transferId, describe(session->peerDeviceId))
                      .arg(session->fileCount()));
    });
    Feed<QList<ClipboardItemPtr>> &history = m_root.feeds().clipboardHistoryProvider();
    connect(&history, &FeedBase::changed, this, &HeadlessFrontEnd::onClipboardHistory);
    // Called once by hand so that the first read happens now. If the history is already loaded,
    // this fills the seen set with the present items without printing them.
    onClipboardHistory();
    // m_connected starts empty, so each peer already linked gets a connected line here.
    onConnectedPeers(connection.connectedPeerIds());

    if (m_options.showQr)
        showQr();
    // The deferred start runs only after every signal above is connected, so the events it causes
    // are followed.
    spawn(m_root.deferredStart());
}

void HeadlessFrontEnd::watchTerminationSignals()
{
    // A second call does nothing: only one TerminationSignals is ever created.
    if (m_signals)
        return;
    m_signals = new TerminationSignals(this);
    connect(m_signals, &TerminationSignals::received, this, [this] {
        // The coroutine takes this as a parameter rather than a capture. Parameters are stored in
        // the coroutine frame, while captures would live in a lambda object that is gone after
        // this statement.
        spawn([](HeadlessFrontEnd *self) -> QCoro::Task<void> {
            co_await self->close();
            // The exit comes only after close() has finished and printed "stopped".
            QCoreApplication::exit(0);
        }(this));
    });
}

QCoro::Task<void> HeadlessFrontEnd::close()
{
    // Repeated calls return at once. askPin and onIncomingRequest also read m_closing and refuse
    // new questions while it is set.
    if (m_closing)
        co_return;
    m_closing = true;
    // Nobody will answer an open question any more.
    if (m_question) {
        OneShot<std::optional<bool>> answer = m_question->answer;
        answer.complete(std::nullopt);
    }
    // shutdown() may outlive this object, so "stopped" is printed only if it still exists.
    QPointer<HeadlessFrontEnd> self(this);
    co_await m_root.shutdown();
    if (self)
        print(QStringLiteral("stopped"));
}

// ---- questions ----

QCoro::Task<std::optional<bool>> HeadlessFrontEnd::ask(QString header, QString prompt, OneShot<Unit> ended)
{
    OneShot<std::optional<bool>> answer;
    print(header);
    // The question is stored before the prompt is written, so any print() during the wait writes
    // the prompt again.
    m_question = Question{prompt, answer};
    m_terminal.write(prompt);
    // The question ends unanswered when its request ends first.
    spawn([](OneShot<Unit> end, OneShot<std::optional<bool>> unanswered) -> QCoro::Task<void> {
        try {
            co_await end;
        } catch (const std::exception &) {
            // Ended by a failure: over all the same.
        }
        unanswered.complete(std::nullopt);
    }(ended, answer));
    // An empty choice means the request ended before any y or n was entered.
    const std::optional<bool> choice = co_await answer;
    if (!choice)
        m_terminal.write(QStringLiteral("\n")); // the prompt's line was never ended by an answer
    // m_question is cleared only after the answer arrives, so a line entered after this is ignored
    // by onLine().
    m_question.reset();
    co_return choice;
}

void HeadlessFrontEnd::onLine(const QString &line)
{
    if (!m_question)
        return;
    // Input is trimmed and lowercased, so " Yes " counts as yes and "N" counts as no.
    const QString word = line.trimmed().toLower();
    // The answer is copied out before it is completed, for the same reason as in the destructor.
    OneShot<std::optional<bool>> answer = m_question->answer;
    if (word == QLatin1String("y") || word == QLatin1String("yes"))
        answer.complete(true);
    else if (word == QLatin1String("n") || word == QLatin1String("no"))
        answer.complete(false);
    else
        m_terminal.write(QStringLiteral("Please answer y or n. ") + m_question->prompt);
}

QCoro::Task<std::optional<bool>> HeadlessFrontEnd::askPin(QString deviceName, QString code, OneShot<Unit> ended)
{
    // A request that is already over, or arrives while closing, is refused without printing.
    if (ended.isSettled() || m_closing)
        co_return false;
    if (!m_terminal.isInteractive()) {
        print(QStringLiteral("pairing refused: %1 (no terminal to answer on)").arg(deviceName));
        co_return false;
    }
    // Only one question can be open, so a second pairing request is refused instead of queued.
    if (m_question) {
        print(QStringLiteral("pairing refused: %1 (another question is open)").arg(deviceName));
        co_return false;
    }
    QPointer<HeadlessFrontEnd> self(this);
    const std::optional<bool> choice =
        co_await ask(QStringLiteral("pairing request: %1 code %2").arg(deviceName, code),
                     QStringLiteral("Approve pairing with %1? [y/n] ").arg(deviceName), ended);
    // The lines are printed only while this object still exists, but the answer is returned either
    // way.
    if (self && !choice)
        print(QStringLiteral("pairing abandoned: %1").arg(deviceName));
    else if (self && !*choice)
        print(QStringLiteral("pairing refused: %1 (answered no)").arg(deviceName));
    // value_or(false) makes an abandoned question count as no.
    co_return choice.value_or(false);
}

void HeadlessFrontEnd::onIncomingRequest(const TransferSessionPtr &session)
{
    if (!session)
        return;
    const QString id = session->transferId;
    const QString header = QStringLiteral("transfer request: %1 %2 %3 files %4 bytes")
                               .arg(describe(session->peerDeviceId), id)
                               .arg(session->fileCount())
                               .arg(session->totalSize());
    FileTransferService *transfers = &m_root.fileTransferServiceProvider();
    // The reply captures only the service pointer, not this, so sending the answer does not need
    // this object to still exist.
    const auto answer = [transfers](QString transferId, bool accept) {
        spawn([](FileTransferService *service, QString tid, bool yes) -> QCoro::Task<void> {
            if (yes)
                co_await service->acceptIncoming(tid);
            else
                co_await service->rejectIncoming(tid);
        }(transfers, std::move(transferId), accept));
    };
    // A device counts as paired when the pairing repository has an entry for its id.
    const bool paired = m_root.pairingRepositoryProvider().get(session->peerDeviceId) != nullptr;
    QString refusal;
    // The auto-accept is checked before the refusal reasons, so a paired device's transfer is
    // accepted even with no terminal or while closing.
    if (m_options.acceptFromPaired && paired) {
        print(header);
        print(QStringLiteral("transfer accepted: ") + id);
        answer(id, true);
        return;
    }
    if (m_closing)
        refusal = QStringLiteral("closing");
    else if (!m_terminal.isInteractive())
        refusal = QStringLiteral("no terminal to answer on");
    else if (m_question)
        refusal = QStringLiteral("another question is open");
    if (!refusal.isEmpty()) {
        print(header);
        print(QStringLiteral("transfer refused: %1 (%2)").arg(id, refusal));
        answer(id, false);
        return;
    }

    // m_askedTransfer lets onSessions spot when this transfer stops being pending. A fresh OneShot
    // is made for each question, because the previous one may already be completed.
    m_askedTransfer = id;
    m_transferWithdrawn = OneShot<Unit>();
    // As in watchTerminationSignals, every value the coroutine needs is passed as a parameter, so
    // it is stored in the coroutine frame.
    spawn([](QPointer<HeadlessFrontEnd> self, QString header, QString prompt, QString tid, OneShot<Unit> withdrawn,
             std::function<void(QString, bool)> reply) -> QCoro::Task<void> {
        const std::optional<bool> choice = co_await self->ask(header, prompt, withdrawn);
        withdrawn.complete(); // ends the question's watcher when it was answered
        if (!self)
            co_return;
        // The id is cleared before the reply is sent, so later session lists no longer count this
        // transfer as withdrawn.
        self->m_askedTransfer.clear();
        if (!choice) {
            self->print(QStringLiteral("transfer abandoned: ") + tid);
            co_return;
        }
        self->print(*choice ? QStringLiteral("transfer accepted: ") + tid
                            : QStringLiteral("transfer refused: %1 (answered no)").arg(tid));
        // The engine gets the answer only after the accepted or refused line has been printed.
        reply(tid, *choice);
    }(this, header,
          QStringLiteral("Accept %1 files from %2? [y/n] ").arg(session->fileCount()).arg(nameOf(session->peerDeviceId)),
          id, m_transferWithdrawn, answer));
}

// ---- events ----

void HeadlessFrontEnd::onPaired(const DevicePtr &device)
{
    if (device)
        print(QStringLiteral("paired: %1 (%2) %3").arg(device->deviceName, device->deviceId.left(8), device->address));
}

void HeadlessFrontEnd::onConnectedPeers(const QStringList &deviceIds)
{
    for (const QString &id : deviceIds) {
        if (m_connected.contains(id))
            continue;
        const DevicePtr device = m_root.pairingRepositoryProvider().get(id);
        // trimmed() removes the trailing space left when the device has no address, as for an
        // unpaired peer.
        print(QStringLiteral("connected: %1 %2").arg(describe(id), device ? device->address : QString()).trimmed());
    }
    // This loop compares against the previous list, so each peer that left gets one disconnected
    // line.
    for (const QString &id : std::as_const(m_connected)) {
        if (!deviceIds.contains(id))
            print(QStringLiteral("disconnected: ") + describe(id));
    }
    m_connected = deviceIds;
}

void HeadlessFrontEnd::onClipboardHistory()
{
    const Feed<QList<ClipboardItemPtr>> &history = m_root.feeds().clipboardHistoryProvider();
    // While the history is loading, m_clipboardSeen stays unset, so the first loaded read still
    // counts as the start.
    if (history.isLoading())
        return;
    // On the first read, primed is false: every item goes into seen and none is printed. For
    // example, three items present at start print nothing; a later change that adds one item from
    // another device prints one line.
    const bool primed = m_clipboardSeen.has_value();
    QSet<QString> &seen = m_clipboardSeen ? *m_clipboardSeen : m_clipboardSeen.emplace();
    // Newest first in the list: report the new ones oldest first.
    const QList<ClipboardItemPtr> &items = history.value();
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        const ClipboardItem &item = **it;
        if (seen.contains(item.id))
            continue;
        seen.insert(item.id);
        // What was there at start is not news; neither is a copy made on this device.
        if (!primed || !item.sourceDeviceName)
            continue;
        QString line = QStringLiteral("clipboard received: %1 %2").arg(*item.sourceDeviceName, item.contentType);
        // Image items get no character count.
        if (item.contentType != QLatin1String("image"))
            line += QStringLiteral(" %1 chars").arg(item.contentLength());
        print(line);
    }
}

void HeadlessFrontEnd::onSessions(const QList<TransferSessionPtr> &sessions)
{
    bool askedStillPending = false;
    QSet<QString> listed;
    for (const TransferSessionPtr &session : sessions) {
        if (!session)
            continue;
        listed.insert(session->transferId);
        if (session->transferId == m_askedTransfer && session->status == TransferStatus::pending)
            askedStillPending = true;
        reportSession(*session, reportedFor(*session));
    }
    // A transfer the engine no longer lists has nothing more to report.
    for (auto it = m_reported.begin(); it != m_reported.end();)
        it = listed.contains(it.key()) ? std::next(it) : m_reported.erase(it);
    // The sender gave up or the link went while the question was open.
    if (!m_askedTransfer.isEmpty() && !askedStillPending)
        m_transferWithdrawn.complete();
}

HeadlessFrontEnd::Reported &HeadlessFrontEnd::reportedFor(const TransferSession &session)
{
    auto it = m_reported.find(session.transferId);
    if (it == m_reported.end())
        it = m_reported.insert(session.transferId, Reported{TransferStatus::pending, now(), {}});
    return *it;
}

void HeadlessFrontEnd::reportSession(const TransferSession &session, Reported &reported)
{
    const QString direction = directionWord(session.direction);
    const QString who = describe(session.peerDeviceId);
    // Lines are printed only on a status change. A completed receive prints no line here, because
    // incomingCompleted prints "received". Cancellation is checked before error, so a cancelled
    // transfer in error status reads as cancelled.
    if (session.status != reported.status) {
        reported.status = session.status;
        if (session.status == TransferStatus::completed && session.direction == TransferDirection::send)
            print(QStringLiteral("sent: %1 %2 %3 files").arg(session.transferId, who).arg(session.fileCount()));
        else if (session.endReason == TransferEndReason::cancelledHere
                 || session.endReason == TransferEndReason::cancelledByPeer)
            print(QStringLiteral("cancelled: %1 %2 %3 %4")
                      .arg(session.transferId, direction, who,
                           session.endReason == TransferEndReason::cancelledHere ? QStringLiteral("here")
                                                                                 : QStringLiteral("by the other side")));
        else if (session.status == TransferStatus::error)
            print(QStringLiteral("failed: %1 %2 %3 error%4")
                      .arg(session.transferId, direction, who,
                           session.endReason == TransferEndReason::none
                               ? QString()
                               : QStringLiteral(" (%1)").arg(transferEndReasonName(session.endReason))));
        else if (session.status == TransferStatus::rejected && session.direction == TransferDirection::send)
            print(QStringLiteral("failed: %1 %2 %3 %4")
                      .arg(session.transferId, direction, who,
                           session.endReason == TransferEndReason::expired ? QStringLiteral("no answer")
                                                                           : QStringLiteral("rejected")));
    }
    // A summarised transfer has ended and its files were reported before the summary: what it
    // still lists changes no more, so the per-file record goes.
    if (reported.summarised)
        return;
    // Once summarised, the file set is cleared and the file loop below is skipped for good.
    if (session.isSummarised()) {
        reported.summarised = true;
        reported.files = {};
        return;
    }
    // Each file is printed at most once. A saved line needs a completed receive that has a local
    // path; a failed line needs an error status in either direction.
    for (const TransferFilePtr &file : session.files) {
        if (reported.files.contains(file->fileId))
            continue;
        if (session.direction == TransferDirection::receive && file->status == TransferStatus::completed
            && file->localPath) {
            reported.files.insert(file->fileId);
            print(QStringLiteral("saved: %1 %2").arg(session.transferId, *file->localPath));
        } else if (file->status == TransferStatus::error) {
            reported.files.insert(file->fileId);
            print(QStringLiteral("failed: %1 %2 %3 file %4").arg(session.transferId, direction, who, file->fileName));
        }
    }
    const qint64 at = now();
    // The interval applies per transfer, and only while the transfer is transferring.
    if (session.status == TransferStatus::transferring && at - reported.progressAt >= m_options.progressInterval.count()) {
        reported.progressAt = at;
        const qint64 total = session.totalSize();
        // For example, progress 0.456 with a total of 1000 prints "45% 456/1000 bytes": the
        // percentage is floored and the byte count is rounded.
        const double progress = session.overallProgress();
        print(QStringLiteral("progress: %1 %2 %3% %4/%5 bytes")
                  .arg(session.transferId, direction)
                  .arg(int(std::floor(progress * 100)))
                  .arg(qint64(std::llround(progress * double(total))))
                  .arg(total));
    }
}

void HeadlessFrontEnd::showQr()
{
    spawn([](QPointer<HeadlessFrontEnd> self, PairingService *pairing) -> QCoro::Task<void> {
        std::optional<QrPayload> payload;
        try {
            // A thrown failure is logged and leaves the payload empty, which is then reported the
            // same way as no payload.
            payload = co_await pairing->createPairingSession();
        } catch (const std::exception &e) {
            logFailure(lcApp(), "ペアリングセッションの作成に失敗しました: ", e);
        }
        if (!self)
            co_return;
        if (!payload) {
            self->print(QStringLiteral("qr not available: no usable local IPv4 address"));
            co_return;
        }
        const QByteArray text = payload->encode();
        // The QR block is drawn only if the payload encodes into a matrix; the payload text is
        // printed in every case.
        if (const std::optional<QrMatrix> matrix = QrMatrix::encode(text))
            self->m_terminal.write(drawQrHalfBlocks(*matrix));
        self->print(QStringLiteral("qr payload: ") + QString::fromUtf8(text));
    }(this, &m_root.pairingServiceProvider()));
}

// ---- output ----

void HeadlessFrontEnd::print(const QString &line)
{
    // While a question is open, the cursor sits after its prompt, so the line goes on a fresh line
    // and the prompt is written again below it.
    if (m_question)
        m_terminal.write(QLatin1Char('\n') + line + QLatin1Char('\n') + m_question->prompt);
    else
        m_terminal.write(line + QLatin1Char('\n'));
}

QString HeadlessFrontEnd::nameOf(const QString &deviceId) const
{
    const DevicePtr device = m_root.pairingRepositoryProvider().get(deviceId);
    // An unknown device falls back to its id's first eight characters, so describe() then prints
    // that short id twice.
    return device ? device->deviceName : deviceId.left(8);
}

QString HeadlessFrontEnd::describe(const QString &deviceId) const
{
    return QStringLiteral("%1 (%2)").arg(nameOf(deviceId), deviceId.left(8));
}

} // namespace orvanta
