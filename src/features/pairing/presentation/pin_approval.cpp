#include "features/pairing/presentation/pin_approval.h"

#include "ui/navigator.h"

namespace orvanta {

QCoro::Task<std::optional<bool>> showPinApprovalDialog(QPointer<Navigator> navigator, QString deviceName,
                                                       QString code)
{
    if (!navigator)
        co_return std::nullopt;
    QVariantMap arguments;
    arguments.insert(QStringLiteral("deviceName"), deviceName);
    arguments.insert(QStringLiteral("code"), code);
    const QString kind = QStringLiteral("PinApprovalDialog");
    const QVariant answer = co_await navigator->showDialog(kind, arguments);
    if (!answer.isValid() || answer.isNull() || answer.typeId() != QMetaType::Bool)
        co_return std::nullopt;
    co_return answer.toBool();
}

} // namespace orvanta
