#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orvanta {

// One compressed slice of a file, in the order the files and their slices were given.
struct DeflatedSlice {
    std::size_t file = 0;
    std::vector<std::uint8_t> bytes; // a piece of the file's raw deflate stream (SliceDeflater)
    std::uint32_t crc = 0;           // CRC-32 of the slice's input
    std::int64_t inputSize = 0;
    bool last = false; // the file's last slice
};

// Reads files in slices and compresses the slices on several threads, handing them back in
// order through take(). Memory is bounded: at most `slicesAhead` slices are read or waiting.
// Made and read by one thread (the packing worker); the compressing threads stop when the
// pipeline is destroyed, when the shared cancel flag is set, or after a read failure.
class DeflatePipeline {
public:
    struct Input {
        QString path;
        std::int64_t size = 0; // bytes to read, as found when the folder was walked
    };
    struct Options {
        std::int64_t sliceSize = 1024 * 1024;
        int threads = 0;     // 0: one per processor core, at most 8
        int slicesAhead = 0; // 0: four per thread
    };

    DeflatePipeline(std::vector<Input> files, std::shared_ptr<std::atomic<bool>> cancel, Options options);
    ~DeflatePipeline();
    DeflatePipeline(const DeflatePipeline &) = delete;
    DeflatePipeline &operator=(const DeflatePipeline &) = delete;

    // The next slice in order, waiting for it; none once cancelled. Throws Error when a file
    // could not be read (the text names the file) or a slice could not be compressed.
    std::optional<DeflatedSlice> take();
    // Hands a taken slice's buffer back for a later slice: the same few buffers go round
    // instead of a megabyte allocated per slice, which fragments the threads' heaps.
    void recycle(std::vector<std::uint8_t> bytes);

private:
    struct Claim {
        std::size_t sequence = 0;
        std::size_t file = 0;
        std::int64_t offset = 0;
        std::int64_t size = 0;
        bool last = false;
    };

    void compressLoop();
    bool claimNext(Claim *claim);
    bool stopping() const;

    const std::vector<Input> m_files;
    const std::shared_ptr<std::atomic<bool>> m_cancel;
    const Options m_options;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_nextFile = 0;   // the next slice to claim: file and offset
    std::int64_t m_nextOffset = 0;
    std::size_t m_claimed = 0;    // slices claimed so far
    std::size_t m_taken = 0;      // slices handed out by take()
    std::map<std::size_t, DeflatedSlice> m_done; // compressed slices waiting for take()
    std::vector<std::vector<std::uint8_t>> m_spare; // recycled buffers
    std::optional<QString> m_failure;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

} // namespace orvanta
