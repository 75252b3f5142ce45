#pragma once

#include <QString>

namespace orvanta {

// The size text shown for files and transfers, in decimal units (1 KB = 1000 bytes): "512 B",
// "2 KB", "1.5 MB", "4.7 GB".
QString formatSize(qint64 bytes);

} // namespace orvanta
