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

DeflateBlockScanner::DeflateBlockScanner() = default;

bool DeflateBlockScanner::Code::build(const std::uint8_t *lengths, int count)
{
    std::fill(std::begin(perLength), std::end(perLength), std::uint16_t(0));
    for (int i = 0; i < count; ++i)
        ++perLength[lengths[i]];
    perLength[0] = 0;
    // First code and first index into `symbols` of each length, canonical order.
    std::uint32_t next[16] = {};
    std::uint16_t offsets[16] = {};
    std::uint32_t code = 0;
    for (int length = 1; length <= 15; ++length) {
        code = (code + perLength[length - 1]) << 1;
        next[length] = code;
        if (code + perLength[length] > (1u << length))
            return false;
        if (length < 15)
            offsets[length + 1] = std::uint16_t(offsets[length] + perLength[length]);
    }
    std::fill(std::begin(fast), std::end(fast), std::uint16_t(0));
    for (int symbol = 0; symbol < count; ++symbol) {
        const int length = lengths[symbol];
        if (length == 0)
            continue;
        symbols[offsets[length]++] = std::uint16_t(symbol);
        const std::uint32_t reversed = reverseBits(next[length]++, length);
        if (length > kFastBits)
            continue;
        const std::uint16_t entry = std::uint16_t((symbol << 4) | length);
        for (std::uint32_t at = reversed; at < (1u << kFastBits); at += 1u << length)
            fast[at] = entry;
    }
    return true;
}

inline int DeflateBlockScanner::Code::decode(BitReader &bits) const
{
    const std::uint64_t word = bits.peek();
    const std::uint16_t entry = fast[word & ((1u << kFastBits) - 1)];
    if (entry == 0)
        return decodeLong(bits, word);
    bits.skip(entry & 15);
    return entry >> 4;
}

int DeflateBlockScanner::Code::decodeLong(BitReader &bits, std::uint64_t word) const
{
    // A longer code: canonical decoding, one bit at a time (codes are packed first bit first).
    std::uint32_t code = 0;
    std::uint32_t first = 0;
    std::uint32_t index = 0;
    for (int length = 1; length <= 15; ++length) {
        code |= std::uint32_t(word >> (length - 1)) & 1;
        const std::uint32_t count = perLength[length];
        if (code - first < count) {
            bits.skip(std::size_t(length));
            return symbols[index + code - first];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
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
    m_literals.build(lengths.data(), 288);
    m_distances.build(lengths.data() + 288, 32);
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
    Code lengthCode;
    if (!lengthCode.build(lengthCodeLengths.data(), 19))
        return false;

    std::array<std::uint8_t, 288 + 32> lengths{};
    const int total = literalCount + distanceCount;
    for (int i = 0; i < total;) {
        const int symbol = lengthCode.decode(bits);
        if (symbol < 0)
            return false;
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
    return m_literals.build(lengths.data(), literalCount)
           && m_distances.build(lengths.data() + literalCount, distanceCount);
}

// Decodes literal, length and distance codes up to the end-of-block code, skipping the extra
// bits; the stream's bytes are never produced.
bool DeflateBlockScanner::skipSymbols(BitReader &bits)
{
    for (;;) {
        const int symbol = m_literals.decode(bits);
        if (symbol < 256) {
            if (symbol < 0 || bits.overrun())
                return false;
            continue;
        }
        if (symbol == 256)
            return !bits.overrun();
        if (symbol > 285)
            return false;
        bits.skip(kLengthExtraBits[std::size_t(symbol - 257)]);
        const int distance = m_distances.decode(bits);
        if (distance < 0 || distance > 29)
            return false;
        bits.skip(std::size_t(distance < 4 ? 0 : distance / 2 - 1));
        if (bits.overrun())
            return false;
    }
}

} // namespace orvanta
