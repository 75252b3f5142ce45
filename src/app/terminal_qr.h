#pragma once

#include <QString>

#include <functional>

namespace orvanta {

class QrMatrix;

// Draws a QR symbol for a terminal with half blocks, two module rows per text row, inside a
// quiet zone of `quietZone` light modules. Light modules are drawn lit (blocks) and dark ones
// left blank, so that the code reads right on the usual light-on-dark terminal. Each text row
// ends with a line feed.
QString drawQrHalfBlocks(int size, const std::function<bool(int row, int column)> &isDark, int quietZone = 4);
QString drawQrHalfBlocks(const QrMatrix &matrix);

} // namespace orvanta
