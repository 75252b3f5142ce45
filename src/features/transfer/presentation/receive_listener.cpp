/*
 * Turns each new request on the incomingTransfer feed into one of three outcomes: silent
 * acceptance that opens the transfer screen (paired mode), acceptance with a notice (trusted
 * device), or a ReceiveDialog shown through the navigator. Each outcome runs as a detached
 * coroutine that calls acceptIncoming or rejectIncoming. It then reads the session's status to
 * choose what the user is told. While a dialog is open, m_askedTransfer and m_askWithdrawn
 * identify it, and onSessions completes the OneShot once that transfer stops being pending.
 * Completion signals from the service become notices, one of which offers to open the save folder.
 */
#include "features/transfer/presentation/receive_listener.h"

#include "features/pairing/domain/pairing_repository.h"
#include "features/transfer/data/file_transfer_service.h"
#include "features/transfer/data/save_folder_opener.h"
#include "shared/models/format_size.h"
#include "shared/feeds/app_feeds.h"
#include "shared/services/errors.h"
#include "core/routing/navigator.h"

#include <QStringList>

namespace orvanta {
namespace {
// The number of files the dialog names; the rest are given only as a count.
constexpr int kListedFiles = 5;
}

ReceiveListener::ReceiveListener(AppFeeds feeds, FileTransferService &transfers, PairingRepository &repository,
                                 Navigator &navigator, SaveFolderOpener *opener, QObject *parent,
                                 bool acceptFromPaired)
    : QObject(parent), m_feeds(feeds), m_transfers(&transfers), m_repository(&repository), m_navigator(&navigator),
      m_opener(opener), m_acceptFromPaired(acceptFromPaired)
{
    bind();
}

ReceiveListener::~ReceiveListener()
{
    m_askWithdrawn.complete(); // an open dialog closes; nobody is left to answer it
}

void ReceiveListener::bind()
{
    Feed<TransferSessionPtr> &incoming = (*m_feeds.incomingTransfer);
    // Seeding with the feed's current value means a request already present at construction gets
    // no handling; only later changes do.
    m_lastRequest = incoming.value();
    connect(&incoming, &FeedBase::changed, this, &ReceiveListener::onIncomingChanged);
    connect(m_transfers, &FileTransferService::sessionsChanged, this, &ReceiveListener::onSessions);
    connect(m_transfers, &FileTransferService::incomingCompleted, this, &ReceiveListener::onCompleted);
    connect(m_transfers, &FileTransferService::resumedTransferCompleted, this, &ReceiveListener::onResumedSent);
}

void ReceiveListener::setDialogOpen(bool open)
{
    // A call that does not change the state emits nothing.
    if (m_dialogOpen == open)
        return;
    m_dialogOpen = open;
    Q_EMIT dialogOpenChanged();
}

void ReceiveListener::onIncomingChanged()
{
    const TransferSessionPtr session = m_feeds.incomingTransfer->value();
    // Null sessions and a re-emitted session pointer are ignored, so each request is handled once.
    if (!session || session == m_lastRequest)
        return;
    m_lastRequest = session;
    // The paired check comes first: with acceptFromPaired, any device the repository returns is
    // accepted without asking, and the trust check is reached only otherwise.
    if (m_acceptFromPaired && m_repository->get(session->peerDeviceId))
        return acceptWithoutAsking(session->transferId);
    if (m_repository->isTrusted(session->peerDeviceId))
        return acceptTrusted(session);
    // m_lastRequest has already moved on, so this request is not asked about even after the open
    // dialog closes.
    if (m_dialogOpen)
        return; // stays pending in the service; its sender gives up on its own
    showDialog(session->transferId, session->peerDeviceId);
}

QVariantMap ReceiveListener::dialogArguments(const TransferSession &session, const QString &deviceName)
{
    QStringList lines;
    // Example with 7 files: the first 5 are listed and beyond = 2 fills "more"; with 5 files
    // beyond = 0 and "more" is empty.
    for (int i = 0; i < session.files.size() && i < kListedFiles; ++i) {
        const TransferFile &file = *session.files.at(i);
        lines.append(QStringLiteral("・ %1（%2）").arg(file.fileName, formatSize(file.fileSize)));
    }
    const qsizetype beyond = session.fileCount() - kListedFiles;
    return QVariantMap{
        {QStringLiteral("title"), QStringLiteral("ファイルを受信しますか？")},
        {QStringLiteral("heading"), QStringLiteral("%1 から %2 件").arg(deviceName).arg(session.fileCount())},
        {QStringLiteral("lines"), lines},
        {QStringLiteral("more"), beyond > 0 ? QStringLiteral("ほか %1 件").arg(beyond) : QString()},
        {QStringLiteral("total"), QStringLiteral("合計: ") + formatSize(session.totalSize())},
    };
}

QString ReceiveListener::requesterName(PairingRepository &repository, const QString &deviceId)
{
    const DevicePtr device = repository.get(deviceId);
    // An unknown device gets the generic label instead of a device name.
    return device ? deviceLabel(*device, repository.pairedDevices()) : QStringLiteral("相手");
}

QString ReceiveListener::trustedReceiveText(const TransferSession &session, const QString &deviceName)
{
    return QStringLiteral("%1 から %2 件を受信しています").arg(deviceName).arg(session.fileCount());
}

QString ReceiveListener::completionText(const TransferSession &session)
{
    return QStringLiteral("保存が完了しました（%1 件）").arg(session.fileCount());
}

QString ReceiveListener::withdrawnText()
{
    return QStringLiteral("受信リクエストは取り消されました");
}

QString ReceiveListener::expiredText()
{
    return QStringLiteral("リクエストの有効期限が切れました");
}

QString ReceiveListener::closedRequestText(const TransferSession &session)
{
    // Any end reason other than expired is reported as withdrawn.
    return session.endReason == TransferEndReason::expired ? expiredText() : withdrawnText();
}

void ReceiveListener::onSessions(const QList<TransferSessionPtr> &sessions)
{
    if (m_askedTransfer.isEmpty())
        return;
    // The dialog stays open only while the list still holds the asked transfer as pending; if it
    // is missing or has any other status, the question is withdrawn.
    for (const TransferSessionPtr &session : sessions)
        if (session && session->transferId == m_askedTransfer && session->status == TransferStatus::pending)
            return;
    m_askWithdrawn.complete();
}

void ReceiveListener::showDialog(const QString &transferId, const QString &peerDeviceId)
{
    const TransferSessionPtr session = m_transfers->sessionById(transferId);
    // With no session or no navigator, no dialog opens and dialogOpen stays false.
    if (!session || !m_navigator)
        return;
    QVariantMap arguments = dialogArguments(*session, requesterName(*m_repository, peerDeviceId));
    // The state is set before the coroutine starts, so onSessions can already withdraw this
    // question; the coroutine holds a copy of the same m_askWithdrawn.
    setDialogOpen(true);
    m_askedTransfer = transferId;
    m_askWithdrawn = OneShot<Unit>();
    // The lambda captures nothing; everything it uses comes in as parameters, which live in the
    // coroutine frame across its awaits. The QPointers show whether the listener or the navigator
    // was destroyed meanwhile.
    spawn([](QPointer<ReceiveListener> self, QPointer<Navigator> navigator, FileTransferService *transfers,
             TransferSessionPtr session, QVariantMap arguments, OneShot<Unit> withdrawn) -> QCoro::Task<void> {
        const QString transferId = session->transferId;
        QString kind = QStringLiteral("ReceiveDialog");
        const QVariant answer = co_await navigator->showDialog(kind, arguments, withdrawn);
        // The dialog closed by itself: the request is over, and there is nothing to answer.
        const bool wasWithdrawn = !answer.isValid() && withdrawn.isSettled();
        withdrawn.complete(); // ends the navigator's watcher when the user answered
        // The listener may be gone by now; its destructor has already completed the withdrawal
        // signal.
        if (self) {
            self->setDialogOpen(false);
            self->m_askedTransfer.clear();
        }
        if (wasWithdrawn) {
            if (navigator && navigator->isMounted())
                navigator->showNotice(closedRequestText(*session));
            co_return;
        }
        try {
            // Only a valid true answer accepts; a false answer, or a dialog dismissed while the
            // request was still pending, rejects.
            if (answer.isValid() && answer.toBool()) {
                co_await transfers->acceptIncoming(transferId);
                // The request ended as the user answered: no transfer starts, and the user hears why.
                if (session->status != TransferStatus::transferring) {
                    if (navigator && navigator->isMounted())
                        navigator->showNotice(closedRequestText(*session));
                    co_return;
                }
                if (navigator)
                    navigator->push(QStringLiteral("/transfer"));
            } else {
                co_await transfers->rejectIncoming(transferId);
            }
        } catch (const std::exception &e) {
            // A failed accept or reject is logged only; the user sees nothing.
            logFailure(lcTransfer(), "受信の応答に失敗しました: ", e);
        }
    }(this, m_navigator, m_transfers, session, arguments, m_askWithdrawn));
}

void ReceiveListener::acceptWithoutAsking(const QString &transferId)
{
    spawn([](QPointer<Navigator> navigator, FileTransferService *transfers, QString transferId) -> QCoro::Task<void> {
        try {
            // No notice is shown; the only visible result is the transfer screen.
            co_await transfers->acceptIncoming(transferId);
            // The transfer screen opens once; a later request finds it shown already.
            if (navigator && navigator->currentLocation() != QLatin1String("/transfer"))
                navigator->push(QStringLiteral("/transfer"));
        } catch (const std::exception &e) {
            logFailure(lcTransfer(), "受信の応答に失敗しました: ", e);
        }
    }(m_navigator, m_transfers, transferId));
}

void ReceiveListener::acceptTrusted(const TransferSessionPtr &session)
{
    // The notice text is built now, from the name the device has when the request arrives.
    const QString text = trustedReceiveText(*session, requesterName(*m_repository, session->peerDeviceId));
    spawn([](QPointer<Navigator> navigator, FileTransferService *transfers, TransferSessionPtr session,
             QString text) -> QCoro::Task<void> {
        try {
            co_await transfers->acceptIncoming(session->transferId);
        } catch (const std::exception &e) {
            logFailure(lcTransfer(), "受信の応答に失敗しました: ", e);
            co_return;
        }
        // Acceptance has already happened; only the notice depends on a mounted navigator.
        if (!navigator || !navigator->isMounted())
            co_return;
        // A small transfer may already be saved (its own notice follows); one that ended before
        // the answer is told like an answered question.
        if (session->status == TransferStatus::completed)
            co_return;
        // These statuses mean no transfer began after the accept, so the closed-request notice is
        // shown instead of the receive notice.
        if (session->status == TransferStatus::pending || session->status == TransferStatus::rejected
            || session->status == TransferStatus::error) {
            navigator->showNotice(closedRequestText(*session));
            co_return;
        }
        // The action re-checks the QPointer, because the notice may outlive the navigator, and
        // skips the push when the transfer screen is already current.
        navigator->showNotice(text, QStringLiteral("表示"), [navigator] {
            if (navigator && navigator->currentLocation() != QLatin1String("/transfer"))
                navigator->push(QStringLiteral("/transfer"));
        });
    }(m_navigator, m_transfers, session, text));
}

void ReceiveListener::onCompleted(const TransferSessionPtr &session)
{
    // The save has happened either way; only the notice needs a mounted navigator.
    if (!session || !m_navigator || !m_navigator->isMounted())
        return;
    // The action captures these pointers instead of this, so pressing it does not depend on the
    // listener still existing.
    FileTransferService *transfers = m_transfers;
    SaveFolderOpener *opener = m_opener;
    m_navigator->showNotice(completionText(*session), QStringLiteral("開く"), [transfers, opener] {
        spawn([](FileTransferService *transfers, SaveFolderOpener *opener) -> QCoro::Task<void> {
            try {
                // The save folder is asked for when the action is pressed, not when the notice is
                // shown.
                const QString dir = co_await transfers->saveDir();
                // Without an opener, the action only reads the folder and does nothing with it.
                if (opener)
                    co_await opener->open(dir);
            } catch (const std::exception &e) {
                logFailure(lcTransfer(), "保存先を開けませんでした: ", e);
            }
        }(transfers, opener));
    }); // goes away by itself, like every notice with an action
}

void ReceiveListener::onResumedSent(const TransferSessionPtr &session)
{
    // The send button's own notice went out when the link was lost; this one tells the end.
    if (session && m_navigator && m_navigator->isMounted())
        m_navigator->showNotice(QStringLiteral("送信が完了しました"));
}

} // namespace orvanta
