#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <optional>

namespace orvanta {

class Navigator;

// Asks the user of this device to approve a PIN pairing that `deviceName` started: true for
// "承認", false for "拒否", nothing when the dialog was closed another way (or there is no
// navigator). The code is shown for the user to compare with the other screen.
QCoro::Task<std::optional<bool>> showPinApprovalDialog(QPointer<Navigator> navigator, QString deviceName,
                                                       QString code);

} // namespace orvanta
