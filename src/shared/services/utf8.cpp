/*
 * Validates UTF-8 and counts the UTF-16 code units it would take, working on raw bytes. scan walks
 * the input once: it skips ASCII runs in 64-byte AVX2 blocks when the processor has AVX2, then in
 * 16-byte words, and checks each multi-byte sequence against the ranges of well-formed UTF-8.
 * units assumes valid input and counts only lead bytes.
 */
#include "shared/services/utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define ORVANTA_UTF8_AVX2 1
#endif

namespace orvanta::utf8 {

namespace {

#ifdef ORVANTA_UTF8_AVX2
bool haveAvx2()
{
    // The processor check runs once, and the static keeps its answer for later calls.
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// The length of the pure ASCII run at the start of [p, p + n), in whole 64-byte blocks.
__attribute__((target("avx2"))) qsizetype asciiBlocks(const unsigned char *p, qsizetype n)
{
    qsizetype i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 32));
        // Or-ing both halves and taking each byte's top bit finds any byte of 0x80 or above in the
        // 64-byte block.
        if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) != 0)
            break;
    }
    return i;
}
#endif

} // namespace

Scan scan(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    qsizetype count = 0;
    while (i < n) {
        // ASCII runs (Base64, JSON) go 64 bytes at a time where the processor can, else 16.
#ifdef ORVANTA_UTF8_AVX2
        if (haveAvx2()) {
            const qsizetype run = asciiBlocks(p + i, n - i);
            i += run;
            count += run;
        }
#endif
        while (i + 16 <= n) {
            uint64_t a, b;
            std::memcpy(&a, p + i, 8);
            std::memcpy(&b, p + i + 8, 8);
            if ((a | b) & 0x8080808080808080ull)
                break;
            i += 16;
            count += 16;
        }
        if (i >= n)
            break;
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            ++count;
            continue;
        }
        int len;
        // lo and hi bound only the second byte: they exclude overlongs (E0 80..9F, F0 80..8F),
        // surrogates (ED A0..BF) and values above U+10FFFF (F4 90..BF).
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c == 0xE0) {
            len = 3;
            lo = 0xA0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            len = 3;
        } else if (c == 0xED) {
            len = 3;
            hi = 0x9F;
        } else if (c == 0xF0) {
            len = 4;
            lo = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            len = 4;
        } else if (c == 0xF4) {
            len = 4;
            hi = 0x8F;
        } else {
            // C0, C1 and F5..FF never start a sequence, and a stray continuation byte 80..BF also
            // lands here.
            return {Scan::Malformed, i, count};
        }
        for (int k = 1; k < len; ++k) {
            // A valid sequence cut off by the end is Incomplete: E2 82 at the end gives end at the
            // E2, with the units counted before it.
            if (i + k >= n)
                return {Scan::Incomplete, i, count};
            const unsigned char b = p[i + k];
            const unsigned char l = k == 1 ? lo : 0x80;
            const unsigned char h = k == 1 ? hi : 0xBF;
            if (b < l || b > h)
                return {Scan::Malformed, i, count};
        }
        i += len;
        // A four-byte character lies above U+FFFF and needs a surrogate pair, so it takes two
        // units.
        count += len == 4 ? 2 : 1;
    }
    return {Scan::Valid, n, count};
}

qsizetype units(QByteArrayView validBytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(validBytes.data());
    const qsizetype n = validBytes.size();
    qsizetype count = 0;
    qsizetype i = 0;
    // ASCII runs count one unit per byte, eight bytes at a time.
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ull)
            break;
        count += 8;
    }
    for (; i < n; ++i) {
        const unsigned char c = p[i];
        // Every byte that is not a continuation starts a character; four-byte ones take two units.
        count += (c & 0xC0) != 0x80;
        // For example, F0 9F 98 80 counts one for the lead byte and one more because it is 0xF0 or
        // above, so two units.
        count += c >= 0xF0;
    }
    return count;
}

} // namespace orvanta::utf8
