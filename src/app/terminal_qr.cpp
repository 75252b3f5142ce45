/*
 * Renders a QR matrix as text, packing two module rows into one character row as a full block, an
 * upper half, a lower half or a space. The QrMatrix overload only adapts the matrix's isDark to
 * the callback form and keeps the default quiet zone.
 */
#include "app/terminal_qr.h"

#include "features/pairing/presentation/qr_matrix.h"

namespace orvanta {

QString drawQrHalfBlocks(int size, const std::function<bool(int row, int column)> &isDark, int quietZone)
{
    const int span = size + 2 * quietZone;
    // Outside the symbol (quiet zone) is light; below the last row (odd spans) is blank.
    const auto lit = [&](int row, int column) {
        if (row >= span)
            return false;
        const int r = row - quietZone;
        const int c = column - quietZone;
        if (r < 0 || c < 0 || r >= size || c >= size)
            return true;
        return !isDark(r, c);
    };
    QString text;
    for (int row = 0; row < span; row += 2) {
        for (int column = 0; column < span; ++column) {
            const bool top = lit(row, column);
            const bool bottom = lit(row + 1, column);
            // Example: size 21 with quiet zone 4 gives span 29 and 15 text rows; the last one
            // pairs row 28 with row 29, which is past the span and unlit, so it shows only upper
            // halves.
            text += top && bottom ? QChar(0x2588) : top ? QChar(0x2580) : bottom ? QChar(0x2584) : QChar(u' ');
        }
        text += QLatin1Char('\n');
    }
    return text;
}

QString drawQrHalfBlocks(const QrMatrix &matrix)
{
    return drawQrHalfBlocks(matrix.size(), [&matrix](int row, int column) { return matrix.isDark(row, column); });
}

} // namespace orvanta
