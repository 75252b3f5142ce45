/*
 * Loads Qt's Japanese qtbase catalogue from Qt's translations folder and installs it on the
 * application; if it will not load, the failure is logged and the translator is deleted.
 */
#include "app/qt_translations.h"

#include "shared/services/errors.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace orvanta {

void installQtTranslations(QCoreApplication &app)
{
    // Parented to app, so the installed translator lives as long as the application.
    auto *translator = new QTranslator(&app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"),
                          folder)) {
        logFailure(lcApp(), "Qt の翻訳を読み込めませんでした: ", QStringLiteral("qtbase_ja.qm in %1").arg(folder));
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
}

} // namespace orvanta
