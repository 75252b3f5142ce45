#include "app/app_root.h"
#include "app/clipboard_setup.h"
#include "app/control/app_control.h"
#include "app/control/control_client.h"
#include "app/control/control_command_line.h"
#include "app/control/control_socket.h"
#include "app/qt_translations.h"
#include "app/run_headless.h"
#include "app/run_options.h"
#include "app/startup_failure.h"
#include "app/window_front_end.h"
#include "shared/platform/folder_opener.h"
#include "shared/platform/keychain_secret_store.h"
#include "shared/platform/mdns_dns_sd.h"
#include "shared/platform/system_clipboard.h"
#include "shared/platform/system_computer_name.h"
#include "shared/platform/system_standard_folders.h"
#include "shared/platform/url_opener.h"
#include "shared/services/box_lock.h"
#include "shared/services/local_db_service.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QFontDatabase>
#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

Q_IMPORT_QML_PLUGIN(Orvanta_UiPlugin)

using namespace orvanta;

namespace {

// One line of --check-store: what opening the box found and did.
QString describeOpen(const Box &box)
{
    const Box::Recovery &r = box.recovery();
    QStringList found;
    if (r.clean())
        found << QStringLiteral("clean");
    if (!r.movedAside.isEmpty())
        found << QStringLiteral("no frame checks out under this store key, moved aside to %1").arg(r.movedAside);
    if (r.damagedRegions > 0)
        found << QStringLiteral("%1 damaged region(s) of frames (%2 bytes) skipped, kept in %3")
                     .arg(r.damagedRegions)
                     .arg(r.damagedBytes)
                     .arg(r.damagedCopy);
    if (r.tornBytes > 0)
        found << QStringLiteral("torn last frame cut (%1 bytes)").arg(r.tornBytes);
    return QStringLiteral("%1: %2 (%3 records)").arg(box.name(), found.join(QStringLiteral("; "))).arg(box.size());
}

// --check-store: opens the local store, prints per box what it found, and exits; needs neither
// a display nor the network. Exits 1 when the store does not open or when anything stored was
// skipped as damaged or moved aside (a torn last frame alone is the normal trace of a power loss).
int checkStore(int &argc, char **argv, const QString &dataDir)
{
    QCoreApplication app(argc, argv);
    KeychainSecretStore secrets(QStringLiteral("Orvanta"));
    SystemStandardFolders folders;
    LocalDbServiceOptions dbOptions;
    dbOptions.dataFolder = dataDir.isEmpty() ? folders.appData() : dataDir;
    dbOptions.secretStore = &secrets;
    LocalDbService db(dbOptions);
    int status = 0;
    QTimer::singleShot(0, &app, [&] {
        spawn([](LocalDbService *store, int *result) -> QCoro::Task<void> {
            try {
                co_await store->init();
                for (const Box *box : {&store->deviceBox(), &store->clipboardBox(), &store->settingsBox()}) {
                    std::printf("%s\n", qPrintable(describeOpen(*box)));
                    if (box->recovery().lostRecords())
                        *result = 1;
                }
                std::fflush(stdout);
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

// How long a second start waits for the running copy's answer once connected, and how often
// it tries again while another copy that holds the store is still starting.
constexpr int kHandOverAnswerMs = 10000;
constexpr std::chrono::milliseconds kHandOverRetry{200};

void printRefused(const QJsonArray &refused)
{
    for (const QJsonValue &value : refused) {
        const QJsonObject row = value.toObject();
        std::fprintf(stderr, "orvanta: not handed over: %s (%s)\n",
                     qPrintable(row.value(QStringLiteral("path")).toString()),
                     qPrintable(row.value(QStringLiteral("reason")).toString()));
    }
}

// Says what a hand-over to a running copy came to; the exit status when a copy answered.
std::optional<int> reportHandOver(const HandOver &handOver)
{
    switch (handOver.outcome) {
    case HandOver::Outcome::noCopy:
        return std::nullopt;
    case HandOver::Outcome::handedOver: {
        const qsizetype accepted = handOver.answer.result.value(QStringLiteral("accepted")).toArray().size();
        if (accepted > 0)
            std::printf("Orvanta is already running: its window was brought forward with %lld file(s) chosen.\n",
                        static_cast<long long>(accepted));
        else
            std::printf("Orvanta is already running: its window was brought forward.\n");
        std::fflush(stdout);
        printRefused(handOver.answer.result.value(QStringLiteral("refused")).toArray());
        return 0;
    }
    case HandOver::Outcome::refused:
        break;
    }
    std::fprintf(stderr, "orvanta: Orvanta is already running with this data folder: %s\n",
                 qPrintable(handOver.answer.message));
    printRefused(handOver.answer.details.value(QStringLiteral("refused")).toArray());
    return controlExitStatus(handOver.answer);
}

} // namespace

int main(int argc, char *argv[])
{
    // `orvanta <command>` talks to the running copy: no display, no services.
    if (argc > 1 && isControlCommandWord(QString::fromLocal8Bit(argv[1]))) {
        QCoreApplication client(argc, argv);
        return runControlCommand(QCoreApplication::arguments());
    }

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    RunOptionsResult parsed = parseRunOptions(arguments);
    if (!parsed.ok()) {
        std::fprintf(stderr, "%s\nTry 'orvanta --help'.\n", qPrintable(parsed.error));
        return 2;
    }
    RunOptions &run = parsed.options;
    // --version and --help answer without needing a display.
    if (run.version) {
        std::printf("%s\n", ORVANTA_VERSION);
        return 0;
    }
    if (run.help) {
        std::printf("%s\n%s", qPrintable(runOptionsHelp()), qPrintable(controlCommandsSummary()));
        return 0;
    }
    // The data folder: --data-dir, else ORVANTA_DATA_DIR, else the application-support folder.
    if (run.dataDir.isEmpty())
        run.dataDir = qEnvironmentVariable("ORVANTA_DATA_DIR");
    if (run.checkStore)
        return checkStore(argc, argv, run.dataDir);
    if (run.headless)
        return runHeadless(argc, argv, run);

    // Files given on the command line, against this start's working folder.
    const StartFiles files = resolveStartFiles(run.files, QDir::currentPath());
    for (const QString &missing : files.missing) {
        std::fprintf(stderr, "orvanta: no such file or folder: %s\n", qPrintable(missing));
        if (isControlCommandWord(missing))
            std::fprintf(stderr, "orvanta: commands go first (orvanta %s [options]); a file of that name is "
                                 "given as ./%s\n",
                         qPrintable(missing), qPrintable(missing));
    }
    if (!run.files.isEmpty() && files.usable.isEmpty())
        return 2;
    // One copy per data folder: a copy that already runs with it brings its window forward (with
    // the files chosen) and this start ends without opening anything.
    const ControlSocketLocation socket = controlSocketLocation(run.dataDir, run.controlSocket);
    if (!socket.path.isEmpty()) {
        if (const std::optional<int> status =
                reportHandOver(handOverToRunningCopy(socket.path, files.usable, kHandOverAnswerMs)))
            return *status;
    }

    // Which clipboard this desktop allows, asked before Qt picks its platform.
    ClipboardSetup clipboardSetup = ClipboardSetup::probe(true);
    // A QApplication, not a QGuiApplication: the tray icon's menu is a widget.
    QApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Orvanta"));
    QGuiApplication::setApplicationVersion(QStringLiteral(ORVANTA_VERSION));
    installQtTranslations(app); // Qt's own dialogs in Japanese, as the screens are
    const QString &dataDir = run.dataDir;

    KeychainSecretStore secrets(QStringLiteral("Orvanta"));
    SystemComputerName computerName;
    SystemStandardFolders folders;

    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    const std::unique_ptr<NetworkInterfaces> interfaces = networkInterfacesFor(run);
    MdnsDnsSd dnsSd(*interfaces);
    const std::unique_ptr<SystemClipboard> clipboard = clipboardSetup.make();
    AppRoot root(AppAdapters{secrets, computerName, *interfaces, dnsSd, *clipboard, folders}, appRootOptions(run));

    SystemFolderOpener folderOpener;
    SystemUrlOpener urlOpener;
    QQmlApplicationEngine engine;
    WindowFrontEnd window(root, DesktopAdapters{folderOpener, urlOpener}, engine);
    window.setAcceptFromPaired(run.acceptFromPaired);
    window.setStartMinimized(run.minimized);
    window.setStartFiles(files.usable);

    std::unique_ptr<ControlEndpoint> control;
    QTimer::singleShot(0, &app, [&] {
        spawn([](AppRoot *r, WindowFrontEnd *front, std::unique_ptr<ControlEndpoint> *endpoint, QString dataFolder,
                 QString socketPath, QString handOverPath, QStringList startFiles,
                 std::chrono::milliseconds handOverWait) -> QCoro::Task<void> {
            bool storeInUse = false;
            try {
                co_await r->start();
            } catch (const StoreInUseError &) {
                storeInUse = true;
            } catch (...) {
                // Every failure, whatever its type, stops start-up and is shown with its own text.
                front->showStartupError(describeStartupFailure(std::current_exception()));
                co_return;
            }
            if (storeInUse) {
                // Another copy holds this data folder's store: most likely it started at the same
                // moment and opens its control socket soon. Hand over to it once it answers.
                const QDeadlineTimer deadline(handOverWait);
                while (!handOverPath.isEmpty()) {
                    const HandOver handOver = handOverToRunningCopy(handOverPath, startFiles, kHandOverAnswerMs);
                    if (handOver.outcome == HandOver::Outcome::handedOver) {
                        reportHandOver(handOver);
                        QCoreApplication::exit(0);
                        co_return;
                    }
                    if (handOver.outcome == HandOver::Outcome::refused) {
                        reportHandOver(handOver);
                        break;
                    }
                    if (deadline.hasExpired())
                        break;
                    co_await delay(kHandOverRetry);
                }
                std::fprintf(stderr, "orvanta: %s\n", qPrintable(alreadyRunningMessageEnglish()));
                front->showStartupError(alreadyRunningMessage());
                co_return;
            }
            if (!front->showMainWindow()) {
                QCoreApplication::exit(1);
                co_return;
            }
            WindowHooks hooks{[front](const QStringList &paths, const QString &token) { front->activate(paths, token); },
                              [front] { return front->describe(); }};
            *endpoint = openControlEndpoint(*r, dataFolder, socketPath, std::move(hooks));
        }(&root, &window, &control, dataDir, run.controlSocket, socket.path, files.usable, run.handOverWait));
    });
    return app.exec();
}
