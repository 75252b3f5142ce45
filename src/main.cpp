#include "core/routing/app_router.h"
#include "shared/providers/service_providers.h"
#include "ui/app_scope.h"
#include "ui/navigator.h"

#include <QCommandLineParser>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Orvanta_UiPlugin)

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
    parser.addOption({QStringLiteral("data-dir"), QStringLiteral("Folder of the local store."), QStringLiteral("DIR")});
    parser.process(app);

    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    using namespace orvanta;
    ServiceProviders providers;
    Navigator navigator(AppRouter::build(true));
    AppScope scope(&providers, nullptr, &navigator);

    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/Orvanta/Ui/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    // ORVANTA_SCREENSHOT=file.png: save the window once it has settled, then quit (for docs).
    const QString shot = qEnvironmentVariable("ORVANTA_SCREENSHOT");
    if (!shot.isEmpty()) {
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        QTimer::singleShot(1500, &app, [window, shot] {
            window->grabWindow().save(shot);
            QCoreApplication::quit();
        });
    }
    return app.exec();
}
