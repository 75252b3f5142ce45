#pragma once

// When the program tells the desktop about finished work, and in which words: received files,
// transfers that ended without their files, paired devices that come online, and trusted
// devices' transfers that start without a question. Only while the user is not looking at the
// window (hidden, minimised or another window active); the window shows its own notices.
// Runs without a tray or a bus: the notifier is an interface.

#include "shared/models/transfer_session.h"
#include "shared/platform/desktop_notifier.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>

class QWindow;

namespace orvanta {

template<typename T>
class Feed;
class FileTransferService;
class PairingRepository;
class SaveFolderOpener;

// Event loop thread only. The services and the notifier outlive it.
class NotificationPolicy : public QObject {
    Q_OBJECT
public:
    enum class WindowPresence { hidden, unfocused, focused };

    struct Services {
        Feed<QList<TransferSessionPtr>> &transferSessions; // ends of transfers
        Feed<QStringList> &connectedPeers;                 // devices coming online
        Feed<TransferSessionPtr> &incomingTransfer;        // requests answered without a question
        PairingRepository &pairing;                        // names, paired and trusted devices
        // "フォルダを開く": the save folder and what opens it; without them the action does nothing.
        FileTransferService *transfers = nullptr;
        SaveFolderOpener *folders = nullptr;
    };

    static inline const QString kOpenFolderAction = QStringLiteral("open-folder");

    // `presence` says where the window is at the moment of each event.
    NotificationPolicy(Services services, DesktopNotifier &notifier, std::function<WindowPresence()> presence,
                       QObject *parent = nullptr);

    // A window's presence: hidden (also when minimised or gone), shown but not the active
    // window, or active.
    static WindowPresence presenceOf(const QWindow *window);

    // The user acted on a notification: "open-folder" opens the save folder, anything else asks
    // for the window (on the transfer screen for a transfer's notification).
    void activate(const QString &key, const QString &action);

    // The notifications, as shown (the device's name as the paired-device list shows it).
    static DesktopNotification receivedNotification(const TransferSession &session, const QString &deviceName);
    // A transfer that ended without its files for a reason the user did not give here; none
    // (an empty title) for every other end.
    static DesktopNotification endedNotification(const TransferSession &session, const QString &deviceName);
    static DesktopNotification connectedNotification(const QString &deviceId, const QString &deviceName);
    static DesktopNotification trustedNotification(const TransferSession &session, const QString &deviceName);

Q_SIGNALS:
    // Show, raise and activate the window; on `location` when it is not empty.
    void windowRequested(const QString &location);

private:
    void onSessionsChanged();
    void onPeersChanged();
    void onIncomingChanged();
    void notifyIfAway(const DesktopNotification &notification);
    QString nameOf(const QString &deviceId) const;

    Services m_s;
    QPointer<DesktopNotifier> m_notifier;
    std::function<WindowPresence()> m_presence;
    // The last status seen of each listed transfer: an end is told once, when it is first seen.
    QHash<QString, TransferStatus> m_statuses;
    // Paired devices seen connected in this run.
    QSet<QString> m_seenPeers;
    TransferSessionPtr m_lastRequest;
};

} // namespace orvanta
