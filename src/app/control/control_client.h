#pragma once

#include "app/control/control_protocol.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace orvanta {

// Runs `orvanta <command> …`: reads the arguments, sends one request to the running copy and
// prints its progress and answer. Needs a QCoreApplication; returns the exit status: 0 done,
// 1 failed, 2 bad arguments or an unknown or ambiguous device, 3 no running copy answers,
// 130 `send` interrupted by Ctrl-C (which cancels the transfers it started; a second Ctrl-C
// leaves at once). Closing the command otherwise leaves its transfers running.
int runControlCommand(const QStringList &arguments);

// One request over the socket at `path`, waiting as long as the command runs; `onProgress`
// gets each progress line. None when no running copy answers there (`error` says why).
std::optional<ControlAnswer> callRunningCopy(const QString &path, const ControlRequest &request,
                                             const std::function<void(const QJsonObject &)> &onProgress,
                                             QString *error);

// The exit status for a final answer.
int controlExitStatus(const ControlAnswer &answer);

} // namespace orvanta
