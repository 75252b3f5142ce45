#include "app/control/control_command_line.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

namespace orvanta {

namespace {

struct CommandEntry {
    const char *word;
    const char *usage;
    const char *summary;
};

const CommandEntry kCommands[] = {
    {"status", "status [--json]", "Show this device and how many devices are paired, connected and nearby."},
    {"devices", "devices [--json]", "List paired devices with their address and whether they are connected."},
    {"nearby", "nearby [--json]", "List devices found on the network that are not paired."},
    {"pair", "pair <device> | pair --qr '<payload>'",
     "Pair with a nearby device (id, id prefix, name or address) by PIN, or from a QR code's text."},
    {"unpair", "unpair <device>", "Remove a paired device."},
    {"send", "send <device>... -- <file or folder>...",
     "Send files to paired devices; folders are packed into one archive each."},
    {"clipboard", "clipboard send | clipboard history [--limit N] [--json]",
     "Send the current clipboard to connected devices, or show the clipboard history."},
};

const CommandEntry *findCommand(const QString &word)
{
    for (const CommandEntry &entry : kCommands) {
        if (word == QLatin1String(entry.word))
            return &entry;
    }
    return nullptr;
}

const QCommandLineOption kHelp({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
const QCommandLineOption kJson(QStringLiteral("json"), QStringLiteral("Print the result as JSON."));
const QCommandLineOption kDataDir(QStringLiteral("data-dir"),
                                  QStringLiteral("The running copy's data folder (names its control socket)."),
                                  QStringLiteral("DIR"));
const QCommandLineOption kSocket(QStringLiteral("control-socket"),
                                 QStringLiteral("The running copy's control socket."), QStringLiteral("PATH"));
const QCommandLineOption kQr(QStringLiteral("qr"), QStringLiteral("Pair from a QR code's text."),
                             QStringLiteral("PAYLOAD"));
const QCommandLineOption kLimit(QStringLiteral("limit"), QStringLiteral("Show at most N entries (default 20)."),
                                QStringLiteral("N"));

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

ControlCommandLine failure(QString text)
{
    ControlCommandLine line;
    line.kind = ControlCommandLine::Kind::error;
    line.text = std::move(text);
    return line;
}

} // namespace

bool isControlCommandWord(const QString &word)
{
    return findCommand(word) != nullptr;
}

QString controlCommandsSummary()
{
    QString text = QStringLiteral("Commands (talk to the running copy):\n");
    for (const CommandEntry &entry : kCommands)
        text += QStringLiteral("  orvanta %1\n      %2\n").arg(QString::fromLatin1(entry.usage), QString::fromLatin1(entry.summary));
    text += QStringLiteral("Run `orvanta <command> --help` for a command's options.\n"
                           "Exit status: 0 done, 1 failed, 2 bad arguments or unknown device, 3 no running copy.\n");
    return text;
}

ControlCommandLine parseControlCommandLine(const QStringList &arguments, const QString &workingFolder)
{
    if (arguments.size() < 2 || !isControlCommandWord(arguments[1]))
        return failure(QStringLiteral("not a command"));
    const QString word = arguments[1];
    const CommandEntry &entry = *findCommand(word);

    // `send` takes its files after "--"; the parser sees only what comes before.
    QStringList own = arguments.mid(1);
    QStringList afterDashes;
    bool hasDashes = false;
    if (word == QLatin1String("send")) {
        const qsizetype dashes = own.indexOf(QStringLiteral("--"));
        if (dashes >= 0) {
            hasDashes = true;
            afterDashes = own.mid(dashes + 1);
            own = own.mid(0, dashes);
        }
    }

    QList<QCommandLineOption> options{kHelp, kDataDir, kSocket};
    const bool listing = word == QLatin1String("status") || word == QLatin1String("devices")
                         || word == QLatin1String("nearby") || word == QLatin1String("clipboard");
    if (listing)
        options.append(kJson);
    if (word == QLatin1String("pair"))
        options.append(kQr);
    if (word == QLatin1String("clipboard"))
        options.append(kLimit);

    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser.addOptions(options);
    if (!parser.parse(own))
        return failure(QStringLiteral("%1: %2").arg(word, parser.errorText()));

    ControlCommandLine line;
    if (parser.isSet(kHelp)) {
        line.kind = ControlCommandLine::Kind::help;
        line.text = QStringLiteral("Usage: orvanta %1\n%2\n\nOptions:\n%3")
                        .arg(QString::fromLatin1(entry.usage), QString::fromLatin1(entry.summary), optionLines(options));
        return line;
    }
    line.kind = ControlCommandLine::Kind::run;
    line.dataFolder = parser.value(kDataDir);
    line.socketPath = parser.value(kSocket);
    line.json = listing && parser.isSet(kJson);
    const QStringList positional = parser.positionalArguments();
    QJsonObject args;

    if (listing && word != QLatin1String("clipboard")) {
        if (!positional.isEmpty())
            return failure(QStringLiteral("%1 takes no arguments").arg(word));
        line.request.cmd = word;
    } else if (word == QLatin1String("pair")) {
        if (parser.isSet(kQr)) {
            if (!positional.isEmpty())
                return failure(QStringLiteral("pair: give either a device or --qr, not both"));
            line.request.cmd = QStringLiteral("pair-qr");
            args.insert(QStringLiteral("payload"), parser.value(kQr));
        } else {
            if (positional.size() != 1)
                return failure(QStringLiteral("pair needs exactly one device"));
            line.request.cmd = word;
            args.insert(QStringLiteral("device"), positional.first());
        }
    } else if (word == QLatin1String("unpair")) {
        if (positional.size() != 1)
            return failure(QStringLiteral("unpair needs exactly one device"));
        line.request.cmd = word;
        args.insert(QStringLiteral("device"), positional.first());
    } else if (word == QLatin1String("send")) {
        if (!hasDashes)
            return failure(QStringLiteral("send: put \"--\" between the devices and the files"));
        if (positional.isEmpty())
            return failure(QStringLiteral("send needs at least one device before \"--\""));
        if (afterDashes.isEmpty())
            return failure(QStringLiteral("send needs at least one file or folder after \"--\""));
        QJsonArray paths;
        for (const QString &path : afterDashes) {
            const QFileInfo info(QDir(workingFolder), path);
            if (!info.exists())
                return failure(QStringLiteral("send: no such file or folder: %1").arg(path));
            paths.append(QDir::cleanPath(info.absoluteFilePath()));
        }
        line.request.cmd = word;
        args.insert(QStringLiteral("targets"), QJsonArray::fromStringList(positional));
        args.insert(QStringLiteral("paths"), paths);
    } else { // clipboard
        const QString sub = positional.value(0);
        if (positional.size() != 1 || (sub != QLatin1String("send") && sub != QLatin1String("history")))
            return failure(QStringLiteral("clipboard needs \"send\" or \"history\""));
        if (sub == QLatin1String("send") && (parser.isSet(kLimit) || parser.isSet(kJson)))
            return failure(QStringLiteral("clipboard send takes no options"));
        line.request.cmd = QStringLiteral("clipboard-") + sub;
        if (parser.isSet(kLimit)) {
            bool number = false;
            const int limit = parser.value(kLimit).toInt(&number);
            if (!number || limit < 0)
                return failure(QStringLiteral("clipboard history: --limit needs a number of 0 or more"));
            args.insert(QStringLiteral("limit"), limit);
        }
    }
    line.request.args = args;
    return line;
}

} // namespace orvanta
