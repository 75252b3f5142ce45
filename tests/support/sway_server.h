/*
 * The constructor does its work in a fixed order: find sway, write a one-output configuration into
 * the temporary folder, under root hand the folder and configuration to nobody and wrap the
 * command in setpriv, start sway with an environment of its own, then poll the folder for its
 * socket. Each step that fails stores a reason for problem() and returns, which leaves socket()
 * empty. The destructor stops the process, whatever state the constructor reached.
 */
#pragma once

// Starts a private headless sway (a wlroots compositor that offers the data-control clipboard
// protocol) and stops it when destroyed. sway refuses to run as root: under root it runs as
// the user "nobody" with a runtime folder of that user's; the clients (this test, wl-copy,
// wl-paste) reach it through the absolute path of its socket. `socket()` is empty when sway
// is missing or did not start.

#include "support/event_loop.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

namespace orvanta::test {

class SwayServer {
public:
    // QTemporaryDir replaces the trailing X's with a unique name. The folder serves as sway's home
    // and runtime folder and is removed together with the object.
    SwayServer() : m_dir(QStringLiteral("/tmp/orvanta-sway-XXXXXX"))
    {
        const QString sway = QStandardPaths::findExecutable(QStringLiteral("sway"));
        if (sway.isEmpty()) {
            m_problem = QStringLiteral("sway is not installed");
            return;
        }
        if (!m_dir.isValid()) {
            m_problem = QStringLiteral("no runtime folder");
            return;
        }
        QFile config(m_dir.filePath(QStringLiteral("config")));
        // The configuration holds a single headless output of a fixed size. A negative count from
        // write() counts as a failure too.
        if (!config.open(QIODevice::WriteOnly) || config.write("output HEADLESS-1 resolution 1280x720\n") < 0) {
            m_problem = QStringLiteral("the configuration could not be written");
            return;
        }
        config.close();

        QStringList arguments{QStringLiteral("-c"), config.fileName()};
        QString program = sway;
        // An effective user id of 0 means the test runs as root.
        if (::geteuid() == 0) {
            const passwd *nobody = ::getpwnam("nobody");
            const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
            if (!nobody || setpriv.isEmpty()) {
                m_problem = QStringLiteral("sway cannot run as root, and there is no user nobody or no setpriv");
                return;
            }
            const QByteArray dir = QFile::encodeName(m_dir.path());
            // The folder and configuration were created by root, so both are given to nobody, the
            // user sway will run as.
            if (::chown(dir.constData(), nobody->pw_uid, nobody->pw_gid) != 0
                || ::chown(QFile::encodeName(config.fileName()).constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
                m_problem = QStringLiteral("the runtime folder could not be given to nobody");
                return;
            }
            // The command becomes setpriv, with nobody's user and group ids and no supplementary
            // groups, followed by sway and its own arguments, e.g. setpriv --reuid=U --regid=G
            // --clear-groups /path/to/sway -c /tmp/orvanta-sway-…/config.
            arguments = QStringList{QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                                    QStringLiteral("--regid=%1").arg(nobody->pw_gid), QStringLiteral("--clear-groups"),
                                    sway}
                + arguments;
            program = setpriv;
        }
        // The runtime folder gets owner-only access (mode 0700).
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // This is an empty environment rather than the system one, so no display variables of the
        // calling session reach sway; only PATH is carried over.
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        // The headless backend, no input devices and the pixman software renderer let sway run
        // without a GPU, a seat or a screen.
        env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        m_process.setProcessEnvironment(env);
        // Merged channels let readAll() gather both standard output and standard error for the
        // failure message.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(5000)) {
            m_problem = QStringLiteral("sway did not start");
            return;
        }
        QString socket;
        runUntil(
            [&] {
                // Each poll appends sway's output and lists the folder's wayland-* entries.
                // QDir::System is needed to see a socket, and the .lock file beside it is skipped.
                m_output += m_process.readAll();
                const QStringList names =
                    QDir(m_dir.path()).entryList({QStringLiteral("wayland-*")}, QDir::System | QDir::Files);
                for (const QString &name : names) {
                    if (!name.endsWith(QLatin1String(".lock")))
                        socket = m_dir.filePath(name);
                }
                // The wait ends on a socket, on sway exiting, or after 15 seconds.
                return !socket.isEmpty() || m_process.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(15));
        if (socket.isEmpty()) {
            // Only the last 2000 bytes of sway's output go into the reason.
            m_problem = QStringLiteral("sway made no socket: ") + QString::fromLocal8Bit(m_output.right(2000));
            return;
        }
        m_socket = socket;
    }
    ~SwayServer()
    {
        // The process gets terminate() first and kill() only if it has not finished within 3
        // seconds.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000)) {
                m_process.kill();
                m_process.waitForFinished(3000);
            }
        }
    }
    SwayServer(const SwayServer &) = delete;
    SwayServer &operator=(const SwayServer &) = delete;

    // The compositor's socket, an absolute path for WAYLAND_DISPLAY.
    QString socket() const { return m_socket; }
    QString problem() const { return m_problem; }

    // The environment of a client of this compositor (no X display beside it).
    QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The socket is an absolute path, so clients find it without sharing sway's
        // XDG_RUNTIME_DIR.
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
        env.remove(QStringLiteral("DISPLAY"));
        return env;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_output;
    QString m_socket;
    QString m_problem;
};

} // namespace orvanta::test
