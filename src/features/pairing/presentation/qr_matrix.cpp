#include "features/pairing/presentation/qr_matrix.h"

#include <qrencode.h>

#include <memory>

namespace orvanta {

std::optional<QrMatrix> QrMatrix::encode(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    // Version 0 asks for the smallest version that fits; encodeData takes raw bytes in 8-bit mode.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0,
                          QR_ECLEVEL_L),
        &QRcode_free);
    if (!code)
        return std::nullopt;
    QrMatrix matrix;
    matrix.m_size = code->width;
    matrix.m_version = code->version;
    const size_t count = size_t(code->width) * size_t(code->width);
    matrix.m_modules.resize(count);
    // Bit 0 of each byte tells a dark module; the other bits are libqrencode's bookkeeping.
    for (size_t i = 0; i < count; ++i)
        matrix.m_modules[i] = (code->data[i] & 1) != 0;
    return matrix;
}

} // namespace orvanta
