#pragma once

#include "shared/services/async.h"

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
// The same for a request that can end before the answer: when `ended` completes first (the
// requester cancelled or gave up, or the link dropped), the dialog closes by itself, a short
// notice says that the request ended, and the answer is false.
QCoro::Task<std::optional<bool>> showPinApprovalDialog(QPointer<Navigator> navigator, QString deviceName,
                                                       QString code, OneShot<Unit> ended);

} // namespace orvanta
