/*
 * Carries SIGTERM and SIGINT from a signal handler to the event loop: the handler writes one byte
 * into a process-wide socket pair, and a notifier on the other end reads it and emits received().
 */
#include "core/lifecycle/termination_signals.h"

#include <QSocketNotifier>

#include <csignal>

#if defined(Q_OS_UNIX)
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace orvanta {
namespace {
#if defined(Q_OS_UNIX)
int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[0], &byte, 1);
}
#endif
} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
#if defined(Q_OS_UNIX)
    // A second watcher finds the pair already made, and a failed socketpair leaves none; either
    // way no notifier is set, so isWatching() is false.
    if (g_signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    m_notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte;
        // Reading the byte drains the socket, so the notifier does not fire again for the same
        // signal.
        [[maybe_unused]] const auto got = ::read(g_signalPipe[1], &byte, 1);
        Q_EMIT received();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
#endif
}

TerminationSignals::~TerminationSignals() = default;

} // namespace orvanta
