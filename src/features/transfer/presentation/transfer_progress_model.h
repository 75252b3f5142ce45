#pragma once

#include "features/transfer/presentation/transfer_files_model.h"
#include "features/transfer/presentation/transfer_rate_meter.h"
#include "shared/feeds/app_feeds.h"
#include "shared/models/transfer_session.h"

#include <QAbstractListModel>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvanta {


// The cards of the transfer progress list: one row per transfer in the service's order, each
// with a list model of its files. A transfer in flight whose peer is not connected reads
// "再接続待ち…" on both sides; one whose bytes flow shows its speed and time left.
//
// The service publishes its list after every chunk, and a transfer may hold thousands of files.
// Rows are inserted and removed as transfers come and go, at once; the figures of the cards and
// the progress of their files are taken and announced at most every `kRefreshInterval`, and only
// for what moved, so the cost of a published list does not grow with the files a view shows or
// builds. Event loop's thread; the feeds are not owned and outlive it.
class TransferProgressModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window's screen factory")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    using Clock = TransferRateMeter::Clock;
    static constexpr std::chrono::milliseconds kRefreshInterval{100};

    // iconName ("upload"/"download"), summary ("3 件 ・ 転送中"), percentText, progress,
    // rateText ("12.3 MB/s ・ 残り 0:42", or empty), files (a TransferFilesModel: name, progress),
    // moreText ("他 N 件" for the files a summarised transfer no longer lists, or empty).
    enum Role {
        IconNameRole = Qt::UserRole + 1,
        SummaryRole,
        PercentTextRole,
        ProgressRole,
        RateTextRole,
        FilesRole,
        MoreTextRole
    };

    // `now` is the clock the speed is measured and the refreshes are spaced by (tests pass a
    // fake one).
    explicit TransferProgressModel(AppFeeds feeds, QObject *parent = nullptr,
                                   std::function<Clock::time_point()> now = {});
    ~TransferProgressModel() override;

    int count() const { return int(m_rows.size()); }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // The card's texts and progress from the live session, as they are now.
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // The files of a row (owned by this model), or null.
    TransferFilesModel *files(int row) const;

    // "3 件 ・ 転送中": the number of files and the status shown.
    static QString summary(const TransferSession &session, bool peerConnected);
    static QString statusLabel(TransferStatus status);
    // The status shown: a transfer in flight whose peer is gone waits for the link to return.
    static QString shownStatus(const TransferSession &session, bool peerConnected);
    // The overall percentage: clamped to 0..100 and rounded half away from zero, then "%".
    static QString percentText(double progress);
    // "他 N 件" for the files a summary no longer lists; empty when it lists them all.
    static QString moreText(const TransferSession &session);

Q_SIGNALS:
    void countChanged();

private:
    struct Row {
        TransferSessionPtr session;
        std::unique_ptr<TransferFilesModel> files;
    };

    void bind();
    void onSessionsChanged();
    // Inserts and removes rows so that they follow the published list.
    void syncRows();
    // Samples the speed, announces the cards' figures and the files that moved.
    void refresh();
    bool peerConnected(const TransferSession &session) const;
    Row makeRow(const TransferSessionPtr &session);

    AppFeeds m_feeds;
    std::function<Clock::time_point()> m_now;
    TransferRateMeter m_meter;
    std::vector<Row> m_rows;
    std::optional<Clock::time_point> m_lastRefresh;
    // A refresh owed for changes published within kRefreshInterval of the last one.
    QTimer m_owed;
    // Refreshes the cards while a figure is shown, so it ages out when bytes stop flowing.
    QTimer m_tick;
};

} // namespace orvanta
