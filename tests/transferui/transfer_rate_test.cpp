// Speed and time left on the progress cards, and the status a card shows while its link is down.
#include "features/transfer/presentation/transfer_progress_model.h"
#include "features/transfer/presentation/transfer_rate_meter.h"
#include "shared/platform/folder_opener.h"
#include "transferui/ui_stack.h"

#include <gtest/gtest.h>

using namespace orvanta;
using namespace std::chrono_literals;

namespace {

using Clock = TransferRateMeter::Clock;
constexpr qint64 MB = 1000000;

// Done bytes of one transfer at a time (ms on a fake clock), then the figure read at `readAt`.
struct RateRow {
    const char *name;
    std::vector<std::pair<int, qint64>> samples;
    int readAt;
    const char *figure;
};

TEST(TransferRateMeterTest, SmoothedRateAndTimeLeft)
{
    const qint64 total = 100 * MB;
    const RateRow rows[] = {
        {"no figure before the first span", {{0, 0}, {300, 3 * MB}}, 300, ""},
        {"steady 10 MB/s", {{0, 0}, {500, 5 * MB}, {1000, 10 * MB}, {1500, 15 * MB}, {2000, 20 * MB}}, 2000,
         "10.0 MB/s ・ 残り 0:08"},
        {"a faster span moves the figure part of the way",
         {{0, 0}, {500, 5 * MB}, {1000, 15 * MB}}, 1000, "12.2 MB/s ・ 残り 0:07"},
        {"short spans add up", {{0, 0}, {100, MB}, {200, 2 * MB}, {300, 3 * MB}, {400, 4 * MB}, {500, 5 * MB}},
         500, "10.0 MB/s ・ 残り 0:10"},
        {"slow: KB and minutes", {{0, 0}, {1000, 512 * 1000}}, 1000, "512 KB/s ・ 残り 3:15"},
        {"nothing flowed for a few seconds", {{0, 0}, {500, 5 * MB}, {1000, 10 * MB}}, 4100, ""},
        {"still no flow while sampled", {{0, 0}, {500, 5 * MB}, {1000, 10 * MB}, {3000, 10 * MB}, {4500, 10 * MB}},
         4500, ""},
        {"back after a pause: measured afresh",
         {{0, 0}, {500, 5 * MB}, {1000, 10 * MB}, {9000, 10 * MB}, {9500, 11 * MB}}, 9500, "2.0 MB/s ・ 残り 0:45"},
        {"restarted from fewer bytes", {{0, 0}, {500, 5 * MB}, {1000, 10 * MB}, {1100, 4 * MB}}, 1100, ""},
        {"hours left", {{0, 0}, {1000, 10 * 1000}}, 1000, "10 KB/s ・ 残り 2:46:39"},
    };
    for (const RateRow &row : rows) {
        SCOPED_TRACE(row.name);
        TransferRateMeter meter;
        const Clock::time_point start{};
        for (const auto &[ms, done] : row.samples)
            meter.sample(QStringLiteral("t"), done, start + std::chrono::milliseconds(ms));
        EXPECT_EQ(meter.figure(QStringLiteral("t"), total, start + std::chrono::milliseconds(row.readAt)),
                  QString::fromUtf8(row.figure));
    }
}

TEST(TransferRateMeterTest, ClockText)
{
    const std::pair<qint64, const char *> rows[] = {{0, "0:00"}, {42, "0:42"}, {725, "12:05"}, {3723, "1:02:03"}};
    for (const auto &[seconds, text] : rows)
        EXPECT_EQ(TransferRateMeter::clockText(seconds), QString::fromUtf8(text)) << seconds;
}

const QString B = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");
const QString C = QStringLiteral("cccccccc-0000-4000-8000-000000000003");

TransferSessionPtr session(const QString &id, TransferDirection direction, const QString &peer, TransferStatus status)
{
    auto file = std::make_shared<TransferFile>(id + QStringLiteral("-f"), QStringLiteral("big.bin"), 100 * MB,
                                               QStringLiteral("application/octet-stream"));
    return std::make_shared<TransferSession>(id, direction, QList<TransferFilePtr>{file}, peer, status);
}

TEST(TransferProgressCardsTest, LinkDownShowsWaitingAndFlowingBytesShowSpeed)
{
    test::UiStack ui;
    Clock::time_point now{};
    TransferProgressModel model(ui.feeds->feeds(), nullptr, nullptr, [&] { return now; });
    auto &sessions = ui.feeds->transferSessionsProvider();
    auto &peers = ui.feeds->connectedPeersProvider();
    const auto sending = session(QStringLiteral("s"), TransferDirection::send, B, TransferStatus::transferring);
    const auto receiving = session(QStringLiteral("r"), TransferDirection::receive, C, TransferStatus::transferring);
    const auto done = session(QStringLiteral("d"), TransferDirection::receive, C, TransferStatus::completed);
    peers.publish({B, C});
    auto publishAt = [&](int ms, double progress) {
        now = Clock::time_point{} + std::chrono::milliseconds(ms);
        sending->files.first()->progress = progress;
        receiving->files.first()->progress = progress;
        sessions.publish({sending, receiving, done});
    };
    auto field = [&](int card, const char *key) {
        return model.data(model.index(card), model.roleNames().key(QByteArray(key))).toString();
    };

    publishAt(0, 0.0);
    publishAt(500, 0.05);
    publishAt(1000, 0.10);
    EXPECT_EQ(field(0, "summary"), QStringLiteral("1 件 ・ 転送中"));
    EXPECT_EQ(field(0, "rateText"), QStringLiteral("10.0 MB/s ・ 残り 0:09"));
    EXPECT_EQ(field(1, "rateText"), QStringLiteral("10.0 MB/s ・ 残り 0:09"));
    EXPECT_EQ(field(2, "rateText"), QString());

    // The links go: both directions wait for them, without a figure; a finished one stays as it is.
    peers.publish({});
    EXPECT_EQ(field(0, "summary"), QStringLiteral("1 件 ・ 再接続待ち…"));
    EXPECT_EQ(field(1, "summary"), QStringLiteral("1 件 ・ 再接続待ち…"));
    EXPECT_EQ(field(2, "summary"), QStringLiteral("1 件 ・ 完了"));
    EXPECT_EQ(field(0, "rateText"), QString());
    sending->status = TransferStatus::reconnecting;
    sessions.publish({sending, receiving, done});
    EXPECT_EQ(field(0, "summary"), QStringLiteral("1 件 ・ 再接続待ち…"));

    // Back: the status shows again, and the figure once bytes flow for a span.
    peers.publish({B, C});
    sending->status = TransferStatus::transferring;
    EXPECT_EQ(field(1, "summary"), QStringLiteral("1 件 ・ 転送中"));
    publishAt(20000, 0.10);
    EXPECT_EQ(field(1, "rateText"), QString());
    publishAt(20500, 0.11);
    EXPECT_EQ(field(1, "rateText"), QStringLiteral("2.0 MB/s ・ 残り 0:45"));
    // Nothing flows for a few seconds: the figure goes.
    now += 3500ms;
    EXPECT_EQ(field(1, "rateText"), QString());
}

// The desktop opener answers as soon as the program has ended, and counts one that keeps
// running as opened; small shell commands stand in for the file manager.
TEST(SystemFolderOpenerTest, AnswersWhenTheProgramEnds)
{
    struct Row {
        const char *name;
        QString program;
        QStringList arguments;
        bool exitCodeCounts;
        std::chrono::milliseconds settle;
        bool opened;
    };
    const Row rows[] = {
        {"ends well", QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit 0")}, true, 60s, true},
        {"non-zero exit", QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")}, true, 60s, false},
        {"exit code not looked at", QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")}, false, 60s,
         true},
        {"crash", QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("kill -9 $$")}, true, 60s, false},
        {"no such program", QStringLiteral("/nonexistent/orvanta-file-manager"), {}, true, 60s, false},
        {"still running", QStringLiteral("sleep"), {QStringLiteral("0.3")}, true, 100ms, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SystemFolderOpener opener(row.settle);
        // Well before the settle time of 60 s: the answer comes when the program has ended.
        EXPECT_EQ(test::runTask(opener.run(row.program, row.arguments, row.exitCodeCounts), 20s), row.opened);
    }
    // The program that outlived its answer ends soon after; its process object then deletes
    // itself, instead of being left behind at the test program's exit.
    test::runFor(600ms);
}

} // namespace
