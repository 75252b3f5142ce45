/*
 * Starts the desktop app. It answers --version before anything else, then reads the options. With
 * --check-store it only opens the local store on the event loop and exits with 0 or 1. Otherwise
 * it starts the services asynchronously once the event loop runs. On success it builds the
 * navigator, feeds, scope and controller and loads the main window; on failure it prints the
 * reason and shows an error window where windows can be seen. The lambdas capture main's locals by
 * reference, so every one of those objects lives until app.exec() returns.
 */
#include "core/routing/app_router.h"
#include "core/startup/app_services.h"
#include "features/pairing/presentation/pin_approval.h"
#include "features/transfer/data/save_folder_opener.h"
#include "shared/platform/folder_opener.h"
#include "shared/platform/keychain_secret_store.h"
#include "shared/platform/mdns_dns_sd.h"
#include "shared/platform/qt_system_clipboard.h"
#include "shared/platform/system_computer_name.h"
#include "shared/platform/system_network_interfaces.h"
#include "shared/platform/system_standard_folders.h"
#include "shared/platform/url_opener.h"
#include "shared/providers/app_providers.h"
#include "shared/providers/service_providers.h"
#include "shared/services/box_lock.h"
#include "shared/services/local_db_service.h"
#include "ui/app_controller.h"
#include "ui/app_scope.h"
#include "ui/navigator.h"

#include <QCommandLineParser>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <memory>

// Imports the statically linked QML module plugin so the engine can resolve the Orvanta.Ui types
// and the qrc window files loaded below.
Q_IMPORT_QML_PLUGIN(Orvanta_UiPlugin)

using namespace orvanta;

namespace {

// Why start-up failed, in words the user understands.
QString describeStartupFailure(const std::exception_ptr &error)
{
    try {
        // Rethrown only so the catch clauses can pick a message by the error's type;
        // StoreInUseError is tested first so it gets its own wording.
        std::rethrow_exception(error);
    } catch (const StoreInUseError &e) {
        return QStringLiteral("ローカルストアを開けませんでした: ") + QString::fromUtf8(e.what());
    } catch (const std::exception &e) {
        const QString text = QString::fromUtf8(e.what());
        // A text match, not a type check: any message containing the port number or "listen" in
        // any case, such as "Listen failed", gets the wording that suggests another instance holds
        // the port.
        if (text.contains(QLatin1String("41235")) || text.contains(QLatin1String("listen"), Qt::CaseInsensitive))
            return QStringLiteral("ポート 41235 を開けませんでした。別の Orvanta が起動中かもしれません: ") + text;
        return QStringLiteral("起動に失敗しました: ") + text;
    } catch (...) {
        return QStringLiteral("起動に失敗しました");
    }
}

bool userCanSeeWindows()
{
    const QString platform = QGuiApplication::platformName();
    // On the offscreen and minimal platforms no window is visible, so a start-up error goes only
    // to stderr and the exit status.
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace

int main(int argc, char *argv[])
{
    // --version answers without needing a display.
    for (int i = 1; i < argc; ++i) {
        // The argument list is scanned by hand because the parser needs the application object;
        // the flag matches at any position and wins over every other option.
        if (qstrcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", ORVANTA_VERSION);
            return 0;
        }
    }

    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Orvanta"));
    QGuiApplication::setApplicationVersion(QStringLiteral(ORVANTA_VERSION));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("data-dir"), QStringLiteral("Folder of the local store."), QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("check-store"),
                      QStringLiteral("Only open the local store, then exit (no network, no window).")});
    // Also handles --help, which prints and exits here.
    parser.process(app);

    // The data folder: --data-dir, else ORVANTA_DATA_DIR, else the application-support folder.
    QString dataDir = parser.value(QStringLiteral("data-dir"));
    // When both the option and the variable are empty, dataDir stays empty: the check-store branch
    // then picks folders.appData(), while the window path passes the empty text on and leaves the
    // choice to AppServices.
    if (dataDir.isEmpty())
        dataDir = qEnvironmentVariable("ORVANTA_DATA_DIR");

    KeychainSecretStore secrets(QStringLiteral("Orvanta"));
    SystemComputerName computerName;
    SystemStandardFolders folders;

    if (parser.isSet(QStringLiteral("check-store"))) {
        LocalDbServiceOptions dbOptions;
        dbOptions.dataFolder = dataDir.isEmpty() ? folders.appData() : dataDir;
        dbOptions.secretStore = &secrets;
        LocalDbService db(dbOptions);
        int status = 0;
        // init() is a coroutine, so it waits for the running event loop; db and status stay alive
        // on main's stack until quit() makes exec() return.
        QTimer::singleShot(0, &app, [&] {
            spawn([](LocalDbService *store, int *result) -> QCoro::Task<void> {
                try {
                    co_await store->init();
                } catch (...) {
                    std::fprintf(stderr, "%s\n", qPrintable(describeStartupFailure(std::current_exception())));
                    *result = 1;
                }
                // Reached on success and on failure alike, so exec() always returns, with status 0
                // or 1.
                QCoreApplication::quit();
            }(&db, &status));
        });
        app.exec();
        return status;
    }

    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    SystemNetworkInterfaces interfaces;
    MdnsDnsSd dnsSd(interfaces);
    QtSystemClipboard clipboard;
    AppServicesOptions options;
    options.dataFolder = dataDir;
    // The adapters are locals declared before services, so they are destroyed after it.
    AppServices services(AppAdapters{secrets, computerName, interfaces, dnsSd, clipboard, folders}, options);
    ServiceProviders registry;

    SystemFolderOpener folderOpener;
    SaveFolderOpener saveFolderOpener(folderOpener);
    SystemUrlOpener urlOpener;
    // These stay empty until start succeeds and showMainWindow fills them; a failed start never
    // builds them.
    std::unique_ptr<Navigator> navigator;
    std::unique_ptr<AppProviders> feeds;
    std::unique_ptr<AppScope> scope;
    std::unique_ptr<AppController> controller;
    // Declared after the unique_ptrs, so the engine and its QML objects are destroyed before the
    // controller, scope, feeds and navigator.
    QQmlApplicationEngine engine;

    // Read when called: false before showMainWindow has built a navigator, or before it is
    // mounted.
    services.navigatorReady = [&navigator] { return navigator && navigator->isMounted(); };
    services.showPinApproval = [&navigator](QString name, QString code, OneShot<Unit> ended) {
        // The dialog gets a guarded pointer, so it sees null if the navigator is destroyed while
        // the dialog waits.
        return showPinApprovalDialog(QPointer<Navigator>(navigator.get()), std::move(name), std::move(code),
                                     std::move(ended));
    };

    auto showMainWindow = [&] {
        // The route table is built once, from the onboarding flag.
        const bool onboardingSeen = services.db().getSetting(QStringLiteral("onboarding_seen"), false);
        // The onboarding flag, false when never stored, fixes the route table for the whole run.
        navigator = std::make_unique<Navigator>(AppRouter::build(onboardingSeen));
        feeds = std::make_unique<AppProviders>(registry);
        // The scope keeps the registry, feeds and navigator, so it is made after them.
        scope = std::make_unique<AppScope>(&registry, feeds.get(), navigator.get());
        scope->setDesktop(&saveFolderOpener, &urlOpener);
        controller = std::make_unique<AppController>(services);
        controller->watchTerminationSignals();
        engine.load(QUrl(QStringLiteral("qrc:/Orvanta/Ui/Main.qml")));
        auto *window = engine.rootObjects().isEmpty() ? nullptr
                                                      : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        if (!window) {
            std::fprintf(stderr, "画面を読み込めませんでした\n");
            // exit(1) makes app.exec() return 1 after this lambda returns.
            QCoreApplication::exit(1);
            return;
        }
        controller->attachWindow(window);
        controller->scheduleDeferredStart();
    };

    auto showStartupError = [&](const QString &message) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        if (!userCanSeeWindows()) {
            QCoreApplication::exit(1);
            return;
        }
        // Set before load() so the window already has the message when it is created.
        engine.setInitialProperties({{QStringLiteral("message"), message}});
        engine.load(QUrl(QStringLiteral("qrc:/Orvanta/Ui/StartupErrorWindow.qml")));
        if (engine.rootObjects().isEmpty()) {
            QCoreApplication::exit(1);
            return;
        }
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        // Closing or hiding the error window ends the program with status 1.
        QObject::connect(window, &QWindow::visibleChanged, &app, [](bool visible) {
            if (!visible)
                QCoreApplication::exit(1);
        });
    };

    QTimer::singleShot(0, &app, [&] {
        // Exactly one of onReady and onFailure runs: onFailure is followed by co_return.
        spawn([](AppServices *s, ServiceProviders *r, std::function<void()> onReady,
                 std::function<void(QString)> onFailure) -> QCoro::Task<void> {
            try {
                co_await s->start(*r);
            } catch (...) {
                onFailure(describeStartupFailure(std::current_exception()));
                co_return;
            }
            onReady();
        }(&services, &registry, showMainWindow, showStartupError));
    });
    // Status 0 on a normal quit, 1 from any failure path above.
    return app.exec();
}
