#include "shared/services/json_message.h"

#include "shared/services/json.h"

#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvanta::json {

namespace {

constexpr QByteArrayView kMember = "\"data\":\"";
constexpr QByteArrayView kEnd = "\"}}";
// Shorter strings go through the parser: the split would save nothing.
constexpr qsizetype kLongString = 64 * 1024;
// The member is looked for this far into the text (a chunk's ids come before it).
constexpr qsizetype kHeadWindow = 4096;

bool plainByte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

#if defined(__GNUC__) && defined(__x86_64__)
#define ORVANTA_JSON_AVX2 1

bool haveAvx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// Copies whole 128-byte blocks while every byte is plain; returns the bytes copied, or -1 when
// a block holds a byte that is not. A byte is below 0x20 exactly when min(byte, 0x1F) equals
// it; the sign bit marks bytes from 0x80 on.
__attribute__((target("avx2"))) qsizetype copyPlainAvx2(const char *p, qsizetype n, char *out)
{
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i backslash = _mm256_set1_epi8('\\');
    const __m256i control = _mm256_set1_epi8(0x1F);
    qsizetype i = 0;
    for (; i + 128 <= n; i += 128) {
        __m256i hits = _mm256_setzero_si256();
        for (int k = 0; k < 128; k += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + k));
            hits = _mm256_or_si256(
                hits, _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash)),
                                      _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(v, control), v), v)));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i + k), v);
        }
        if (_mm256_movemask_epi8(hits) != 0)
            return -1;
    }
    return i;
}
#endif

} // namespace

bool copyPlainAscii(QByteArrayView text, char *out)
{
    const char *p = text.data();
    const qsizetype n = text.size();
    qsizetype i = 0;
#ifdef ORVANTA_JSON_AVX2
    if (haveAvx2()) {
        i = copyPlainAvx2(p, n, out);
        if (i < 0)
            return false;
    }
#endif
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (!plainByte(c))
            return false;
        out[i] = char(c);
    }
    return true;
}

std::optional<boost::json::object> parseMessage(QByteArrayView utf8)
{
    if (utf8.size() < kLongString || !utf8.endsWith(kEnd))
        return parseObject(utf8);
    const qsizetype member = utf8.first(qMin(utf8.size(), kHeadWindow)).indexOf(kMember);
    if (member < 0)
        return parseObject(utf8);
    const qsizetype from = member + kMember.size();
    const qsizetype to = utf8.size() - kEnd.size();
    if (to < from)
        return parseObject(utf8);
    const QByteArrayView string = utf8.sliced(from, to - from);
    if (string.size() < kLongString)
        return parseObject(utf8);
    // The text with the string left empty: <head>""}}.
    QByteArray head;
    head.reserve(from + kEnd.size());
    head.append(utf8.first(from));
    head.append(kEnd);
    auto message = parseObject(head);
    if (!message || message->empty())
        return parseObject(utf8);
    // The empty string just before "}}" is the last member of the last member object, whatever
    // came before it; there the whole text holds the plain string instead.
    boost::json::value &last = (message->end() - 1)->value();
    if (!last.is_object() || last.get_object().empty())
        return parseObject(utf8);
    boost::json::key_value_pair &data = *(last.get_object().end() - 1);
    if (data.key() != "data" || !data.value().is_string() || !data.value().get_string().empty())
        return parseObject(utf8);
    // Checked while it is copied: a string that needs unescaping goes through the parser.
    boost::json::string &target = data.value().get_string();
    target.reserve(std::size_t(string.size()));
    if (!copyPlainAscii(string, target.data()))
        return parseObject(utf8);
    // GCC follows grow() into the short-string branch that a reserved megabyte never takes.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
    target.grow(std::size_t(string.size()));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    return message;
}

} // namespace orvanta::json
