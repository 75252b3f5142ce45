#pragma once

#include <QByteArray>

#include <optional>
#include <vector>

namespace orvanta {

// The modules of a QR symbol for some bytes: error-correction level L, the smallest version
// that holds them, 8-bit mode (so UTF-8 text is carried byte for byte).
class QrMatrix {
public:
    // nullopt when the bytes do not fit in any version or encoding fails.
    static std::optional<QrMatrix> encode(const QByteArray &bytes);

    int size() const { return m_size; }
    int version() const { return m_version; }
    // True for a dark module; row and column from 0 to size() - 1.
    bool isDark(int row, int column) const { return m_modules[size_t(row) * size_t(m_size) + size_t(column)]; }

private:
    int m_size = 0;
    int m_version = 0;
    std::vector<bool> m_modules;
};

} // namespace orvanta
