#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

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

    // A canonical Huffman code: codes of up to kFastBits bits are looked up in one step by
    // the next kFastBits bits ((symbol << 4) | length, 0 for a longer code); the rarer longer
    // ones are decoded bit by bit from the counts per length. Small enough to stay in cache
    // and cheap to rebuild for every block.
    struct Code {
        static constexpr int kFastBits = 10;
        std::uint16_t fast[1 << kFastBits];
        std::uint16_t perLength[16];
        std::uint16_t symbols[288];

        // False for a code that claims more bit patterns than exist.
        bool build(const std::uint8_t *lengths, int count);
        // The next symbol, or -1 when the bits are no code.
        int decode(BitReader &bits) const;
        int decodeLong(BitReader &bits, std::uint64_t word) const;
    };

    // For each value of the next kRunBits bits: how many of them are taken by whole literal
    // codes in a row (0 when the first code is no literal or longer), so a run of short
    // literals is skipped in one step.
    static constexpr int kRunBits = 12;
    void buildLiteralRuns();

    bool skipStored(BitReader &bits);
    bool readDynamicCodes(BitReader &bits);
    void useFixedCodes();
    bool skipSymbols(BitReader &bits);

    Code m_literals{};
    Code m_distances{};
    std::uint8_t m_literalRuns[1 << kRunBits]{};
    bool m_fixedLoaded = false;
};

} // namespace orvanta
