/*
 * Checks that a file compressed slice by slice into raw deflate pieces joins into one stream that
 * zlib inflates back to the input. The data is empty, tiny, text-like, random or mixed, and the
 * slice sizes do and do not divide it. Inputs come from a seeded xorshift generator, so a failure
 * repeats. A second test compresses whole inputs and asks the block scanner for the final block,
 * which must end in the stream's last byte, and for no final block in any cut-short prefix.
 */
#include "features/transfer/data/deflate_block_scanner.h"
#include "features/transfer/data/slice_deflater.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace orvanta;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Xorshift step: a zero state stays zero, so callers must seed it with a nonzero value.
std::uint64_t nextRandom(std::uint64_t &x)
{
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

Bytes textLike(std::size_t size, std::uint64_t seed)
{
    static const char *words[] = {"folder ", "archive ", "写真 ", "2024\n", "deflate ", "progress "};
    Bytes out;
    while (out.size() < size) {
        const char *word = words[nextRandom(seed) % 6];
        out.insert(out.end(), word, word + std::char_traits<char>::length(word));
    }
    // The last word usually overshoots; trimming may split the multibyte word, which is harmless
    // for raw bytes.
    out.resize(size);
    return out;
}

Bytes randomBytes(std::size_t size, std::uint64_t seed)
{
    Bytes out(size);
    for (auto &byte : out)
        byte = std::uint8_t(nextRandom(seed) >> 24);
    return out;
}

// Random first half, text after: the probe sees noise, the rest would compress.
Bytes mixed(std::size_t size, std::uint64_t seed)
{
    Bytes out = randomBytes(size / 2, seed);
    const Bytes text = textLike(size - size / 2, seed + 1);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// Inflates a raw deflate stream; requires it to end exactly at the last byte.
Bytes inflateAll(const Bytes &stream, bool *endedAtLastByte)
{
    // Zero-initialised as zlib expects before init; negative window bits select a raw stream with
    // no header or checksum, matching the pieces.
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
    z.next_in = const_cast<Bytef *>(stream.data());
    z.avail_in = uInt(stream.size());
    Bytes out;
    Bytes buffer(1 << 16);
    int status = Z_OK;
    // The loop ends on Z_STREAM_END, on an error, or on Z_BUF_ERROR when the input runs out before
    // the stream ends.
    while (status == Z_OK) {
        z.next_out = buffer.data();
        z.avail_out = uInt(buffer.size());
        status = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    }
    *endedAtLastByte = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return out;
}

struct SliceCase {
    const char *name;
    Bytes (*make)(std::size_t, std::uint64_t);
    std::size_t size;
    std::size_t sliceSize;
};

class SliceDeflaterTest : public ::testing::TestWithParam<SliceCase> {};

} // namespace

// Pieces compressed one by one and joined must inflate to the input as one stream, whatever
// the data and wherever the slices cut it.
TEST_P(SliceDeflaterTest, JoinedPiecesInflateToTheInput)
{
    const SliceCase &c = GetParam();
    const Bytes input = c.make(c.size, 0x9E3779B97F4A7C15ull ^ c.size);
    SliceDeflater deflater;
    Bytes stream;
    Bytes piece;
    std::size_t offset = 0;
    // A do-while, so that empty input still makes one call with last set, which must yield a
    // complete, empty stream.
    do {
        const std::size_t n = std::min(c.sliceSize, input.size() - offset);
        const bool last = offset + n == input.size();
        ASSERT_TRUE(deflater.compress(input.data() + offset, n, last, piece));
        stream.insert(stream.end(), piece.begin(), piece.end());
        offset += n;
    } while (offset < input.size());

    bool endedAtLastByte = false;
    const Bytes output = inflateAll(stream, &endedAtLastByte);
    EXPECT_TRUE(endedAtLastByte);
    EXPECT_TRUE(output == input) << "inflated " << output.size() << " of " << input.size() << " bytes";
    if (c.make == textLike && c.size > 4096)
        EXPECT_LT(stream.size(), input.size() / 2) << "text must still compress";
    if (c.make == randomBytes)
        EXPECT_LT(stream.size(), input.size() + input.size() / 1000 + 64) << "noise is stored, not inflated";
}

// For example, 3 * 1048576 + 17 bytes in 1 MiB slices gives four calls, the last of 17 bytes with
// last set.
INSTANTIATE_TEST_SUITE_P(
    Cases, SliceDeflaterTest,
    ::testing::Values(SliceCase{"empty", textLike, 0, 1 << 20},
                      SliceCase{"oneByte", textLike, 1, 1 << 20},
                      SliceCase{"textOneSlice", textLike, 300000, 1 << 20},
                      SliceCase{"textManySlices", textLike, 3 * 1048576 + 17, 1 << 20},
                      SliceCase{"textTinySlices", textLike, 40000, 777},
                      SliceCase{"randomManySlices", randomBytes, 2 * 1048576 + 5, 1 << 20},
                      SliceCase{"randomOddSlices", randomBytes, 500000, 65535 * 3 + 1},
                      SliceCase{"mixedSlices", mixed, 3 * 1048576, 1 << 20}),
    [](const ::testing::TestParamInfo<SliceCase> &info) { return std::string(info.param.name); });

// The block walk must find the very block inflate ends at, and refuse every cut-short stream
// (no read past its end, no endless walk over zero bits).
TEST(DeflateBlockScannerTest, FindsTheFinalBlockAndRefusesTruncatedStreams)
{
    for (const Bytes &input : {textLike(200000, 7), randomBytes(3000, 8), textLike(40, 9)}) {
        SliceDeflater deflater;
        Bytes piece;
        ASSERT_TRUE(deflater.compress(input.data(), input.size(), true, piece));
        DeflateBlockScanner scanner;
        const auto final = scanner.findFinalBlock(piece.data(), piece.size());
        ASSERT_TRUE(final);
        // end counts bits, so (end + 7) / 8 rounds up to whole bytes: an end at bit 13 is 2 bytes.
        EXPECT_EQ((final->end + 7) / 8, piece.size());
        EXPECT_LT(final->start, final->end);
        // The step grows with the cut (0, 1, ..., 7, 9, 11, 13, 15, 18, ...), so long streams are
        // sampled rather than tried at every length.
        for (std::size_t cut = 0; cut + 1 < piece.size(); cut += 1 + cut / 7)
            EXPECT_FALSE(scanner.findFinalBlock(piece.data(), cut)) << "cut at " << cut;
    }
}
