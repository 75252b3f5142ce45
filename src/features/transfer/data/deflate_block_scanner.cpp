#include "features/transfer/data/deflate_block_scanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace orvanta {

namespace {

constexpr std::array<std::uint8_t, 29> kLengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};

std::uint32_t reverseBits(std::uint32_t code, int length)
{
    std::uint32_t reversed = 0;
    for (int i = 0; i < length; ++i, code >>= 1)
        reversed = (reversed << 1) | (code & 1);
    return reversed;
}

// Fills `table` (1 << bits entries) for the canonical code of `lengths`. False for a code that
// claims more bit patterns than exist; an incomplete code leaves the missing entries at 0.
bool buildTable(const std::uint8_t *lengths, int count, int bits, std::uint16_t *table)
{
    std::array<int, 16> perLength{};
    for (int i = 0; i < count; ++i)
        ++perLength[lengths[i]];
    perLength[0] = 0;
    std::array<std::uint32_t, 16> next{};
    std::uint32_t code = 0;
    for (int length = 1; length <= 15; ++length) {
        code = (code + std::uint32_t(perLength[length - 1])) << 1;
        next[length] = code;
        if (length <= bits && next[length] + std::uint32_t(perLength[length]) > (1u << length))
            return false;
    }
    std::fill(table, table + (std::size_t(1) << bits), std::uint16_t(0));
    for (int symbol = 0; symbol < count; ++symbol) {
        const int length = lengths[symbol];
        if (length == 0)
            continue;
        if (length > bits)
            return false;
        const std::uint32_t reversed = reverseBits(next[length]++, length);
        const std::uint16_t entry = std::uint16_t((symbol << 4) | length);
        for (std::uint32_t at = reversed; at < (1u << bits); at += 1u << length)
            table[at] = entry;
    }
    return true;
}

} // namespace

// Reads bits least significant first, as deflate packs them; bits past the end read as zero,
// and the caller checks the position against the size.
class DeflateBlockScanner::BitReader {
public:
    BitReader(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}

    // At least 56 bits from the current position.
    std::uint64_t peek() const
    {
        const std::size_t byte = m_position >> 3;
        std::uint64_t word = 0;
        if (std::endian::native == std::endian::little && byte + 8 <= m_size) {
            std::memcpy(&word, m_data + byte, 8);
        } else {
            for (std::size_t i = 0; i < 8 && byte + i < m_size; ++i)
                word |= std::uint64_t(m_data[byte + i]) << (8 * i);
        }
        return word >> (m_position & 7);
    }
    std::uint32_t take(int count)
    {
        const std::uint32_t value = std::uint32_t(peek() & ((std::uint64_t(1) << count) - 1));
        m_position += std::size_t(count);
        return value;
    }
    void skip(std::size_t count) { m_position += count; }
    void alignToByte() { m_position = (m_position + 7) & ~std::size_t(7); }
    std::size_t position() const { return m_position; }
    bool overrun() const { return m_position > m_size * 8; }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

DeflateBlockScanner::DeflateBlockScanner()
    : m_literals(std::size_t(1) << kMaxBits)
    , m_distances(std::size_t(1) << kMaxBits)
{
}

std::optional<FinalBlock> DeflateBlockScanner::findFinalBlock(const std::uint8_t *data, std::size_t size)
{
    BitReader bits(data, size);
    for (;;) {
        const std::size_t start = bits.position();
        const std::uint32_t header = bits.take(3);
        bool ok = false;
        switch (header >> 1) {
        case 0:
            ok = skipStored(bits);
            break;
        case 1:
            useFixedCodes();
            ok = skipSymbols(bits);
            break;
        case 2:
            ok = readDynamicCodes(bits) && skipSymbols(bits);
            break;
        default:
            break;
        }
        if (!ok || bits.overrun())
            return std::nullopt;
        if (header & 1)
            return FinalBlock{start, bits.position()};
    }
}

bool DeflateBlockScanner::skipStored(BitReader &bits)
{
    bits.alignToByte();
    const std::uint32_t length = bits.take(16);
    const std::uint32_t complement = bits.take(16);
    if ((length ^ 0xffffu) != complement)
        return false;
    bits.skip(std::size_t(length) * 8);
    return true;
}

void DeflateBlockScanner::useFixedCodes()
{
    if (m_fixedLoaded)
        return;
    std::array<std::uint8_t, 288 + 32> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.begin() + 288, 8);
    std::fill(lengths.begin() + 288, lengths.end(), 5);
    buildTable(lengths.data(), 288, kMaxBits, m_literals.data());
    buildTable(lengths.data() + 288, 32, kMaxBits, m_distances.data());
    m_fixedLoaded = true;
}

bool DeflateBlockScanner::readDynamicCodes(BitReader &bits)
{
    m_fixedLoaded = false;
    const int literalCount = int(bits.take(5)) + 257;
    const int distanceCount = int(bits.take(5)) + 1;
    const int lengthCodeCount = int(bits.take(4)) + 4;
    std::array<std::uint8_t, 19> lengthCodeLengths{};
    for (int i = 0; i < lengthCodeCount; ++i)
        lengthCodeLengths[kCodeLengthOrder[std::size_t(i)]] = std::uint8_t(bits.take(3));
    std::array<std::uint16_t, 128> lengthTable{};
    if (!buildTable(lengthCodeLengths.data(), 19, 7, lengthTable.data()))
        return false;

    std::array<std::uint8_t, 288 + 32> lengths{};
    const int total = literalCount + distanceCount;
    for (int i = 0; i < total;) {
        const std::uint16_t entry = lengthTable[bits.peek() & 127];
        if (entry == 0)
            return false;
        bits.skip(entry & 15);
        const int symbol = entry >> 4;
        int repeat = 1;
        std::uint8_t value = std::uint8_t(symbol);
        if (symbol == 16) {
            if (i == 0)
                return false;
            value = lengths[std::size_t(i - 1)];
            repeat = 3 + int(bits.take(2));
        } else if (symbol == 17) {
            value = 0;
            repeat = 3 + int(bits.take(3));
        } else if (symbol == 18) {
            value = 0;
            repeat = 11 + int(bits.take(7));
        }
        if (i + repeat > total || bits.overrun())
            return false;
        std::fill_n(lengths.begin() + i, repeat, value);
        i += repeat;
    }
    return buildTable(lengths.data(), literalCount, kMaxBits, m_literals.data())
           && buildTable(lengths.data() + literalCount, distanceCount, kMaxBits, m_distances.data());
}

// Decodes literal, length and distance codes up to the end-of-block code, skipping the extra
// bits; the stream's bytes are never produced.
bool DeflateBlockScanner::skipSymbols(BitReader &bits)
{
    constexpr std::uint64_t mask = (std::uint64_t(1) << kMaxBits) - 1;
    for (;;) {
        std::uint64_t word = bits.peek();
        const std::uint16_t literal = m_literals[word & mask];
        if (literal == 0)
            return false;
        const int literalBits = literal & 15;
        const int symbol = literal >> 4;
        if (symbol < 256) {
            bits.skip(std::size_t(literalBits));
            if (bits.overrun())
                return false;
            continue;
        }
        if (symbol == 256) {
            bits.skip(std::size_t(literalBits));
            return !bits.overrun();
        }
        if (symbol > 285)
            return false;
        // Length code, its extra bits and the distance code fit in the 56 bits peeked: at
        // most 15 + 5 + 15.
        const int lengthExtra = kLengthExtraBits[std::size_t(symbol - 257)];
        word >>= literalBits + lengthExtra;
        const std::uint16_t distance = m_distances[word & mask];
        if (distance == 0 || (distance >> 4) > 29)
            return false;
        const int distanceSymbol = distance >> 4;
        const int distanceExtra = distanceSymbol < 4 ? 0 : distanceSymbol / 2 - 1;
        bits.skip(std::size_t(literalBits + lengthExtra + (distance & 15) + distanceExtra));
        if (bits.overrun())
            return false;
    }
}

} // namespace orvanta
