#pragma once

class QCoreApplication;

namespace orvanta {

// Qt's own texts (the buttons and columns of its file dialog, its standard menus) in Japanese,
// as every screen is: Qt's translation catalogue from its translations folder is installed on
// `app`. Without the catalogue the texts stay in English, which is logged. Call once, after
// the application object is made and before any window is shown.
void installQtTranslations(QCoreApplication &app);

} // namespace orvanta
