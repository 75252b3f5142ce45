/*
 * Builds each screen's state object when a QML screen asks for it. The factory hands the state the
 * services it needs from the shared ScreenServices and makes the screen its parent, so the state
 * is destroyed with the screen. Each state is marked C++-owned so that the QML engine does not
 * collect it. The transfer-related factories log and return null when no transfer service was
 * supplied. Several others dereference services such as the navigator without a check, so those
 * screens need them set.
 */
#include "ui/screen_states.h"

#include "features/clipboard/data/clipboard_watcher.h"
#include "features/clipboard/presentation/clipboard_image_provider.h"
#include "features/clipboard/presentation/clipboard_screen_state.h"
#include "features/home/presentation/home_screen_state.h"
#include "features/onboarding/presentation/onboarding_screen_state.h"
#include "features/pairing/presentation/device_list_screen_state.h"
#include "features/pairing/presentation/nearby_devices_screen_state.h"
#include "features/pairing/presentation/qr_display_screen_state.h"
#include "features/settings/presentation/settings_screen_state.h"
#include "features/transfer/presentation/receive_listener.h"
#include "features/transfer/presentation/transfer_progress_model.h"
#include "features/transfer/presentation/transfer_screen_state.h"

#include "shared/platform/clipboard_choice.h"
#include "ui/folder_choice.h"
#include "shared/services/errors.h"

#include <QQmlEngine>

namespace orvanta {
namespace {

// Why a transfer view stays empty where only part of the application was built (tests).
const QString kNoTransfers = QStringLiteral("no file transfer service");

// The screen owns its state; the engine must never collect it.
template<typename State>
State *keptByScreen(State *state)
{
    // A pointer returned from a Q_INVOKABLE would otherwise get JavaScript ownership and could be
    // garbage-collected; C++ ownership leaves its lifetime to the parent screen.
    QQmlEngine::setObjectOwnership(state, QQmlEngine::CppOwnership);
    return state;
}

} // namespace

ScreenStates::ScreenStates(ScreenServices services, QObject *parent) : QObject(parent), m_s(services) {}

HomeScreenState *ScreenStates::home(QObject *screen)
{
    // Identity and navigator are dereferenced, so both must be set before this screen is opened.
    return keptByScreen(new HomeScreenState(m_s.feeds, *m_s.identity, *m_s.navigator, screen));
}

OnboardingScreenState *ScreenStates::onboarding(QObject *screen)
{
    return keptByScreen(new OnboardingScreenState(*m_s.db, *m_s.navigator, screen));
}

DeviceListScreenState *ScreenStates::deviceList(QObject *screen)
{
    return keptByScreen(new DeviceListScreenState(m_s.feeds, *m_s.pairingRepository, *m_s.navigator, screen));
}

NearbyDevicesScreenState *ScreenStates::nearbyDevices(QObject *screen)
{
    // The scanner goes in as a pointer and is not dereferenced here, unlike the pairing service
    // and navigator.
    return keptByScreen(new NearbyDevicesScreenState(*m_s.pairing, m_s.feeds, *m_s.navigator, m_s.scanner, screen));
}

QrDisplayScreenState *ScreenStates::qrDisplay(QObject *screen)
{
    return keptByScreen(new QrDisplayScreenState(*m_s.pairing, m_s.feeds, *m_s.navigator, screen));
}

SettingsScreenState *ScreenStates::settings(QObject *screen)
{
    // The clipboard limit notice is computed once, when the state is built, and is an empty string
    // when there is no clipboard watcher.
    return keptByScreen(new SettingsScreenState(
        SettingsScreenState::Services{m_s.feeds, m_s.identity, m_s.transfers, m_s.db, m_s.navigator,
                                      m_s.saveFolderOpener, m_s.urlOpener, m_s.trayAvailable,
                                      m_s.clipboardWatcher ? clipboardLimitNotice(m_s.clipboardWatcher->clipboard().access())
                                                           : QString(),
                                      m_s.autostart},
        screen));
}

TransferScreenState *ScreenStates::transfer(QObject *screen)
{
    // Without a transfer service the QML caller receives null instead of a state.
    if (!m_s.transfers) {
        logFailure(lcUi(), "転送サービスを取得できませんでした: ", kNoTransfers);
        return nullptr;
    }
    auto *state = keptByScreen(new TransferScreenState(m_s.feeds, *m_s.transfers, *m_s.navigator,
                                                       m_s.saveFolderOpener, *m_s.folders, screen));
    // The file chooser is handed over after construction and may be null.
    state->useFileChooser(m_s.fileChooser);
    return state;
}

TransferProgressModel *ScreenStates::transferProgress(QObject *screen)
{
    if (!m_s.transfers) {
        logFailure(lcUi(), "転送状況を取得できませんでした: ", kNoTransfers);
        return nullptr;
    }
    return keptByScreen(new TransferProgressModel(m_s.feeds, m_s.transfers, screen));
}

ClipboardScreenState *ScreenStates::clipboard(QObject *screen)
{
    auto *state = keptByScreen(new ClipboardScreenState(
        ClipboardScreenState::Services{m_s.feeds, m_s.clipboardSync, m_s.clipboardHistory, m_s.clipboardWatcher,
                                       m_s.navigator, m_s.urlOpener},
        screen));
    // Its thumbnails are served by the engine that shows the screen.
    state->useImageProvider(ClipboardImageProvider::forEngine(qmlEngine(screen)));
    return state;
}

ReceiveListener *ScreenStates::receiveListener(QObject *window)
{
    // The window, not a screen, is the parent here, so the listener lives as long as the window
    // does.
    if (!m_s.transfers) {
        logFailure(lcUi(), "受信の準備に失敗しました: ", kNoTransfers);
        return nullptr;
    }
    return keptByScreen(new ReceiveListener(m_s.feeds, *m_s.transfers, *m_s.pairingRepository, *m_s.navigator,
                                            m_s.saveFolderOpener, window, m_s.acceptFromPaired));
}

FolderChoice *ScreenStates::folderChoice(QObject *screen)
{
    // The chooser may be null; the FolderChoice then ignores every open() call.
    return keptByScreen(new FolderChoice(m_s.fileChooser, screen));
}

} // namespace orvanta
