/*
 * Moves bytes through a pipe descriptor on the Qt event loop without blocking: readPipe collects
 * up to a byte limit and writePipe sends a whole buffer, each within a timeout. Each creates a
 * PipeEnd subclass that makes the descriptor non-blocking, watches it with a socket notifier and
 * settles its one-shot `done` on end of data, error, excess size or timer expiry. The coroutine
 * awaits `done`, then hands the object to deleteLater. The object owns the descriptor and closes
 * it on finishing or destruction. ignoreBrokenPipeSignal keeps an early-closing reader from ending
 * the process, so the writer sees EPIPE instead.
 */
#include "shared/platform/wayland/pipe_transfer.h"

#include "shared/services/async.h"
#include "shared/services/errors.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace orvanta {

namespace {

constexpr qsizetype kChunk = 64 * 1024;

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// One pipe end watched on the event loop until it is done, then handed back through `result`.
// Deleted with deleteLater, since it finishes inside its own notifier's signal.
class PipeEnd : public QObject {
public:
    PipeEnd(int fd, QSocketNotifier::Type type, std::chrono::milliseconds timeout)
        : m_fd(fd), m_notifier(fd, type)
    {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this, timeout] {
            finish(std::make_exception_ptr(TimeoutError(
                QStringLiteral("the other program did not finish the transfer within %1 ms").arg(timeout.count()))));
        });
        m_timer.start(timeout);
    }
    ~PipeEnd() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    OneShot<Unit> done;

protected:
    // Only the first outcome counts; any later call returns at once, so a timeout and a completion
    // cannot both settle `done`.
    void finish(std::exception_ptr error = nullptr)
    {
        if (done.isSettled())
            return;
        m_notifier.setEnabled(false);
        m_timer.stop();
        // The writer's end is closed now so its reader sees the end of the data at once.
        ::close(m_fd);
        m_fd = -1;
        if (error)
            done.fail(error);
        else
            done.complete();
    }

    int m_fd;
    QSocketNotifier m_notifier;
    QTimer m_timer;
};

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

class PipeReader : public PipeEnd {
public:
    PipeReader(int fd, qsizetype limit, std::chrono::milliseconds timeout)
        : PipeEnd(fd, QSocketNotifier::Read, timeout), m_limit(limit)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, this, [this] { readSome(); });
    }

    QByteArray data;

private:
    void readSome()
    {
        for (;;) {
            // Asks for at most one byte past the limit, so oversized content is caught without
            // reading all of it: limit 10 with 8 bytes held gives room 3, and if 3 arrive the size
            // 11 exceeds 10 and the read fails.
            const qsizetype room = std::min<qsizetype>(kChunk, m_limit + 1 - data.size());
            const qsizetype start = data.size();
            data.resize(start + room);
            const ssize_t got = ::read(m_fd, data.data() + start, size_t(room));
            // Shrinks the buffer back to the bytes actually read; a failed read (-1) restores the
            // previous size.
            data.resize(start + std::max<ssize_t>(got, 0));
            if (got > 0) {
                if (data.size() > m_limit) {
                    data.clear();
                    finish(std::make_exception_ptr(
                        Error(QStringLiteral("the content is larger than %1 bytes").arg(m_limit))));
                    return;
                }
                continue;
            }
            if (got == 0) {
                finish();
                return;
            }
            // EAGAIN means the pipe is drained for now; the notifier calls readSome again when
            // more data arrives.
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                finish(std::make_exception_ptr(Error(systemError(errno))));
            return;
        }
    }

    qsizetype m_limit;
};

class PipeWriter : public PipeEnd {
public:
    PipeWriter(int fd, QByteArray data, std::chrono::milliseconds timeout)
        : PipeEnd(fd, QSocketNotifier::Write, timeout), m_data(std::move(data))
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, this, [this] { writeSome(); });
    }

private:
    void writeSome()
    {
        while (m_written < m_data.size()) {
            const ssize_t put = ::write(m_fd, m_data.constData() + m_written,
                                        size_t(std::min<qsizetype>(kChunk, m_data.size() - m_written)));
            if (put > 0) {
                m_written += put;
                continue;
            }
            if (put < 0 && errno == EINTR)
                continue;
            // The pipe is full; writing resumes on the next writability signal with m_written
            // kept.
            if (put < 0 && errno == EAGAIN)
                return;
            finish(std::make_exception_ptr(Error(put < 0 && errno == EPIPE
                                                     ? QStringLiteral("the other program closed the transfer early")
                                                     : systemError(errno))));
            return;
        }
        // Reached once every byte is written; empty data finishes on the first activation.
        finish();
    }

    QByteArray m_data;
    qsizetype m_written = 0;
};

} // namespace

QCoro::Task<QByteArray> readPipe(int fd, qsizetype limit, std::chrono::milliseconds timeout)
{
    // The deleter defers deletion to the event loop, because `done` settles inside the notifier's
    // own signal handler.
    std::unique_ptr<PipeReader, DeleteLater> reader(new PipeReader(fd, limit, timeout));
    co_await reader->done;
    co_return std::move(reader->data);
}

QCoro::Task<void> writePipe(int fd, QByteArray data, std::chrono::milliseconds timeout)
{
    std::unique_ptr<PipeWriter, DeleteLater> writer(new PipeWriter(fd, std::move(data), timeout));
    co_await writer->done;
}

void ignoreBrokenPipeSignal()
{
    struct sigaction current {};
    // Only the default action is replaced; a handler or ignore setting installed elsewhere is left
    // as is.
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        std::signal(SIGPIPE, SIG_IGN);
}

} // namespace orvanta
