/*
 * Runs the command-line side of the control socket. runControlCommand parses the arguments, finds
 * the socket and writes one request line to a running copy. It then reads reply lines: progress
 * lines go to ProgressPrinter, and the final line's result or failure is printed and turned into
 * an exit status. Commands whose table row is interruptible go through runSend instead, which
 * polls the signal-set g_interrupted flag so that a Ctrl-C can send a cancel request on the same
 * connection. handOverToRunningCopy sends a second start's "activate" request with a deadline and
 * reports whether the running copy took it.
 */
#include "app/control/control_client.h"

#include "app/control/control_command_line.h"
#include "app/control/control_commands.h"
#include "app/control/control_socket.h"
#include "shared/models/format_size.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace orvanta {

namespace {

// openConnection gives a running copy this long to accept before reporting that nothing answers.
constexpr int kConnectWaitMs = 3000;
// Exit status when there is no socket location or no running copy answers; controlExitStatus uses
// 1 for other failures and 2 for argument and device-choice problems.
constexpr int kNoRunningCopy = 3;
constexpr int kInterrupted = 130; // as a shell reports a command ended by Ctrl-C
// How often a waiting send looks whether Ctrl-C was pressed.
constexpr int kInterruptPollMs = 100;
// Every request from this client carries this id, and replies made up locally (closed connection,
// unparsable line) use it too; only runSend's cancel request uses kCancelId.
constexpr qint64 kRequestId = 1;
constexpr qint64 kCancelId = 2;

// Ctrl-C while `send` runs: the first asks the running copy to cancel what the command started,
// a second one leaves at once.
volatile std::sig_atomic_t g_interrupted = 0;

// The first call only sets the flag, which runSend polls. A call while the flag is still set ends
// the process with 130 through _Exit, so no destructors or atexit handlers run.
extern "C" void onInterrupt(int)
{
    if (g_interrupted)
        std::_Exit(kInterrupted);
    g_interrupted = 1;
}

// Each write is flushed at once, so a bar redrawn without a newline shows immediately and stdout
// and stderr appear in the order they were written.
void out(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void err(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stderr);
    std::fflush(stderr);
}

// Off Unix this always answers false, so progress is printed as plain lines there.
bool stdoutIsTerminal()
{
#ifdef Q_OS_UNIX
    return ::isatty(STDOUT_FILENO) == 1;
#else
    return false;
#endif
}

// Rounds to the nearest cell and clamps it to 0..width; for example, 0.5 at width 20 gives 10 '#'
// and 10 '-', while 0.37 gives 7.9, so 7.
QString bar(double fraction, int width)
{
    const int filled = qBound(0, int(fraction * width + 0.5), width);
    return QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('-'));
}

// Prints a command's progress lines: on a terminal the transfer is one redrawn bar line.
class ProgressPrinter {
public:
    // `terminal` chooses between bars redrawn in place and plain appended lines.
    explicit ProgressPrinter(bool terminal) : m_terminal(terminal) {}

    // Picks the output by "phase". A packing report with "filesTotal" is the counted form; without
    // it, only the path is named. Phases not listed here, such as "started", print nothing.
    void print(const QJsonObject &progress)
    {
        const QString phase = progress.value(QStringLiteral("phase")).toString();
        if (phase == QLatin1String("searching"))
            line(QStringLiteral("Looking for the device on the network..."));
        else if (phase == QLatin1String("connecting"))
            line(QStringLiteral("Connecting..."));
        else if (phase == QLatin1String("awaitingApproval"))
            line(QStringLiteral("Code: %1\nCheck that the other device shows the same code and accept it there.")
                     .arg(progress.value(QStringLiteral("code")).toString()));
        else if (phase == QLatin1String("packing") && progress.contains(QStringLiteral("filesTotal")))
            packing(progress);
        else if (phase == QLatin1String("packing"))
            line(QStringLiteral("Packing %1...").arg(progress.value(QStringLiteral("path")).toString()));
        else if (phase == QLatin1String("sending"))
            sending(progress.value(QStringLiteral("targets")).toArray());
    }

    // Ends a shown bar with a newline so the next output starts on a fresh line; it does nothing
    // when no bar is shown.
    void finish()
    {
        if (m_barShown)
            out(QStringLiteral("\n"));
        m_barShown = false;
    }

private:
    // Any bar is ended first so that the message does not overwrite it.
    void line(const QString &text)
    {
        finish();
        out(text + QLatin1Char('\n'));
    }

    // Bytes and files packed: a redrawn bar on a terminal, otherwise a line per whole per cent.
    void packing(const QJsonObject &progress)
    {
        const qint64 bytesDone = progress.value(QStringLiteral("bytesDone")).toInteger();
        const qint64 bytesTotal = progress.value(QStringLiteral("bytesTotal")).toInteger();
        // A zero total gives a fraction of 0 rather than a division by zero.
        const double fraction = bytesTotal > 0 ? double(bytesDone) / double(bytesTotal) : 0.0;
        const QString files = QStringLiteral("%1 of %2 files, %3 / %4")
                                  .arg(progress.value(QStringLiteral("filesDone")).toInteger())
                                  .arg(progress.value(QStringLiteral("filesTotal")).toInteger())
                                  .arg(formatSize(bytesDone), formatSize(bytesTotal));
        if (m_terminal) {
            redraw(QStringLiteral("packing [%1] %2% (%3)").arg(bar(fraction, 20)).arg(int(fraction * 100)).arg(files),
                   QStringLiteral("packing"));
            return;
        }
        const QString text = QStringLiteral("packing %1% (%2)").arg(int(fraction * 100)).arg(files);
        // Off a terminal, a line is printed only when the whole per cent changes, or at the end.
        // With 0 of 0 bytes, bytesDone equals bytesTotal, so that report is printed. Text equal to
        // the last report seen is not printed twice.
        if (int(fraction * 100) != m_lastPackedPercent || bytesDone == bytesTotal) {
            if (text != m_last)
                out(text + QLatin1Char('\n'));
            m_lastPackedPercent = int(fraction * 100);
        }
        // m_last records every report seen, printed or not, and sending() uses it too.
        m_last = text;
    }

    // One bar line per phase: a new phase's bar starts on a line of its own.
    void redraw(const QString &text, const QString &phase)
    {
        // A bar from another phase is ended before the new one starts, so the packing bar stays on
        // its own line above the sending bar.
        if (m_barShown && m_barPhase != phase)
            finish();
        // "\r" returns to column 0 and ESC[K clears the rest of the line; no newline follows, so
        // the next redraw replaces this text.
        out(QStringLiteral("\r\x1b[K") + text);
        m_barShown = true;
        m_barPhase = phase;
    }

    // All targets share one report, joined by two spaces: one redrawn line on a terminal,
    // otherwise a "sending" line printed only when the text changed.
    void sending(const QJsonArray &targets)
    {
        QStringList targetTexts;
        for (const QJsonValue &value : targets) {
            const QJsonObject target = value.toObject();
            const double done = target.value(QStringLiteral("done")).toDouble();
            const double total = target.value(QStringLiteral("total")).toDouble();
            const double fraction = total > 0 ? done / total : 0.0;
            const QString name = target.value(QStringLiteral("deviceName")).toString();
            if (m_terminal)
                targetTexts.append(QStringLiteral("%1 [%2] %3%").arg(name, bar(fraction, 20)).arg(int(fraction * 100)));
            else
                targetTexts.append(QStringLiteral("%1: %2% (%3 / %4)")
                                 .arg(name)
                                 .arg(int(fraction * 100))
                                 .arg(formatSize(qint64(done)), formatSize(qint64(total))));
        }
        const QString text = targetTexts.join(QStringLiteral("  "));
        if (m_terminal) {
            redraw(text, QStringLiteral("sending"));
        } else if (text != m_last) {
            out(QStringLiteral("sending ") + text + QLatin1Char('\n'));
        }
        m_last = text;
    }

    bool m_terminal;
    bool m_barShown = false;
    QString m_last;
    // -1 matches no real percentage, so the first counted packing report is always printed.
    int m_lastPackedPercent = -1;
    QString m_barPhase;
};

// With `json`, the whole result is printed indented. Otherwise, the command row's print function
// is used, and nothing is printed when the command has no row or no printer.
void printResult(const QString &cmd, const QJsonObject &result, bool json)
{
    if (json)
        out(QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Indented)));
    else if (const ControlCommand *row = controlCommand(cmd); row && row->print)
        out(row->print(result));
}

// The message goes to stderr. A "candidates" key, even with an empty list, lists the devices the
// request could mean. Then the transfer outcomes of any "targets" follow.
void printFailure(const ControlAnswer &answer)
{
    err(QStringLiteral("orvanta: %1\n").arg(answer.message));
    const QJsonArray candidates = answer.details.value(QStringLiteral("candidates")).toArray();
    if (answer.details.contains(QStringLiteral("candidates"))) {
        if (candidates.isEmpty())
            err(QStringLiteral("There are no such devices.\n"));
        else
            err(QStringLiteral("Candidates:\n"));
        for (const QJsonValue &value : candidates)
            err(deviceRow(value.toObject(),
                          {QStringLiteral("deviceId"), QStringLiteral("deviceName"), QStringLiteral("address")}));
    }
    err(transferOutcomeLines(answer.details.value(QStringLiteral("targets")).toArray()));
}

} // namespace

// For example, an ambiguous device name exits 2 so that scripts can tell a wrong request from a
// failed one (1).
int controlExitStatus(const ControlAnswer &answer)
{
    if (answer.ok)
        return 0;
    if (answer.code == QLatin1String(control::kBadArgs) || answer.code == QLatin1String(control::kUnknownDevice)
        || answer.code == QLatin1String(control::kAmbiguousDevice))
        return 2;
    return 1;
}

namespace {

// Checking the path first gives a distinct message when no socket file exists, without waiting
// kConnectWaitMs.
bool openConnection(QLocalSocket &socket, const QString &path, QString *error)
{
    if (!QFileInfo::exists(path)) {
        *error = QStringLiteral("no running Orvanta: nothing listens at %1").arg(path);
        return false;
    }
    socket.connectToServer(path);
    if (!socket.waitForConnected(kConnectWaitMs)) {
        *error = QStringLiteral("no running Orvanta answers at %1 (%2)").arg(path, socket.errorString());
        return false;
    }
    return true;
}

// The flush pushes the line out now, because the caller blocks on reads instead of returning to an
// event loop.
void sendRequest(QLocalSocket &socket, const ControlRequest &request)
{
    socket.write(encodeControlRequest(request));
    socket.flush();
}

enum class Wait { line, nothingYet, closed };

// The next line the running copy sent, waiting at most `waitMs` (-1: as long as it takes).
Wait nextLine(QLocalSocket &socket, int waitMs, QByteArray *line)
{
    // It waits only while still connected, and returns a line already buffered without waiting. A
    // wait that times out is nothingYet; a closed socket with no whole line is closed.
    if (!socket.canReadLine()) {
        if (socket.state() == QLocalSocket::ConnectedState)
            socket.waitForReadyRead(waitMs);
        if (!socket.canReadLine())
            return socket.state() == QLocalSocket::ConnectedState ? Wait::nothingYet : Wait::closed;
    }
    *line = socket.readLine().trimmed();
    return Wait::line;
}

ControlAnswer connectionClosed()
{
    return ControlAnswer::failure(QString::fromLatin1(control::kFailed),
                                  QStringLiteral("the running copy closed the connection"));
}

// `orvanta send`: like any command, plus Ctrl-C. The running copy names the transfers it
// started; the first Ctrl-C asks it, on the same connection, to cancel exactly those and
// prints how each one ended; the exit status is then 130.
int runSend(QLocalSocket &socket, const ControlRequest &request, ProgressPrinter &printer)
{
    // Clears a flag left by an earlier run, so an old Ctrl-C does not cancel this send.
    g_interrupted = 0;
    // Restore puts the previous SIGINT handler back on every return from this function.
    const auto previous = std::signal(SIGINT, onInterrupt);
    struct Restore {
        decltype(previous) handler;
        ~Restore() { std::signal(SIGINT, handler); }
    } restore{previous};

    sendRequest(socket, request);
    QStringList transferIds;
    bool cancelling = false;
    for (;;) {
        // The flag is checked once per turn, and nextLine waits at most kInterruptPollMs, so a
        // Ctrl-C is acted on within about 100 ms.
        if (g_interrupted && !cancelling) {
            printer.finish();
            if (transferIds.isEmpty()) {
                // Nothing started yet: closing the connection stops the packing and the send.
                err(QStringLiteral("orvanta: interrupted: nothing was sent\n"));
                return kInterrupted;
            }
            // While cancelling, no further cancel is sent and progress is no longer printed;
            // another Ctrl-C reaches onInterrupt and exits at once.
            cancelling = true;
            out(QStringLiteral("Cancelling...\n"));
            sendRequest(socket, {kCancelId, QStringLiteral("cancel"),
                                 {{QStringLiteral("transfers"), QJsonArray::fromStringList(transferIds)}}});
        }
        QByteArray text;
        const Wait got = nextLine(socket, kInterruptPollMs, &text);
        if (got == Wait::nothingYet)
            continue;
        // Only a received line is parsed; on closed, the default variant is never read.
        auto parsed = got == Wait::line ? parseControlReply(text) : std::variant<ControlReplyLine, ControlRequestError>{};
        ControlReplyLine reply;
        // A closed connection or an unparsable line becomes a final failure, so the loop always
        // ends.
        if (got == Wait::closed)
            reply = {kRequestId, true, {}, connectionClosed()};
        else if (auto *bad = std::get_if<ControlRequestError>(&parsed))
            reply = {kRequestId, true, {}, ControlAnswer::failure(bad->code, bad->message)};
        else
            reply = std::get<ControlReplyLine>(parsed);

        if (!reply.final) {
            const QJsonObject &progress = reply.progress;
            // The "started" report is not printed: it only gives the transfer ids that a later
            // Ctrl-C cancels. Targets without an id are skipped.
            if (progress.value(QStringLiteral("phase")).toString() == QLatin1String("started")) {
                for (const QJsonValue &value : progress.value(QStringLiteral("targets")).toArray()) {
                    const QString id = value.toObject().value(QStringLiteral("transferId")).toString();
                    if (!id.isEmpty())
                        transferIds.append(id);
                }
            } else if (!cancelling) {
                printer.print(progress);
            }
            continue;
        }
        printer.finish();
        if (cancelling) {
            // The cancel's answer, or the send's own when its transfers ended first: either
            // tells how each transfer ended.
            if (reply.answer.ok)
                out(transferOutcomeLines(reply.answer.result.value(QStringLiteral("targets")).toArray()));
            else
                printFailure(reply.answer);
            return kInterrupted;
        }
        // Without an interruption, the outcome is printed as for any other command, but never as
        // JSON.
        if (reply.answer.ok)
            printResult(request.cmd, reply.answer.result, false);
        else
            printFailure(reply.answer);
        return controlExitStatus(reply.answer);
    }
}

} // namespace

// Returns nullopt only when no connection could be made. Otherwise it waits without limit for each
// line, passes progress to `onProgress` and returns the final answer. A closed socket or an
// unparsable line becomes a failure answer.
std::optional<ControlAnswer> callRunningCopy(const QString &path, const ControlRequest &request,
                                             const std::function<void(const QJsonObject &)> &onProgress,
                                             QString *error)
{
    QLocalSocket socket;
    if (!openConnection(socket, path, error))
        return std::nullopt;
    sendRequest(socket, request);
    while (true) {
        QByteArray text;
        if (nextLine(socket, -1, &text) != Wait::line)
            return connectionClosed();
        auto parsed = parseControlReply(text);
        if (auto *bad = std::get_if<ControlRequestError>(&parsed))
            return ControlAnswer::failure(bad->code, bad->message);
        const ControlReplyLine &reply = std::get<ControlReplyLine>(parsed);
        if (!reply.final) {
            if (onProgress)
                onProgress(reply.progress);
            continue;
        }
        return reply.answer;
    }
}

HandOver handOverToRunningCopy(const QString &path, const QStringList &paths, int answerWaitMs)
{
    HandOver handOver;
    QLocalSocket socket;
    if (!openConnection(socket, path, &handOver.error))
        return handOver;
    // Once connected, any failure below leaves the outcome refused; only an ok final answer
    // changes it to handedOver.
    handOver.outcome = HandOver::Outcome::refused;
    QJsonObject args{{QStringLiteral("paths"), QJsonArray::fromStringList(paths)}};
    // The desktop's token for this start lets the running copy's window take the focus.
    const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (!token.isEmpty())
        args.insert(QStringLiteral("activationToken"), token);
    const ControlRequest request{kRequestId, QStringLiteral("activate"), args};
    const QByteArray line = encodeControlRequest(request);
    // Too long a line fails here before anything is written, so the running copy never has to
    // reject it.
    if (line.size() > control::kMaxLineBytes) {
        handOver.answer = ControlAnswer::failure(
            QString::fromLatin1(control::kTooLong),
            QStringLiteral("%1 paths make a request of %2 bytes, more than the %3 the running copy reads: name "
                           "fewer files, or the folder that holds them")
                .arg(paths.size())
                .arg(line.size())
                .arg(control::kMaxLineBytes));
        return handOver;
    }
    socket.write(line);
    socket.flush();
    // One deadline covers all the reads together, not each line.
    const QDeadlineTimer deadline(answerWaitMs);
    for (;;) {
        QByteArray text;
        // The wait is at least 1 ms, so an expired deadline makes one short read before hasExpired
        // turns it into a failure.
        const Wait got = nextLine(socket, int(qMax<qint64>(1, deadline.remainingTime())), &text);
        if (got == Wait::closed) {
            handOver.answer = connectionClosed();
            return handOver;
        }
        if (got == Wait::nothingYet) {
            if (!deadline.hasExpired())
                continue;
            handOver.answer = ControlAnswer::failure(
                QString::fromLatin1(control::kFailed),
                QStringLiteral("the running copy did not answer within %1 ms").arg(answerWaitMs));
            return handOver;
        }
        auto parsed = parseControlReply(text);
        if (auto *bad = std::get_if<ControlRequestError>(&parsed)) {
            handOver.answer = ControlAnswer::failure(bad->code, bad->message);
            return handOver;
        }
        const ControlReplyLine &reply = std::get<ControlReplyLine>(parsed);
        // Progress lines are skipped; only the final line decides the hand-over.
        if (!reply.final)
            continue;
        handOver.answer = reply.answer;
        if (reply.answer.ok)
            handOver.outcome = HandOver::Outcome::handedOver;
        return handOver;
    }
}

// Help exits 0 and a command-line error exits 2. The data folder comes from the command line, then
// from ORVANTA_DATA_DIR; when both are empty, controlSocketLocation gets an empty folder.
int runControlCommand(const QStringList &arguments)
{
    const ControlCommandLine line = parseControlCommandLine(arguments, QDir::currentPath());
    if (line.kind == ControlCommandLine::Kind::help) {
        out(line.text);
        return 0;
    }
    if (line.kind == ControlCommandLine::Kind::error) {
        err(QStringLiteral("orvanta: %1\nRun `orvanta --help` for the commands.\n").arg(line.text));
        return 2;
    }
    QString dataFolder = line.dataFolder;
    if (dataFolder.isEmpty())
        dataFolder = qEnvironmentVariable("ORVANTA_DATA_DIR");
    const ControlSocketLocation location = controlSocketLocation(dataFolder, line.socketPath);
    if (location.path.isEmpty()) {
        err(QStringLiteral("orvanta: no usable folder for the control socket: %1\n").arg(location.error));
        return kNoRunningCopy;
    }
    ControlRequest request = line.request;
    request.id = kRequestId;
    // The size is checked before connecting, so too long a request exits 2 without touching the
    // running copy.
    const qsizetype requestBytes = encodeControlRequest(request).size();
    if (requestBytes > control::kMaxLineBytes) {
        err(QStringLiteral("orvanta: %1: the request is too long (%2 bytes, at most %3): name fewer files, or "
                           "the folder that holds them\n")
                .arg(request.cmd)
                .arg(requestBytes)
                .arg(control::kMaxLineBytes));
        return 2;
    }
    ProgressPrinter printer(stdoutIsTerminal());
    QString error;
    // Rows marked interruptible get their own socket and runSend's Ctrl-C handling; the others use
    // callRunningCopy with the printer as the progress callback.
    if (controlCommand(request.cmd)->interruptible) {
        QLocalSocket socket;
        if (!openConnection(socket, location.path, &error)) {
            err(QStringLiteral("orvanta: %1\nStart Orvanta (the window, or `orvanta --headless`) first.\n").arg(error));
            return kNoRunningCopy;
        }
        return runSend(socket, request, printer);
    }
    const std::optional<ControlAnswer> answer = callRunningCopy(
        location.path, request, [&](const QJsonObject &progress) { printer.print(progress); }, &error);
    // Ends any progress bar before the result or error is printed.
    printer.finish();
    if (!answer) {
        err(QStringLiteral("orvanta: %1\nStart Orvanta (the window, or `orvanta --headless`) first.\n").arg(error));
        return kNoRunningCopy;
    }
    if (answer->ok)
        printResult(request.cmd, answer->result, line.json);
    else
        printFailure(*answer);
    return controlExitStatus(*answer);
}

} // namespace orvanta
