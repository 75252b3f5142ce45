/*
 * Appends byte blocks to files through a single writer thread that starts with the first queued
 * block. One mutex guards the job deque, the spare-block pool, the byte counters and each target's
 * queued count, failure flag and waiters. append() either writes at once (limit 0) or pushes a job
 * and wakes run(). run() pops jobs in order and writes each one outside the lock. It then recycles
 * the block, wakes waitFor(), settles written() waiters through m_owner and reports draining. The
 * destructor sets the stop flag and joins the writer once the deque is empty.
 */
#include "features/transfer/data/write_behind_queue.h"

#include <QFile>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

#include <cstdint>

namespace orvanta {

namespace {
// The cap on pooled blocks: once 16 are kept, a written block's storage is freed with its job.
constexpr std::size_t kMaxSpares = 16;
// The alignment required of the file offset, the length and the buffer address before direct
// writes are tried; Block::resize aligns its data to it.
constexpr qsizetype kAlign = 4096;

#ifdef Q_OS_LINUX
// Local disk file systems, where direct writes are well supported and fast. Network and
// memory file systems keep the page cache.
bool localDiskFileSystem(int fd)
{
    // When fstatfs fails, the file system counts as unknown and direct writes are never tried.
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53:     // ext2/3/4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0xF2F52010: // f2fs
        return true;
    default:
        return false;
    }
}

// Sets or clears O_DIRECT on the open descriptor and keeps its other status flags; false when
// either fcntl call fails.
bool setDirect(int fd, bool on)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && ::fcntl(fd, F_SETFL, on ? (flags | O_DIRECT) : (flags & ~O_DIRECT)) == 0;
}
#endif
} // namespace

char *WriteBehindQueue::Block::resize(qsizetype size)
{
    // Storage is replaced only when it is shared or shorter than size plus kAlign - 1, the most
    // padding an aligned start can need; otherwise the old buffer is reused and its bytes are left
    // as they are.
    if (!m_storage.isDetached() || m_storage.size() < size + kAlign - 1)
        m_storage = QByteArray(size + kAlign - 1, Qt::Uninitialized);
    const auto address = reinterpret_cast<std::uintptr_t>(m_storage.constData());
    // Pads up to the next 4096 boundary: an address with remainder 16 gets offset 4080, and an
    // address already aligned gets (4096 - 0) % 4096 = 0.
    m_offset = qsizetype((kAlign - address % kAlign) % kAlign);
    m_size = size;
    return m_storage.data() + m_offset;
}

WriteBehindQueue::WriteBehindQueue(qint64 maxQueuedBytes)
    : m_maxQueuedBytes(maxQueuedBytes)
{
}

// Blocks already queued are still written: run() returns only when the stop flag is set and the
// deque is empty, so join() waits for them.
WriteBehindQueue::~WriteBehindQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_writer.joinable())
        m_writer.join();
}

// The most recently returned block, or an empty Block when the pool is empty; resize() then
// allocates.
WriteBehindQueue::Block WriteBehindQueue::spareBlock()
{
    std::lock_guard lock(m_mutex);
    if (m_spares.empty())
        return {};
    Block block = std::move(m_spares.back());
    m_spares.pop_back();
    return block;
}

// On Linux the bytes go straight to the descriptor, looping over short writes, and position
// advances by each count so it stays at the file's written end.
bool WriteBehindQueue::write(Target &target, const Block &block, QString &error)
{
#ifdef Q_OS_LINUX
    // Straight to the descriptor: the QFile holds nothing buffered, as nothing else writes to it.
    const int fd = target.file->handle();
    const char *p = block.data();
    qint64 left = block.size();
    // Example: position 8192, 65536 bytes and an aligned buffer qualify; a final block of 1000
    // bytes does not.
    const bool aligned = target.position % kAlign == 0 && left % kAlign == 0
        && reinterpret_cast<std::uintptr_t>(p) % kAlign == 0;
    // Direct mode is decided at the first non-empty aligned block; unaligned blocks before it
    // leave the state untried.
    if (target.direct == Target::Direct::untried && aligned && left > 0) {
        target.direct = target.allowDirect && localDiskFileSystem(fd) && setDirect(fd, true) ? Target::Direct::on
                                                                                            : Target::Direct::off;
    } else if (target.direct == Target::Direct::on && !aligned) {
        setDirect(fd, false); // the tail of the file, or an odd offset: ordinary writes from here on
        target.direct = Target::Direct::off;
    }
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The descriptor refused direct I/O: the same bytes are retried the ordinary way, and
            // direct mode is not tried again for this target.
            if (errno == EINVAL && target.direct == Target::Direct::on) {
                setDirect(fd, false);
                target.direct = Target::Direct::off;
                continue;
            }
            // Other errors end the write; position already counts the bytes that went out.
            error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        p += n;
        left -= n;
        target.position += n;
    }
    return true;
#else
    // On other platforms a short write still advances position by what was written, but counts as
    // a failure.
    const qint64 written = target.file->write(block.data(), block.size());
    if (written > 0)
        target.position += written;
    if (written == block.size())
        return true;
    error = target.file->errorString();
    return false;
#endif
}

bool WriteBehindQueue::append(const std::shared_ptr<Target> &target, Block block)
{
    // With no limit the block is written on the caller's thread, and a failure is kept on the
    // target so that later appends return false.
    if (m_maxQueuedBytes <= 0) {
        if (target->failed)
            return false;
        QString error;
        if (write(*target, block, error))
            return true;
        target->failed = true;
        target->error = error;
        return false;
    }
    // The size is read before the block is moved into the job.
    const qint64 size = block.size();
    std::unique_lock lock(m_mutex);
    if (target->failed)
        return false;
    m_jobs.push_back(Job{target, std::move(block)});
    m_queuedBytes += size;
    // Full until half the queue is written, not for one block: the feeding side then pauses
    // and resumes in long stretches rather than on every block.
    if (m_queuedBytes > m_maxQueuedBytes)
        m_full = true;
    // run() subtracts this after writing; waitFor() and written() wait for it to reach zero.
    target->queued += size;
    if (!m_writer.joinable())
        m_writer = std::thread([this] { run(); });
    // Unlocking before the notify lets the woken writer take the mutex at once.
    lock.unlock();
    m_wake.notify_one();
    return true;
}

bool WriteBehindQueue::isFull()
{
    std::lock_guard lock(m_mutex);
    return m_full;
}

void WriteBehindQueue::setOnDrained(std::function<void()> drained)
{
    std::lock_guard lock(m_mutex);
    m_onDrained = std::move(drained);
}

bool WriteBehindQueue::waitFor(const std::shared_ptr<Target> &target)
{
    std::unique_lock lock(m_mutex);
    // Sleeps until run() has written or skipped every block queued for this target.
    m_progress.wait(lock, [&] { return target->queued == 0; });
    return !target->failed;
}

OneShot<bool> WriteBehindQueue::written(const std::shared_ptr<Target> &target)
{
    OneShot<bool> done;
    std::unique_lock lock(m_mutex);
    // Nothing is queued, so the result is completed at once on the caller's thread, after the lock
    // is released.
    if (target->queued == 0) {
        const bool ok = !target->failed;
        lock.unlock();
        done.complete(ok);
        return done;
    }
    target->writtenWaiters.push_back(done);
    return done;
}

void WriteBehindQueue::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
        if (m_jobs.empty())
            return; // stopping, and everything queued is written
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Jobs of a target that has already failed are dequeued and counted down without writing,
        // so its waiters still see queued reach zero.
        const bool skip = job.target->failed;
        // The disk write runs unlocked, so append(), isFull() and spareBlock() are not held up by
        // it.
        lock.unlock();
        QString error;
        const bool ok = skip || write(*job.target, job.block, error);
        lock.lock();
        if (!ok) {
            job.target->failed = true;
            job.target->error = error;
        }
        const qint64 size = job.block.size();
        // A block is pooled only if nothing else refers to its storage.
        if (m_spares.size() < kMaxSpares && job.block.isDetached())
            m_spares.push_back(std::move(job.block));
        job.target->queued -= size;
        m_queuedBytes -= size;
        // The waiters are taken out under the lock and completed by a queued call on m_owner's
        // thread.
        if (job.target->queued == 0 && !job.target->writtenWaiters.empty()) {
            // Settled on the owner's thread; dropped with the queue.
            QMetaObject::invokeMethod(
                &m_owner,
                [waiters = std::exchange(job.target->writtenWaiters, {}), ok = !job.target->failed]() mutable {
                    for (OneShot<bool> &waiter : waiters)
                        waiter.complete(ok);
                },
                Qt::QueuedConnection);
        }
        // Example with the default 8388608-byte limit: full once more than 8388608 bytes are
        // queued, cleared only at 4194304 or less. The callback runs with the mutex held, so it
        // must not call queue methods that lock it.
        if (m_full && m_queuedBytes <= m_maxQueuedBytes / 2) {
            m_full = false;
            if (m_onDrained)
                m_onDrained();
        }
        // Every waiter is woken, and each re-checks its own target's count.
        if (job.target->queued == 0)
            m_progress.notify_all();
    }
}

} // namespace orvanta
