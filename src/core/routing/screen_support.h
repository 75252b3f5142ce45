#pragma once

#include "shared/services/async.h"
#include "shared/services/device_identity.h"
#include "shared/services/errors.h"
#include "core/routing/navigator.h"

#include <QPointer>
#include <QString>

#include <optional>

namespace orvanta {

// (Arguments are built before co_await: g++ 12 mishandles braced temporaries inside it.)

// Opens the name dialog and answers its text trimmed at both ends; nothing when it was
// cancelled or the trimmed text is empty.
inline QCoro::Task<std::optional<QString>> askName(QPointer<Navigator> navigator, QString title, QString label,
                                                   QString current, bool enterSubmits)
{
    if (!navigator)
        co_return std::nullopt;
    QVariantMap arguments;
    arguments.insert(QStringLiteral("title"), title);
    arguments.insert(QStringLiteral("label"), label);
    arguments.insert(QStringLiteral("text"), current);
    arguments.insert(QStringLiteral("enterSubmits"), enterSubmits);
    const QVariant answer = co_await navigator->showDialog(QStringLiteral("NameDialog"), arguments);
    if (!answer.isValid() || answer.isNull())
        co_return std::nullopt;
    const QString trimmed = answer.toString().trimmed();
    if (trimmed.isEmpty())
        co_return std::nullopt;
    co_return trimmed;
}

// Asks for this device's new name and saves it; the saved name, or nothing when the dialog was
// cancelled or saving failed (logged).
inline QCoro::Task<std::optional<QString>> renameThisDevice(QPointer<Navigator> navigator, DeviceIdentity *identity,
                                                            QString current, QString label)
{
    const std::optional<QString> name =
        co_await askName(navigator, QStringLiteral("デバイス名を変更"), label, current, true);
    if (!name)
        co_return std::nullopt;
    try {
        co_await identity->setName(*name);
    } catch (const std::exception &e) {
        logFailure("デバイス名の保存に失敗しました: ", e);
        co_return std::nullopt;
    }
    co_return name;
}

// Opens a yes/no dialog; anything but a pressed yes counts as no.
inline QCoro::Task<bool> askYesNo(QPointer<Navigator> navigator, QString title, QString text, QString yesLabel,
                                  QString noLabel)
{
    if (!navigator)
        co_return false;
    QVariantMap arguments;
    arguments.insert(QStringLiteral("title"), title);
    arguments.insert(QStringLiteral("text"), text);
    arguments.insert(QStringLiteral("yesLabel"), yesLabel);
    arguments.insert(QStringLiteral("noLabel"), noLabel);
    const QVariant answer = co_await navigator->showDialog(QStringLiteral("ConfirmDialog"), arguments);
    co_return answer.isValid() && answer.toBool();
}

} // namespace orvanta
