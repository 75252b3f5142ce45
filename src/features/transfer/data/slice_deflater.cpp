#include "features/transfer/data/slice_deflater.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace orvanta {

namespace {

// A slice is stored when its probe would shrink by less than this (in 1/1000): photos, videos
// and archives, where searching for matches costs time and gains nothing. The probe uses the
// fastest level, a few per cent of the slice's cost.
constexpr std::size_t kStoreAbovePerMille = 985;
constexpr std::size_t kStoredBlockMax = 65535;
// The empty final block a deflater writes for no input: fixed Huffman codes, end of block.
constexpr std::uint8_t kEmptyFinalBlock[] = {0x03, 0x00};

} // namespace

SliceDeflater::SliceDeflater()
    : m_compressor(libdeflate_alloc_compressor(kLevel))
    , m_prober(libdeflate_alloc_compressor(kProbeLevel))
{
    if (!m_compressor || !m_prober) {
        libdeflate_free_compressor(m_compressor);
        libdeflate_free_compressor(m_prober);
        throw std::bad_alloc();
    }
}

SliceDeflater::~SliceDeflater()
{
    libdeflate_free_compressor(m_compressor);
    libdeflate_free_compressor(m_prober);
}

bool SliceDeflater::compress(const std::uint8_t *data, std::size_t size, bool last, std::vector<std::uint8_t> &out)
{
    out.clear();
    if (size == 0) {
        if (last)
            out.assign(std::begin(kEmptyFinalBlock), std::end(kEmptyFinalBlock));
        return true;
    }
    if (size > 2 * kProbeSize) {
        m_probe.resize(libdeflate_deflate_compress_bound(m_prober, kProbeSize));
        const std::size_t probed = libdeflate_deflate_compress(m_prober, data, kProbeSize, m_probe.data(), m_probe.size());
        if (probed == 0 || probed * 1000 > kProbeSize * kStoreAbovePerMille) {
            store(data, size, last, out);
            return true;
        }
    }
    // Compressed into a buffer of the worst-case size, kept per thread; the piece gets only
    // what it needs, so pieces waiting to be written hold no spare megabytes.
    const std::size_t bound = libdeflate_deflate_compress_bound(m_compressor, size) + 8;
    if (bound > m_outputCapacity) {
        m_output.reset(new std::uint8_t[bound]);
        m_outputCapacity = bound;
    }
    const std::size_t written = libdeflate_deflate_compress(m_compressor, data, size, m_output.get(), bound);
    if (written == 0)
        return false;
    out.assign(m_output.get(), m_output.get() + written);
    return last || unmarkFinalBlock(out);
}

void SliceDeflater::store(const std::uint8_t *data, std::size_t size, bool last, std::vector<std::uint8_t> &out)
{
    out.resize(size + (size / kStoredBlockMax + 1) * 5);
    std::uint8_t *at = out.data();
    for (std::size_t done = 0; done < size;) {
        const std::size_t n = std::min(kStoredBlockMax, size - done);
        const bool final = last && done + n == size;
        // Header bits (final, type 00) then padding to the byte; length and its complement.
        *at++ = final ? 0x01 : 0x00;
        *at++ = std::uint8_t(n & 0xff);
        *at++ = std::uint8_t(n >> 8);
        *at++ = std::uint8_t(~n & 0xff);
        *at++ = std::uint8_t((~n >> 8) & 0xff);
        std::memcpy(at, data + done, n);
        at += n;
        done += n;
    }
    out.resize(std::size_t(at - out.data()));
}

// Finds the final block by walking the piece's blocks, clears its final mark and ends the
// piece with an empty stored block, which brings the stream to a byte boundary.
bool SliceDeflater::unmarkFinalBlock(std::vector<std::uint8_t> &out)
{
    const std::optional<FinalBlock> final = m_scanner.findFinalBlock(out.data(), out.size());
    if (!final)
        return false;
    const std::size_t blockStart = final->start;
    const std::size_t end = final->end;
    out[blockStart / 8] &= std::uint8_t(~(1u << (blockStart % 8)));
    out.resize((end + 7) / 8);
    if (end % 8 != 0)
        out.back() &= std::uint8_t((1u << (end % 8)) - 1);
    // Empty stored block: three zero header bits, padding to the byte, length 0, complement.
    const std::size_t freeBits = (8 - end % 8) % 8;
    if (freeBits < 3)
        out.push_back(0x00);
    for (const std::uint8_t byte : {0x00, 0x00, 0xff, 0xff})
        out.push_back(byte);
    return true;
}

} // namespace orvanta
