/*
 * The constructor finds Xvfb, starts it with -displayfd 1 so that it writes its chosen display
 * number to standard output, and waits up to ten seconds for a complete line. That number,
 * prefixed with a colon, becomes display(). Any step that fails leaves display() empty and a
 * reason in problem(). The destructor terminates the server and kills it if it has not exited
 * after three seconds.
 */
#pragma once

// Starts a private Xvfb on a display number it picks itself (-displayfd) and stops it when
// destroyed. `display()` is empty when Xvfb is missing or did not start.

#include "support/event_loop.h"

#include <QProcess>
#include <QStandardPaths>

namespace orvanta::test {

class XvfbServer {
public:
    XvfbServer()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty()) {
            m_problem = QStringLiteral("Xvfb is not installed");
            return;
        }
        m_process.setProgram(program);
        // File descriptor 1 is the process's standard output. -nolisten tcp keeps the server to
        // local connections, and screen 0 is 640x480 at 24 bits.
        m_process.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                QStringLiteral("640x480x24")});
        m_process.start();
        if (!m_process.waitForStarted(5000)) {
            m_problem = QStringLiteral("Xvfb did not start");
            return;
        }
        QByteArray out;
        runUntil(
            [&] {
                out += m_process.readAllStandardOutput();
                // Reading stops at the first line feed, or when Xvfb has exited.
                return out.contains('\n') || m_process.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(10));
        const QByteArray number = out.trimmed();
        if (number.isEmpty()) {
            m_problem = QStringLiteral("Xvfb reported no display number");
            return;
        }
        // For example, output "99\n" becomes ":99".
        m_display = QStringLiteral(":") + QString::fromLatin1(number);
    }
    ~XvfbServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000)) {
                m_process.kill();
                m_process.waitForFinished(3000);
            }
        }
    }
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    QString display() const { return m_display; }
    QString problem() const { return m_problem; }

private:
    QProcess m_process;
    QString m_display;
    QString m_problem;
};

} // namespace orvanta::test
