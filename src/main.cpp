#include "shared/platform/keychain_secret_store.h"
#include "shared/platform/system_computer_name.h"
#include "shared/services/device_identity.h"
#include "shared/services/errors.h"
#include "shared/services/local_db_service.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

namespace {

// Opens the store and the identity; on failure says why on stderr and ends the process with
// status 1 (for example when another running copy uses the same data folder).
QCoro::Task<void> startUp(orvanta::LocalDbService &db, orvanta::DeviceIdentity &identity)
{
    try {
        co_await db.init();
        co_await identity.init();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ローカルストアを開けませんでした: %s\n", e.what());
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // --version answers without needing a display.
    for (int i = 1; i < argc; ++i) {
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
    parser.addVersionOption();
    parser.addOption({QStringLiteral("data-dir"), QStringLiteral("Folder of the local store."), QStringLiteral("DIR")});
    parser.process(app);

    // The data folder: --data-dir, else ORVANTA_DATA_DIR, else the application-support folder.
    QString dataDir = parser.value(QStringLiteral("data-dir"));
    if (dataDir.isEmpty())
        dataDir = qEnvironmentVariable("ORVANTA_DATA_DIR");

    orvanta::KeychainSecretStore secretStore(QStringLiteral("Orvanta"));
    orvanta::LocalDbServiceOptions dbOptions;
    dbOptions.dataFolder = dataDir;
    dbOptions.secretStore = &secretStore;
    orvanta::LocalDbService db(dbOptions);
    orvanta::SystemComputerName computerName;
    orvanta::DeviceIdentity identity(db, computerName);

    QTimer::singleShot(0, &app, [&] { orvanta::spawn(startUp(db, identity)); });
    return app.exec();
}
