#pragma once

#include <QHash>
#include <QString>

#include <chrono>

namespace orvanta {

// Speed and time left of the transfers whose bytes flow, from a smoothed rate: each transfer's
// done bytes are sampled whenever its progress is published; the rate is measured over spans of
// at least `span` and smoothed with a time constant of `smoothing`. A transfer that made no
// progress for `idle` shows no figure until bytes flow again. Time points are given by the
// caller, so the meter itself never reads a clock.
class TransferRateMeter {
public:
    using Clock = std::chrono::steady_clock;
    struct Options {
        std::chrono::milliseconds span{500};
        std::chrono::milliseconds smoothing{2000};
        std::chrono::milliseconds idle{3000};
    };

    TransferRateMeter() = default;
    explicit TransferRateMeter(Options options) : m_options(options) {}

    // Records that `doneBytes` of the transfer are done at `now`.
    void sample(const QString &transferId, qint64 doneBytes, Clock::time_point now);
    void forget(const QString &transferId) { m_meters.remove(transferId); }
    // Bytes per second, or a negative number when there is no figure at `now`.
    double rate(const QString &transferId, Clock::time_point now) const;
    // "12.3 MB/s ・ 残り 0:42" (the time left from the bytes still to go), or empty.
    QString figure(const QString &transferId, qint64 totalBytes, Clock::time_point now) const;

    // "0:42", "12:05", "1:02:03".
    static QString clockText(qint64 seconds);

private:
    struct Meter {
        qint64 doneBytes = 0;
        Clock::time_point lastFlow; // when the done bytes last grew
        qint64 spanBytes = 0;       // done bytes at the start of the running span
        Clock::time_point spanStart;
        double rate = -1.0; // none yet
    };

    Options m_options;
    QHash<QString, Meter> m_meters;
};

} // namespace orvanta
