/*
 * Shows the PIN approval dialog through the navigator and turns its answer into a choice: only a
 * boolean answer counts, and anything else is no choice. The second form also passes the one-shot
 * `ended` to the dialog, so the request's end can close it.
 */
#include "features/pairing/presentation/pin_approval.h"

#include "core/routing/navigator.h"

namespace orvanta {

namespace {

const QString kDialogKind = QStringLiteral("PinApprovalDialog");

QVariantMap dialogArguments(const QString &deviceName, const QString &code)
{
    QVariantMap arguments;
    arguments.insert(QStringLiteral("deviceName"), deviceName);
    arguments.insert(QStringLiteral("code"), code);
    return arguments;
}

std::optional<bool> choiceOf(const QVariant &answer)
{
    // An invalid, null or non-bool answer gives nullopt; for example, the string "true" is not
    // taken as approval.
    if (!answer.isValid() || answer.isNull() || answer.typeId() != QMetaType::Bool)
        return std::nullopt;
    return answer.toBool();
}

} // namespace

QCoro::Task<std::optional<bool>> showPinApprovalDialog(QPointer<Navigator> navigator, QString deviceName,
                                                       QString code)
{
    if (!navigator)
        co_return std::nullopt;
    const QVariantMap arguments = dialogArguments(deviceName, code);
    const QVariant answer = co_await navigator->showDialog(kDialogKind, arguments);
    co_return choiceOf(answer);
}

QCoro::Task<std::optional<bool>> showPinApprovalDialog(QPointer<Navigator> navigator, QString deviceName,
                                                       QString code, OneShot<Unit> ended)
{
    if (!navigator)
        co_return std::nullopt;
    // An already settled `ended` returns false without opening any dialog.
    if (ended.isSettled())
        co_return false; // over before it was asked: nothing to show
    const QVariantMap arguments = dialogArguments(deviceName, code);
    const QVariant answer = co_await navigator->showDialog(kDialogKind, arguments, ended);
    const std::optional<bool> choice = choiceOf(answer);
    // Closed because the request ended (a choice made first stands: the link decides then).
    if (!choice && ended.isSettled()) {
        // The navigator is checked again because it may have been destroyed during the await.
        if (navigator)
            navigator->showNotice(QStringLiteral("ペアリング要求は終了しました"));
        co_return false;
    }
    co_return choice;
}

} // namespace orvanta
