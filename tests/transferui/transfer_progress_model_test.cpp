// The progress list with transfers of many files: rows follow the published list without being
// rebuilt, and a published list announces only the files that moved, at most once per interval.
#include "features/transfer/presentation/transfer_progress_model.h"
#include "transferui/ui_stack.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace orvanta;
using namespace std::chrono_literals;

namespace {

using Clock = TransferProgressModel::Clock;
// The one peer id every session in this file is sent to or from.
const QString B = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");

// Builds a session with files of 4096 bytes each, with ids made from id and the index, already in
// the transferring state.
TransferSessionPtr sessionOf(const QString &id, TransferDirection direction, int files)
{
    QList<TransferFilePtr> list;
    list.reserve(files);
    for (int i = 0; i < files; ++i)
        list.append(std::make_shared<TransferFile>(id + QString::number(i), QStringLiteral("f%1.bin").arg(i), 4096,
                                                   QStringLiteral("application/octet-stream")));
    // The pointer is shared with the model, so the tests change files in place and publish the
    // same session again.
    return std::make_shared<TransferSession>(id, direction, list, B, TransferStatus::transferring);
}

struct ProgressModelTest : ::testing::Test {
    ProgressModelTest()
    {
        // B is reported as connected before any session is published.
        ui.feeds->connectedPeersProvider().publish({B});
    }
    QVariant field(int row, int role) const { return model.data(model.index(row), role); }
    void publish(const QList<TransferSessionPtr> &list) { ui.feeds->transferSessionsProvider().publish(list); }

    test::UiStack ui;
    // A fake clock that starts at the epoch; the tests move it forward by 200 ms to step past the
    // model's announcement interval.
    Clock::time_point now{};
    // Declared after ui and now, so both exist when the model is built; the lambda makes the model
    // read time from now.
    TransferProgressModel model{ui.feeds->feeds(), ui.transfers.get(), nullptr, [this] { return now; }};
};

TEST_F(ProgressModelTest, TenThousandFilesAreAnnouncedByTheRowsThatMoved)
{
    // Ten thousand files in one session make a single card whose files model has ten thousand
    // rows.
    const auto big = sessionOf(QStringLiteral("r"), TransferDirection::receive, 10000);
    publish({big});
    ASSERT_EQ(model.rowCount(), 1);
    TransferFilesModel *files = model.files(0);
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->rowCount(), 10000);
    QSignalSpy cards(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy rows(files, &QAbstractItemModel::dataChanged);
    QSignalSpy resets(files, &QAbstractItemModel::modelReset);
    QSignalSpy rebuilt(&model, &QAbstractItemModel::modelReset);

    // One file saved, published after the interval: that row alone, and the card's figures.
    now += 200ms;
    // The engine's record is changed in place; the model sees it only when the list is published
    // again.
    big->files[5000]->progress = 1.0;
    big->files[5000]->status = TransferStatus::completed;
    // Published after the interval, the change is announced at once, as one dataChanged for row
    // 5000 alone.
    publish({big});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][0].toModelIndex().row(), 5000);
    EXPECT_EQ(rows[0][1].toModelIndex().row(), 5000);
    EXPECT_DOUBLE_EQ(files->data(files->index(5000), TransferFilesModel::ProgressRole).toDouble(), 1.0);
    EXPECT_EQ(cards.size(), 1);
    // One 4096-byte file out of 10000 is 0.01%, which rounds to 0%.
    EXPECT_EQ(field(0, TransferProgressModel::PercentTextRole).toString(), QStringLiteral("0%"));

    // A list published per file within one interval: one announcement for all of them, later.
    for (int i = 0; i < 100; ++i) {
        big->files[i]->progress = 1.0;
        // Every one of these publishes falls in the same interval, so none is announced at once.
        publish({big});
    }
    EXPECT_EQ(rows.size(), 1);
    // runUntil turns the event loop until the deferred announcement fires, as one range covering
    // rows 0 to 99.
    ASSERT_TRUE(test::runUntil([&] { return rows.size() == 2; }));
    EXPECT_EQ(rows[1][0].toModelIndex().row(), 0);
    EXPECT_EQ(rows[1][1].toModelIndex().row(), 99);
    EXPECT_EQ(cards.size(), 2);
    // 101 finished files out of 10000 is 1.01%, which rounds to 1%.
    EXPECT_EQ(field(0, TransferProgressModel::PercentTextRole).toString(), QStringLiteral("1%"));
    // The status is read from the live session: right at once, announced with the next refresh.
    big->status = TransferStatus::completed;
    publish({big});
    // The summary is read from the live session, so data() gives the new status before any
    // announcement.
    EXPECT_EQ(field(0, TransferProgressModel::SummaryRole).toString(), QStringLiteral("10000 件 ・ 完了"));
    EXPECT_TRUE(resets.isEmpty());
    EXPECT_TRUE(rebuilt.isEmpty());
    // Files are updated in place: no reset of either model, and the same files model object is
    // kept.
    EXPECT_EQ(model.files(0), files) << "the files model lives as long as its row";
}

TEST_F(ProgressModelTest, RowsFollowTheListWithoutARebuild)
{
    // Two sent sessions and one received one, to check that rows are kept with sends before
    // receives.
    const auto sent = sessionOf(QStringLiteral("s"), TransferDirection::send, 2);
    const auto received = sessionOf(QStringLiteral("r"), TransferDirection::receive, 3);
    const auto later = sessionOf(QStringLiteral("t"), TransferDirection::send, 1);
    publish({sent, received});
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy rebuilt(&model, &QAbstractItemModel::modelReset);
    QSignalSpy counted(&model, &TransferProgressModel::countChanged);

    // A new sent transfer goes after the sent ones, before the received ones.
    publish({sent, later, received});
    ASSERT_EQ(inserted.size(), 1);
    // Argument 1 of rowsInserted is the first inserted row.
    EXPECT_EQ(inserted[0][1].toInt(), 1);
    EXPECT_EQ(field(1, TransferProgressModel::IconNameRole).toString(), QStringLiteral("upload"));
    EXPECT_EQ(field(2, TransferProgressModel::SummaryRole).toString(), QStringLiteral("3 件 ・ 転送中"));
    // A refused one leaves.
    publish({sent, later});
    ASSERT_EQ(removed.size(), 1);
    // The received session at row 2 is removed alone.
    EXPECT_EQ(removed[0][1].toInt(), 2);
    EXPECT_EQ(model.count(), 2);
    // countChanged fired once for the insertion and once for the removal.
    EXPECT_EQ(counted.size(), 2);
    EXPECT_TRUE(rebuilt.isEmpty());
    // Any other order is taken as it comes.
    publish({later, sent});
    EXPECT_EQ(rebuilt.size(), 1);
    EXPECT_EQ(field(0, TransferProgressModel::SummaryRole).toString(), QStringLiteral("1 件 ・ 転送中"));
}

TEST_F(ProgressModelTest, SummarisedTransferKeepsItsFirstRowsAndSaysHowManyMore)
{
    // A finished session of 1000 files, all complete, before summarise.
    const auto big = sessionOf(QStringLiteral("r"), TransferDirection::receive, 1000);
    for (const TransferFilePtr &file : big->files) {
        file->progress = 1.0;
        file->status = TransferStatus::completed;
    }
    big->status = TransferStatus::completed;
    publish({big});
    TransferFilesModel *files = model.files(0);
    ASSERT_EQ(files->rowCount(), 1000);
    EXPECT_EQ(field(0, TransferProgressModel::MoreTextRole).toString(), QString());
    QSignalSpy removed(files, &QAbstractItemModel::rowsRemoved);

    // The engine summarises the finished transfer: the card keeps its texts and figures, lists
    // the first rows and says how many it no longer lists; the other rows' records go.
    const std::weak_ptr<TransferFile> dropped = big->files[999];
    // summarise keeps only the first kSummaryRows files in the session.
    big->summarise();
    now += 200ms;
    publish({big});
    EXPECT_EQ(files->rowCount(), TransferSession::kSummaryRows);
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][1].toInt(), int(TransferSession::kSummaryRows));
    // The dropped rows are removed as one range from kSummaryRows to 999.
    EXPECT_EQ(removed[0][2].toInt(), 999);
    EXPECT_EQ(files->data(files->index(0), TransferFilesModel::NameRole).toString(), QStringLiteral("f0.bin"));
    EXPECT_EQ(field(0, TransferProgressModel::SummaryRole).toString(), QStringLiteral("1000 件 ・ 完了"));
    EXPECT_EQ(field(0, TransferProgressModel::PercentTextRole).toString(), QStringLiteral("100%"));
    // The card still counts all 1000 files and gives the ones it no longer lists in the "more"
    // text.
    EXPECT_EQ(field(0, TransferProgressModel::MoreTextRole).toString(),
              QStringLiteral("他 %1 件").arg(1000 - TransferSession::kSummaryRows));
    // Neither the model nor the files model holds a strong reference to a file that is no longer
    // listed.
    EXPECT_TRUE(dropped.expired());
}

} // namespace

// A finished card says why it ended, in the words of its own side.
TEST(ProgressCardEnd, SummarySaysWhyATransferEnded)
{
    // One case: direction, status and end reason in, then the expected summary and end-reason key
    // out.
    struct Row {
        const char *name;
        TransferDirection direction;
        TransferStatus status;
        TransferEndReason reason;
        const char *summary;
        const char *endReason;
    };
    const auto send = TransferDirection::send;
    const auto receive = TransferDirection::receive;
    const Row rows[] = {
        {"cancelled here", send, TransferStatus::error, TransferEndReason::cancelledHere, "1 件 ・ キャンセルしました", "cancelled"},
        {"cancelled here, receiving", receive, TransferStatus::error, TransferEndReason::cancelledHere,
         "1 件 ・ キャンセルしました", "cancelled"},
        {"cancelled by the peer", receive, TransferStatus::error, TransferEndReason::cancelledByPeer,
         "1 件 ・ 相手がキャンセルしました", "cancelled_by_peer"},
        {"no answer, sender", send, TransferStatus::rejected, TransferEndReason::expired, "1 件 ・ 応答がありませんでした", "expired"},
        {"no answer, receiver", receive, TransferStatus::rejected, TransferEndReason::expired,
         "1 件 ・ リクエストの有効期限が切れました", "expired"},
        {"refused", send, TransferStatus::rejected, TransferEndReason::refused, "1 件 ・ 拒否されました", "refused"},
        {"resume refused", send, TransferStatus::error, TransferEndReason::resumeRefused,
         "1 件 ・ 受信側がこの転送を再開できませんでした", "resume_refused"},
        {"failed", receive, TransferStatus::error, TransferEndReason::failed, "1 件 ・ エラー", "failed"},
        {"ended without a reason", send, TransferStatus::error, TransferEndReason::none, "1 件 ・ エラー", ""},
        {"completed", send, TransferStatus::completed, TransferEndReason::none, "1 件 ・ 完了", ""},
        {"a reason is not shown before the end", send, TransferStatus::transferring, TransferEndReason::cancelledHere,
         "1 件 ・ 転送中", ""},
    };
    test::UiStack ui;
    // This model has no engine and uses its default clock.
    TransferProgressModel model(ui.feeds->feeds(), nullptr);
    ui.feeds->connectedPeersProvider().publish({B});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto session = sessionOf(QStringLiteral("t"), row.direction, 1);
        session->status = row.status;
        session->endReason = row.reason;
        // Every case publishes a new one-file session under the same id, so row 0 always shows the
        // case being checked.
        ui.feeds->transferSessionsProvider().publish({session});
        EXPECT_EQ(model.data(model.index(0), TransferProgressModel::SummaryRole).toString(), QString::fromUtf8(row.summary));
        EXPECT_EQ(model.data(model.index(0), TransferProgressModel::EndReasonRole).toString(), QString::fromUtf8(row.endReason));
        // In these cases CanCancel is true exactly while the status is not finished.
        EXPECT_EQ(model.data(model.index(0), TransferProgressModel::CanCancelRole).toBool(), !isFinished(row.status));
    }
}

// "キャンセル" is offered while a transfer runs, waits for its link, or (sending) waits for its
// answer; pressed once, it is asked once, and the card waits for the end the engine reports.
TEST_F(ProgressModelTest, CancelIsOfferedWhileATransferRunsAndAskedOnce)
{
    // Each session shows one case: a send waiting for its answer, a receive waiting for its
    // answer, a running one, one waiting to reconnect, and a finished one.
    const auto asking = sessionOf(QStringLiteral("a"), TransferDirection::send, 1);
    asking->status = TransferStatus::pending;
    const auto asked = sessionOf(QStringLiteral("q"), TransferDirection::receive, 1);
    asked->status = TransferStatus::pending;
    const auto running = sessionOf(QStringLiteral("r"), TransferDirection::receive, 2);
    const auto waiting = sessionOf(QStringLiteral("w"), TransferDirection::send, 1);
    waiting->status = TransferStatus::reconnecting;
    const auto done = sessionOf(QStringLiteral("d"), TransferDirection::send, 1);
    done->status = TransferStatus::completed;
    // Sends come before receives in this list, so the rows keep this order.
    publish({asking, waiting, done, asked, running});
    auto canCancel = [&](int row) { return field(row, TransferProgressModel::CanCancelRole).toBool(); };
    EXPECT_TRUE(canCancel(0));
    EXPECT_TRUE(canCancel(1));
    EXPECT_FALSE(canCancel(2));
    // A pending receive cannot be cancelled from its card.
    EXPECT_FALSE(canCancel(3)); // answered in the receive prompt
    EXPECT_TRUE(canCancel(4));
    EXPECT_EQ(field(4, TransferProgressModel::TransferIdRole).toString(), QStringLiteral("r"));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Cancel marks the card at once with one dataChanged, hides its cancel button and shows the
    // cancelling summary.
    model.cancel(QStringLiteral("r"));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 4);
    EXPECT_FALSE(canCancel(4));
    EXPECT_EQ(field(4, TransferProgressModel::SummaryRole).toString(), QStringLiteral("2 件 ・ キャンセルしています…"));
    // A second cancel and a cancel of a finished session change nothing.
    model.cancel(QStringLiteral("r"));
    model.cancel(QStringLiteral("d")); // finished: nothing to cancel
    EXPECT_EQ(changed.size(), 1);

    // The engine ends it: the card says so.
    running->status = TransferStatus::error;
    running->endReason = TransferEndReason::cancelledHere;
    // Moving the clock past the interval makes the publish below take effect at once.
    now += 200ms;
    publish({asking, waiting, done, asked, running});
    // The engine's end reason replaces the cancelling text with the cancelled one.
    EXPECT_EQ(field(4, TransferProgressModel::SummaryRole).toString(), QStringLiteral("2 件 ・ キャンセルしました"));
    EXPECT_EQ(field(4, TransferProgressModel::EndReasonRole).toString(), QStringLiteral("cancelled"));
    EXPECT_FALSE(canCancel(4));
}

// A received file shows the name it was saved under once saved; a sent file keeps its own name.
TEST_F(ProgressModelTest, SavedFilesShowTheNameTheyWereSavedUnder)
{
    const auto received = sessionOf(QStringLiteral("r"), TransferDirection::receive, 2);
    // Before it is saved, a received file shows the name the session already holds.
    received->files[0]->fileName = QStringLiteral("small2000.zip");
    const auto sent = sessionOf(QStringLiteral("s"), TransferDirection::send, 1);
    // A sent file's local path is not used for its name, even after it completes.
    sent->files[0]->localPath = QStringLiteral("/home/u/picked(1).bin");
    sent->files[0]->status = TransferStatus::completed;
    publish({sent, received});
    // Row 1 is the received session, because sends are listed first.
    TransferFilesModel *files = model.files(1);
    auto name = [&](TransferFilesModel *m, int row) { return m->data(m->index(row), TransferFilesModel::NameRole).toString(); };
    EXPECT_EQ(name(files, 0), QStringLiteral("small2000.zip"));
    EXPECT_EQ(name(model.files(0), 0), QStringLiteral("f0.bin"));

    QSignalSpy rows(files, &QAbstractItemModel::dataChanged);
    received->files[0]->progress = 1.0;
    received->files[0]->status = TransferStatus::completed;
    received->files[0]->localPath = QStringLiteral("/save/small2000(5).zip");
    now += 200ms;
    publish({sent, received});
    ASSERT_EQ(rows.size(), 1);
    // Argument 2 of dataChanged lists the roles that changed, and here it includes the name.
    EXPECT_TRUE(rows[0][2].value<QList<int>>().contains(TransferFilesModel::NameRole));
    // Once saved, the shown name is the file name from the saved local path.
    EXPECT_EQ(name(files, 0), QStringLiteral("small2000(5).zip"));
    // The file that is not saved keeps its original name.
    EXPECT_EQ(name(files, 1), QStringLiteral("f1.bin"));
}
