#pragma once

#include "shared/feeds/app_feeds.h"
#include "shared/models/transfer_session.h"
#include "shared/services/async.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

class FileTransferService;
class Navigator;
class PairingRepository;
class SaveFolderOpener;

// Asks the user about every incoming transfer, wherever they are, and tells them when a
// received transfer has been saved or a sent one has ended after a resume. Placed once in the
// window for the whole run; at most one receive dialog is open at a time and a request that
// arrives meanwhile gets none (it stays pending in the service). With `acceptFromPaired` a
// request from a paired device is accepted without a dialog and the transfer screen opens, as
// after "受信する". A request from a device the user trusts ("確認なしで受信") is accepted
// without a dialog too, told by a notice, and shows on the transfer screen as any other.
// Event loop's thread; the services are not owned and outlive it.
class ReceiveListener : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window's screen factory")
    Q_PROPERTY(bool dialogOpen READ isDialogOpen NOTIFY dialogOpenChanged)
public:
    ReceiveListener(AppFeeds feeds, FileTransferService &transfers, PairingRepository &repository,
                    Navigator &navigator, SaveFolderOpener *opener, QObject *parent = nullptr,
                    bool acceptFromPaired = false);
    ~ReceiveListener() override;

    bool isDialogOpen() const { return m_dialogOpen; }

    // The arguments of the "ReceiveDialog": title, heading, lines (the first five files),
    // more (empty up to five files) and total.
    static QVariantMap dialogArguments(const TransferSession &session, const QString &deviceName);
    // The name a request is shown with: the paired device's name, else "相手".
    static QString requesterName(PairingRepository &repository, const QString &deviceId);
    // The notice for a request from a trusted device: "<name> から N 件を受信しています".
    static QString trustedReceiveText(const TransferSession &session, const QString &deviceName);
    // "保存が完了しました（N 件）".
    static QString completionText(const TransferSession &session);
    // The notice for a question whose request ended before the answer (its sender left).
    static QString withdrawnText();
    // The notice for a question whose sender stopped waiting for the answer.
    static QString expiredText();
    // The notice for a question that ended before (or as) the user answered it.
    static QString closedRequestText(const TransferSession &session);

Q_SIGNALS:
    void dialogOpenChanged();

private:
    void bind();
    void onIncomingChanged();
    void showDialog(const QString &transferId, const QString &peerDeviceId);
    void acceptWithoutAsking(const QString &transferId);
    // Accepts a trusted device's request and says so, staying on the current screen.
    void acceptTrusted(const TransferSessionPtr &session);
    // Closes the open question when its request is no longer pending (withdrawn, or failed by
    // its sender).
    void onSessions(const QList<TransferSessionPtr> &sessions);
    void onCompleted(const TransferSessionPtr &session);
    // A transfer this device sent, resumed after a lost link, has been sent completely.
    void onResumedSent(const TransferSessionPtr &session);
    void setDialogOpen(bool open);

    AppFeeds m_feeds;
    FileTransferService *m_transfers = nullptr;
    PairingRepository *m_repository = nullptr;
    QPointer<Navigator> m_navigator;
    SaveFolderOpener *m_opener = nullptr;
    TransferSessionPtr m_lastRequest;
    bool m_dialogOpen = false;
    bool m_acceptFromPaired = false;
    // The transfer the open dialog asks about, and the signal that withdraws the question.
    QString m_askedTransfer;
    OneShot<Unit> m_askWithdrawn;
};

} // namespace orvanta
