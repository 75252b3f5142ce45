#include "shared/models/format_size.h"

namespace orvanta {

namespace {
// "<units>.<tenth> <unit>", rounded half up (away from zero for these positive sizes) in integers.
QString tenths(qint64 bytes, qint64 unit, const char *name)
{
    const qint64 tenthsOfUnit = (bytes * 10 + unit / 2) / unit;
    return QStringLiteral("%1.%2 %3").arg(tenthsOfUnit / 10).arg(tenthsOfUnit % 10).arg(QLatin1String(name));
}
} // namespace

QString formatSize(qint64 bytes)
{
    // Decimal units, as the names say: 200,000,000 bytes are "200.0 MB".
    constexpr qint64 kB = 1000;
    constexpr qint64 MB = 1000 * kB;
    constexpr qint64 GB = 1000 * MB;
    if (bytes < kB)
        return QStringLiteral("%1 B").arg(bytes);
    // Rounding may carry a size into the next unit: 999,500 bytes read "1.0 MB", not "1000 KB".
    if (bytes < MB - kB / 2)
        return QStringLiteral("%1 KB").arg((bytes + kB / 2) / kB);
    if (bytes < GB - MB / 20)
        return tenths(bytes, MB, "MB");
    return tenths(bytes, GB, "GB");
}

} // namespace orvanta
