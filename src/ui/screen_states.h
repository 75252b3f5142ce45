#pragma once

#include "shared/feeds/app_feeds.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

class Autostart;
class ClipboardRepository;
class ClipboardScreenState;
class ClipboardSyncService;
class ClipboardWatcher;
class DeviceIdentity;
class DeviceListScreenState;
class FileChooser;
class FileTransferService;
class FolderChoice;
class HomeScreenState;
class LocalDbService;
class Navigator;
class NearbyDevicesScreenState;
class NetworkScanner;
class OnboardingScreenState;
class PairingRepository;
class PairingService;
class QrDisplayScreenState;
class ReceiveListener;
class SaveFolderOpener;
class SettingsScreenState;
class StandardFolders;
class TransferProgressModel;
class TransferScreenState;
class UrlOpener;

// Everything the screens' states are built from; none of it is owned, all of it outlives the
// window. A screen whose services are missing (a test that builds part of the application)
// must not be opened.
struct ScreenServices {
    AppFeeds feeds;
    Navigator *navigator = nullptr;
    LocalDbService *db = nullptr;
    DeviceIdentity *identity = nullptr;
    PairingRepository *pairingRepository = nullptr;
    PairingService *pairing = nullptr;
    NetworkScanner *scanner = nullptr;
    FileTransferService *transfers = nullptr;
    ClipboardSyncService *clipboardSync = nullptr;
    ClipboardRepository *clipboardHistory = nullptr;
    ClipboardWatcher *clipboardWatcher = nullptr;
    StandardFolders *folders = nullptr;
    SaveFolderOpener *saveFolderOpener = nullptr;
    UrlOpener *urlOpener = nullptr;
    // The desktop has a system tray (the window front end shows its icon there).
    bool trayAvailable = false;
    // Transfers from paired devices are accepted without the receive dialog.
    bool acceptFromPaired = false;
    // Starting at login; none: the settings screen does not offer it.
    Autostart *autostart = nullptr;
    // The file and folder dialogs; none: the screens' choose buttons do nothing.
    FileChooser *fileChooser = nullptr;
};

// Makes each screen's state with its collaborators, for the QML screen that asks (a screen
// passes itself: the state is its child and goes with it). Owned by the window front end.
class ScreenStates : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window front end")
public:
    explicit ScreenStates(ScreenServices services, QObject *parent = nullptr);

    const ScreenServices &services() const { return m_s; }

    Q_INVOKABLE orvanta::HomeScreenState *home(QObject *screen);
    Q_INVOKABLE orvanta::OnboardingScreenState *onboarding(QObject *screen);
    Q_INVOKABLE orvanta::DeviceListScreenState *deviceList(QObject *screen);
    Q_INVOKABLE orvanta::NearbyDevicesScreenState *nearbyDevices(QObject *screen);
    Q_INVOKABLE orvanta::QrDisplayScreenState *qrDisplay(QObject *screen);
    Q_INVOKABLE orvanta::SettingsScreenState *settings(QObject *screen);
    Q_INVOKABLE orvanta::TransferScreenState *transfer(QObject *screen);
    Q_INVOKABLE orvanta::TransferProgressModel *transferProgress(QObject *screen);
    Q_INVOKABLE orvanta::ClipboardScreenState *clipboard(QObject *screen);
    Q_INVOKABLE orvanta::ReceiveListener *receiveListener(QObject *window);
    // One folder asked of the user, for a screen that has a folder to choose.
    Q_INVOKABLE orvanta::FolderChoice *folderChoice(QObject *screen);

private:
    ScreenServices m_s;
};

} // namespace orvanta
