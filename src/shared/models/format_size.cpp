#include "shared/models/format_size.h"

namespace orvanta {

QString formatSize(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    // Integer arithmetic rounds halves up (away from zero for these positive sizes) exactly.
    if (bytes < 1048576)
        return QStringLiteral("%1 KB").arg((bytes + 512) / 1024);
    const qint64 tenths = (bytes * 10 + 524288) / 1048576;
    return QStringLiteral("%1.%2 MB").arg(tenths / 10).arg(tenths % 10);
}

} // namespace orvanta
