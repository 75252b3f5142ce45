#pragma once

#include "shared/services/errors.h"

#include <QString>
#include <QtEndian>

#include <cstring>

namespace orvanta {

// Reads little-endian numbers from a byte range the caller keeps alive. Reading past the
// end fails with "Not enough bytes available.".
class BoxReader {
public:
    BoxReader(const char *data, qsizetype size) : m_pos(data), m_end(data + size) {}

    qsizetype remaining() const { return m_end - m_pos; }
    quint8 u8() { return quint8(*take(1)); }
    quint32 u32() { return qFromLittleEndian<quint32>(take(4)); }
    double f64()
    {
        const quint64 bits = qFromLittleEndian<quint64>(take(8));
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    // Advances over `n` bytes and returns where they start.
    const char *take(qsizetype n)
    {
        if (n < 0 || n > remaining())
            notEnoughBytes();
        const char *p = m_pos;
        m_pos += n;
        return p;
    }
    // A 4-byte byte count, then UTF-8.
    QString text()
    {
        const quint32 n = u32();
        const char *p = take(n);
        return n < kLargeText ? QString::fromUtf8(p, n) : largeText(p, n);
    }

    // Texts from this size on (clipboard images as Base64) get memory prepared in bulk.
    static constexpr qsizetype kLargeText = 256 * 1024;
    static QString largeText(const char *utf8, qsizetype size);

    [[noreturn]] static void notEnoughBytes() { throw Error(QStringLiteral("Not enough bytes available.")); }

private:
    const char *m_pos;
    const char *m_end;
};

} // namespace orvanta
