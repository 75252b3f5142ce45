/*
 * Worker threads claim slices in file order under one mutex, read each slice from its file, take
 * its CRC-32, compress it and file it in m_done under its claim sequence. take() hands slices out
 * strictly by that sequence, so order holds however the threads finish. The gap between claimed
 * and taken slices bounds memory: claimNext waits while it reaches slicesAhead, and each take
 * wakes it. Buffers go round through recycle and m_spare.
 */
#include "features/transfer/data/deflate_pipeline.h"

#include "features/transfer/data/slice_deflater.h"
#include "shared/services/errors.h"

#include <QFile>

#include <libdeflate.h>

#include <algorithm>
#include <chrono>

namespace orvanta {

namespace {

// Waits wake up this often to notice the cancel flag, which is set without notifying.
constexpr auto kCancelPoll = std::chrono::milliseconds(20);

} // namespace

DeflatePipeline::DeflatePipeline(std::vector<Input> files, std::shared_ptr<std::atomic<bool>> cancel, Options options)
    : m_files(std::move(files))
    , m_cancel(std::move(cancel))
    , m_options([&] {
        // hardware_concurrency gives 0 when unknown, which the clamp turns into 1; on 16 cores the
        // clamp gives 8.
        if (options.threads <= 0)
            options.threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
        if (options.slicesAhead <= 0)
            options.slicesAhead = 4 * options.threads;
        // A size of at least 1 makes each claim of a non-empty file advance the offset; with 0,
        // claims would repeat the same offset forever.
        options.sliceSize = std::max<std::int64_t>(options.sliceSize, 1);
        return options;
    }())
{
    // The threads run compressLoop at once; this is safe only because m_threads is the last
    // member, so every other member is already built.
    m_threads.reserve(std::size_t(m_options.threads));
    for (int i = 0; i < m_options.threads; ++i)
        m_threads.emplace_back([this] { compressLoop(); });
}

DeflatePipeline::~DeflatePipeline()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock so a thread between its stopping() check and its wait cannot miss it.
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

bool DeflatePipeline::stopping() const
{
    return m_stop || m_failure || m_cancel->load();
}

// Under the lock: the next slice, once fewer than slicesAhead are read or waiting. Empty files
// are one empty slice, so that every file gets its last slice.
bool DeflatePipeline::claimNext(Claim *claim)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (stopping() || m_nextFile >= m_files.size())
            return false;
        // With slicesAhead 16, claimed 20 and taken 4, the gap is 16 and the claim waits for a
        // take.
        if (m_claimed - m_taken < std::size_t(m_options.slicesAhead))
            break;
        m_changed.wait_for(lock, kCancelPoll);
    }
    const std::int64_t fileSize = m_files[m_nextFile].size;
    claim->sequence = m_claimed++;
    claim->file = m_nextFile;
    claim->offset = m_nextOffset;
    // For a 2.5 MiB file and 1 MiB slices: offsets 0, 1 and 2 MiB, sizes 1, 1 and 0.5 MiB, the
    // third marked last. An empty file gives size 0 and last at once.
    claim->size = std::min(m_options.sliceSize, fileSize - m_nextOffset);
    claim->last = m_nextOffset + claim->size >= fileSize;
    if (claim->last) {
        ++m_nextFile;
        m_nextOffset = 0;
    } else {
        m_nextOffset += claim->size;
    }
    return true;
}

void DeflatePipeline::compressLoop()
{
    SliceDeflater deflater;
    std::vector<std::uint8_t> input;
    Claim claim;
    while (claimNext(&claim)) {
        DeflatedSlice slice;
        {
            std::lock_guard lock(m_mutex);
            if (!m_spare.empty()) {
                slice.bytes = std::move(m_spare.back());
                m_spare.pop_back();
            }
        }
        slice.file = claim.file;
        slice.inputSize = claim.size;
        slice.last = claim.last;
        std::optional<QString> failure;
        input.resize(std::size_t(claim.size));
        if (claim.size > 0) {
            QFile file(m_files[claim.file].path);
            if (!file.open(QIODevice::ReadOnly) || !file.seek(claim.offset)) {
                failure = file.fileName() + QStringLiteral(": ") + file.errorString();
            } else {
                const qint64 n = file.read(reinterpret_cast<char *>(input.data()), claim.size);
                if (n != claim.size) // shrunk since the walk, or a read error
                    failure = file.fileName() + QStringLiteral(": ")
                              + (n < 0 ? file.errorString() : QStringLiteral("file changed while packing"));
            }
        }
        if (!failure) {
            slice.crc = libdeflate_crc32(0, input.data(), input.size());
            if (!deflater.compress(input.data(), input.size(), claim.last, slice.bytes))
                failure = m_files[claim.file].path + QStringLiteral(": deflate failed");
        }
        {
            std::lock_guard lock(m_mutex);
            // Only the first failure is kept; a failed slice never enters m_done, so take() stops
            // at its sequence.
            if (failure && !m_failure)
                m_failure = failure;
            else if (!failure)
                m_done.emplace(claim.sequence, std::move(slice));
        }
        m_changed.notify_all();
    }
}

void DeflatePipeline::recycle(std::vector<std::uint8_t> bytes)
{
    if (bytes.capacity() == 0)
        return;
    std::lock_guard lock(m_mutex);
    // At most slicesAhead plus threads buffers are kept; further ones are freed here.
    if (m_spare.size() < std::size_t(m_options.slicesAhead + m_options.threads)) {
        bytes.clear();
        m_spare.push_back(std::move(bytes));
    }
}

std::optional<DeflatedSlice> DeflatePipeline::take()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Cancelling returns none even when finished slices wait.
        if (m_cancel->load())
            return std::nullopt;
        const auto next = m_done.find(m_taken);
        if (next != m_done.end()) {
            DeflatedSlice slice = std::move(next->second);
            m_done.erase(next);
            ++m_taken;
            lock.unlock();
            m_changed.notify_all();
            return slice;
        }
        // Slices before the failing one are still handed out first, since they are found above.
        if (m_failure)
            throw Error(*m_failure);
        // Every slice was claimed and taken, so a further wait would never end.
        if (m_nextFile >= m_files.size() && m_taken == m_claimed)
            throw Error(QStringLiteral("no slice left to take"));
        m_changed.wait_for(lock, kCancelPoll);
    }
}

} // namespace orvanta
