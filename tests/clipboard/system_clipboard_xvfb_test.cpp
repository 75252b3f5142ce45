// The real clipboard adapter across processes on a private X server: one process writes, another
// reads the same bytes back, and a watcher in a third process sees other programs' copies even
// though it skips re-reading an unchanged clipboard. The sync service on it does not take a
// peer's content for a copy of this device's.

#include "clipboard_samples.h"
#include "clipboard_stack.h"

#include "features/clipboard/data/clipboard_watcher.h"
#include "shared/platform/qt_system_clipboard.h"

#include "support/event_loop.h"
#include "support/xvfb_server.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

using namespace std::chrono_literals;

namespace orvanta {
namespace {

using test::digest;
using test::makePng;

const char *kRoleVariable = "ORVANTA_CLIPBOARD_ROLE";
const char *kFileVariable = "ORVANTA_CLIPBOARD_FILE";

// Sanitizer builds run the child processes several times slower; their runs set a factor.
std::chrono::milliseconds scaledWait(std::chrono::milliseconds limit)
{
    const double scale = qEnvironmentVariable("ORVANTA_TEST_WAIT_SCALE").toDouble();
    return scale > 1 ? std::chrono::milliseconds(qint64(double(limit.count()) * scale)) : limit;
}

void say(const QByteArray &line)
{
    std::fputs(("ROLE:" + line + "\n").constData(), stdout);
    std::fflush(stdout);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// What a child process does, chosen by the environment. Run only as a child (a disabled test).
TEST(ClipboardProcessRole, DISABLED_Run)
{
    const QByteArray role = qgetenv(kRoleVariable);
    const QString file = QString::fromLocal8Bit(qgetenv(kFileVariable));
    QtSystemClipboard clipboard;
    if (role == "write-text") {
        test::runTask(clipboard.writeText(QString::fromUtf8(readFile(file))));
        say("ready");
        test::runFor(60s); // the owner must stay to hand the data over
    } else if (role == "write-png") {
        clipboard.writeImagePng(readFile(file));
        say("ready");
        test::runFor(60s);
    } else if (role == "write-secret-text") {
        // As a password manager copies: the text with the KDE hint beside it.
        auto *data = new QMimeData;
        data->setText(QString::fromUtf8(readFile(file)));
        data->setData(QStringLiteral("x-kde-passwordManagerHint"), "secret");
        QGuiApplication::clipboard()->setMimeData(data);
        say(test::runTask(clipboard.holdsSecret()) ? "ready marked" : "ready unmarked");
        test::runFor(60s);
    } else if (role == "write-text-then-png") {
        // As a peer's text then a peer's image are written here: the image replaces the text,
        // and this process reads back the very bytes it wrote.
        test::runTask(clipboard.writeText(QStringLiteral("a peer's text")));
        const QByteArray png = readFile(file);
        clipboard.writeImagePng(png);
        const auto text = test::runTask(clipboard.readText());
        const auto back = test::runTask(clipboard.readImagePng());
        say(QByteArray(text ? "text" : "no-text") + ' ' + (back && *back == png ? "same-png" : "other-png"));
    } else if (role == "sync-peer-text-then-image") {
        // The sync service on this display receives a peer's text, then a peer's image; then
        // this device's user copies a text. Only that copy may come out as this device's.
        test::ClipboardStack stack(9, 40ms, &clipboard);
        stack.sync->start();
        stack.fromPeer({QStringLiteral("text"), QStringLiteral("a peer's text"), std::nullopt});
        test::runUntil([&] { return stack.entries().size() == 1; });
        test::runTask(stack.watcher->poll());
        stack.fromPeer({QStringLiteral("image"), QString::fromLatin1(readFile(file).toBase64()), QStringLiteral("image/png")});
        test::runUntil([&] { return stack.entries().size() >= 2; });
        test::runTask(stack.watcher->poll());
        test::runTask(stack.watcher->poll());
        const QString copy = QStringLiteral("copied here");
        test::runTask(clipboard.writeText(copy)); // the watcher is not told: a copy of the user's
        test::runUntil([&] { return !stack.entries().isEmpty() && stack.entries()[0]->content == copy; });
        QByteArray own;
        for (const auto &entry : stack.entries()) {
            if (!entry->sourceDeviceName)
                own += ' ' + entry->contentType.toLatin1();
        }
        say("own" + own);
    } else if (role == "read") {
        const auto text = test::runTask(clipboard.readText());
        const auto png = test::runTask(clipboard.readImagePng());
        if (text)
            writeFile(file + QStringLiteral(".text"), text->toUtf8());
        if (png)
            writeFile(file + QStringLiteral(".png"), *png);
        say("done");
    } else if (role == "mark") {
        say(test::runTask(clipboard.holdsSecret()) ? "marked" : "unmarked");
    } else if (role == "watch") {
        ClipboardWatcher watcher(clipboard, ClipboardWatcherOptions{50ms});
        QObject::connect(&watcher, &ClipboardWatcher::changes, [](const ClipboardChange &change) {
            const QByteArray content = change.contentType == QLatin1String("image")
                ? QByteArray::fromBase64(change.content.toLatin1())
                : change.content.toUtf8();
            say("change " + change.contentType.toLatin1() + " " + digest(content));
        });
        watcher.start();
        say("ready");
        test::runFor(60s);
    } else {
        GTEST_SKIP() << "runs only as a child process";
    }
}

// One child process of this test program, in one role, on the private display.
class Child {
public:
    Child(const QString &display, const QByteArray &role, const QString &file)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        env.insert(QString::fromLatin1(kRoleVariable), QString::fromLatin1(role));
        env.insert(QString::fromLatin1(kFileVariable), file);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_also_run_disabled_tests"),
                         QStringLiteral("--gtest_filter=ClipboardProcessRole.DISABLED_Run")});
    }
    ~Child()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    // The next "ROLE:" line, without its prefix; empty when none came in time.
    QByteArray nextLine(std::chrono::milliseconds limit = 20s)
    {
        test::runUntil(
            [&] {
                m_buffer += m_process.readAllStandardOutput();
                return takeLine() || m_process.state() == QProcess::NotRunning;
            },
            scaledWait(limit));
        m_buffer += m_process.readAllStandardOutput();
        takeLine();
        if (m_lines.isEmpty()) {
            // Whatever the child said on the way out (a crash, a sanitizer report) explains why.
            std::fputs(m_process.readAllStandardError().constData(), stderr);
            return {};
        }
        return m_lines.takeFirst();
    }

private:
    bool takeLine()
    {
        for (qsizetype end; (end = m_buffer.indexOf('\n')) >= 0;) {
            const QByteArray line = m_buffer.left(end).trimmed();
            m_buffer.remove(0, end + 1);
            if (line.startsWith("ROLE:"))
                m_lines.append(line.mid(5));
        }
        return !m_lines.isEmpty();
    }

    QProcess m_process;
    QByteArray m_buffer;
    QList<QByteArray> m_lines;
};

class SystemClipboardXvfbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (xvfb.display().isEmpty())
            GTEST_SKIP() << "no X server for the clipboard test: " << xvfb.problem().toStdString();
        ASSERT_TRUE(dir.isValid());
    }
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }

    test::XvfbServer xvfb;
    QTemporaryDir dir;
};

TEST_F(SystemClipboardXvfbTest, AnotherProcessReadsTheSameTextAndPngBytes)
{
    const QByteArray text = QStringLiteral("  こんにちは 🌸 https://example.com/\tzwei\n").toUtf8();
    const QByteArray png = makePng(700, 7);
    ASSERT_GT(png.size(), 1'000'000);
    writeFile(path("in.txt"), text);
    writeFile(path("in.png"), png);

    {
        Child writer(xvfb.display(), "write-text", path("in.txt"));
        ASSERT_EQ(writer.nextLine(), "ready");
        Child reader(xvfb.display(), "read", path("out1"));
        ASSERT_EQ(reader.nextLine(), "done");
        EXPECT_EQ(readFile(path("out1.text")), text);
        EXPECT_FALSE(QFile::exists(path("out1.png")));
    }
    {
        Child writer(xvfb.display(), "write-png", path("in.png"));
        ASSERT_EQ(writer.nextLine(), "ready");
        Child reader(xvfb.display(), "read", path("out2"));
        ASSERT_EQ(reader.nextLine(), "done");
        EXPECT_EQ(digest(readFile(path("out2.png"))), digest(png));
        EXPECT_FALSE(QFile::exists(path("out2.text")));
    }
}

TEST_F(SystemClipboardXvfbTest, AWrittenImageReadsBackAsTheSameBytesWithoutTheEarlierText)
{
    writeFile(path("p.png"), makePng(200, 3));
    Child writer(xvfb.display(), "write-text-then-png", path("p.png"));
    EXPECT_EQ(writer.nextLine(), "no-text same-png");
}

// A peer's text, then a peer's image, on the real clipboard: the image is not taken for a copy
// of this device's (it used to be stored as this device's and sent back).
TEST_F(SystemClipboardXvfbTest, APeersImageAfterAPeersTextIsNotReportedBack)
{
    writeFile(path("peer.png"), makePng(200, 4));
    Child device(xvfb.display(), "sync-peer-text-then-image", path("peer.png"));
    EXPECT_EQ(device.nextLine(), "own text");
}

TEST_F(SystemClipboardXvfbTest, AWatcherSeesOtherProgramsCopiesOnce)
{
    const QByteArray first = makePng(300, 1);
    const QByteArray second = makePng(300, 2);
    writeFile(path("a.png"), first);
    writeFile(path("b.png"), second);
    writeFile(path("t.txt"), "copied text");

    Child watcher(xvfb.display(), "watch", QString());
    ASSERT_EQ(watcher.nextLine(), "ready");
    {
        Child writer(xvfb.display(), "write-png", path("a.png"));
        ASSERT_EQ(writer.nextLine(), "ready");
        EXPECT_EQ(watcher.nextLine(), "change image " + digest(first));
    }
    {
        Child writer(xvfb.display(), "write-text", path("t.txt"));
        ASSERT_EQ(writer.nextLine(), "ready");
        EXPECT_EQ(watcher.nextLine(), "change text " + digest("copied text"));
    }
    {
        Child writer(xvfb.display(), "write-png", path("b.png"));
        ASSERT_EQ(writer.nextLine(), "ready");
        EXPECT_EQ(watcher.nextLine(), "change image " + digest(second));
        // Nothing more while the clipboard stays as it is.
        EXPECT_TRUE(watcher.nextLine(400ms).isEmpty());
    }
}

// A password manager's copy in another program, marked with the KDE hint, is seen as marked
// by this program and never reported; the ordinary copy after it is.
TEST_F(SystemClipboardXvfbTest, APasswordManagersMarkedCopyIsNotReported)
{
    writeFile(path("secret.txt"), "hunter2");
    writeFile(path("plain.txt"), "ordinary text");
    Child watcher(xvfb.display(), "watch", QString());
    ASSERT_EQ(watcher.nextLine(), "ready");
    {
        Child writer(xvfb.display(), "write-secret-text", path("secret.txt"));
        ASSERT_EQ(writer.nextLine(), "ready marked");
        Child reader(xvfb.display(), "read", path("out"));
        ASSERT_EQ(reader.nextLine(), "done");
        EXPECT_EQ(readFile(path("out.text")), "hunter2"); // the text itself is there to paste
        EXPECT_EQ(Child(xvfb.display(), "mark", QString()).nextLine(), "marked");
        EXPECT_TRUE(watcher.nextLine(600ms).isEmpty());
    }
    Child writer(xvfb.display(), "write-text", path("plain.txt"));
    ASSERT_EQ(writer.nextLine(), "ready");
    EXPECT_EQ(watcher.nextLine(), "change text " + digest("ordinary text"));
    EXPECT_EQ(Child(xvfb.display(), "mark", QString()).nextLine(), "unmarked");
}

} // namespace
} // namespace orvanta
