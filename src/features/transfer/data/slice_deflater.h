#pragma once

#include "features/transfer/data/deflate_block_scanner.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct libdeflate_compressor;

namespace orvanta {

// Compresses one slice of a file into a piece of a raw deflate stream, at level 6. The pieces
// of a file's slices, joined in order, form one valid deflate stream: every piece but the last
// ends without the final-block mark and on a byte boundary (an empty stored block, as a full
// flush writes), the last ends with the final block. Slices can so be compressed independently,
// on several threads. A slice whose first 64 KiB barely compress (tried at level 1) is written
// as stored blocks without searching the rest, as a deflater does for data it cannot shrink.
// One deflater per thread; not thread-safe.
class SliceDeflater {
public:
    SliceDeflater();
    ~SliceDeflater();
    SliceDeflater(const SliceDeflater &) = delete;
    SliceDeflater &operator=(const SliceDeflater &) = delete;

    // Replaces `out` with the piece for `size` bytes at `data`. Returns false only when the
    // compressed block could not be re-read, which would be a fault of the compressor.
    bool compress(const std::uint8_t *data, std::size_t size, bool last, std::vector<std::uint8_t> &out);

    static constexpr int kLevel = 6;
    static constexpr std::size_t kProbeSize = 64 * 1024;
    static constexpr int kProbeLevel = 1;

private:
    void store(const std::uint8_t *data, std::size_t size, bool last, std::vector<std::uint8_t> &out);
    bool unmarkFinalBlock(std::vector<std::uint8_t> &out);

    libdeflate_compressor *m_compressor = nullptr;
    libdeflate_compressor *m_prober = nullptr;
    DeflateBlockScanner m_scanner;
    std::vector<std::uint8_t> m_probe;
    // Worst-case output of a slice, left uninitialised: zeroing a megabyte per slice costs.
    std::unique_ptr<std::uint8_t[]> m_output;
    std::size_t m_outputCapacity = 0;
};

} // namespace orvanta
