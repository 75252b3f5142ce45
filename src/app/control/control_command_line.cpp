/*
 * Turns `orvanta <word> …` into a ControlCommandLine using the command table. It finds the word's
 * rows, splits off the words after "--" when the word takes files there, and parses the options
 * the word's rows share and their own. It then picks one row by sub-word, selecting option or
 * default, and lets that row's parse function turn the remaining words into the request's args.
 * The help text and the `orvanta --help` summary come from the same rows, so usage and option
 * lists follow the table. Problems come back as Kind::error with a message; nothing is printed
 * here.
 */
#include "app/control/control_command_line.h"

#include "app/control/control_commands.h"

#include <QCommandLineParser>

#include <algorithm>

namespace orvanta {

namespace {

// One help line per option. Single-letter names get "-" and longer ones "--", and the value name
// follows. The negative field width left-aligns that column in 28 characters. Example: the help
// option gives "-h, --help" padded to 28, then "Show this help.".
QString optionLines(const QList<QCommandLineOption> &options)
{
    QString text;
    for (const QCommandLineOption &option : options) {
        QStringList names;
        for (const QString &name : option.names())
            names.append((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
        QString left = names.join(QStringLiteral(", "));
        if (!option.valueName().isEmpty())
            left += QLatin1Char(' ') + option.valueName();
        text += QStringLiteral("  %1  %2\n").arg(left, -28).arg(option.description());
    }
    return text;
}

// Every argument problem goes through here, so callers only need to return the result.
ControlCommandLine failure(QString text)
{
    ControlCommandLine line;
    line.kind = ControlCommandLine::Kind::error;
    line.text = std::move(text);
    return line;
}

// A word's forms, as the help shows them.
QString usageOf(const QList<const ControlCommand *> &rows)
{
    QStringList forms;
    for (const ControlCommand *row : rows)
        forms.append(row->usage);
    return forms.join(QStringLiteral(" | "));
}

// The options a word takes: every command's, --json when one of its rows prints JSON, then
// its rows' own.
QList<QCommandLineOption> optionsOf(const QList<const ControlCommand *> &rows)
{
    // Help, --data-dir and --control-socket are always there; --json only when some row of the
    // word prints JSON. A row option is skipped when one with the same names is already listed, so
    // a word's rows can share an option. For "clipboard" this gives --json and --limit, both from
    // the history row; the send row's noOptions then refuses them.
    QList<QCommandLineOption> options{helpOption(), dataDirOption(), socketOption()};
    if (std::any_of(rows.cbegin(), rows.cend(), [](const ControlCommand *row) { return row->json; }))
        options.append(jsonOption());
    for (const ControlCommand *row : rows) {
        for (const QCommandLineOption &option : row->options) {
            const bool known = std::any_of(options.cbegin(), options.cend(), [&option](const QCommandLineOption &o) {
                return o.names() == option.names();
            });
            if (!known)
                options.append(option);
        }
    }
    return options;
}

} // namespace

bool isControlCommandWord(const QString &word)
{
    return !controlCommandsOfWord(word).isEmpty();
}

QString controlCommandsSummary()
{
    // Rows with an empty word are hidden requests and are skipped. Each word is listed once, with
    // the summary of its first row, which is the row that carries it. Example: "pair" shows "pair
    // <device> | pair --qr '<payload>'".
    QString text = QStringLiteral("Commands (talk to the running copy):\n");
    QStringList words;
    for (const ControlCommand &row : controlCommands()) {
        if (row.word.isEmpty() || words.contains(row.word))
            continue;
        words.append(row.word);
        const QList<const ControlCommand *> rows = controlCommandsOfWord(row.word);
        text += QStringLiteral("  orvanta %1\n      %2\n").arg(usageOf(rows), row.summary);
    }
    text += QStringLiteral("Run `orvanta <command> --help` for a command's options.\n"
                           "Exit status: 0 done, 1 failed, 2 bad arguments or unknown device, 3 no running copy.\n");
    return text;
}

ControlCommandLine parseControlCommandLine(const QStringList &arguments, const QString &workingFolder)
{
    // arguments[0] is the program's name, so the command word is arguments[1].
    if (arguments.size() < 2 || !isControlCommandWord(arguments[1]))
        return failure(QStringLiteral("not a command"));
    const QString word = arguments[1];
    const QList<const ControlCommand *> rows = controlCommandsOfWord(word);

    // Files after "--" are not the parser's: it sees only what comes before.
    QStringList own = arguments.mid(1);
    QStringList afterDashes;
    bool hasDashes = false;
    // Only the word's first row decides whether "--" splits the line. Example: `orvanta send phone
    // -- a.txt` leaves own ["send", "phone"] and afterDashes ["a.txt"], so file names that look
    // like options never reach the parser.
    if (rows.first()->filesAfterDashes) {
        const qsizetype dashes = own.indexOf(QStringLiteral("--"));
        if (dashes >= 0) {
            hasDashes = true;
            afterDashes = own.mid(dashes + 1);
            own = own.mid(0, dashes);
        }
    }

    const QList<QCommandLineOption> options = optionsOf(rows);
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser.addOptions(options);
    if (!parser.parse(own))
        return failure(QStringLiteral("%1: %2").arg(word, parser.errorText()));

    ControlCommandLine line;
    // Help is answered before a row is chosen, so `orvanta clipboard --help` works without a
    // sub-word.
    if (parser.isSet(helpOption())) {
        line.kind = ControlCommandLine::Kind::help;
        line.text = QStringLiteral("Usage: orvanta %1\n%2\n\nOptions:\n%3")
                        .arg(usageOf(rows), rows.first()->summary, optionLines(options));
        return line;
    }

    // The row: by its sub-word, else by the option that selects it, else the word's plain one.
    QStringList positional = parser.positionalArguments();
    const ControlCommand *chosen = nullptr;
    // A row is chosen only when the single positional word equals its sub-word. Removing that word
    // leaves positional empty for the row's own parse.
    if (!rows.first()->subWord.isEmpty()) {
        QStringList subWords;
        for (const ControlCommand *row : rows) {
            subWords.append(QStringLiteral("\"%1\"").arg(row->subWord));
            if (positional.size() == 1 && positional.first() == row->subWord)
                chosen = row;
        }
        if (!chosen)
            return failure(QStringLiteral("%1 needs %2").arg(word, subWords.join(QStringLiteral(" or "))));
        positional.removeFirst();
    } else {
        // A row without selectedBy is taken only when nothing is chosen yet, and a row whose
        // option is set replaces it. Example: `pair --qr X` first takes the "pair" row, then
        // "pair-qr" because --qr is set; `pair phone` keeps "pair".
        for (const ControlCommand *row : rows) {
            if (row->selectedBy.isEmpty() ? !chosen : parser.isSet(row->selectedBy))
                chosen = row;
        }
    }

    // The row's parse sees the parser and the split words; a non-empty error becomes the failure
    // text.
    const ParsedArguments parsed = chosen->parse({parser, word, positional, hasDashes, afterDashes, workingFolder});
    if (!parsed.error.isEmpty())
        return failure(parsed.error);
    line.kind = ControlCommandLine::Kind::run;
    line.dataFolder = parser.value(dataDirOption());
    line.socketPath = parser.value(socketOption());
    // --json counts only for a row that takes it.
    line.json = chosen->json && parser.isSet(jsonOption());
    line.request.cmd = chosen->cmd;
    line.request.args = parsed.args;
    return line;
}

} // namespace orvanta
