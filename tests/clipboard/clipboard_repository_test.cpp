/*
 * Checks the clipboard history store. Its feed keeps entries newest first by timestamp and
 * publishes again after every save and after a clear. Entries and their optional fields outlive
 * closing and reopening the database in the same folder. Large contents leave memory once written
 * and are read back from the store on demand. Each test drives the asynchronous repository calls
 * to completion with runTask and waits for feed publications with runUntil, so every assertion
 * sees settled state.
 */
#include "clipboard_stack.h"

#include "shared/services/clipboard_item_adapter.h"

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace orvanta {
namespace {

using test::runTask;
using test::runUntil;

// Builds a text entry whose id and content are both `id`, with both optional fields empty and the
// given time, which decides its place in the feed.
ClipboardItemPtr item(const char *id, QDateTime when)
{
    return std::make_shared<ClipboardItem>(
        ClipboardItem{QString::fromLatin1(id), QStringLiteral("text"), QString::fromLatin1(id), std::nullopt,
                      std::nullopt, std::move(when)});
}

// Reduces a list to its ids so that orderings compare as one QStringList.
QStringList ids(const QList<ClipboardItemPtr> &items)
{
    QStringList out;
    for (const auto &i : items)
        out.append(i->id);
    return out;
}

TEST(ClipboardRepositoryTest, TheFeedListsNewestFirstAndFollowsEveryChange)
{
    test::ClipboardStack stack(1);
    const QDateTime t0 = QDateTime::currentDateTime();
    // The saves are out of time order, so the expected order new, middle, old can only come from
    // sorting by timestamp, not from insertion order.
    runTask(stack.history->save(item("old", t0.addSecs(-60))));
    runTask(stack.history->save(item("new", t0)));
    runTask(stack.history->save(item("middle", t0.addSecs(-30))));

    ClipboardHistoryFeed &feed = stack.history->historyFeed();
    EXPECT_FALSE(feed.isLoading());
    EXPECT_EQ(ids(feed.value()), (QStringList{"new", "middle", "old"}));
    // historyFeed returns the same object on every call, so the connection made to it below keeps
    // receiving its changes.
    EXPECT_EQ(&feed, &stack.history->historyFeed());

    QList<QList<ClipboardItemPtr>> published;
    // Snapshots the value at every changed signal, so the test sees what was published and not
    // only the current value.
    QObject::connect(&feed, &FeedBase::changed, [&] { published.append(feed.value()); });
    runTask(stack.history->save(item("newest", t0.addSecs(5))));
    ASSERT_TRUE(runUntil([&] { return !published.isEmpty(); }, 2s));
    EXPECT_EQ(ids(published.last()), (QStringList{"newest", "new", "middle", "old"}));

    // Clearing must publish too: the wait ends only once an empty list has been published.
    runTask(stack.history->clear());
    ASSERT_TRUE(runUntil([&] { return published.last().isEmpty(); }, 2s));
    EXPECT_TRUE(feed.value().isEmpty());
}

TEST(ClipboardRepositoryTest, TheHistorySurvivesARestart)
{
    // Both database instances open this folder and share one in-memory secret store, which is what
    // lets the second instance read what the first wrote.
    QTemporaryDir folder;
    test::MemorySecretStore secrets;
    LocalDbServiceOptions options;
    options.dataFolder = folder.path();
    options.secretStore = &secrets;
    const QDateTime t0 = QDateTime::currentDateTime();
    {
        LocalDbService db(options);
        runTask(db.init());
        ClipboardRepository history(db);
        auto image = item("image", t0);
        image->contentType = QStringLiteral("image");
        image->mimeType = QStringLiteral("image/png");
        image->sourceDeviceName = QStringLiteral("Pixel");
        runTask(history.save(image));
        // 1.5 seconds older than the image, so after the reopen it must still sort after it.
        runTask(history.save(item("before", t0.addMSecs(-1500))));
    }
    LocalDbService db(options);
    runTask(db.init());
    ClipboardRepository history(db);
    const auto items = history.historyFeed().value();
    // ASSERT rather than EXPECT, because the indexed reads below would go out of range if the list
    // came back short.
    ASSERT_EQ(ids(items), (QStringList{"image", "before"}));
    EXPECT_EQ(items[0]->mimeType, QStringLiteral("image/png"));
    EXPECT_EQ(items[0]->sourceDeviceName, QStringLiteral("Pixel"));
    // An entry saved without a mime type reads back as nullopt, not as an empty string.
    EXPECT_EQ(items[1]->mimeType, std::nullopt);
}

// A large picture or text leaves memory once it is written, and again after a restart: it is
// read from the store when asked for; a text keeps its start and length for the list. Saved
// again (as an entry replaced under its id would be), it is written whole.
TEST(ClipboardRepositoryTest, LargeContentStaysInTheStoreAndIsSavedAgainWhole)
{
    // 200 KiB of bytes cycling through values (i * 13 wraps modulo 256), stored below as base64
    // text.
    QByteArray png(200 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < png.size(); ++i)
        png[i] = char(i * 13);
    QString text;
    // Grows the text until its UTF-8 size reaches the adapter's threshold. Mixing CJK, emoji and
    // ASCII makes the UTF-8 size and the QString length differ, so the length check in `held`
    // counts UTF-16 units, not bytes.
    while (text.toUtf8().size() < ClipboardItemAdapter::kHeldContentBytes)
        text += QStringLiteral("行 %1 🌸 line\n").arg(text.size());
    struct Case {
        const char *contentType;
        QString content;
    };
    for (const Case &c : {Case{"image", QString::fromLatin1(png.toBase64())}, Case{"text", text}}) {
        SCOPED_TRACE(c.contentType);
        QTemporaryDir folder;
        test::MemorySecretStore secrets;
        LocalDbServiceOptions options;
        options.dataFolder = folder.path();
        options.secretStore = &secrets;
        // Each call opens a fresh database and repository on the same folder. It hands the step
        // the newest entry, or null when the history is empty, so every step runs after a restart.
        const auto restart = [&](const std::function<void(ClipboardRepository &, const ClipboardItemPtr &)> &step) {
            LocalDbService db(options);
            runTask(db.init());
            ClipboardRepository history(db);
            const auto items = history.historyFeed().value();
            step(history, items.isEmpty() ? nullptr : items[0]);
        };
        // The held state: content cleared from memory but reachable through loadContent. For text,
        // the length and the first kHeldPreviewChars characters are also kept for the list.
        const auto held = [&](const ClipboardItemPtr &entry) {
            // An ASSERT here returns only from this lambda, so a failure does not end the test;
            // the scoped traces tell which step it happened in.
            ASSERT_TRUE(entry && entry->storedContent);
            EXPECT_TRUE(entry->content.isEmpty());
            EXPECT_EQ(entry->loadContent(), c.content);
            if (entry->contentType == QLatin1String("text")) {
                EXPECT_EQ(entry->contentLength(), c.content.size());
                EXPECT_EQ(entry->contentHead(), c.content.left(ClipboardItem::kHeldPreviewChars));
            }
        };
        // First run: the entry must be held right after it is written, with no restart in between.
        restart([&](ClipboardRepository &history, const ClipboardItemPtr &) {
            auto entry = item("entry", QDateTime::currentDateTime());
            entry->contentType = QString::fromLatin1(c.contentType);
            entry->content = c.content;
            runTask(history.save(entry));
            SCOPED_TRACE("written");
            held(entry);
        });
        // Second run: the entry read back after a restart is held. Saving it again with only its
        // device name changed must still write the whole content, although its in-memory content
        // is empty.
        restart([&](ClipboardRepository &history, const ClipboardItemPtr &entry) {
            held(entry);
            entry->sourceDeviceName = QStringLiteral("Pixel");
            runTask(history.save(entry));
            SCOPED_TRACE("written again");
            held(entry);
        });
        // Third run: both the changed name and the full content survived the second save.
        restart([&](ClipboardRepository &, const ClipboardItemPtr &entry) {
            EXPECT_EQ(entry->sourceDeviceName, QStringLiteral("Pixel"));
            held(entry);
        });
    }
}

} // namespace
} // namespace orvanta
