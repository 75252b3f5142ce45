#pragma once

// The commands of the control socket, one row each: how `orvanta <word> …` is read into a
// request, its help, what the running copy does with it and how the client prints its answer.
// The command line, the server and the client all read this table, so a new command is a new
// row and its handler.

#include "app/control/control_protocol.h"

#include <QCommandLineOption>
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QCommandLineParser;

namespace orvanta {

class AppControl;
class ControlReply;

// What a command's row reads from its command line once the options are parsed.
struct CommandArguments {
    const QCommandLineParser &parser;
    QString word;
    QStringList positional;  // after the sub-word, if any
    bool hasDashes = false;  // a "--" was given (rows with filesAfterDashes only)
    QStringList afterDashes; // the words after it
    QString workingFolder;   // relative paths are made absolute against it
};

// A row's reading of its arguments: the request's args, or what is wrong with them.
struct ParsedArguments {
    QJsonObject args;
    QString error;
};

struct ControlCommand {
    using Parse = ParsedArguments (*)(const CommandArguments &);
    using Handler = QCoro::Task<ControlAnswer> (AppControl::*)(QJsonObject args, std::shared_ptr<ControlReply> reply);
    using Print = QString (*)(const QJsonObject &result);

    QString cmd;     // the request's "cmd" on the socket
    QString word;    // `orvanta <word>`; empty: a request no command line makes (hidden)
    QString subWord; // `orvanta <word> <subWord>`; empty when the word has none
    // The row's form in the help; the rows of one word are shown joined by " | ".
    QString usage;
    // The word's line in `orvanta --help`; on the first row of a word only.
    QString summary;
    QList<QCommandLineOption> options; // besides --help, --data-dir, --control-socket and --json
    bool json = false;                 // takes --json
    QString selectedBy;                // the option that picks this row among its word's rows
    bool filesAfterDashes = false;     // takes its files after "--"
    // Ctrl-C asks the running copy to cancel the transfers the command started (named by a
    // "started" progress line).
    bool interruptible = false;
    Parse parse = nullptr;      // typed rows
    Handler handle = nullptr;   // every row
    Print print = nullptr;      // typed rows: the result as text
};

// Every row, typed ones in the order of the help.
const std::vector<ControlCommand> &controlCommands();
// The row of a request's cmd, or null.
const ControlCommand *controlCommand(const QString &cmd);
// The typed rows of a command-line word (empty when it is not one).
QList<const ControlCommand *> controlCommandsOfWord(const QString &word);

// The options every command takes.
const QCommandLineOption &helpOption();
const QCommandLineOption &jsonOption();
const QCommandLineOption &dataDirOption();
const QCommandLineOption &socketOption();

// One line per target of a send or cancel: its name and how its transfer ended.
QString transferOutcomeLines(const QJsonArray &targets);
// A device row of a listing: the non-empty keys' values, two spaces apart.
QString deviceRow(const QJsonObject &device, const QStringList &keys);

} // namespace orvanta
