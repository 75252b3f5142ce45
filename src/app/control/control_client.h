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

// A windowed start handing over to a copy already running with the same data folder.
struct HandOver {
    enum class Outcome { handedOver, refused, noCopy };
    Outcome outcome = Outcome::noCopy;
    ControlAnswer answer; // the running copy's answer, or why the request could not be made
    QString error;        // noCopy: why no copy answered
};
// Sends "activate" with `paths` (absolute) over the socket at `path`, waiting at most
// `answerWaitMs` for the answer once connected. A copy that is reached but refuses, or does not
// answer in time, or a request too long for the socket, gives `refused`.
HandOver handOverToRunningCopy(const QString &path, const QStringList &paths, int answerWaitMs);

// The exit status for a final answer.
int controlExitStatus(const ControlAnswer &answer);

} // namespace orvanta
