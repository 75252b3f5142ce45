#include "features/clipboard/data/clipboard_watcher.h"

#include "support/event_loop.h"
#include "support/fake_system_clipboard.h"
#include "support/log_capture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace orvanta {
namespace {

// PNG-looking bytes: the signature, a byte that names the picture, then filler up to `size`.
QByteArray png(char head, qsizetype size = 600, char tail = 'x')
{
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    bytes.append(head);
    bytes.append(QByteArray(size - bytes.size(), tail));
    return bytes;
}

ClipboardChange imageChange(const QByteArray &bytes)
{
    return {QStringLiteral("image"), QString::fromLatin1(bytes.toBase64()), QStringLiteral("image/png")};
}

ClipboardChange textChange(const QString &text, const char *type = "text")
{
    return {QString::fromLatin1(type), text, std::nullopt};
}

class ClipboardWatcherTest : public ::testing::Test {
protected:
    ClipboardWatcherTest()
    {
        QObject::connect(&watcher, &ClipboardWatcher::changes, [this](const ClipboardChange &c) { seen.push_back(c); });
    }

    // One poll, then the queued deliveries.
    void pollOnce()
    {
        test::runTask(watcher.poll());
        QCoreApplication::processEvents();
    }

    // The lines that say a marked copy was kept back.
    static qsizetype withheldLines(const test::LogCapture &log)
    {
        return log.startingWith(QStringLiteral("パスワードマネージャーが秘密として指定したコピーは")).size();
    }

    test::FakeSystemClipboard clipboard;
    ClipboardWatcher watcher{clipboard, ClipboardWatcherOptions{std::chrono::milliseconds(20)}};
    std::vector<ClipboardChange> seen;
};

TEST_F(ClipboardWatcherTest, ClassifiesLinksOnTheTrimmedCopyAndKeepsTheTextAsRead)
{
    struct Row {
        const char *text;
        const char *type;
    };
    const Row rows[] = {
        {"https://example.com/a?b=c", "url"},
        {"http://example.com", "url"},
        {"HTTPS://EXAMPLE.COM/Path", "url"},
        {"HtTp://x", "url"},
        {"  https://example.com/  \n", "url"},
        {"\thttp://example.com\t", "url"},
        {"see https://example.com", "text"},
        {"https://example.com/a b", "text"},
        {"https://example.com\nhttps://example.org", "text"},
        {"ftp://example.com", "text"},
        {"file:///etc/hosts", "text"},
        {"https://", "text"},
        {"http://", "text"},
        {"https:/example.com", "text"},
        {"example.com", "text"},
        {"日本語のテキスト", "text"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        seen.clear();
        clipboard.setText(QString::fromUtf8(row.text));
        pollOnce();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], textChange(QString::fromUtf8(row.text), row.type));
    }
}

TEST_F(ClipboardWatcherTest, ReportsTheSameTextOnceAndIgnoresEmptyText)
{
    clipboard.setText(QStringLiteral("hello"));
    pollOnce();
    pollOnce();
    clipboard.setText(QStringLiteral("hello")); // copied again
    pollOnce();
    clipboard.setText(QString());
    pollOnce();
    EXPECT_EQ(seen, std::vector<ClipboardChange>{textChange(QStringLiteral("hello"))});
    EXPECT_EQ(watcher.lastText(), QStringLiteral("hello"));
}

// The first text again after a picture is not reported, and neither is the picture after it:
// the peers still hold that picture. Once a new text was seen (copied here or written by a
// peer), the same picture again is a new copy.
TEST_F(ClipboardWatcherTest, TextImageThenTheFirstTextAgainThenTheImageAgain)
{
    const QByteArray picture = png('A');
    clipboard.setText(QStringLiteral("first"));
    pollOnce();
    clipboard.setPng(picture);
    pollOnce();
    clipboard.setText(QStringLiteral("first"));
    pollOnce();
    clipboard.setPng(picture); // the same image again
    pollOnce();
    clipboard.setText(QStringLiteral("second"));
    pollOnce();
    clipboard.setPng(picture);
    pollOnce();
    clipboard.setPng(picture); // twice in a row: once
    pollOnce();
    clipboard.setText(QStringLiteral("from a peer"));
    watcher.setLastText(QStringLiteral("from a peer"));
    pollOnce();
    clipboard.setPng(picture);
    pollOnce();
    EXPECT_EQ(seen, (std::vector<ClipboardChange>{textChange(QStringLiteral("first")), imageChange(picture),
                                                  textChange(QStringLiteral("second")), imageChange(picture),
                                                  imageChange(picture)}));
    // The content is the Base64 of every byte, padding included.
    EXPECT_EQ(QByteArray::fromBase64(seen[1].content.toLatin1()), picture);
}


TEST_F(ClipboardWatcherTest, OnlyTheFirst256BytesTellImagesApart)
{
    const QByteArray first = png('A', 4000, 'x');
    const QByteArray sameHead = png('A', 4000, 'x').left(256) + QByteArray(3744, 'y');
    const QByteArray otherHead = png('B', 4000, 'x');
    const QByteArray shortImage = png('C', 20);
    clipboard.setPng(first);
    pollOnce();
    clipboard.setPng(sameHead);
    pollOnce();
    clipboard.setPng(otherHead);
    pollOnce();
    clipboard.setPng(shortImage);
    pollOnce();
    clipboard.setPng(QByteArray());
    pollOnce();
    EXPECT_EQ(seen, (std::vector<ClipboardChange>{imageChange(first), imageChange(otherHead), imageChange(shortImage)}));
}

TEST_F(ClipboardWatcherTest, APollThatReportsTextDoesNotLookAtTheImage)
{
    clipboard.setTextAndPng(QStringLiteral("caption"), png('A'));
    pollOnce();
    EXPECT_EQ(clipboard.imageReads, 0);
    EXPECT_EQ(seen, std::vector<ClipboardChange>{textChange(QStringLiteral("caption"))});
    pollOnce();
    // Each once: the picture is not sent again and again beside its text.
    pollOnce();
    pollOnce();
    EXPECT_EQ(seen, (std::vector<ClipboardChange>{textChange(QStringLiteral("caption")), imageChange(png('A'))}));
}

TEST_F(ClipboardWatcherTest, TextWrittenByAnotherPartIsNotReported)
{
    clipboard.setText(QStringLiteral("mine"));
    pollOnce();
    test::runTask(clipboard.writeText(QStringLiteral("from a peer")));
    watcher.setLastText(QStringLiteral("from a peer"));
    pollOnce();
    EXPECT_EQ(seen, std::vector<ClipboardChange>{textChange(QStringLiteral("mine"))});
}

// A peer's copy written while a poll reads: the read gave what was there before the write, and
// the platform may report the write only later, so that read is not a copy made here.
TEST_F(ClipboardWatcherTest, APeersCopyWrittenDuringTheReadIsNotSentBack)
{
    clipboard.setText(QStringLiteral("first from a peer"));
    watcher.setLastText(QStringLiteral("first from a peer"));
    clipboard.afterTextRead = [this] {
        clipboard.afterTextRead = nullptr;
        watcher.setLastText(QStringLiteral("second from a peer")); // its change is not reported yet
    };
    pollOnce();
    clipboard.setText(QStringLiteral("second from a peer"));
    pollOnce();
    EXPECT_TRUE(seen.empty());
    clipboard.setText(QStringLiteral("mine"));
    pollOnce();
    EXPECT_EQ(seen, std::vector<ClipboardChange>{textChange(QStringLiteral("mine"))});
}

TEST_F(ClipboardWatcherTest, ChangesArriveAfterThePollNotInsideIt)
{
    clipboard.setText(QStringLiteral("later"));
    test::runTask(watcher.poll());
    EXPECT_TRUE(seen.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(ClipboardWatcherTest, FailedReadsAreLoggedAndCostOnlyThatPoll)
{
    test::LogCapture log;
    clipboard.setText(QStringLiteral("kept"));
    pollOnce();
    clipboard.setPng(png('A'));
    clipboard.failTextReads = true;
    pollOnce(); // the text cannot be read, the image still is
    EXPECT_EQ(log.startingWith(QStringLiteral("クリップボードテキストの監視読み取りに失敗しました: text read refused")).size(), 1);
    EXPECT_EQ(seen, (std::vector<ClipboardChange>{textChange(QStringLiteral("kept")), imageChange(png('A'))}));

    clipboard.failTextReads = false;
    clipboard.failImageReads = true;
    clipboard.setPng(png('B'));
    pollOnce();
    EXPECT_EQ(log.startingWith(QStringLiteral("クリップボード画像の監視読み取りに失敗しました: image read refused")).size(), 1);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(watcher.lastText(), QStringLiteral("kept"));

    clipboard.failImageReads = false;
    pollOnce(); // the failure cost only that poll
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2], imageChange(png('B')));
}

TEST_F(ClipboardWatcherTest, AnUnchangedClipboardIsNotReadAgainWhereThePlatformReportsChanges)
{
    clipboard.setPng(png('A'));
    for (int i = 0; i < 5; ++i)
        pollOnce();
    EXPECT_EQ(clipboard.imageReads, 1);
    EXPECT_EQ(clipboard.textReads, 5);

    clipboard.setPng(png('A')); // copied again: read again, still not reported
    pollOnce();
    EXPECT_EQ(clipboard.imageReads, 2);
    EXPECT_EQ(seen.size(), 1u);

    // Clipboard empty of images: not read again either, until something changes.
    clipboard.setText(QString());
    pollOnce();
    pollOnce();
    EXPECT_EQ(clipboard.imageReads, 3);
    clipboard.setPng(png('B'));
    pollOnce();
    EXPECT_EQ(clipboard.imageReads, 4);
    EXPECT_EQ(seen, (std::vector<ClipboardChange>{imageChange(png('A')), imageChange(png('B'))}));
}

TEST_F(ClipboardWatcherTest, WithoutChangeReportsEveryPollReadsTheImage)
{
    clipboard.reportChanges = false;
    clipboard.setPng(png('A'));
    pollOnce();
    pollOnce();
    clipboard.setPngSilently(png('B'));
    pollOnce();
    EXPECT_EQ(clipboard.imageReads, 3);
    EXPECT_EQ(seen, (std::vector<ClipboardChange>{imageChange(png('A')), imageChange(png('B'))}));
}

// A password manager's marked copy stays here: nothing is published, one line says why, and
// the next ordinary copy (even the text copied before it) is noticed as usual.
TEST_F(ClipboardWatcherTest, MarkedCopiesAreNotPublishedAndTheNextCopyIs)
{
    test::LogCapture log;
    clipboard.setText(QStringLiteral("before"));
    pollOnce();
    clipboard.setSecretText(QStringLiteral("hunter2"));
    pollOnce();
    pollOnce();
    EXPECT_EQ(watcher.lastText(), QStringLiteral("hunter2"));
    EXPECT_EQ(withheldLines(log), 1);
    clipboard.setText(QStringLiteral("before"));
    pollOnce();

    clipboard.setPng(png('s'));
    clipboard.secret = true;
    pollOnce();
    clipboard.setPng(png('o'));
    pollOnce();
    EXPECT_EQ(seen, (std::vector<ClipboardChange>{textChange(QStringLiteral("before")), textChange(QStringLiteral("before")),
                                                  imageChange(png('o'))}));
    EXPECT_EQ(withheldLines(log), 2);
}

// Where the platform reports changes, content that changed while it was read is not
// published from that read: the mark seen may have been another copy's. The next poll
// reports what the clipboard holds then.
TEST_F(ClipboardWatcherTest, ContentThatChangedDuringTheReadWaitsForTheNextPoll)
{
    clipboard.setText(QStringLiteral("first"));
    clipboard.afterTextRead = [this] {
        clipboard.afterTextRead = nullptr;
        clipboard.setText(QStringLiteral("second"));
    };
    pollOnce();
    EXPECT_TRUE(seen.empty());
    pollOnce();
    EXPECT_EQ(seen, std::vector<ClipboardChange>{textChange(QStringLiteral("second"))});
}

// On X11 the owner change reaches the program after a read may already have taken the new
// owner's text while the old owner's marks were still the ones known. That read is withheld;
// once the change is reported the text is judged again and goes out. A secret judged again
// is logged once.
TEST_F(ClipboardWatcherTest, CopyReadUnderTheMarksOfTheSecretBeforeItGoesOutOnceTheChangeIsReported)
{
    test::LogCapture log;
    clipboard.setSecretText(QStringLiteral("hunter2"));
    pollOnce();
    clipboard.setTextSilently(QStringLiteral("after the secret"));
    pollOnce();
    EXPECT_TRUE(seen.empty());
    clipboard.secret = false;
    clipboard.reportChange();
    pollOnce();
    pollOnce();
    EXPECT_EQ(seen, std::vector<ClipboardChange>{textChange(QStringLiteral("after the secret"))});

    // A withheld copy judged again while it is still marked stays, with no second line.
    clipboard.setSecretText(QStringLiteral("hunter3"));
    pollOnce();
    clipboard.reportChange();
    pollOnce();
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(withheldLines(log), 3);
}

// What this program itself put on the clipboard after a withheld copy is not sent back.
TEST_F(ClipboardWatcherTest, OwnWriteAfterAWithheldCopyIsNotJudgedAgain)
{
    clipboard.setSecretText(QStringLiteral("hunter2"));
    pollOnce();
    clipboard.setText(QStringLiteral("from a peer"));
    watcher.setLastText(QStringLiteral("from a peer"));
    pollOnce();
    EXPECT_TRUE(seen.empty());
}

TEST_F(ClipboardWatcherTest, StartPollsEveryIntervalBeginningOneIntervalLater)
{
    clipboard.setText(QStringLiteral("already there"));
    watcher.start();
    watcher.start();
    EXPECT_EQ(clipboard.textReads, 0);
    ASSERT_TRUE(test::runUntil([&] { return !seen.empty(); }, 2s));
    EXPECT_EQ(seen, std::vector<ClipboardChange>{textChange(QStringLiteral("already there"))});
    const int reads = clipboard.textReads;
    clipboard.setText(QStringLiteral("next"));
    ASSERT_TRUE(test::runUntil([&] { return seen.size() == 2; }, 2s));
    EXPECT_GT(clipboard.textReads, reads);
}

} // namespace
} // namespace orvanta
