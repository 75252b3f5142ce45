#pragma once

#include "shared/services/async.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QFile;

namespace orvanta {

// Appends byte blocks to files on one background thread, in the order they were queued, so the
// thread that reads and decodes the link does not also wait for the page cache and the disk.
// Queueing never waits: beyond `maxQueuedBytes` the queue reports itself full until the writer
// has worked it down to half, and then calls the drained callback (on the writer's thread), so
// that the owner can stop feeding it meanwhile (the engine pauses reading the link). With a
// limit of 0 every block is written at once on the caller's thread.
//
// A target may allow direct writes (for large files): on Linux, on a local disk file system,
// blocks that start and end on a 4096-byte boundary then bypass the page cache (O_DIRECT). A
// file of gigabytes costs a fraction of the processor time that way and does not push everything
// else out of the cache. Anything unaligned, other file systems and other platforms are written
// the ordinary way.
//
// Blocks come from spareBlock(): written blocks return there, so a long transfer reuses a few
// buffers instead of touching fresh memory for every block.
//
// A file handed to the queue must not be touched by its owner while writes to it are queued:
// call waitFor() first, or await written(), which does not hold up the owner's thread. Create,
// use and destroy the queue on one thread; the destructor writes what is queued, then stops the
// writer.
class WriteBehindQueue {
public:
    // A byte buffer whose data starts on a 4096-byte boundary.
    class Block {
    public:
        // Makes room for `size` bytes (the contents are not kept) and returns where they go.
        char *resize(qsizetype size);
        const char *data() const { return m_storage.constData() + m_offset; }
        qsizetype size() const { return m_size; }
        bool isDetached() const { return m_storage.isDetached(); }

    private:
        QByteArray m_storage;
        qsizetype m_offset = 0;
        qsizetype m_size = 0;
    };

    // One open file's share of the queue: written by the writer, read by the owner after waitFor().
    struct Target {
        std::shared_ptr<QFile> file; // open for writing; its next byte goes to `position`
        qint64 position = 0;
        bool allowDirect = false;
        qint64 queued = 0;   // bytes waiting or being written (guarded by the queue's mutex)
        bool failed = false; // a write fell short; later blocks for this file are dropped
        QString error;
        std::vector<OneShot<bool>> writtenWaiters; // the owner's written() (guarded by the queue's mutex)
        enum class Direct { untried, on, off } direct = Direct::untried; // the writer's
    };

    explicit WriteBehindQueue(qint64 maxQueuedBytes = 8 * 1048576);
    ~WriteBehindQueue();
    WriteBehindQueue(const WriteBehindQueue &) = delete;
    WriteBehindQueue &operator=(const WriteBehindQueue &) = delete;

    // A block that nothing else refers to (possibly empty), to fill and pass to append().
    Block spareBlock();
    // Queues `block` for the target's file; false (nothing queued) when an earlier write to it failed.
    bool append(const std::shared_ptr<Target> &target, Block block);
    // More than the limit is queued; stays so until half of it is written.
    bool isFull();
    // Called on the writer's thread each time a full queue has drained to half; may be empty.
    void setOnDrained(std::function<void()> drained);
    // Returns once every block queued for the target is written; false when any write failed.
    bool waitFor(const std::shared_ptr<Target> &target);
    // Settles on the owner's thread once every block queued for the target is written (at once
    // when none is): true, or false when any write failed. Never settles when the queue is
    // destroyed first.
    OneShot<bool> written(const std::shared_ptr<Target> &target);

private:
    struct Job {
        std::shared_ptr<Target> target;
        Block block;
    };
    static bool write(Target &target, const Block &block, QString &error);
    void run();

    const qint64 m_maxQueuedBytes;
    std::mutex m_mutex;
    std::condition_variable m_wake;     // the writer: work arrived or stop
    std::condition_variable m_progress; // the owner: a block was written
    std::deque<Job> m_jobs;
    std::vector<Block> m_spares;        // written blocks, ready for reuse
    qint64 m_queuedBytes = 0;
    bool m_full = false;                // over the limit, until half the queue is written
    std::function<void()> m_onDrained;
    bool m_stopping = false;
    QObject m_owner;      // lives on the owner's thread: written() settles there
    std::thread m_writer; // started with the first queued block
};

} // namespace orvanta
