// What the clipboard watcher costs while a 10 MB PNG sits unchanged on the clipboard.
//
// Usage: clipboard_idle [--seconds N] [--naive]
// Runs under X11: when DISPLAY is unset it starts its own Xvfb on a free display (or run it
// with `xvfb-run -a clipboard_idle`). A child process of this program owns the clipboard and
// offers the image, as another application would. --naive re-reads the image on every poll.

#include "features/clipboard/data/clipboard_watcher.h"
#include "shared/platform/qt_system_clipboard.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvanta;

namespace {

// Adds user and system time from getrusage, seconds plus microseconds, so the figure is the CPU
// this process (RUSAGE_SELF) has used so far rather than wall time.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds a running process has used so far (Linux /proc), or -1.
double processCpuSeconds(qint64 pid)
{
    // A pid of 0 or below is turned away before the file is opened, so the X server's pid of 0
    // (when DISPLAY was already set) gives -1 at the start and at the end, and the printed
    // difference is never used.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields are split after the last ')' because the command name in parentheses may itself hold
    // spaces or parentheses; the +2 skips ") ", so fields[0] is the state field.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    // fields[11] and fields[12] are utime and stime, the 14th and 15th fields of /proc/<pid>/stat,
    // counted in clock ticks, so dividing by _SC_CLK_TCK gives seconds.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Starts Xvfb on a display it picks itself; returns its process id (0 on failure).
pid_t startXvfb(std::string &display)
{
    // Xvfb is started with -displayfd on the pipe's write end and writes the display number it
    // picked, ended by a newline, to that pipe.
    int fds[2];
    if (pipe(fds) != 0)
        return 0;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
               static_cast<char *>(nullptr));
        // Only reached when exec fails; _exit leaves without running this program's exit handlers
        // in the child, and the closed pipe then makes the parent read nothing.
        _exit(127);
    }
    close(fds[1]);
    char buffer[32] = {};
    ssize_t got = 0;
    // Reads until a newline arrives, the pipe closes or 31 bytes are in; the zeroed buffer keeps
    // one byte free so it stays NUL-terminated for strcspn.
    while (got < ssize_t(sizeof buffer) - 1) {
        const ssize_t n = read(fds[0], buffer + got, sizeof buffer - 1 - got);
        if (n <= 0 || std::memchr(buffer, '\n', size_t(got + n)))
            break;
        got += n;
    }
    close(fds[0]);
    const std::string number(buffer, std::strcspn(buffer, "\n"));
    // No number means Xvfb did not start or did not report a display, so the child is stopped and
    // reaped so no zombie is left, and 0 reports failure.
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return 0;
    }
    display = ":" + number;
    return pid;
}

QByteArray makeTenMegabytePng()
{
    // Noise does not compress: 1872² RGB pixels give a PNG of about 10 MB.
    const int side = 1872;
    QImage image(side, side, QImage::Format_RGB32);
    // A fixed seed gives the same noise, and so the same PNG size, on every run.
    QRandomGenerator random(42);
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 0);
    return png;
}

// Counts and times the image reads the watcher makes.
class CountingClipboard : public SystemClipboard {
public:
    // Forwards every call to the wrapped clipboard unchanged; only image reads are counted and
    // timed, to show how often the watcher fetches the 10 MB image.
    explicit CountingClipboard(SystemClipboard &inner) : m_inner(inner) {}
    QCoro::Task<std::optional<QString>> readText() override { co_return co_await m_inner.readText(); }
    QCoro::Task<std::optional<QByteArray>> readImagePng() override
    {
        // The timer covers the whole awaited read, so imageReadMs is wall time including waiting
        // on the clipboard owner and the X server.
        QElapsedTimer timer;
        timer.start();
        auto png = co_await m_inner.readImagePng();
        ++imageReads;
        // A read that returns nothing records 0 bytes but still counts as a read.
        lastImageBytes = png ? png->size() : 0;
        imageReadMs += timer.elapsed();
        co_return png;
    }
    QCoro::Task<void> writeText(QString text) override { co_await m_inner.writeText(text); }
    void writeImagePng(const QByteArray &png) override { m_inner.writeImagePng(png); }
    bool reportsChanges() const override { return m_inner.reportsChanges(); }
    quint64 changeCount() const override { return m_inner.changeCount(); }

    int imageReads = 0;
    qint64 imageReadMs = 0;
    qsizetype lastImageBytes = 0;

private:
    SystemClipboard &m_inner;
};

// Runs in the child process started with --own: it takes clipboard ownership with the image,
// prints "ready" so the parent's waitForReadyRead returns, and keeps its event loop running to
// serve the image until the parent kills it.
int runOwner(int argc, char **argv, const QString &file)
{
    QGuiApplication app(argc, argv);
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return 1;
    QtSystemClipboard clipboard;
    clipboard.writeImagePng(in.readAll());
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    // Set before any QGuiApplication exists, and inherited by the owner child, so both use X11
    // even on a desktop with another platform.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    int seconds = 30;
    bool naive = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--own") && i + 1 < argc)
            return runOwner(argc, argv, QString::fromLocal8Bit(argv[i + 1]));
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--naive"))
            naive = true;
    }

    pid_t xvfb = 0;
    // DISPLAY must be set before the QGuiApplication below connects; setting it in the environment
    // also passes it to the owner child.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::string display;
        xvfb = startXvfb(display);
        if (!xvfb) {
            std::fprintf(stderr, "could not start Xvfb; run under xvfb-run -a\n");
            return 2;
        }
        qputenv("DISPLAY", QByteArray::fromStdString(display));
        std::printf("started Xvfb on %s\n", display.c_str());
    }

    // The block ends the application, the temporary directory and the owner process before this
    // program's own Xvfb is stopped below.
    int status = 0;
    {
        QGuiApplication app(argc, argv);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("image.png"));
        const QByteArray png = makeTenMegabytePng();
        {
            QFile out(file);
            out.open(QIODevice::WriteOnly);
            out.write(png);
        }
        std::printf("image: %lld bytes of PNG\n", static_cast<long long>(png.size()));

        QProcess owner;
        owner.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--own"), file});
        // Waits up to 30 s for the owner's "ready" line, so polling starts only once the image is
        // on the clipboard.
        if (!owner.waitForReadyRead(30000)) {
            std::fprintf(stderr, "the clipboard owner did not start\n");
            status = 2;
        } else {
            QtSystemClipboard system;
            CountingClipboard clipboard(system);
            ClipboardWatcherOptions options;
            // --naive turns off skipping an unchanged image, so the watcher re-reads the image on
            // every poll.
            options.skipUnchangedImage = !naive;
            ClipboardWatcher watcher(clipboard, options);
            int images = 0;
            double cpuAtFirstImage = -1;
            qint64 wallAtFirstImage = 0;
            QElapsedTimer wall;
            QObject::connect(&watcher, &ClipboardWatcher::changes, [&](const ClipboardChange &change) {
                // The post-increment compares the old count, so the CPU and wall times are
                // recorded only at the first image report.
                if (change.contentType == QLatin1String("image") && images++ == 0) {
                    cpuAtFirstImage = cpuSeconds(RUSAGE_SELF);
                    wallAtFirstImage = wall.elapsed();
                }
            });
            const qint64 xvfbPid = xvfb;
            const double xvfbStart = processCpuSeconds(xvfbPid);
            const double ownerStart = processCpuSeconds(owner.processId());
            const double cpuStart = cpuSeconds(RUSAGE_SELF);
            wall.start();
            watcher.start();
            QTimer::singleShot(std::chrono::seconds(seconds), &app, &QCoreApplication::quit);
            app.exec();
            const double cpu = cpuSeconds(RUSAGE_SELF) - cpuStart;
            const double elapsed = double(wall.elapsed()) / 1000.0;
            const double xvfbCpu = processCpuSeconds(xvfbPid) - xvfbStart;
            const double ownerCpu = processCpuSeconds(owner.processId()) - ownerStart;
            owner.kill();
            owner.waitForFinished(5000);

            std::printf("mode: %s, %d s, images reported: %d\n", naive ? "re-read every poll" : "skip unchanged",
                        seconds, images);
            if (cpuAtFirstImage >= 0) {
                // Steady CPU is the whole run's CPU less what was spent until the first image was
                // read and reported.
                const double steady = cpuSeconds(RUSAGE_SELF) >= 0 ? cpu - (cpuAtFirstImage - cpuStart) : 0;
                const double steadyWall = elapsed - double(wallAtFirstImage) / 1000.0;
                std::printf("first image read and reported: %.3f s CPU\n", cpuAtFirstImage - cpuStart);
                std::printf("after the first report: %.3f s CPU in %.1f s = %.2f %% of one core\n", steady,
                            steadyWall, 100.0 * steady / steadyWall);
            }
            std::printf("image reads: %d, %lld ms in all (wall), last read %lld bytes\n", clipboard.imageReads,
                        static_cast<long long>(clipboard.imageReadMs), static_cast<long long>(clipboard.lastImageBytes));
            std::printf("during the run, clipboard owner process: %.3f s CPU\n", ownerCpu);
            if (xvfbPid)
                std::printf("during the run, X server: %.3f s CPU\n", xvfbCpu);
            std::printf("watcher process, whole run: %.3f s CPU in %.1f s\n", cpu, elapsed);
            std::printf("RESULT clipboard_idle_cpu=%.2f %%\n", 100.0 * cpu / elapsed);
            // The run passes only when the watcher reported exactly one image change for the one
            // image that stayed on the clipboard.
            status = images == 1 ? 0 : 1;
        }
    }
    // Only an X server this program started is stopped; one found through DISPLAY is left alone.
    if (xvfb) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return status;
}
