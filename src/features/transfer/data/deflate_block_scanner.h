#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvanta {

// Where a raw deflate stream's final block lies, in bits from the stream's first byte.
struct FinalBlock {
    std::size_t start = 0; // the final block's header
    std::size_t end = 0;   // just after its end-of-block code
};

// Walks a raw deflate stream block by block, decoding the Huffman codes but writing no output,
// to find its final block: several times cheaper than inflating the stream. Keeps its decoding
// tables between calls; not thread-safe.
class DeflateBlockScanner {
public:
    DeflateBlockScanner();

    // None when the stream is malformed or ends before its final block.
    std::optional<FinalBlock> findFinalBlock(const std::uint8_t *data, std::size_t size);

private:
    class BitReader;

    bool skipStored(BitReader &bits);
    bool readDynamicCodes(BitReader &bits);
    void useFixedCodes();
    bool skipSymbols(BitReader &bits);

    // Lookup tables indexed by the next kMaxBits bits: (symbol << 4) | code length, 0 when no
    // code starts with those bits.
    static constexpr int kMaxBits = 15;
    std::vector<std::uint16_t> m_literals;
    std::vector<std::uint16_t> m_distances;
    bool m_fixedLoaded = false;
};

} // namespace orvanta
