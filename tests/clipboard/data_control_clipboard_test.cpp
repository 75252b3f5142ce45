// The Wayland data-control clipboard against a real compositor (a headless sway) and the real
// wl-clipboard tools, with no window of ours anywhere: copies made by another program are
// seen, what is written here is what another program pastes, a program that never hands its
// content over costs a logged time-out, and a compositor without the protocol leads to the
// fallback with its notice.

#ifdef ORVANTA_HAS_WAYLAND

#include "clipboard_samples.h"
#include "clipboard_stack.h"

#include "app/clipboard_setup.h"
#include "features/clipboard/data/clipboard_watcher.h"
#include "shared/platform/wayland/data_control_clipboard.h"
#include "shared/platform/wayland/wayland_connection.h"

#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/sway_server.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <wayland-client.h>
#include <wayland-server.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

using namespace std::chrono_literals;

namespace orvanta {
namespace {

using test::digest;
using test::makePng;

class DataControlClipboardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!s_sway)
            s_sway = new test::SwayServer;
    }
    static void TearDownTestSuite()
    {
        delete s_sway;
        s_sway = nullptr;
    }
    void SetUp() override
    {
        if (s_sway->socket().isEmpty())
            GTEST_SKIP() << "no Wayland compositor for the clipboard test: " << s_sway->problem().toStdString();
        for (const char *tool : {"wl-copy", "wl-paste"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        }
    }

    std::unique_ptr<DataControlClipboard> connect(DataControlClipboardOptions options = {})
    {
        QString problem;
        auto connection = WaylandConnection::open(s_sway->socket(), 5s, &problem);
        EXPECT_TRUE(connection) << problem.toStdString();
        if (!connection)
            return nullptr;
        auto clipboard = std::make_unique<DataControlClipboard>(std::move(connection), options);
        EXPECT_TRUE(clipboard->isWorking());
        return clipboard;
    }

    // Runs a wl-clipboard tool against the compositor while this event loop keeps serving
    // (our own selection is handed over by this very process). Its standard output.
    QByteArray run(const QString &tool, const QStringList &arguments, const QByteArray &input = {})
    {
        QProcess process;
        process.setProcessEnvironment(s_sway->clientEnvironment());
        process.start(tool, arguments);
        EXPECT_TRUE(process.waitForStarted(5000));
        if (!input.isNull()) {
            process.write(input);
            process.closeWriteChannel();
        }
        QByteArray out;
        test::runUntil(
            [&] {
                out += process.readAllStandardOutput();
                return process.state() == QProcess::NotRunning;
            },
            15s);
        out += process.readAllStandardOutput();
        EXPECT_EQ(process.state(), QProcess::NotRunning) << tool.toStdString() << " did not finish";
        return out;
    }
    void copy(const QByteArray &bytes, const QString &type = {})
    {
        run(QStringLiteral("wl-copy"), type.isEmpty() ? QStringList() : QStringList{QStringLiteral("--type"), type},
            bytes);
    }
    QByteArray paste(const QString &type = {})
    {
        QStringList arguments{QStringLiteral("--no-newline")};
        if (!type.isEmpty())
            arguments << QStringLiteral("--type") << type;
        return run(QStringLiteral("wl-paste"), arguments);
    }

    static test::SwayServer *s_sway;
};

test::SwayServer *DataControlClipboardTest::s_sway = nullptr;

// A password manager on the Wayland display of WAYLAND_DISPLAY: offers the text of the file in
// ORVANTA_CLIPBOARD_FILE with the KDE hint beside it, says "ROLE:ready marked" and serves it for
// a minute. Run only as a child of the end-to-end test (a disabled test).
TEST(WaylandPasswordManagerRole, DISABLED_Run)
{
    QString problem;
    auto connection = WaylandConnection::open(qEnvironmentVariable("WAYLAND_DISPLAY"), 5s, &problem);
    ASSERT_TRUE(connection) << problem.toStdString();
    QFile file(qEnvironmentVariable("ORVANTA_CLIPBOARD_FILE"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    DataControlClipboard clipboard(std::move(connection));
    ASSERT_TRUE(clipboard.isWorking());
    clipboard.writeForms({{QStringLiteral("text/plain;charset=utf-8"), file.readAll()},
                          {QStringLiteral("x-kde-passwordManagerHint"), "secret"}});
    test::runUntil([&] { return clipboard.offeredTypes().contains(QStringLiteral("x-kde-passwordManagerHint")); });
    std::printf("ROLE:ready %s\n", test::runTask(clipboard.holdsSecret()) ? "marked" : "unmarked");
    std::fflush(stdout);
    test::runFor(60s);
}

// What the watcher reports, as "<kind> <digest>", with the time each came.
struct Reports {
    explicit Reports(ClipboardWatcher &watcher)
    {
        QObject::connect(&watcher, &ClipboardWatcher::changes, [this](const ClipboardChange &change) {
            const QByteArray content = change.contentType == QLatin1String("image")
                ? QByteArray::fromBase64(change.content.toLatin1())
                : change.content.toUtf8();
            lines.append(change.contentType.toLatin1() + ' ' + digest(content));
            at.append(clock.elapsed());
        });
        clock.start();
    }
    QByteArray next(std::chrono::milliseconds limit = 10s)
    {
        test::runUntil([&] { return lines.size() > taken; }, limit);
        return lines.size() > taken ? lines[taken++] : QByteArray();
    }
    QList<QByteArray> lines;
    QList<qint64> at;
    qsizetype taken = 0;
    QElapsedTimer clock;
};

TEST_F(DataControlClipboardTest, SeesEveryCopyOfAnotherProgramWithoutAWindow)
{
    auto clipboard = connect();
    ASSERT_TRUE(clipboard);
    // The tick is long: whatever is seen sooner came by the compositor's event.
    ClipboardWatcher watcher(*clipboard, ClipboardWatcherOptions{2000ms});
    Reports reports(watcher);
    watcher.start();
    test::runFor(50ms);

    const QByteArray text = QStringLiteral("  こんにちは 🌸 https://example.com/\tzwei\n").toUtf8();
    const QByteArray png = makePng(400, 5);
    const QByteArray link = "https://example.org/path?q=1";
    struct Step {
        QByteArray bytes;
        QString type;
        QByteArray expected;
    };
    const QList<Step> steps{{text, QString(), "text " + digest(text)},
                            {png, QStringLiteral("image/png"), "image " + digest(png)},
                            {link, QString(), "url " + digest(link)}};
    for (const Step &step : steps) {
        QElapsedTimer clock;
        clock.start();
        copy(step.bytes, step.type);
        EXPECT_EQ(reports.next(), step.expected);
        std::printf("copy seen after %lld ms (%s)\n", static_cast<long long>(clock.elapsed()),
                    step.expected.left(5).constData());
    }
    // Nothing more while the clipboard stays as it is.
    EXPECT_TRUE(reports.next(600ms).isEmpty());
}

TEST_F(DataControlClipboardTest, WhatItWritesIsWhatAnotherProgramPastesUntilReplaced)
{
    auto clipboard = connect();
    ASSERT_TRUE(clipboard);
    const QString text = QStringLiteral("ピアからのテキスト\nline two 🌸");
    test::runTask(clipboard->writeText(text));
    EXPECT_EQ(paste(), text.toUtf8());
    // Still offered for a second reader, and in the forms text readers ask for.
    EXPECT_EQ(paste(QStringLiteral("UTF8_STRING")), text.toUtf8());
    const QByteArray types = run(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")});
    EXPECT_TRUE(types.contains("text/plain;charset=utf-8")) << types.constData();
    // This adapter reads its own selection back as any other program's.
    EXPECT_EQ(test::runTask(clipboard->readText()), text);

    const QByteArray png = makePng(300, 9);
    clipboard->writeImagePng(png);
    test::runUntil([&] { return clipboard->offeredTypes() == QStringList{QStringLiteral("image/png")}; });
    EXPECT_EQ(digest(paste(QStringLiteral("image/png"))), digest(png));
    EXPECT_EQ(test::runTask(clipboard->readImagePng()), png);
    EXPECT_FALSE(test::runTask(clipboard->readText()));
    EXPECT_THROW(clipboard->writeImagePng("not a picture"), Error);

    // Another program's copy replaces it.
    copy("someone else's");
    test::runUntil([&] { return !clipboard->offeredTypes().contains(QStringLiteral("image/png")); });
    EXPECT_EQ(test::runTask(clipboard->readText()), QStringLiteral("someone else's"));
}

// The sync service on this clipboard: a peer's text and picture become pasteable on the
// desktop and are not taken for copies of this device's; the user's next copy is.
TEST_F(DataControlClipboardTest, APeersContentIsPasteableAndNotSentBack)
{
    auto clipboard = connect();
    ASSERT_TRUE(clipboard);
    test::ClipboardStack stack(21, 40ms, clipboard.get());
    stack.sync->start();
    const auto own = [&] {
        QStringList kinds;
        for (const auto &entry : stack.entries()) {
            if (!entry->sourceDeviceName)
                kinds.append(entry->contentType);
        }
        return kinds;
    };

    stack.fromPeer({QStringLiteral("text"), QStringLiteral("a peer's text"), std::nullopt});
    ASSERT_TRUE(test::runUntil([&] { return stack.entries().size() == 1; }));
    EXPECT_EQ(paste(), "a peer's text");
    const QByteArray png = makePng(200, 4);
    stack.fromPeer({QStringLiteral("image"), QString::fromLatin1(png.toBase64()), QStringLiteral("image/png")});
    ASSERT_TRUE(test::runUntil([&] { return stack.entries().size() == 2; }));
    EXPECT_EQ(digest(paste(QStringLiteral("image/png"))), digest(png));
    test::runFor(300ms); // several polls, each reading the selection back
    EXPECT_TRUE(own().isEmpty()) << own().join(',').toStdString();

    copy("copied here");
    ASSERT_TRUE(test::runUntil([&] { return own() == QStringList{QStringLiteral("text")}; }));
    EXPECT_EQ(stack.entries()[0]->content, QStringLiteral("copied here"));
}

// A password manager's copy (text plus the KDE hint, offered by another client of the
// compositor) is seen as marked and not reported; the ordinary copy after it is.
TEST_F(DataControlClipboardTest, APasswordManagersMarkedCopyIsNotReported)
{
    auto clipboard = connect();
    auto passwordManager = connect();
    ASSERT_TRUE(clipboard && passwordManager);
    ClipboardWatcher watcher(*clipboard, ClipboardWatcherOptions{2000ms});
    Reports reports(watcher);
    watcher.start();

    const QByteArray secret = "hunter2";
    passwordManager->writeForms({{QStringLiteral("text/plain;charset=utf-8"), secret},
                                 {QStringLiteral("x-kde-passwordManagerHint"), "secret"}});
    ASSERT_TRUE(test::runUntil([&] { return clipboard->offeredTypes().contains(QStringLiteral("x-kde-passwordManagerHint")); }));
    EXPECT_TRUE(test::runTask(clipboard->holdsSecret()));
    EXPECT_EQ(test::runTask(clipboard->readText()), QString::fromUtf8(secret)); // still pasteable
    EXPECT_TRUE(reports.next(500ms).isEmpty());
    EXPECT_EQ(watcher.lastText(), QString::fromUtf8(secret));

    copy("ordinary text");
    EXPECT_EQ(reports.next(), "text " + digest("ordinary text"));
    EXPECT_FALSE(test::runTask(clipboard->holdsSecret()));
}

// A program that takes the selection and never hands its content over.
class StuckSource {
public:
    explicit StuckSource(const QString &socket)
    {
        QString problem;
        m_connection = WaylandConnection::open(socket, 5s, &problem);
        if (!m_connection)
            return;
        const WaylandGlobal *seat = m_connection->find("wl_seat");
        const WaylandGlobal *manager = m_connection->find("zwlr_data_control_manager_v1");
        if (!seat || !manager)
            return;
        m_seat = static_cast<wl_seat *>(wl_registry_bind(m_connection->registry(), seat->name, &wl_seat_interface, 1));
        m_manager = static_cast<zwlr_data_control_manager_v1 *>(
            wl_registry_bind(m_connection->registry(), manager->name, &zwlr_data_control_manager_v1_interface, 1));
        m_device = zwlr_data_control_manager_v1_get_data_device(m_manager, m_seat);
        m_source = zwlr_data_control_manager_v1_create_data_source(m_manager);
        zwlr_data_control_source_v1_offer(m_source, "text/plain;charset=utf-8");
        zwlr_data_control_device_v1_set_selection(m_device, m_source);
        // Its events are never read: the write end of every pipe it is sent stays open in
        // its socket, as with a program that hangs.
        m_ready = m_connection->flush();
    }
    ~StuckSource()
    {
        if (m_source)
            zwlr_data_control_source_v1_destroy(m_source);
        if (m_device)
            zwlr_data_control_device_v1_destroy(m_device);
        if (m_manager)
            zwlr_data_control_manager_v1_destroy(m_manager);
        if (m_seat)
            wl_seat_destroy(m_seat);
    }
    bool ready() const { return m_ready; }

private:
    std::unique_ptr<WaylandConnection> m_connection;
    wl_seat *m_seat = nullptr;
    zwlr_data_control_manager_v1 *m_manager = nullptr;
    zwlr_data_control_device_v1 *m_device = nullptr;
    zwlr_data_control_source_v1 *m_source = nullptr;
    bool m_ready = false;
};

TEST_F(DataControlClipboardTest, AProgramThatNeverAnswersCostsOneLoggedTimeOutNotAHang)
{
    DataControlClipboardOptions options;
    options.readTimeout = 300ms;
    auto clipboard = connect(options);
    ASSERT_TRUE(clipboard);
    test::LogCapture log;
    ClipboardWatcher watcher(*clipboard, ClipboardWatcherOptions{50ms});
    Reports reports(watcher);
    watcher.start();

    auto stuck = std::make_unique<StuckSource>(s_sway->socket());
    ASSERT_TRUE(stuck->ready());
    // The event loop keeps turning while the read waits.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10ms);
    const QString failure = QStringLiteral("クリップボードテキストの監視読み取りに失敗しました: ");
    ASSERT_TRUE(test::runUntil([&] { return log.contains(failure); }, 5s)) << log.lines.join('\n').toStdString();
    EXPECT_GE(ticks, 5);
    // Later polls of the same selection do not wait or log again.
    test::runFor(500ms);
    EXPECT_EQ(log.startingWith(failure).size(), 1) << log.lines.join('\n').toStdString();
    EXPECT_TRUE(reports.lines.isEmpty());

    // The next copy of a well-behaved program is seen as usual.
    copy("after the stuck one");
    EXPECT_EQ(reports.next(), "text " + digest("after the stuck one"));
    stuck.reset();
}

TEST_F(DataControlClipboardTest, ContentOverTheSizeBoundIsRefused)
{
    DataControlClipboardOptions options;
    options.maxTextBytes = 64 * 1024;
    auto clipboard = connect(options);
    ASSERT_TRUE(clipboard);
    copy(QByteArray(1024 * 1024, 'a'));
    test::runUntil([&] { return !clipboard->offeredTypes().isEmpty(); });
    try {
        test::runTask(clipboard->readText());
        ADD_FAILURE() << "a text over the bound was read";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("larger than"))) << e.message().toStdString();
    }
    // A small copy afterwards reads normally.
    copy("small");
    test::runUntil([&] { return test::runTask(clipboard->readText()) == QStringLiteral("small"); }, 5s);
    EXPECT_EQ(test::runTask(clipboard->readText()), QStringLiteral("small"));
}

// A compositor with a seat and nothing else (as GNOME's offers no data-control): the probe finds
// no data-control, so a window falls back to Qt's clipboard with the notice and headless mode
// has none.
class SeatOnlyCompositor {
public:
    SeatOnlyCompositor()
    {
        m_display = wl_display_create();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        m_path = m_dir.filePath(QStringLiteral("wayland-seat-only"));
        const QByteArray path = QFile::encodeName(m_path);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()) + 1);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0
            || wl_display_add_socket_fd(m_display, fd) != 0) {
            ::close(fd);
            m_path.clear();
            return;
        }
        wl_global_create(m_display, &wl_seat_interface, 1, nullptr,
                         [](wl_client *client, void *, uint32_t version, uint32_t id) {
                             wl_resource_create(client, &wl_seat_interface, int(version), id);
                         });
        m_thread = std::thread([this] { wl_display_run(m_display); });
    }
    ~SeatOnlyCompositor()
    {
        if (m_thread.joinable()) {
            wl_display_terminate(m_display);
            m_thread.join();
        }
        wl_display_destroy(m_display);
    }
    QString socket() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QString m_path;
    wl_display *m_display = nullptr;
    std::thread m_thread;
};

struct ScopedEnvironment {
    ScopedEnvironment(const char *name, const QString &value) : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value.toLocal8Bit());
    }
    ~ScopedEnvironment()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    const char *m_name;
    QByteArray m_old;
    bool m_had;
};

TEST_F(DataControlClipboardTest, TheProbeChoosesDataControlWhereOfferedAndFallsBackWhereNot)
{
    {
        ScopedEnvironment wayland("WAYLAND_DISPLAY", s_sway->socket());
        ClipboardSetup setup = ClipboardSetup::probe(false);
        EXPECT_EQ(setup.choice().backend, ClipboardBackend::dataControlWlr);
        EXPECT_FALSE(setup.needsQtClipboard());
        test::LogCapture log;
        const std::unique_ptr<SystemClipboard> clipboard = setup.make();
        EXPECT_EQ(clipboard->access(), ClipboardAccess::background);
        EXPECT_EQ(clipboard->backendName(), QStringLiteral("Wayland data-control (zwlr_data_control_manager_v1)"));
        EXPECT_EQ(log.startingWith(QStringLiteral("クリップボードは Wayland data-control")).size(), 1)
            << log.lines.join('\n').toStdString();
    }
    SeatOnlyCompositor compositor;
    ASSERT_FALSE(compositor.socket().isEmpty());
    ScopedEnvironment wayland("WAYLAND_DISPLAY", compositor.socket());
    ScopedEnvironment x11("DISPLAY", QString());
    {
        ClipboardSetup setup = ClipboardSetup::probe(false);
        EXPECT_EQ(setup.choice().backend, ClipboardBackend::none);
        test::LogCapture log;
        const std::unique_ptr<SystemClipboard> clipboard = setup.make();
        EXPECT_EQ(clipboard->access(), ClipboardAccess::unavailable);
        EXPECT_TRUE(setup.reason().contains(QLatin1String("data-control"))) << setup.reason().toStdString();
        EXPECT_EQ(log.startingWith(QStringLiteral("クリップボードは使えません: ")).size(), 1);
    }
    {
        ClipboardSetup setup = ClipboardSetup::probe(true);
        EXPECT_EQ(setup.choice().backend, ClipboardBackend::qt);
        EXPECT_EQ(setup.choice().access, ClipboardAccess::foregroundOnly);
        EXPECT_FALSE(clipboardLimitNotice(setup.choice().access).isEmpty());
    }
}

} // namespace
} // namespace orvanta

#endif
