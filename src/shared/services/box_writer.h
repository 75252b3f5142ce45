#pragma once

#include <QByteArray>
#include <QString>
#include <QtEndian>

#include <cstring>

namespace orvanta {

// Appends little-endian numbers and raw bytes to a buffer the caller owns.
class BoxWriter {
public:
    explicit BoxWriter(QByteArray &out) : m_out(out) {}

    QByteArray &buffer() { return m_out; }
    void u8(quint8 v) { m_out.append(char(v)); }
    void u32(quint32 v)
    {
        char b[4];
        qToLittleEndian(v, b);
        m_out.append(b, 4);
    }
    void f64(double v)
    {
        quint64 bits;
        std::memcpy(&bits, &v, 8);
        char b[8];
        qToLittleEndian(bits, b);
        m_out.append(b, 8);
    }
    void bytes(const char *data, qsizetype size) { m_out.append(data, size); }
    // A 4-byte byte count, then the UTF-8 bytes.
    void text(const QString &s)
    {
        const QByteArray utf8 = s.toUtf8();
        u32(quint32(utf8.size()));
        m_out.append(utf8);
    }

private:
    QByteArray &m_out;
};

} // namespace orvanta
