#pragma once

#include "features/transfer/presentation/transfer_rate_meter.h"
#include "shared/feeds/app_feeds.h"
#include "shared/models/transfer_session.h"

#include <QObject>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace orvanta {


// The cards of the transfer progress list, one per transfer in the service's order, rebuilt
// with every published list so progress moves after each chunk. A transfer in flight whose peer
// is not connected reads "再接続待ち…" on both sides; one whose bytes flow shows its speed and
// time left. Event loop's thread; the feeds are not owned and outlive it.
class TransferProgressModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window's screen factory")
    Q_PROPERTY(QVariantList cards READ cards NOTIFY cardsChanged)
public:
    // `now` is the clock the speed is measured by (tests pass a fake one).
    explicit TransferProgressModel(AppFeeds feeds, QObject *parent = nullptr,
                                   std::function<TransferRateMeter::Clock::time_point()> now = {});

    // One map per transfer: icon ("upload"/"download"), summary ("3 件 ・ 転送中"),
    // percentText, progress, rateText ("12.3 MB/s ・ 残り 0:42", or empty), files (a list of
    // maps with name and progress).
    QVariantList cards() const;

    // `peerConnected`: whether the link to the session's peer is up; `rateText`: the figure.
    static QVariantMap card(const TransferSession &session, bool peerConnected = true,
                            const QString &rateText = QString());
    static QString statusLabel(TransferStatus status);
    // The status shown: a transfer in flight whose peer is gone waits for the link to return.
    static QString shownStatus(const TransferSession &session, bool peerConnected);
    // The overall percentage: clamped to 0..100 and rounded half away from zero, then "%".
    static QString percentText(double progress);

Q_SIGNALS:
    void cardsChanged();

private:
    void bind();
    void onSessionsChanged();
    bool peerConnected(const TransferSession &session) const;

    AppFeeds m_feeds;
    std::function<TransferRateMeter::Clock::time_point()> m_now;
    TransferRateMeter m_meter;
    // Redraws the cards while a figure is shown, so it ages out when bytes stop flowing.
    QTimer m_tick;
};

} // namespace orvanta
