/*
 * Holds the control command table and the per-row functions that read a command line into args and
 * print an answer as text. Each row joins a parse function, an AppControl handler member and a
 * print function. The table is built on first use in a function-local static, and the lookups
 * return pointers into it that last for the whole run. The shared options are also statics, so the
 * command line and the parse functions test the same option objects. Rows with no word are
 * requests only the program itself makes, such as "cancel" and "activate".
 */
#include "app/control/control_commands.h"

#include "app/control/app_control.h"
#include "shared/models/format_size.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

namespace orvanta {

namespace {

// File-scope options that go into rows' options lists; parse functions look them up with isSet and
// value on the same objects.
const QCommandLineOption kQr(QStringLiteral("qr"), QStringLiteral("Pair from a QR code's text."),
                             QStringLiteral("PAYLOAD"));
const QCommandLineOption kLimit(QStringLiteral("limit"), QStringLiteral("Show at most N entries (default 20)."),
                                QStringLiteral("N"));

// A ParsedArguments with an empty error counts as success, so a refusal carries empty args and the
// message.
ParsedArguments refuse(QString error)
{
    return {{}, std::move(error)};
}

// --- reading the command line ---------------------------------------------------------------

ParsedArguments noArguments(const CommandArguments &line)
{
    // Positional words here already exclude the word and any sub-word.
    if (!line.positional.isEmpty())
        return refuse(QStringLiteral("%1 takes no arguments").arg(line.word));
    return {};
}

ParsedArguments oneDevice(const CommandArguments &line)
{
    // The device word goes into the request exactly as typed, under "device".
    if (line.positional.size() != 1)
        return refuse(QStringLiteral("%1 needs exactly one device").arg(line.word));
    return {{{QStringLiteral("device"), line.positional.first()}}, {}};
}

ParsedArguments qrPayload(const CommandArguments &line)
{
    // This row is chosen because --qr is set, so any positional device word conflicts with it.
    if (!line.positional.isEmpty())
        return refuse(QStringLiteral("pair: give either a device or --qr, not both"));
    return {{{QStringLiteral("payload"), line.parser.value(kQr)}}, {}};
}

ParsedArguments devicesAndFiles(const CommandArguments &line)
{
    if (!line.hasDashes)
        return refuse(QStringLiteral("send: put \"--\" between the devices and the files"));
    if (line.positional.isEmpty())
        return refuse(QStringLiteral("send needs at least one device before \"--\""));
    if (line.afterDashes.isEmpty())
        return refuse(QStringLiteral("send needs at least one file or folder after \"--\""));
    // Each path is resolved against the working folder and checked on this side. The first missing
    // path fails the whole command before anything is sent. Example: `send phone laptop -- ./a.txt
    // docs` run in /home/u gives targets ["phone", "laptop"] and paths ["/home/u/a.txt",
    // "/home/u/docs"]; cleanPath drops "./" and resolves "..".
    QJsonArray paths;
    for (const QString &path : line.afterDashes) {
        const QFileInfo info(QDir(line.workingFolder), path);
        if (!info.exists())
            return refuse(QStringLiteral("send: no such file or folder: %1").arg(path));
        paths.append(QDir::cleanPath(info.absoluteFilePath()));
    }
    return {{{QStringLiteral("targets"), QJsonArray::fromStringList(line.positional)},
             {QStringLiteral("paths"), paths}},
            {}};
}

ParsedArguments noOptions(const CommandArguments &line)
{
    // "clipboard send" gets the options of the whole clipboard word, so --limit and --json parse
    // without error and must be refused here.
    if (line.parser.isSet(kLimit) || line.parser.isSet(jsonOption()))
        return refuse(QStringLiteral("clipboard send takes no options"));
    return {};
}

ParsedArguments historyLimit(const CommandArguments &line)
{
    // With no --limit, args stay empty and the running copy uses its own default.
    if (!line.parser.isSet(kLimit))
        return {};
    bool number = false;
    const int limit = line.parser.value(kLimit).toInt(&number);
    // toInt fails on "abc" or an empty value, so both are refused; "0" is accepted.
    if (!number || limit < 0)
        return refuse(QStringLiteral("clipboard history: --limit needs a number of 0 or more"));
    return {{{QStringLiteral("limit"), limit}}, {}};
}

// --- printing an answer ---------------------------------------------------------------------

QString statusText(const QJsonObject &result)
{
    // The first arg call fills %1 to %3 with the three strings, and each following int arg fills
    // the lowest remaining marker: %4, then %5, then %6. A missing key prints as an empty string
    // or 0.
    QString text = QStringLiteral("Device: %1 (%2)\nVersion: %3\nPaired devices: %4 (%5 connected)\nNearby devices: %6\n")
                       .arg(result.value(QStringLiteral("deviceName")).toString(),
                            result.value(QStringLiteral("deviceId")).toString(),
                            result.value(QStringLiteral("version")).toString())
                       .arg(result.value(QStringLiteral("paired")).toInt())
                       .arg(result.value(QStringLiteral("connected")).toInt())
                       .arg(result.value(QStringLiteral("nearby")).toInt());
    const QJsonObject clipboard = result.value(QStringLiteral("clipboard")).toObject();
    // The clipboard line appears only when the answer has a non-empty "clipboard" object. Any
    // access other than "background" or "foreground" shows as not available.
    if (!clipboard.isEmpty()) {
        const QString access = clipboard.value(QStringLiteral("access")).toString();
        const QString how = access == QLatin1String("background") ? QStringLiteral("works in the background")
            : access == QLatin1String("foreground")               ? QStringLiteral("only while the window is active")
                                                                  : QStringLiteral("not available");
        const QString note = clipboard.value(QStringLiteral("note")).toString();
        text += QStringLiteral("Clipboard: %1 (%2)%3\n")
                    .arg(how, clipboard.value(QStringLiteral("backend")).toString(),
                         note.isEmpty() ? QString() : QStringLiteral("; ") + note);
    }
    const QJsonObject window = result.value(QStringLiteral("window")).toObject();
    if (!window.isEmpty()) {
        // A hidden window reads "hidden" whatever "minimized" says.
        const QString shown = !window.value(QStringLiteral("shown")).toBool() ? QStringLiteral("hidden")
            : window.value(QStringLiteral("minimized")).toBool()             ? QStringLiteral("minimised")
                                                                             : QStringLiteral("shown");
        text += QStringLiteral("Window: %1, screen %2\n").arg(shown, window.value(QStringLiteral("screen")).toString());
        const QJsonArray chosen = window.value(QStringLiteral("chosenFiles")).toArray();
        // A count line comes first, then one indented line per chosen file with its name,
        // formatted size and local path.
        if (!chosen.isEmpty())
            text += QStringLiteral("Chosen for sending: %1 file(s)\n").arg(chosen.size());
        for (const QJsonValue &value : chosen) {
            const QJsonObject file = value.toObject();
            text += QStringLiteral("  %1  %2  %3\n")
                        .arg(file.value(QStringLiteral("fileName")).toString(),
                             formatSize(file.value(QStringLiteral("fileSize")).toInteger()),
                             file.value(QStringLiteral("localPath")).toString());
        }
    }
    return text;
}

QString pairedDevicesText(const QJsonObject &result)
{
    const QJsonArray devices = result.value(QStringLiteral("devices")).toArray();
    if (devices.isEmpty())
        return QStringLiteral("No paired devices.\n");
    QString text;
    for (const QJsonValue &value : devices) {
        QJsonObject device = value.toObject();
        // The copy gets a "state" text so deviceRow can print connection as its last column.
        device.insert(QStringLiteral("state"), device.value(QStringLiteral("connected")).toBool()
                                                   ? QStringLiteral("connected")
                                                   : QStringLiteral("not connected"));
        text += deviceRow(device, {QStringLiteral("deviceId"), QStringLiteral("deviceName"), QStringLiteral("address"),
                                   QStringLiteral("platform"), QStringLiteral("state")});
    }
    return text;
}

QString nearbyDevicesText(const QJsonObject &result)
{
    const QJsonArray devices = result.value(QStringLiteral("devices")).toArray();
    if (devices.isEmpty())
        return QStringLiteral("No nearby devices found.\n");
    QString text;
    for (const QJsonValue &value : devices) {
        text += deviceRow(value.toObject(), {QStringLiteral("deviceId"), QStringLiteral("deviceName"),
                                             QStringLiteral("address"), QStringLiteral("platform")});
    }
    return text;
}

QString pairedText(const QJsonObject &result)
{
    return QStringLiteral("Paired with %1 (%2).\n")
        .arg(result.value(QStringLiteral("deviceName")).toString(), result.value(QStringLiteral("deviceId")).toString());
}

QString unpairedText(const QJsonObject &result)
{
    return QStringLiteral("Unpaired %1 (%2).\n")
        .arg(result.value(QStringLiteral("deviceName")).toString(), result.value(QStringLiteral("deviceId")).toString());
}

QString targetsText(const QJsonObject &result)
{
    return transferOutcomeLines(result.value(QStringLiteral("targets")).toArray());
}

QString clipboardSentText(const QJsonObject &result)
{
    // A missing "sent" counts as true; only an explicit false prints that nothing was sent.
    return result.value(QStringLiteral("sent")).toBool(true)
               ? QStringLiteral("Clipboard sent to the connected devices.\n")
               : QStringLiteral("The clipboard holds no text or image: nothing was sent.\n");
}

QString historyText(const QJsonObject &result)
{
    const QJsonArray items = result.value(QStringLiteral("items")).toArray();
    if (items.isEmpty())
        return QStringLiteral("The clipboard history is empty.\n");
    QString text;
    for (const QJsonValue &value : items) {
        const QJsonObject item = value.toObject();
        const QJsonValue source = item.value(QStringLiteral("source"));
        // simplified() collapses whitespace and line breaks, so each entry stays on one line. An
        // entry without content shows its MIME type in brackets. Text longer than 80 characters
        // becomes its first 77 plus "...", which is 80 again. A source that is not a string prints
        // as "this device".
        QString content = item.contains(QStringLiteral("content"))
                              ? item.value(QStringLiteral("content")).toString().simplified()
                              : QStringLiteral("[%1]").arg(item.value(QStringLiteral("mimeType")).toString());
        if (content.size() > 80)
            content = content.left(77) + QStringLiteral("...");
        text += QStringLiteral("%1  %2  %3  %4\n")
                    .arg(item.value(QStringLiteral("timestamp")).toString(),
                         source.isString() ? source.toString() : QStringLiteral("this device"),
                         item.value(QStringLiteral("type")).toString(), content);
    }
    return text;
}

std::vector<ControlCommand> makeTable()
{
    std::vector<ControlCommand> rows;
    // Rows keep this order in the help. The rows of one word stay next to each other, and the
    // first one carries the summary and decides sub-words and "--" handling.
    const auto add = [&rows](const ControlCommand &row) { rows.push_back(row); };
    ControlCommand row;

    // Each row starts from a reset value so no field set for the row before carries over.
    row = {};
    // For plain commands the socket cmd and the command-line word are the same text.
    row.cmd = row.word = QStringLiteral("status");
    row.usage = QStringLiteral("status [--json]");
    row.summary = QStringLiteral("Show this device and how many devices are paired, connected and nearby.");
    row.json = true;
    row.parse = noArguments;
    row.handle = &AppControl::status;
    row.print = statusText;
    add(row);

    row = {};
    row.cmd = row.word = QStringLiteral("devices");
    row.usage = QStringLiteral("devices [--json]");
    row.summary = QStringLiteral("List paired devices with their address and whether they are connected.");
    row.json = true;
    row.parse = noArguments;
    row.handle = &AppControl::devices;
    row.print = pairedDevicesText;
    add(row);

    row = {};
    row.cmd = row.word = QStringLiteral("nearby");
    row.usage = QStringLiteral("nearby [--json]");
    row.summary = QStringLiteral("List devices found on the network that are not paired.");
    row.json = true;
    row.parse = noArguments;
    row.handle = &AppControl::nearby;
    row.print = nearbyDevicesText;
    add(row);

    row = {};
    row.cmd = row.word = QStringLiteral("pair");
    row.usage = QStringLiteral("pair <device>");
    row.summary = QStringLiteral("Pair with a nearby device (id, id prefix, name or address) by PIN, or from a QR "
                                 "code's text.");
    row.parse = oneDevice;
    row.handle = &AppControl::pair;
    row.print = pairedText;
    add(row);

    row = {};
    row.cmd = QStringLiteral("pair-qr");
    row.word = QStringLiteral("pair");
    row.usage = QStringLiteral("pair --qr '<payload>'");
    // The word's summary comes from the "pair" row before it, so this row sets none. It is picked
    // by --qr through selectedBy.
    row.options = {kQr};
    row.selectedBy = kQr.names().first();
    row.parse = qrPayload;
    row.handle = &AppControl::pairQr;
    row.print = pairedText;
    add(row);

    row = {};
    row.cmd = row.word = QStringLiteral("unpair");
    row.usage = QStringLiteral("unpair <device>");
    row.summary = QStringLiteral("Remove a paired device.");
    row.parse = oneDevice;
    row.handle = &AppControl::unpair;
    row.print = unpairedText;
    add(row);

    row = {};
    row.cmd = row.word = QStringLiteral("send");
    row.usage = QStringLiteral("send <device>... -- <file or folder>...");
    row.summary = QStringLiteral("Send files to paired devices; folders are packed into one archive each.");
    // Files come after "--", and Ctrl-C while it runs asks for "cancel".
    row.filesAfterDashes = true;
    row.interruptible = true;
    row.parse = devicesAndFiles;
    row.handle = &AppControl::send;
    row.print = targetsText;
    add(row);

    row = {};
    row.cmd = QStringLiteral("clipboard-send");
    row.word = QStringLiteral("clipboard");
    // A sub-word on the word's first row makes the command line choose between "send" and
    // "history" by that word.
    row.subWord = QStringLiteral("send");
    row.usage = QStringLiteral("clipboard send");
    row.summary = QStringLiteral("Send the current clipboard to connected devices, or show the clipboard history.");
    row.parse = noOptions;
    row.handle = &AppControl::clipboardSend;
    row.print = clipboardSentText;
    add(row);

    row = {};
    row.cmd = QStringLiteral("clipboard-history");
    row.word = QStringLiteral("clipboard");
    row.subWord = QStringLiteral("history");
    row.usage = QStringLiteral("clipboard history [--limit N] [--json]");
    row.options = {kLimit};
    row.json = true;
    row.parse = historyLimit;
    row.handle = &AppControl::clipboardHistory;
    row.print = historyText;
    add(row);

    // Requests no command line makes: `send` asks for "cancel" on Ctrl-C, a second start of the
    // program for "activate" (see window_request.h).
    row = {};
    // With no word this row is never returned by controlCommandsOfWord and takes no parse. Its
    // answer lists targets like a send, so it prints the same way.
    row.cmd = QStringLiteral("cancel");
    row.handle = &AppControl::cancel;
    row.print = targetsText;
    add(row);

    row = {};
    row.cmd = QStringLiteral("activate");
    row.handle = &AppControl::activate;
    add(row);

    return rows;
}

} // namespace

const std::vector<ControlCommand> &controlCommands()
{
    // Built on the first call; every pointer handed out by the lookups below points into this
    // vector.
    static const std::vector<ControlCommand> table = makeTable();
    return table;
}

const ControlCommand *controlCommand(const QString &cmd)
{
    // Linear search that returns the first row with this cmd; each cmd appears in one row of the
    // table.
    for (const ControlCommand &row : controlCommands()) {
        if (row.cmd == cmd)
            return &row;
    }
    return nullptr;
}

QList<const ControlCommand *> controlCommandsOfWord(const QString &word)
{
    QList<const ControlCommand *> rows;
    // An empty word returns nothing, so hidden rows, whose word is empty, never match a command
    // line.
    if (word.isEmpty())
        return rows;
    for (const ControlCommand &row : controlCommands()) {
        if (row.word == word)
            rows.append(&row);
    }
    return rows;
}

const QCommandLineOption &helpOption()
{
    // Both -h and --help select it; the help lists them as "-h, --help".
    static const QCommandLineOption option({QStringLiteral("h"), QStringLiteral("help")},
                                           QStringLiteral("Show this help."));
    return option;
}

const QCommandLineOption &jsonOption()
{
    static const QCommandLineOption option(QStringLiteral("json"), QStringLiteral("Print the result as JSON."));
    return option;
}

const QCommandLineOption &dataDirOption()
{
    // The value names the folder whose running copy is addressed; the client derives the socket
    // from it.
    static const QCommandLineOption option(QStringLiteral("data-dir"),
                                           QStringLiteral("The running copy's data folder (names its control socket)."),
                                           QStringLiteral("DIR"));
    return option;
}

const QCommandLineOption &socketOption()
{
    static const QCommandLineOption option(QStringLiteral("control-socket"),
                                           QStringLiteral("The running copy's control socket."), QStringLiteral("PATH"));
    return option;
}

QString transferOutcomeLines(const QJsonArray &targets)
{
    QString text;
    for (const QJsonValue &value : targets) {
        const QJsonObject target = value.toObject();
        QString name = target.value(QStringLiteral("deviceName")).toString();
        // A target with no name shows its id; the outcome text is printed as the running copy sent
        // it.
        if (name.isEmpty())
            name = target.value(QStringLiteral("deviceId")).toString();
        text += QStringLiteral("%1: %2\n").arg(name, target.value(QStringLiteral("outcome")).toString());
    }
    return text;
}

QString deviceRow(const QJsonObject &device, const QStringList &keys)
{
    QStringList cells;
    for (const QString &key : keys) {
        // Empty keys are skipped. Going through QVariant prints numbers and booleans too, and a
        // missing key gives an empty cell.
        if (!key.isEmpty())
            cells.append(device.value(key).toVariant().toString());
    }
    return QStringLiteral("  ") + cells.join(QStringLiteral("  ")) + QLatin1Char('\n');
}

} // namespace orvanta
