/*
 * Runs every service without a window. It picks the application class the clipboard setup needs
 * and builds the same AppRoot as the windowed start, with a headless front end on the terminal. On
 * the first turn of the event loop it starts the root, then runs the front end, then opens the
 * control endpoint.
 */
#include "app/run_headless.h"

#include "app/app_root.h"
#include "app/clipboard_setup.h"
#include "app/control/app_control.h"
#include "app/headless_front_end.h"
#include "app/run_options.h"
#include "app/startup_failure.h"
#include "app/stdio_terminal.h"
#include "shared/platform/keychain_secret_store.h"
#include "shared/platform/mdns_dns_sd.h"
#include "shared/platform/system_clipboard.h"
#include "shared/platform/system_computer_name.h"
#include "shared/platform/system_standard_folders.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace orvanta {

int runHeadless(int &argc, char **argv, const RunOptions &run)
{
    // Qt's clipboard needs a GUI application on a display; data-control on Wayland and no
    // clipboard at all run on a plain event loop.
    ClipboardSetup clipboardSetup = ClipboardSetup::probe(false);
    // The application object must exist before the clipboard is made below, and a QGuiApplication
    // is chosen only when Qt's own clipboard is used.
    std::unique_ptr<QCoreApplication> app;
    if (clipboardSetup.needsQtClipboard())
        app = std::make_unique<QGuiApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    const std::unique_ptr<SystemClipboard> clipboard = clipboardSetup.make();
    HeadlessOptions headless;
    // The reason the clipboard is unavailable goes to the front end.
    if (clipboard->access() == ClipboardAccess::unavailable)
        headless.clipboardUnavailable = clipboardSetup.reason();
    QCoreApplication::setApplicationName(QStringLiteral("Orvanta"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVANTA_VERSION));
    headless.acceptFromPaired = run.acceptFromPaired;
    headless.showQr = run.showQr;

    KeychainSecretStore secrets(QStringLiteral("Orvanta"));
    SystemComputerName computerName;
    SystemStandardFolders folders;
    const std::unique_ptr<NetworkInterfaces> interfaces = networkInterfacesFor(run);
    MdnsDnsSd dnsSd(*interfaces);
    AppRoot root(AppAdapters{secrets, computerName, *interfaces, dnsSd, *clipboard, folders}, appRootOptions(run));
    StdioTerminal terminal;
    HeadlessFrontEnd front(root, terminal, headless);

    std::unique_ptr<ControlEndpoint> control;
    // The zero-delay timer runs the start-up only once exec() runs the loop; the locals it
    // captures by reference stay alive because exec() returns only when the loop ends.
    QTimer::singleShot(0, app.get(), [&] {
        spawn([](AppRoot *r, HeadlessFrontEnd *f, std::unique_ptr<ControlEndpoint> *endpoint,
                 const RunOptions *options) -> QCoro::Task<void> {
            try {
                co_await r->start();
            } catch (...) {
                // Every failure, whatever its type, stops start-up and is shown with its own text.
                std::fprintf(stderr, "%s\n", qPrintable(describeStartupFailure(std::current_exception())));
                // Makes app->exec() below return 1, which runHeadless returns as the exit status.
                QCoreApplication::exit(1);
                co_return;
            }
            f->watchTerminationSignals();
            // The control endpoint is opened only after a successful start and after the front end
            // runs; with a failed start no socket is opened.
            f->run();
            *endpoint = openControlEndpoint(*r, options->dataDir, options->controlSocket);
        }(&root, &front, &control, &run));
    });
    return app->exec();
}

} // namespace orvanta
