#include "app/stdio_terminal.h"

#include <QSocketNotifier>

#include <cstdio>

#include <unistd.h>

namespace orvanta {

StdioTerminal::StdioTerminal(QObject *parent)
    : Terminal(parent), m_interactive(::isatty(STDIN_FILENO) == 1), m_outputIsTerminal(::isatty(STDOUT_FILENO) == 1)
{
    if (!m_interactive)
        return;
    m_notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StdioTerminal::readInput);
}

void StdioTerminal::write(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void StdioTerminal::readInput()
{
    char buffer[1024];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
        // The terminal went away: nobody can answer any more.
        m_notifier->setEnabled(false);
        m_interactive = false;
        return;
    }
    m_pending.append(buffer, qsizetype(got));
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        // The terminal echoed the answer where the user typed it; output that goes elsewhere
        // gets it too, so that the prompt's line ends there as well.
        if (!m_outputIsTerminal)
            write(QString::fromUtf8(line) + QLatin1Char('\n'));
        Q_EMIT lineEntered(QString::fromUtf8(line));
    }
}

} // namespace orvanta
