#include "shared/platform/url_opener.h"

#include "shared/services/errors.h"

#include <QDesktopServices>
#include <QStandardPaths>

namespace orvanta {

bool SystemUrlOpener::open(const QUrl &url)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Qt hands web addresses to xdg-open and counts a started opener as success: without it
    // nothing would show, so say so.
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) {
        logFailure(lcPlatform(), "ブラウザを開けませんでした: ", QStringLiteral("xdg-open is not installed"));
        return false;
    }
#endif
    if (QDesktopServices::openUrl(url))
        return true;
    logFailure(lcPlatform(), "ブラウザを開けませんでした: ", url.toDisplayString());
    return false;
}

} // namespace orvanta
