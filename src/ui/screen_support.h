#pragma once

#include "shared/services/async.h"
#include "ui/navigator.h"

#include <QPointer>
#include <QString>

#include <optional>

namespace orvanta {

// Opens the name dialog and answers its text trimmed at both ends; nothing when it was
// cancelled or the trimmed text is empty.
inline QCoro::Task<std::optional<QString>> askName(QPointer<Navigator> navigator, QString title, QString label,
                                                   QString current, bool enterSubmits)
{
    if (!navigator)
        co_return std::nullopt;
    const QVariant answer = co_await navigator->showDialog(
        QStringLiteral("NameDialog"), QVariantMap{{QStringLiteral("title"), title},
                                                  {QStringLiteral("label"), label},
                                                  {QStringLiteral("text"), current},
                                                  {QStringLiteral("enterSubmits"), enterSubmits}});
    if (!answer.isValid() || answer.isNull())
        co_return std::nullopt;
    const QString trimmed = answer.toString().trimmed();
    if (trimmed.isEmpty())
        co_return std::nullopt;
    co_return trimmed;
}

// Opens a yes/no dialog; anything but a pressed yes counts as no.
inline QCoro::Task<bool> askYesNo(QPointer<Navigator> navigator, QString title, QString text, QString yesLabel,
                                  QString noLabel)
{
    if (!navigator)
        co_return false;
    const QVariant answer = co_await navigator->showDialog(
        QStringLiteral("ConfirmDialog"), QVariantMap{{QStringLiteral("title"), title},
                                                     {QStringLiteral("text"), text},
                                                     {QStringLiteral("yesLabel"), yesLabel},
                                                     {QStringLiteral("noLabel"), noLabel}});
    co_return answer.isValid() && answer.toBool();
}

} // namespace orvanta
