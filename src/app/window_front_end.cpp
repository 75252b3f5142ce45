#include "app/window_front_end.h"

#include "app/app_root.h"
#include "app/dialog_file_chooser.h"
#include "app/feed_set.h"
#include "app/notification_policy.h"
#include "app/tray_controller.h"
#include "app/tray_icon.h"
#include "core/routing/app_router.h"
#include "core/routing/navigator.h"
#include "features/clipboard/domain/clipboard_repository.h"
#include "features/pairing/domain/pairing_repository.h"
#include "features/pairing/presentation/pin_approval.h"
#include "features/transfer/presentation/transfer_screen_state.h"
#include "shared/platform/dbus_desktop_notifier.h"
#include "shared/services/device_identity.h"
#include "shared/services/setting_keys.h"
#include "ui/app_controller.h"
#include "ui/app_scope.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSystemTrayIcon>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace orvanta {
namespace {

// Milliseconds since the process started: from its start time in /proc where there is one
// (start-up before main counts too), else since the first call.
double msSinceProcessStart()
{
#ifdef Q_OS_LINUX
    QFile stat(QStringLiteral("/proc/self/stat"));
    timespec now{};
    if (stat.open(QIODevice::ReadOnly) && clock_gettime(CLOCK_BOOTTIME, &now) == 0) {
        const QByteArray text = stat.readAll();
        // Fields after the command name, which may hold blanks: the start time is the 20th.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        const double ticks = fields.value(19).toDouble();
        if (ticks > 0)
            return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6 - ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
    }
#endif
    static QElapsedTimer sinceFirstCall;
    if (!sinceFirstCall.isValid())
        sinceFirstCall.start();
    return double(sinceFirstCall.nsecsElapsed()) / 1e6;
}

// Milliseconds of processor time the process has used, all threads together (-1 where unknown).
double processCpuMs()
{
#ifdef Q_OS_LINUX
    timespec used{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) == 0)
        return double(used.tv_sec) * 1000.0 + double(used.tv_nsec) / 1e6;
#endif
    return -1;
}

// Prints "first_frame_cpu_ms=<processor ms used>" and "first_frame_ms=<ms since process start>"
// once, when the window's first frame is shown (ORVANTA_REPORT_FIRST_FRAME, for the start-up
// benchmark; on a busy machine the processor time says more than the wall time). The frame
// may be swapped on the render thread.
void reportFirstFrame(QQuickWindow *window)
{
    auto reported = std::make_shared<std::atomic<bool>>(false);
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [reported] {
        if (reported->exchange(true))
            return;
        std::printf("first_frame_cpu_ms=%.0f\n", processCpuMs());
        std::printf("first_frame_ms=%.0f\n", msSinceProcessStart());
        std::fflush(stdout);
    }, Qt::DirectConnection);
}

bool userCanSeeWindows()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// The tray's menu is a widget: without a QApplication there is no tray either.
bool trayAvailable()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) && QSystemTrayIcon::isSystemTrayAvailable();
}

} // namespace

ScreenServices screenServicesOf(AppRoot &root, Navigator &navigator, SaveFolderOpener *saveFolderOpener,
                                UrlOpener *urlOpener)
{
    return ScreenServices{root.feeds().feeds(),
                          &navigator,
                          &root.localDbServiceProvider(),
                          &root.deviceIdentityProvider(),
                          &root.pairingRepositoryProvider(),
                          &root.pairingServiceProvider(),
                          &root.networkScannerProvider(),
                          &root.fileTransferServiceProvider(),
                          &root.clipboardSyncServiceProvider(),
                          &root.clipboardRepositoryProvider(),
                          &root.clipboardWatcherProvider(),
                          &root.standardFolders(),
                          saveFolderOpener,
                          urlOpener};
}

WindowFrontEnd::WindowFrontEnd(AppRoot &root, DesktopAdapters desktop, QQmlApplicationEngine &engine,
                               QObject *parent)
    : QObject(parent), m_root(root), m_desktop(desktop), m_engine(engine), m_saveFolderOpener(desktop.folders)
{
    m_root.showPinApproval = [this](QString name, QString code, OneShot<Unit> ended) {
        if (m_tray)
            m_tray->pinApprovalRequested(name);
        return showPinApprovalDialog(QPointer<Navigator>(m_navigator.get()), std::move(name), std::move(code),
                                     std::move(ended));
    };
}

WindowFrontEnd::~WindowFrontEnd()
{
    m_root.setNavigatorReady(false);
    m_root.showPinApproval = {};
}

bool WindowFrontEnd::showMainWindow()
{
    // The route table is built once, from the onboarding flag.
    const bool onboardingSeen = m_root.localDbServiceProvider().getSetting(settings::kOnboardingSeen, false);
    m_navigator = std::make_unique<Navigator>(AppRouter::build(onboardingSeen));
    connect(m_navigator.get(), &Navigator::mountedChanged, this,
            [this] { m_root.setNavigatorReady(m_navigator->isMounted()); });
    m_handover = new TransferHandover(*m_navigator);
    const bool tray = trayAvailable();
    ScreenServices services = screenServicesOf(m_root, *m_navigator, &m_saveFolderOpener, &m_desktop.urls);
    services.trayAvailable = tray;
    services.acceptFromPaired = m_acceptFromPaired;
    // An entry written by an earlier copy at another path starts this one from now on.
    m_autostart.refresh();
    services.autostart = &m_autostart;
    m_fileChooser = std::make_unique<DialogFileChooser>(m_root.localDbServiceProvider());
    services.fileChooser = m_fileChooser.get();
    m_screens = std::make_unique<ScreenStates>(services);
    m_scope = std::make_unique<AppScope>(*m_navigator, *m_screens);
    m_scope->attach(m_engine);
    m_controller = std::make_unique<AppController>(m_root);
    m_controller->watchTerminationSignals();
    // A minimised start never flashes the window: it is made hidden and shown as it should be.
    if (m_startMinimized)
        m_engine.setInitialProperties({{QStringLiteral("visible"), false}});
    m_engine.load(QUrl(QStringLiteral("qrc:/Orvanta/Ui/Main.qml")));
    auto *window =
        m_engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(m_engine.rootObjects().first());
    if (!window) {
        std::fprintf(stderr, "画面を読み込めませんでした\n");
        return false;
    }
    m_controller->attachWindow(window);
    m_window = window;
    if (tray)
        showTrayIcon(window);
    startNotifications(window);
    if (m_startMinimized && !tray)
        window->showMinimized();
    m_controller->scheduleDeferredStart();
    if (qEnvironmentVariableIsSet("ORVANTA_REPORT_FIRST_FRAME"))
        reportFirstFrame(window);
    chooseFiles(std::exchange(m_startFiles, {}));
    return true;
}

void WindowFrontEnd::activate(const QStringList &paths, const QString &activationToken)
{
    if (!m_window)
        return;
    // Qt's Wayland window hands this token to the compositor on the next activation request.
    if (!activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    if (m_tray) {
        m_tray->openWindow();
    } else {
        if (m_window->windowStates() & Qt::WindowMinimized)
            m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
        m_window->show();
        m_window->raise();
        m_window->requestActivate();
    }
    chooseFiles(paths);
}

void WindowFrontEnd::chooseFiles(const QStringList &paths)
{
    if (paths.isEmpty() || !m_navigator || !m_handover)
        return;
    // A transfer screen already on top takes them at once; otherwise the one opened now does.
    m_handover->offer(paths);
    if (m_navigator->currentLocation() != QLatin1String("/transfer"))
        m_navigator->push(QStringLiteral("/transfer"));
}

QJsonObject WindowFrontEnd::describe() const
{
    if (!m_window || !m_navigator)
        return {};
    QJsonArray chosen;
    if (m_handover && m_handover->screen()) {
        for (const TransferFilePtr &file : m_handover->screen()->fileList()) {
            chosen.append(QJsonObject{{QStringLiteral("fileName"), file->fileName},
                                      {QStringLiteral("fileSize"), file->fileSize},
                                      {QStringLiteral("localPath"), file->localPath.value_or(QString())}});
        }
    }
    return {{QStringLiteral("shown"), m_window->isVisible()},
            {QStringLiteral("minimized"), bool(m_window->windowStates() & Qt::WindowMinimized)},
            {QStringLiteral("screen"), m_navigator->currentLocation()},
            {QStringLiteral("chosenFiles"), chosen}};
}

void WindowFrontEnd::showTrayIcon(QQuickWindow *window)
{
    FeedSet &feeds = m_root.feeds();
    m_tray = std::make_unique<TrayController>(
        TrayController::Services{*m_controller, *m_navigator, m_root.localDbServiceProvider(), feeds.autoSyncProvider(),
                                 feeds.incomingTransferProvider(), m_root.pairingRepositoryProvider(),
                                 &feeds.transferSessionsProvider(), &m_root.fileTransferServiceProvider()},
        window);
    // Hidden only while a tray is there to bring the window back from.
    m_controller->setCloseInterceptor(
        [this] { return QSystemTrayIcon::isSystemTrayAvailable() && m_tray->hideOnClose(); });
    // The window may be hidden while the program runs on; it ends only by the close sequence.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    m_trayIcon = std::make_unique<TrayIcon>(*m_tray);
}

void WindowFrontEnd::startNotifications(QQuickWindow *window)
{
    DesktopNotifier *notifier = m_trayIcon.get();
    if (!notifier) {
        m_busNotifier = DBusDesktopNotifier::onSessionBus();
        notifier = m_busNotifier.get();
    }
    FeedSet &feeds = m_root.feeds();
    m_notifications = std::make_unique<NotificationPolicy>(
        NotificationPolicy::Services{feeds.transferSessionsProvider(), feeds.connectedPeersProvider(),
                                     feeds.incomingTransferProvider(), m_root.pairingRepositoryProvider(),
                                     &m_root.fileTransferServiceProvider(), &m_saveFolderOpener},
        *notifier, [window = QPointer<QQuickWindow>(window)] { return NotificationPolicy::presenceOf(window); });
    connect(m_notifications.get(), &NotificationPolicy::windowRequested, this, [this](const QString &location) {
        activate({});
        if (!location.isEmpty() && m_navigator && m_navigator->currentLocation() != location)
            m_navigator->push(location);
    });
}

void WindowFrontEnd::showStartupError(const QString &message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (!userCanSeeWindows()) {
        QCoreApplication::exit(1);
        return;
    }
    m_engine.setInitialProperties({{QStringLiteral("message"), message}});
    m_engine.load(QUrl(QStringLiteral("qrc:/Orvanta/Ui/StartupErrorWindow.qml")));
    if (m_engine.rootObjects().isEmpty()) {
        QCoreApplication::exit(1);
        return;
    }
    auto *window = qobject_cast<QQuickWindow *>(m_engine.rootObjects().first());
    connect(window, &QWindow::visibleChanged, this, [](bool visible) {
        if (!visible)
            QCoreApplication::exit(1);
    });
}

} // namespace orvanta
