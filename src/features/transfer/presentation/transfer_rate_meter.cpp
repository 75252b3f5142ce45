/*
 * Measures the speed and time left of each transfer from done-byte samples with caller-supplied
 * time points. Each transfer has a Meter in a hash keyed by transfer id. sample() records bytes
 * and the last time they grew, and once a span of at least `span` has passed it folds the span's
 * throughput into a smoothed rate. rate() returns that rate unless the transfer has been idle too
 * long. figure() combines the rate with the bytes still to go to build the displayed text.
 */
#include "features/transfer/presentation/transfer_rate_meter.h"

#include "shared/models/format_size.h"

#include <cmath>

namespace orvanta {

namespace {
double seconds(TransferRateMeter::Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}
} // namespace

void TransferRateMeter::sample(const QString &transferId, qint64 doneBytes, Clock::time_point now)
{
    auto it = m_meters.find(transferId);
    // New, restarted from fewer bytes (a resume from the receiver's count), or back after a
    // pause: measure afresh, so the pause does not drag the figure down.
    if (it == m_meters.end() || doneBytes < it->doneBytes || now - it->lastFlow > m_options.idle) {
        // A fresh meter keeps rate at -1, so no figure shows until its first full span completes.
        Meter fresh;
        fresh.doneBytes = doneBytes;
        fresh.lastFlow = now;
        fresh.spanBytes = doneBytes;
        fresh.spanStart = now;
        m_meters.insert(transferId, fresh);
        return;
    }
    Meter &m = *it;
    // lastFlow advances only when bytes grow; repeated equal samples leave it, so a stalled
    // transfer reaches the idle limit.
    if (doneBytes > m.doneBytes)
        m.lastFlow = now;
    m.doneBytes = doneBytes;
    const double elapsed = seconds(now - m.spanStart);
    // Spans shorter than `span` (500 ms by default) keep accumulating; the elapsed check keeps the
    // division below from running on zero time.
    if (now - m.spanStart < m_options.span || elapsed <= 0.0)
        return;
    // E.g. 6000000 bytes over 0.5 s measures 12000000 bytes per second.
    const double measured = double(doneBytes - m.spanBytes) / elapsed;
    if (m.rate < 0.0) {
        m.rate = measured;
    } else {
        // Exponential smoothing by elapsed time, so irregular spans weigh what they last.
        const double weight = 1.0 - std::exp(-elapsed / seconds(m_options.smoothing));
        m.rate += weight * (measured - m.rate);
    }
    m.spanBytes = doneBytes;
    m.spanStart = now;
}

double TransferRateMeter::rate(const QString &transferId, Clock::time_point now) const
{
    const auto it = m_meters.constFind(transferId);
    // Also no figure when the stored rate is not positive, as during a span with no bytes.
    if (it == m_meters.cend() || it->rate <= 0.0 || now - it->lastFlow > m_options.idle)
        return -1.0;
    return it->rate;
}

QString TransferRateMeter::figure(const QString &transferId, qint64 totalBytes, Clock::time_point now) const
{
    const double perSecond = rate(transferId, now);
    if (perSecond <= 0.0)
        return QString();
    // rate() has already found the meter, and the bytes left are clamped at 0 if the done count
    // passed the total.
    const qint64 left = std::max<qint64>(0, totalBytes - m_meters.value(transferId).doneBytes);
    // Rounded up, so any bytes left show at least one second, e.g. 500000000 bytes at 12000000 per
    // second gives 41.7, shown as "0:42".
    const qint64 secondsLeft = qint64(std::ceil(double(left) / perSecond));
    return formatSize(qint64(std::llround(perSecond))) + QStringLiteral("/s ・ 残り ") + clockText(secondsLeft);
}

QString TransferRateMeter::clockText(qint64 seconds)
{
    // E.g. 3723 seconds gives h=1, m=2, s=3, shown as "1:02:03"; without hours the minutes carry
    // no leading zero.
    const qint64 h = seconds / 3600;
    const qint64 m = seconds / 60 % 60;
    const qint64 s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

} // namespace orvanta
