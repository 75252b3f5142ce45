#pragma once

#include <QString>

namespace orvanta {

// The size text shown for files and transfers: "512 B", "2 KB", "1.5 MB" (no larger unit).
QString formatSize(qint64 bytes);

} // namespace orvanta
