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

// Reads bits least significant first, as deflate packs them, through a 64-bit buffer that is
// topped up eight bytes at a time. Bits past the end read as zero; the caller checks the
// position against the size (cheaply, only once the end was reached).
class DeflateBlockScanner::BitReader {
public:
    BitReader(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}

    // At least 56 valid bits in the buffer afterwards.
    void refill()
    {
        if (std::endian::native == std::endian::little && m_next + 8 <= m_size) {
            std::uint64_t word;
            std::memcpy(&word, m_data + m_next, 8);
            // Bits loaded beyond the whole bytes counted are the stream's next bits, so loading
            // them again later changes nothing.
            m_buffer |= word << m_count;
            m_next += (63 - m_count) >> 3;
            m_count |= 56;
            return;
        }
        while (m_count <= 56) {
            const std::uint64_t byte = m_next < m_size ? m_data[m_next] : 0;
            m_buffer |= byte << m_count;
            ++m_next;
            m_count += 8;
        }
    }
    // The buffered bits; at least `bits` of them valid after ensure(bits).
    void ensure(int bits)
    {
        if (m_count < bits)
            refill();
    }
    std::uint64_t bits() const { return m_buffer; }
    void consume(int count)
    {
        m_buffer >>= count;
        m_count -= count;
    }
    std::uint32_t take(int count)
    {
        ensure(count);
        const std::uint32_t value = std::uint32_t(m_buffer & ((std::uint64_t(1) << count) - 1));
        consume(count);
        return value;
    }
    void alignToByte() { consume(m_count & 7); }
    // Skips whole bytes from a byte boundary.
    void skipBytes(std::size_t count)
    {
        const std::size_t byte = position() / 8 + count;
        m_buffer = 0;
        m_count = 0;
        m_next = byte;
    }
    std::size_t position() const { return m_next * 8 - std::size_t(m_count); }
    // Zero bits past the end were read (a cheap test before the exact one).
    bool pastEnd() const { return m_next > m_size; }
    bool overrun() const { return position() > m_size * 8; }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_next = 0; // the next byte to load
    std::uint64_t m_buffer = 0;
    int m_count = 0; // valid bits in m_buffer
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

// Needs 15 valid bits in the reader.
inline int DeflateBlockScanner::Code::decode(BitReader &bits) const
{
    const std::uint64_t word = bits.bits();
    const std::uint16_t entry = fast[word & ((1u << kFastBits) - 1)];
    if (entry == 0)
        return decodeLong(bits, word);
    bits.consume(entry & 15);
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
            bits.consume(length);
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

void DeflateBlockScanner::buildLiteralRuns()
{
    constexpr std::uint32_t fastMask = (1u << Code::kFastBits) - 1;
    for (std::uint32_t bits = 0; bits < (1u << kRunBits); ++bits) {
        int taken = 0;
        for (;;) {
            // A code is fixed by its first bits, so the unknown bits past kRunBits do not matter
            // for one that ends within them.
            const std::uint16_t entry = m_literals.fast[(bits >> taken) & fastMask];
            const int length = entry & 15;
            if (entry == 0 || (entry >> 4) >= 256 || taken + length > kRunBits)
                break;
            taken += length;
        }
        m_literalRuns[bits] = std::uint8_t(taken);
    }
}

bool DeflateBlockScanner::skipStored(BitReader &bits)
{
    bits.alignToByte();
    const std::uint32_t length = bits.take(16);
    const std::uint32_t complement = bits.take(16);
    if ((length ^ 0xffffu) != complement)
        return false;
    bits.skipBytes(length);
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
    buildLiteralRuns();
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
        bits.ensure(15 + 7);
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
    if (!m_literals.build(lengths.data(), literalCount)
        || !m_distances.build(lengths.data() + literalCount, distanceCount))
        return false;
    buildLiteralRuns();
    return true;
}

// Decodes literal, length and distance codes up to the end-of-block code, skipping the extra
// bits; the stream's bytes are never produced. One top-up per symbol covers the longest
// length and distance pair (15 + 5 + 15 + 13 bits).
bool DeflateBlockScanner::skipSymbols(BitReader &bits)
{
    for (;;) {
        bits.ensure(48);
        if (bits.pastEnd() && bits.overrun())
            return false;
        if (const int run = m_literalRuns[bits.bits() & ((1u << kRunBits) - 1)]) {
            bits.consume(run);
            continue;
        }
        const int symbol = m_literals.decode(bits);
        if (symbol < 256) {
            if (symbol < 0)
                return false;
            continue;
        }
        if (symbol == 256)
            return !bits.overrun();
        if (symbol > 285)
            return false;
        bits.consume(kLengthExtraBits[std::size_t(symbol - 257)]);
        const int distance = m_distances.decode(bits);
        if (distance < 0 || distance > 29)
            return false;
        bits.consume(distance < 4 ? 0 : distance / 2 - 1);
    }
}

} // namespace orvanta
