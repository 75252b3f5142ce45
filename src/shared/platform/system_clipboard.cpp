#include "shared/platform/system_clipboard.h"

namespace orvanta {

QCoro::Task<bool> SystemClipboard::holdsSecret()
{
    co_return false;
}

QString clipboardAccessWord(ClipboardAccess access)
{
    switch (access) {
    case ClipboardAccess::background:
        return QStringLiteral("background");
    case ClipboardAccess::foregroundOnly:
        return QStringLiteral("foreground");
    case ClipboardAccess::unavailable:
        break;
    }
    return QStringLiteral("none");
}

} // namespace orvanta

// The adapter's meta-object is compiled here, beside its header, so that users of the
// clipboard link only what they use.
#include "moc_system_clipboard.cpp"
