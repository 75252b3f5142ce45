#include "app/app_root.h"
#include "app/startup_failure.h"
#include "app/window_front_end.h"
#include "shared/platform/folder_opener.h"
#include "shared/platform/keychain_secret_store.h"
#include "shared/platform/mdns_dns_sd.h"
#include "shared/platform/qt_system_clipboard.h"
#include "shared/platform/system_computer_name.h"
#include "shared/platform/system_network_interfaces.h"
#include "shared/platform/system_standard_folders.h"
#include "shared/platform/url_opener.h"
#include "shared/services/local_db_service.h"

#include <QCommandLineParser>
#include <QFontDatabase>
#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Orvanta_UiPlugin)

using namespace orvanta;

int main(int argc, char *argv[])
{
    // --version answers without needing a display.
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", ORVANTA_VERSION);
            return 0;
        }
    }

    // A QApplication, not a QGuiApplication: the tray icon's menu is a widget.
    QApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Orvanta"));
    QGuiApplication::setApplicationVersion(QStringLiteral(ORVANTA_VERSION));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("data-dir"), QStringLiteral("Folder of the local store."), QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("check-store"),
                      QStringLiteral("Only open the local store, then exit (no network, no window).")});
    parser.process(app);

    // The data folder: --data-dir, else ORVANTA_DATA_DIR, else the application-support folder.
    QString dataDir = parser.value(QStringLiteral("data-dir"));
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
        QTimer::singleShot(0, &app, [&] {
            spawn([](LocalDbService *store, int *result) -> QCoro::Task<void> {
                try {
                    co_await store->init();
                } catch (...) {
                    // Every failure, whatever its type, is reported with its own text.
                    std::fprintf(stderr, "%s\n", qPrintable(describeStartupFailure(std::current_exception())));
                    *result = 1;
                }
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
    AppRootOptions options;
    options.dataFolder = dataDir;
    AppRoot root(AppAdapters{secrets, computerName, interfaces, dnsSd, clipboard, folders}, options);

    SystemFolderOpener folderOpener;
    SystemUrlOpener urlOpener;
    QQmlApplicationEngine engine;
    WindowFrontEnd window(root, DesktopAdapters{folderOpener, urlOpener}, engine);

    QTimer::singleShot(0, &app, [&] {
        spawn([](AppRoot *r, WindowFrontEnd *front) -> QCoro::Task<void> {
            try {
                co_await r->start();
            } catch (...) {
                // Every failure, whatever its type, stops start-up and is shown with its own text.
                front->showStartupError(describeStartupFailure(std::current_exception()));
                co_return;
            }
            if (!front->showMainWindow())
                QCoreApplication::exit(1);
        }(&root, &window));
    });
    return app.exec();
}
