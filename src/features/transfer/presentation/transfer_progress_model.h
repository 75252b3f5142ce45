#pragma once

#include "features/transfer/presentation/transfer_files_model.h"
#include "features/transfer/presentation/transfer_rate_meter.h"
#include "shared/feeds/app_feeds.h"
#include "shared/models/transfer_session.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvanta {

class FileTransferService;

// The cards of the transfer progress list: one row per transfer in the service's order, each
// with a list model of its files. A transfer in flight whose peer is not connected reads
// "再接続待ち…" on both sides; one whose bytes flow shows its speed and time left. A transfer that
// runs or waits for its answer can be cancelled from its card; a finished one says why it ended.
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
    // moreText ("他 N 件" for the files a summarised transfer no longer lists, or empty),
    // transferId, canCancel (it runs, or waits for its answer on the sending side, and no cancel
    // was asked yet), endReason (transferEndReasonName, empty while it runs).
    enum Role {
        IconNameRole = Qt::UserRole + 1,
        SummaryRole,
        PercentTextRole,
        ProgressRole,
        RateTextRole,
        FilesRole,
        MoreTextRole,
        TransferIdRole,
        CanCancelRole,
        EndReasonRole
    };

    // `now` is the clock the speed is measured and the refreshes are spaced by (tests pass a
    // fake one). `transfers` (not owned, may be null) is what the cancel buttons call.
    explicit TransferProgressModel(AppFeeds feeds, FileTransferService *transfers = nullptr,
                                   QObject *parent = nullptr, std::function<Clock::time_point()> now = {});
    ~TransferProgressModel() override;

    int count() const { return int(m_rows.size()); }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // The card's texts and progress from the live session, as they are now.
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // The files of a row (owned by this model), or null.
    TransferFilesModel *files(int row) const;

    // The user's cancel of one transfer: asked of the service once; until the transfer ends its
    // card reads "キャンセルしています…" and offers no second cancel.
    Q_INVOKABLE void cancel(const QString &transferId);

    // "3 件 ・ 転送中": the number of files and the status shown.
    static QString summary(const TransferSession &session, bool peerConnected, bool cancelAsked = false);
    static QString statusLabel(TransferStatus status);
    // The status shown: a transfer in flight whose peer is gone waits for the link to return; a
    // finished one tells why it ended when its status alone does not.
    static QString shownStatus(const TransferSession &session, bool peerConnected, bool cancelAsked = false);
    // Why a finished transfer ended, as its card says it ("キャンセルしました", ...); empty for a
    // reason the status label tells (none, failed).
    static QString endReasonText(TransferEndReason reason, TransferDirection direction);
    // Whether the card offers "キャンセル": bytes flow or wait for the link, or a sent request
    // waits for its answer (a received one is answered in its prompt).
    static bool isCancellable(const TransferSession &session);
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

    bool cancelAsked(const TransferSession &session) const;

    AppFeeds m_feeds;
    QPointer<FileTransferService> m_transfers;
    std::function<Clock::time_point()> m_now;
    TransferRateMeter m_meter;
    std::vector<Row> m_rows;
    // Transfers whose cancel was asked and that had not ended yet.
    QSet<QString> m_cancelAsked;
    std::optional<Clock::time_point> m_lastRefresh;
    // A refresh owed for changes published within kRefreshInterval of the last one.
    QTimer m_owed;
    // Refreshes the cards while a figure is shown, so it ages out when bytes stop flowing.
    QTimer m_tick;
};

} // namespace orvanta
