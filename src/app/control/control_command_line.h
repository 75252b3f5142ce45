#pragma once

#include "app/control/control_protocol.h"

#include <QString>
#include <QStringList>

namespace orvanta {

// `orvanta <command> …` as the client reads it, before anything is sent.
struct ControlCommandLine {
    enum class Kind { run, help, error };
    Kind kind = Kind::error;
    QString text;            // the help text, or what is wrong with the arguments
    ControlRequest request;  // cmd and args (the id is the client's)
    bool json = false;       // print the result as JSON
    QString dataFolder;      // --data-dir: names the running copy's socket
    QString socketPath;      // --control-socket
};

// Whether the first argument makes this run a control command rather than the application.
bool isControlCommandWord(const QString &word);
// `arguments` as the program got them (the program's name first). Paths given to `send` are
// made absolute against `workingFolder` and must exist.
ControlCommandLine parseControlCommandLine(const QStringList &arguments, const QString &workingFolder);
// The list of commands, for `orvanta --help`.
QString controlCommandsSummary();

} // namespace orvanta
