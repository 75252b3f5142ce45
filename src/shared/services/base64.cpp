/*
 * Encodes and decodes standard Base64 with "=" padding. It has a scalar path built on tables
 * computed at compile time and, on x86-64 with GCC-compatible compilers, an AVX2 path chosen at
 * run time. encodeTo and decodeTo let the vector routine consume as many whole groups as it can
 * and advance their pointers by what it reports. Scalar code then finishes the remaining groups
 * and the padded tail. encode and decode size their output from the computed length and call these
 * two.
 */
#include "shared/services/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define ORVANTA_BASE64_AVX2 1
#endif

namespace orvanta::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits halves the table look-ups of the encoder.
struct PairTable {
    std::array<char, 8192> chars{};
    constexpr PairTable()
    {
        for (int i = 0; i < 4096; ++i) {
            // Entry i holds the characters for its high six bits and its low six bits.
            chars[size_t(2 * i)] = kAlphabet[i >> 6];
            chars[size_t(2 * i + 1)] = kAlphabet[i & 63];
        }
    }
    // Callers pass at most 12 bits, so the offset stays inside the 8192-character array.
    const char *pair(uint32_t twelveBits) const { return chars.data() + 2 * twelveBits; }
};
constexpr PairTable kPairs;

// Decoding tables: each character's 6 bits pre-shifted to its place in a 24-bit group; 0xFFFFFFFF
// marks a character outside the alphabet so one OR per group detects any of them.
struct DecodeTables {
    std::array<uint32_t, 256> d0{}, d1{}, d2{}, d3{};
    constexpr DecodeTables()
    {
        for (int i = 0; i < 256; ++i) {
            // Every byte starts out invalid; the loop below overwrites the 64 alphabet characters.
            d0[size_t(i)] = d1[size_t(i)] = d2[size_t(i)] = d3[size_t(i)] = 0xFFFFFFFFu;
        }
        for (uint32_t v = 0; v < 64; ++v) {
            const auto c = size_t(uint8_t(kAlphabet[v]));
            // Valid entries use only the low 24 bits, so the top byte of a lookup is nonzero only
            // for a character outside the alphabet.
            d0[c] = v << 18;
            d1[c] = v << 12;
            d2[c] = v << 6;
            d3[c] = v;
        }
    }
};
constexpr DecodeTables kDec;

// Packs three bytes big-endian into the low 24 bits.
inline uint32_t load3(const unsigned char *p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

#ifdef ORVANTA_BASE64_AVX2
// Vector forms after Wojciech Muła's SIMD Base64 algorithms: 24 bytes become 32 characters
// (and back) per step. They handle the bulk; the scalar code does the rest and the padding.

bool haveAvx2()
{
    // The CPU check runs once; the static keeps its answer.
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// Encodes whole 24-byte groups while 32 input bytes are readable; returns bytes consumed.
__attribute__((target("avx2"))) qsizetype encodeAvx2(const unsigned char *src, qsizetype n, char *out)
{
    const __m256i split = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, //
                                           1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    const __m256i shiftLut = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                              '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                                              'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                              '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    qsizetype i = 0;
    // Each step loads 16 bytes at i and 16 at i+12, reaching i+28, but consumes only 24. Requiring
    // 32 readable bytes keeps both loads inside the input. For example, with n = 100 the steps
    // start at 0, 24 and 48, and 72 is returned.
    for (; i + 32 <= n; i += 24, out += 32) {
        __m256i in = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + 12)), 1);
        in = _mm256_shuffle_epi8(in, split);
        const __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00));
        const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
        const __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0));
        const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
        const __m256i indices = _mm256_or_si256(t1, t3);
        __m256i offsets = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
        const __m256i less = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), indices);
        offsets = _mm256_or_si256(offsets, _mm256_and_si256(less, _mm256_set1_epi8(13)));
        const __m256i chars = _mm256_add_epi8(_mm256_shuffle_epi8(shiftLut, offsets), indices);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), chars);
    }
    // This is always a multiple of 24, so the caller's i / 3 * 4 is exactly the number of
    // characters written.
    return i;
}

// Decodes whole 32-character groups while 32 output bytes are writable and no "=" is involved;
// returns characters consumed, or -1 when a character outside the alphabet is met.
__attribute__((target("avx2"))) qsizetype decodeAvx2(const unsigned char *src, qsizetype n, unsigned char *out,
                                                     qsizetype outRoom)
{
    const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                           0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, //
                                             0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, //
                                          2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    qsizetype i = 0;
    qsizetype o = 0;
    // Each step stores 32 bytes, of which only 24 are results. The outRoom check keeps the extra 8
    // inside the output, where the next step or the scalar tail overwrites them.
    for (; i + 32 <= n && o + 32 <= outRoom; i += 32, o += 24) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i));
        const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(in, 4), _mm256_set1_epi8(0x0f));
        const __m256i loNibbles = _mm256_and_si256(in, _mm256_set1_epi8(0x0f));
        const __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
        const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
        // Any bit set in both lookups marks a byte outside the alphabet, and the whole call then
        // fails.
        if (!_mm256_testz_si256(lo, hi))
            return -1;
        const __m256i eq2F = _mm256_cmpeq_epi8(in, _mm256_set1_epi8(0x2f));
        const __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(eq2F, hiNibbles));
        const __m256i values = _mm256_add_epi8(in, roll);
        const __m256i merged = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        const __m256i words = _mm256_madd_epi16(merged, _mm256_set1_epi32(0x00011000));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pack), lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + o), bytes);
    }
    return i;
}
#endif

} // namespace

void encodeTo(QByteArrayView in, char *out)
{
    const auto *p = reinterpret_cast<const unsigned char *>(in.data());
    qsizetype n = in.size();
    qsizetype i = 0;
#ifdef ORVANTA_BASE64_AVX2
    if (haveAvx2()) {
        i = encodeAvx2(p, n, out);
        // Four characters were written for every three bytes consumed.
        out += i / 3 * 4;
    }
#endif
    // 6 bytes in, 8 characters out per step.
    for (; i + 6 <= n; i += 6, out += 8) {
        const uint32_t a = load3(p + i);
        const uint32_t b = load3(p + i + 3);
        // One lookup each turns the top and the bottom 12 bits of a three-byte group into two
        // characters.
        std::memcpy(out, kPairs.pair(a >> 12), 2);
        std::memcpy(out + 2, kPairs.pair(a & 0xFFF), 2);
        std::memcpy(out + 4, kPairs.pair(b >> 12), 2);
        std::memcpy(out + 6, kPairs.pair(b & 0xFFF), 2);
    }
    for (; i + 3 <= n; i += 3, out += 4) {
        const uint32_t a = load3(p + i);
        std::memcpy(out, kPairs.pair(a >> 12), 2);
        std::memcpy(out + 2, kPairs.pair(a & 0xFFF), 2);
    }
    // Continuing the n = 100 example: the vector part stops at 72, the six-byte loop at 96 and the
    // three-byte loop at 99. That leaves one byte, which becomes two characters and "==".
    const qsizetype rest = n - i;
    // One byte gives 8 bits: two characters carry them (the second with four zero bits), then two
    // pads.
    if (rest == 1) {
        const uint32_t a = uint32_t(p[i]) << 16;
        out[0] = kAlphabet[a >> 18];
        out[1] = kAlphabet[(a >> 12) & 63];
        out[2] = '=';
        out[3] = '=';
    } else if (rest == 2) {
        const uint32_t a = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8;
        out[0] = kAlphabet[a >> 18];
        out[1] = kAlphabet[(a >> 12) & 63];
        out[2] = kAlphabet[(a >> 6) & 63];
        out[3] = '=';
    }
}

QByteArray encode(QByteArrayView in)
{
    QByteArray out(encodedSize(in.size()), Qt::Uninitialized);
    encodeTo(in, out.data());
    return out;
}

qsizetype decodedSize(QByteArrayView in)
{
    const qsizetype n = in.size();
    // Only lengths divisible by four are accepted; -1 marks any other length.
    if (n % 4 != 0)
        return -1;
    if (n == 0)
        return 0;
    // Only the last two characters are inspected. For example, "abc=" has one pad, so the size is
    // 4 / 4 * 3 - 1 = 2.
    const int pad = in[n - 1] != '=' ? 0 : in[n - 2] == '=' ? 2 : 1;
    return n / 4 * 3 - pad;
}

bool decodeInto(QByteArrayView in, QByteArray &out)
{
    // A negative size means the length is not divisible by four; out is left untouched then.
    const qsizetype size = decodedSize(in);
    if (size < 0)
        return false;
    out.resize(size);
    return decodeTo(in, out.data());
}

bool decodeTo(QByteArrayView in, char *out)
{
    // out must have room for decodedSize(in) bytes. Padding is detected again here, in the same
    // way as in decodedSize.
    const qsizetype n = in.size();
    if (n % 4 != 0) {
        return false;
    }
    if (n == 0) {
        return true;
    }
    const auto *s = reinterpret_cast<const unsigned char *>(in.data());
    int pad = 0;
    if (s[n - 1] == '=') {
        pad = s[n - 2] == '=' ? 2 : 1;
    }
    const qsizetype outSize = n / 4 * 3 - pad;
    auto *o = reinterpret_cast<unsigned char *>(out);
    // A padded final group is kept out of the bulk loops and checked separately below.
    const qsizetype full = (pad ? n - 4 : n);
    uint32_t bad = 0;
    qsizetype i = 0;
#ifdef ORVANTA_BASE64_AVX2
    if (haveAvx2()) {
        // Passing outSize as the room limit stops the vector path from storing past the end of the
        // output.
        i = decodeAvx2(s, full, o, outSize);
        if (i < 0)
            return false;
        // i is a multiple of 32 here, so this is 24 bytes for every 32 characters.
        o += i / 4 * 3;
    }
#endif
    for (; i < full; i += 4, o += 3) {
        const uint32_t v = kDec.d0[s[i]] | kDec.d1[s[i + 1]] | kDec.d2[s[i + 2]] | kDec.d3[s[i + 3]];
        // Errors are collected rather than checked for each group, so the loop has no early exit.
        // Groups with invalid characters are still written, but the call then fails as a whole.
        bad |= v;
        o[0] = uint8_t(v >> 16);
        o[1] = uint8_t(v >> 8);
        o[2] = uint8_t(v);
    }
    // An invalid character sets the top byte of bad, which valid values never reach.
    if (bad & 0xFF000000u) {
        return false;
    }
    if (pad) {
        const unsigned char *t = s + full;
        if (pad == 2) {
            const uint32_t v = kDec.d0[t[0]] | kDec.d1[t[1]];
            // With two pads, bits 12 to 15 of v, the second character's low four bits, must be
            // zero. For example, value 16 in both places gives v = 16<<18 | 16<<12: the low 16
            // bits are clear and the output byte is v >> 16 = 65.
            if ((v & 0xFF000000u) || (v & 0xFFFF))
                return false; // outside the alphabet, or bits set that the padding drops
            o[0] = uint8_t(v >> 16);
        } else {
            const uint32_t v = kDec.d0[t[0]] | kDec.d1[t[1]] | kDec.d2[t[2]];
            // With one pad, 18 bits carry 16, so the third character's low two bits must be zero.
            if ((v & 0xFF000000u) || (v & 0xFF))
                return false;
            o[0] = uint8_t(v >> 16);
            o[1] = uint8_t(v >> 8);
        }
    }
    return true;
}

std::optional<QByteArray> decode(QByteArrayView in)
{
    // nullopt stands for a bad length or an invalid character. An empty input gives an empty
    // array, not nullopt.
    QByteArray out;
    if (!decodeInto(in, out)) {
        return std::nullopt;
    }
    return out;
}

} // namespace orvanta::base64
