#pragma once

// Standard Base64 (RFC 4648 alphabet, "=" padding) for the wire. Encoding is table driven;
// decoding is strict: only alphabet characters, a length that is a multiple of four, at most
// two "=" at the very end and zero bits in the unused part of the last character.
// Plain functions, safe from any thread.

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace orvanta::base64 {

constexpr qsizetype encodedSize(qsizetype bytes) { return (bytes + 2) / 3 * 4; }

// Writes encodedSize(in.size()) characters to `out`.
void encodeTo(QByteArrayView in, char *out);
QByteArray encode(QByteArrayView in);

// Decodes into `out` (resized to fit); false on any deviation from the canonical form.
bool decodeInto(QByteArrayView in, QByteArray &out);
// The number of bytes `in` decodes to, or -1 when its length cannot be Base64.
qsizetype decodedSize(QByteArrayView in);
// Decodes into `out`, which has room for decodedSize(in) bytes; false as decodeInto.
bool decodeTo(QByteArrayView in, char *out);
std::optional<QByteArray> decode(QByteArrayView in);

} // namespace orvanta::base64
