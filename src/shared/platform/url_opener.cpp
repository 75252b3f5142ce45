#include "shared/platform/url_opener.h"

#include <QDesktopServices>

namespace orvanta {

bool SystemUrlOpener::open(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace orvanta
