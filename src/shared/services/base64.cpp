#include "shared/services/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace orvanta::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits halves the table look-ups of the encoder.
struct PairTable {
    std::array<char, 8192> chars{};
    constexpr PairTable()
    {
        for (int i = 0; i < 4096; ++i) {
            chars[size_t(2 * i)] = kAlphabet[i >> 6];
            chars[size_t(2 * i + 1)] = kAlphabet[i & 63];
        }
    }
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
            d0[size_t(i)] = d1[size_t(i)] = d2[size_t(i)] = d3[size_t(i)] = 0xFFFFFFFFu;
        }
        for (uint32_t v = 0; v < 64; ++v) {
            const auto c = size_t(uint8_t(kAlphabet[v]));
            d0[c] = v << 18;
            d1[c] = v << 12;
            d2[c] = v << 6;
            d3[c] = v;
        }
    }
};
constexpr DecodeTables kDec;

inline uint32_t load3(const unsigned char *p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

} // namespace

void encodeTo(QByteArrayView in, char *out)
{
    const auto *p = reinterpret_cast<const unsigned char *>(in.data());
    qsizetype n = in.size();
    qsizetype i = 0;
    // 6 bytes in, 8 characters out per step.
    for (; i + 6 <= n; i += 6, out += 8) {
        const uint32_t a = load3(p + i);
        const uint32_t b = load3(p + i + 3);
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
    const qsizetype rest = n - i;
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

bool decodeInto(QByteArrayView in, QByteArray &out)
{
    const qsizetype n = in.size();
    if (n % 4 != 0) {
        return false;
    }
    if (n == 0) {
        out.resize(0);
        return true;
    }
    const auto *s = reinterpret_cast<const unsigned char *>(in.data());
    int pad = 0;
    if (s[n - 1] == '=') {
        pad = s[n - 2] == '=' ? 2 : 1;
    }
    out.resize(n / 4 * 3 - pad);
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    const qsizetype full = (pad ? n - 4 : n);
    uint32_t bad = 0;
    qsizetype i = 0;
    for (; i < full; i += 4, o += 3) {
        const uint32_t v = kDec.d0[s[i]] | kDec.d1[s[i + 1]] | kDec.d2[s[i + 2]] | kDec.d3[s[i + 3]];
        bad |= v;
        o[0] = uint8_t(v >> 16);
        o[1] = uint8_t(v >> 8);
        o[2] = uint8_t(v);
    }
    if (bad & 0xFF000000u) {
        return false;
    }
    if (pad) {
        const unsigned char *t = s + full;
        if (pad == 2) {
            const uint32_t v = kDec.d0[t[0]] | kDec.d1[t[1]];
            if ((v & 0xFF000000u) || (v & 0xFFFF))
                return false; // outside the alphabet, or bits set that the padding drops
            o[0] = uint8_t(v >> 16);
        } else {
            const uint32_t v = kDec.d0[t[0]] | kDec.d1[t[1]] | kDec.d2[t[2]];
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
    QByteArray out;
    if (!decodeInto(in, out)) {
        return std::nullopt;
    }
    return out;
}

} // namespace orvanta::base64
