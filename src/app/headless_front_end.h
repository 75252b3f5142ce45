#pragma once

// The headless front end: the second consumer of the composition root, for machines and
// sessions without a window. No QML is loaded. Questions (a PIN approval, an incoming
// transfer) are asked on the terminal and answered y or n; everything that happens is one
// line on standard output, in a fixed format that scripts read:
//
//   ready: <name> (<id8>) <listen address>:<port>
//   clipboard not available: <reason>
//   qr payload: <payload text>                       (after the QR code, with --show-qr)
//   pairing request: <name> code <123456>            then "Approve pairing with <name>? [y/n] "
//   pairing refused: <name> (<reason>)
//   pairing abandoned: <name>
//   paired: <name> (<id8>) <address>
//   connected: <name> (<id8>) <address>
//   disconnected: <name> (<id8>)
//   clipboard received: <source name> <text|url|image> [<n> chars]
//   transfer request: <name> (<id8>) <transfer id> <n> files <bytes> bytes
//                                                    then "Accept <n> files from <name>? [y/n] "
//   transfer accepted: <transfer id>
//   transfer refused: <transfer id> (<reason>)
//   transfer abandoned: <transfer id>
//   progress: <transfer id> <send|receive> <percent>% <done>/<total> bytes
//   saved: <transfer id> <path>
//   received: <transfer id> <name> (<id8>) <n> files
//   sent: <transfer id> <name> (<id8>) <n> files
//   failed: <transfer id> <send|receive> <name> (<id8>) <rejected|error|file <file name>>
//   stopped
//
// <id8> is the first eight characters of the device id.

#include "shared/models/device.h"
#include "shared/models/transfer_session.h"
#include "shared/services/async.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace orvanta {

class AppRoot;
class Terminal;
class TerminationSignals;

struct HeadlessOptions {
    bool acceptFromPaired = false; // transfers from paired devices are accepted without asking
    bool showQr = false;           // print a QR pairing code once started
    // Empty: the clipboard works. Otherwise why it does not (printed once at start).
    QString clipboardUnavailable;
    // A running transfer's progress line comes at most this often.
    std::chrono::milliseconds progressInterval{3000};
    // Monotonic milliseconds; tests move it by hand.
    std::function<qint64()> clock;
};

class HeadlessFrontEnd : public QObject {
    Q_OBJECT
public:
    // Installs the root's hooks (the PIN approval is asked on the terminal); made before the
    // root starts, since a PIN request may come before anything is printed.
    HeadlessFrontEnd(AppRoot &root, Terminal &terminal, HeadlessOptions options = {}, QObject *parent = nullptr);
    ~HeadlessFrontEnd() override;

    // After a successful start: follows the services, prints the first lines (and the QR code),
    // runs the deferred start.
    void run();
    // SIGTERM and SIGINT run close(), then end the process with status 0.
    void watchTerminationSignals();
    // The close sequence (DISCONNECT to every peer, then disposal), once; prints "stopped".
    QCoro::Task<void> close();

    // True while a question waits for its answer.
    bool isAsking() const { return m_question.has_value(); }

private:
    struct Question {
        QString prompt;
        OneShot<std::optional<bool>> answer;
    };
    // What was last reported about one transfer.
    struct Reported {
        TransferStatus status = TransferStatus::pending;
        qint64 progressAt = 0;
        QSet<QString> files; // files whose end (saved or failed) was reported
        bool summarised = false; // the transfer was summarised: nothing more to report of it
    };

    QCoro::Task<std::optional<bool>> askPin(QString deviceName, QString code, OneShot<Unit> ended);
    // Asks `prompt` after printing `header`; nothing when `ended` completes first.
    QCoro::Task<std::optional<bool>> ask(QString header, QString prompt, OneShot<Unit> ended);
    void onLine(const QString &line);
    void onPaired(const DevicePtr &device);
    void onConnectedPeers(const QStringList &deviceIds);
    void onClipboardHistory();
    void onIncomingRequest(const TransferSessionPtr &session);
    void onSessions(const QList<TransferSessionPtr> &sessions);
    Reported &reportedFor(const TransferSession &session);
    void reportSession(const TransferSession &session, Reported &reported);
    void showQr();
    // One line; a question waiting for its answer is asked again below it.
    void print(const QString &line);
    QString describe(const QString &deviceId) const;
    QString nameOf(const QString &deviceId) const;
    qint64 now() const;

    AppRoot &m_root;
    Terminal &m_terminal;
    HeadlessOptions m_options;
    QElapsedTimer m_elapsed;
    std::optional<Question> m_question;
    // The transfer a question is about, and the signal that withdraws it.
    QString m_askedTransfer;
    OneShot<Unit> m_transferWithdrawn;
    QStringList m_connected;
    std::optional<QSet<QString>> m_clipboardSeen; // unset until the history was first read
    QHash<QString, Reported> m_reported;
    TerminationSignals *m_signals = nullptr;
    bool m_closing = false;
};

} // namespace orvanta
