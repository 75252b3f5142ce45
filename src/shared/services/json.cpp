/*
 * Writes compact JSON into a QByteArray by walking the value tree itself: strings that need no
 * escaping are appended whole, everything else goes through Boost.JSON's serializer, so the text
 * matches serialize(). plain() decides per string, testing sixteen bytes at a time with SSE2 where
 * available, then eight with word arithmetic, then single bytes.
 */
#include "shared/services/json.h"

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace orvanta::json {

namespace {

// True when no byte needs escaping in a JSON string: no quote, no backslash, no control character.
bool plain(boost::json::string_view text)
{
    const char *p = text.data();
    const std::size_t n = text.size();
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    std::size_t i = 0;
#ifdef __SSE2__
    // Sixteen bytes at a time: a byte is below 0x20 exactly when min(byte, 0x1F) equals it.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        // Matching lanes become 0xFF; movemask gathers their top bits, so any nonzero mask means
        // some byte needs escaping.
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                          _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
        if (_mm_movemask_epi8(hits) != 0)
            return false;
    }
#endif
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        // XOR with a repeated byte turns each lane equal to that byte into zero, so the borrow
        // test below also finds quotes and backslashes.
        const uint64_t quote = w ^ (ones * '"');
        const uint64_t backslash = w ^ (ones * '\\');
        // A byte is zero (or below 0x20) exactly when its lane borrows into a clear high bit.
        const uint64_t hits = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((w - ones * 0x20) & ~w);
        // Example: lane 0x0A minus 0x20 borrows to 0xEA, whose high bit survives & ~w because
        // 0x0A's is clear; lanes from 0x80 up are masked off by ~w. The result is only used as yes
        // or no.
        if (hits & highs)
            return false;
    }
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c == '"' || c == '\\')
            return false;
    }
    return true;
}

void appendString(QByteArray &out, boost::json::string_view text)
{
    if (plain(text)) {
        out.append('"');
        out.append(text.data(), qsizetype(text.size()));
        out.append('"');
        return;
    }
    // serialize of a string_view yields the quoted, escaped text.
    const std::string escaped = boost::json::serialize(text);
    out.append(escaped.data(), qsizetype(escaped.size()));
}

} // namespace

void appendTo(QByteArray &out, const boost::json::value &value)
{
    switch (value.kind()) {
    case boost::json::kind::object: {
        out.append('{');
        bool first = true;
        for (const auto &member : value.get_object()) {
            if (!first)
                out.append(',');
            first = false;
            appendString(out, member.key());
            out.append(':');
            appendTo(out, member.value());
        }
        out.append('}');
        return;
    }
    case boost::json::kind::array: {
        out.append('[');
        bool first = true;
        for (const auto &element : value.get_array()) {
            if (!first)
                out.append(',');
            first = false;
            appendTo(out, element);
        }
        out.append(']');
        return;
    }
    case boost::json::kind::string:
        appendString(out, value.get_string());
        return;
    default: {
        // Numbers, booleans and null are formatted by Boost.JSON itself.
        const std::string scalar = boost::json::serialize(value);
        out.append(scalar.data(), qsizetype(scalar.size()));
        return;
    }
    }
}

} // namespace orvanta::json
