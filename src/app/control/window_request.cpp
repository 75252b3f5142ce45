/*
 * Checks the paths of an "activate" request one by one, hands the usable ones to the window hook
 * and reports both the accepted and the refused ones. When no window hook is set the request fails
 * at once, and when paths were given but none is usable it fails without calling the hook.
 */
#include "app/control/window_request.h"

#include "shared/services/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

namespace orvanta {

ControlAnswer handleActivate(const QJsonObject &args, const WindowHooks &hooks)
{
    if (!hooks.activate)
        return ControlAnswer::failure(QString::fromLatin1(control::kNoWindow),
                                      QStringLiteral("this copy runs without a window (--headless): it has no "
                                                     "transfer screen; send with `orvanta send <device> -- FILE...`"));
    const QJsonValue given = args.value(QStringLiteral("paths"));
    // A missing "paths" is allowed and only raises the window; any other non-list value is
    // refused.
    if (!given.isUndefined() && !given.isArray())
        return ControlAnswer::failure(QString::fromLatin1(control::kBadArgs),
                                      QStringLiteral("\"paths\" must be a list of absolute paths"));
    const QJsonArray items = given.toArray();
    QStringList usable;
    QJsonArray refused;
    for (const QJsonValue &item : items) {
        // A non-string item gives an empty string here and is refused as "not a path".
        const QString path = item.toString();
        QString reason;
        if (!item.isString() || path.isEmpty())
            reason = QStringLiteral("not a path");
        else if (!QDir::isAbsolutePath(path))
            reason = QStringLiteral("not an absolute path");
        else if (const QFileInfo info(path); !info.isFile() && !info.isDir())
            reason = QStringLiteral("no such file or folder");
        if (reason.isEmpty()) {
            usable.append(QDir::cleanPath(path));
            continue;
        }
        logFailure(lcControl(), "渡されたファイルを受け付けませんでした: ", QStringLiteral("%1 (%2)").arg(path, reason));
        // A refused non-string item is echoed as it was sent, so the client sees exactly what it
        // passed.
        refused.append(QJsonObject{{QStringLiteral("path"), item.isString() ? QJsonValue(path) : item},
                                   {QStringLiteral("reason"), reason}});
    }
    // An empty list does not trip this, because items is empty: the window is still raised with no
    // paths.
    if (!items.isEmpty() && usable.isEmpty())
        return ControlAnswer::failure(QString::fromLatin1(control::kBadArgs),
                                      QStringLiteral("none of the %1 path(s) names an existing file or folder")
                                          .arg(items.size()),
                                      {{QStringLiteral("refused"), refused}});
    // A missing activationToken is passed on as an empty string.
    hooks.activate(usable, args.value(QStringLiteral("activationToken")).toString());
    return ControlAnswer::success({{QStringLiteral("accepted"), QJsonArray::fromStringList(usable)},
                                   {QStringLiteral("refused"), refused}});
}

} // namespace orvanta
