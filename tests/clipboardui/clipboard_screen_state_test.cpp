// The clipboard screen's behaviour without a window: rows, copies that do not echo, links,
// manual sync notices and the auto-sync switch shared with the settings screen.

#include "clipboard_ui_stack.h"

#include "features/clipboard/presentation/clipboard_image_provider.h"
#include "features/settings/presentation/settings_screen_state.h"
#include "shared/services/json.h"
#include "support/log_capture.h"

#include <QQuickTextureFactory>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace std::chrono_literals;

namespace orvanta {
namespace {

using test::runFor;
using test::runTask;
using test::runUntil;

QVariantMap rowOf(const ClipboardScreenState &state, const QString &id)
{
    for (const QVariant &row : state.items()) {
        if (row.toMap().value(QStringLiteral("id")).toString() == id)
            return row.toMap();
    }
    return {};
}

int clipboardMessages(const QList<PeerMessage> &messages)
{
    int n = 0;
    for (const auto &m : messages)
        n += json::text(m.data, "type") == QLatin1String("CLIPBOARD_SYNC");
    return n;
}

class ClipboardScreenStateTest : public ::testing::Test {
protected:
    test::ClipboardUiStack ui{101};
};

TEST_F(ClipboardScreenStateTest, RowsNewestFirstWithIconsTitlesLabelsAndThumbnails)
{
    ClipboardScreenState state(ui.screenServices());
    EXPECT_FALSE(state.hasHistory());
    EXPECT_TRUE(state.items().isEmpty());

    // A 1600 x 400 picture, four times as wide as it is tall, so that the thumbnail checks below
    // can tell scaling from cropping.
    const QByteArray wide = test::pngOf(1600, 400);
    const QString longText = QStringLiteral("一行目\n二行目\n三行目\n四行目");
    // The minutesAgo values from 6 down to 1 make this text the oldest entry and the "note" entry
    // the newest, which fixes the order checked below.
    const auto text = ui.add(QStringLiteral("text"), longText, std::nullopt, 6);
    const auto link = ui.add(QStringLiteral("url"), QStringLiteral(" https://example.org/a "), QStringLiteral("Pixel 8"), 5);
    const auto picture = ui.add(QStringLiteral("image"), QString::fromLatin1(wide.toBase64()), QStringLiteral("相手"), 4);
    // Neither of these two image entries decodes into a picture: the first is not base64 and the
    // second decodes to plain bytes. Both must fall back to the "画像" title and show no image.
    const auto notBase64 = ui.add(QStringLiteral("image"), QStringLiteral("@@not base64@@"), std::nullopt, 3);
    const auto notImage = ui.add(QStringLiteral("image"), QString::fromLatin1(QByteArray("plain bytes").toBase64()),
                                 std::nullopt, 2);
    // A content type the screen has no icon for gets the text icon, and its content is used as the
    // title.
    const auto other = ui.add(QStringLiteral("note"), QStringLiteral("another kind"), std::nullopt, 1);

    ASSERT_TRUE(state.hasHistory());
    const QVariantList rows = state.items();
    ASSERT_EQ(rows.size(), 6);
    QStringList order;
    for (const QVariant &row : rows)
        order << row.toMap().value(QStringLiteral("id")).toString();
    // Rows come out newest first by timestamp, which is the reverse of the order they were added
    // in.
    EXPECT_EQ(order, (QStringList{other->id, notImage->id, notBase64->id, picture->id, link->id, text->id}));

    struct Expected {
        ClipboardItemPtr item;
        const char *icon;
        QString title;
        bool showsImage;
        QString subtitle;
        bool canOpen;
    };
    // An entry with no source device is labelled "このデバイス". A link keeps its surrounding spaces in
    // the title, but only the link row can be opened. A picture that shows as an image has an
    // empty title.
    const Expected expected[] = {
        {text, "text_snippet", QStringLiteral("一行目\n二行目") + QChar(0x2026), false, QStringLiteral("このデバイス"), false},
        {link, "link", QStringLiteral(" https://example.org/a "), false, QStringLiteral("Pixel 8 から"), true},
        {picture, "image", QString(), true, QStringLiteral("相手 から"), false},
        {notBase64, "image", QStringLiteral("画像"), false, QStringLiteral("このデバイス"), false},
        {notImage, "image", QStringLiteral("画像"), false, QStringLiteral("このデバイス"), false},
        {other, "text_snippet", QStringLiteral("another kind"), false, QStringLiteral("このデバイス"), false},
    };
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.item->content.left(30).toStdString());
        const QVariantMap row = rowOf(state, e.item->id);
        EXPECT_EQ(row.value(QStringLiteral("icon")).toString(), QLatin1String(e.icon));
        EXPECT_EQ(row.value(QStringLiteral("title")).toString(), e.title);
        EXPECT_EQ(row.value(QStringLiteral("showsImage")).toBool(), e.showsImage);
        EXPECT_EQ(row.value(QStringLiteral("imageSource")).toString(),
                  e.showsImage ? QStringLiteral("image://clipboard/") + e.item->id : QString());
        EXPECT_EQ(row.value(QStringLiteral("subtitle")).toString(), e.subtitle);
        EXPECT_EQ(row.value(QStringLiteral("canOpen")).toBool(), e.canOpen);
    }

    // The thumbnail is scaled down, never squeezed, and still covers a 720 x 160 box.
    const QImage thumb = state.thumbnail(picture->id);
    ASSERT_FALSE(thumb.isNull());
    // The scale factor is 720 / 1600 = 0.45, so the height becomes 400 × 0.45 = 180, which is at
    // least 160. The width fills the box and nothing has to be cut.
    EXPECT_EQ(thumb.size(), QSize(720, 180));
    // With red on the left and blue on the right, probing near both ends shows the picture was
    // neither squeezed nor mirrored.
    EXPECT_EQ(thumb.pixelColor(10, 90), QColor(Qt::red));
    EXPECT_EQ(thumb.pixelColor(710, 90), QColor(Qt::blue));
    // Bytes that are not a picture give a null image, not an empty thumbnail.
    EXPECT_TRUE(state.thumbnail(notImage->id).isNull());

    // A tall picture keeps only its middle band, still covering the box.
    const QImage tall = ClipboardImageProvider::thumbnail(QString::fromLatin1(test::pngOf(200, 3000).toBase64()));
    // The tall picture is not scaled up past its 200-pixel width. Only a 100-pixel band of its
    // 3000-pixel height is kept.
    EXPECT_EQ(tall.size(), QSize(200, 100));

    // One entry deleted: that row goes, the others stay.
    state.removeEntry(other->id);
    // Removal goes through the store and the feed, so the screen changes later. The test waits for
    // that instead of checking at once.
    ASSERT_TRUE(runUntil([&] { return state.items().size() == 5; }));
    EXPECT_TRUE(rowOf(state, other->id).isEmpty());
    // The store itself lost the entry, not just the screen.
    EXPECT_EQ(ui.stack.entries().size(), 5);

    // "すべて削除" asks first: "キャンセル" keeps everything, "すべて削除" empties the screen at
    // once (one change of the feed later).
    QList<std::pair<int, QVariantMap>> asked;
    // Records every dialog the screen asks for, together with its id, so that the test can answer
    // that dialog through the navigator.
    QObject::connect(&ui.navigator, &Navigator::dialogRequested,
                     [&](int id, const QString &kind, const QVariantMap &arguments) {
                         EXPECT_EQ(kind, QStringLiteral("ConfirmDialog"));
                         asked.append({id, arguments});
                     });
    state.clearHistory();
    ASSERT_TRUE(runUntil([&] { return asked.size() == 1; }));
    EXPECT_EQ(asked[0].second.value(QStringLiteral("title")).toString(), QStringLiteral("履歴をすべて削除しますか？"));
    EXPECT_EQ(asked[0].second.value(QStringLiteral("yesLabel")).toString(), QStringLiteral("すべて削除"));
    // Answering false is the "キャンセル" choice. The 50 ms wait gives any wrongful deletion time to
    // show before the counts are checked.
    ui.navigator.answerDialog(asked[0].first, false);
    runFor(50ms);
    EXPECT_EQ(state.items().size(), 5);
    EXPECT_EQ(ui.stack.entries().size(), 5);

    // The spy starts after the cancelled attempt, so it counts only changes caused by the
    // confirmed clear.
    QSignalSpy changed(&state, &ClipboardScreenState::itemsChanged);
    state.clearHistory();
    ASSERT_TRUE(runUntil([&] { return asked.size() == 2; }));
    ui.navigator.answerDialog(asked[1].first, true);
    ASSERT_TRUE(runUntil([&] { return !state.hasHistory(); }));
    EXPECT_TRUE(state.items().isEmpty());
    EXPECT_TRUE(ui.stack.entries().isEmpty());
    // At least one change, not exactly one, because the feed may publish more than once while
    // clearing.
    EXPECT_GE(changed.size(), 1);
    // Once its entry is gone, the picture no longer yields a thumbnail.
    EXPECT_TRUE(state.thumbnail(picture->id).isNull());
}

TEST_F(ClipboardScreenStateTest, PreviewKeepsTwoLinesAndMarksWhatIsLeftOut)
{
    const QString more = QString(QChar(0x2026));
    EXPECT_EQ(ClipboardScreenState::previewText(QStringLiteral("a")), QStringLiteral("a"));
    EXPECT_EQ(ClipboardScreenState::previewText(QStringLiteral("a\nb")), QStringLiteral("a\nb"));
    // A trailing newline counts as a third, empty line, so "a\nb\n" still gets the ellipsis.
    EXPECT_EQ(ClipboardScreenState::previewText(QStringLiteral("a\nb\n")), QStringLiteral("a\nb") + more);
    EXPECT_EQ(ClipboardScreenState::previewText(QStringLiteral("a\nb\nc\nd")), QStringLiteral("a\nb") + more);
    // A single 5000-character line is cut to 2000 characters plus the ellipsis.
    EXPECT_EQ(ClipboardScreenState::previewText(QString(5000, QLatin1Char('x'))), QString(2000, QLatin1Char('x')) + more);
}

// Copies back to the clipboard are not the user's copies: with auto-sync on and a peer
// connected, neither a text nor an image copy is stored again or sent.
class ClipboardCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The peer approves every PIN request at once, so the pairing needs no user.
        peer.services.handshakes->onPinPairingRequest = [](QString, QString) -> QCoro::Task<bool> { co_return true; };
        ASSERT_TRUE(runTask(ui.stack.services.handshakes->pairWithPin(peer.asDiscovered(), OneShot<Unit>(), {}), 10s));
        // Sync starts only after both ends report the link. Each side checks its own connection
        // for the other's id.
        ASSERT_TRUE(runUntil([&] {
            return ui.stack.connection->isConnected(peer.id()) && peer.connection->isConnected(ui.stack.id());
        }));
        ui.stack.sync->start();
        peer.sync->start();
    }

    // Lets the watcher look at the clipboard a few more times.
    void letWatcherPoll()
    {
        // textReads counts the fake clipboard's reads. Five more reads mean the watcher has looked
        // at the current content several times since the last change.
        const int reads = ui.stack.clipboard.textReads;
        ASSERT_TRUE(runUntil([&] { return ui.stack.clipboard.textReads >= reads + 5; }));
        runFor(50ms); // anything it published would reach the history and the peer by now
    }

    test::ClipboardUiStack ui{102};
    test::ClipboardStack peer{103};
};

TEST_F(ClipboardCopyTest, CopiesOfTextAndImagesAreNeitherStoredAgainNorSent)
{
    ClipboardScreenState state(ui.screenServices());
    const QString longText = QStringLiteral("line 1\nline 2\nline 3\nline 4");
    const QByteArray png = test::pngOf(64, 32);
    const auto text = ui.add(QStringLiteral("text"), longText, QStringLiteral("Phone"), 3);
    const auto picture = ui.add(QStringLiteral("image"), QString::fromLatin1(png.toBase64()), QStringLiteral("Phone"), 2);
    letWatcherPoll();
    // The baseline must be exactly the two added entries, so later comparisons measure only what
    // the copies cause.
    const int entries = int(ui.stack.entries().size());
    ASSERT_EQ(entries, 2);
    // The peer's count of CLIPBOARD_SYNC messages so far. Later checks compare against this count,
    // not against zero.
    const int sent = clipboardMessages(peer.received);

    state.copy(text->id);
    ASSERT_TRUE(runUntil([&] { return ui.notices.size() == 1; }));
    EXPECT_EQ(ui.notices.last(), QStringLiteral("コピーしました"));
    EXPECT_EQ(ui.stack.clipboard.text(), longText); // the whole text, not the preview
    // Checked before any poll: the watcher's last text already equals the copy, so its next read
    // sees the copy as already known.
    EXPECT_EQ(ui.stack.watcher->lastText(), longText);
    letWatcherPoll();

    state.copy(picture->id);
    // ASSERT_EQ with no wait: the image copy is expected to have reported by the time copy
    // returns, unlike the text copy awaited above.
    ASSERT_EQ(ui.notices.size(), 2);
    EXPECT_EQ(ui.notices.last(), QStringLiteral("コピーしました"));
    ASSERT_EQ(ui.stack.clipboard.imageWrites.size(), 1);
    // The clipboard gets the original PNG bytes, not the thumbnail.
    EXPECT_EQ(ui.stack.clipboard.png(), png);
    letWatcherPoll();

    EXPECT_EQ(ui.stack.entries().size(), entries);
    EXPECT_EQ(clipboardMessages(peer.received), sent);
    // The peer stored nothing, in addition to receiving no new sync message.
    EXPECT_TRUE(peer.entries().isEmpty());

    // The user's own next copy still travels.
    ui.stack.clipboard.setText(QStringLiteral("typed later"));
    // A change made directly on the clipboard, not by the screen, reaches the peer. Only the
    // screen's own copies are held back.
    ASSERT_TRUE(runUntil([&] { return peer.clipboard.text() == QStringLiteral("typed later"); }));
    // That change is also added to the local history, as one more entry.
    EXPECT_EQ(ui.stack.entries().size(), entries + 1);
}

TEST_F(ClipboardScreenStateTest, ImagesThatCannotBeShownAreNotCopied)
{
    ClipboardScreenState state(ui.screenServices());
    // PNG signature, then garbage: base64 is fine, the picture is not.
    QByteArray broken("\x89PNG\r\n\x1a\n", 8);
    broken.append(QByteArray(100, 'q'));
    const auto rows = {ui.add(QStringLiteral("image"), QStringLiteral("%%%"), std::nullopt, 2),
                       ui.add(QStringLiteral("image"), QString::fromLatin1(broken.toBase64()), std::nullopt, 1)};
    // The capture starts before the copies, so it sees both failure lines.
    test::LogCapture log;
    for (const auto &item : rows) {
        EXPECT_EQ(rowOf(state, item->id).value(QStringLiteral("title")).toString(), QStringLiteral("画像"));
        state.copy(item->id);
    }
    runFor(20ms);
    EXPECT_TRUE(ui.stack.clipboard.imageWrites.isEmpty());
    EXPECT_TRUE(ui.notices.isEmpty());
    // One log line per failed copy, and no notice to the user.
    EXPECT_EQ(log.startingWith(QStringLiteral("クリップボードへの画像書き込みに失敗しました: ")).size(), 2);
}

// A picture that stayed in the store (as after a restart) is read only when its row asks the
// image provider for it, decoded once, and copied back whole; an unreadable or lost one turns
// its row into "画像".
TEST_F(ClipboardScreenStateTest, PicturesLeftInTheStoreAreReadWhenTheirRowAsks)
{
    // load counts each call. With no text it throws Error, which takes the same path as an entry
    // whose stored frame fails its check.
    struct CountingContent : StoredContent {
        QString load() const override
        {
            ++loads;
            if (!text)
                throw Error(QStringLiteral("the frame no longer checks out"));
            return *text;
        }
        std::optional<QString> text;
        // Mutable because load is const but must still count.
        mutable int loads = 0;
    };
    const QByteArray png = test::pngOf(1600, 400);
    // A history feed owned by the test. Its items carry only storedContent and no inline content,
    // so every picture has to be loaded.
    Feed<QList<ClipboardItemPtr>> history;
    std::map<QString, std::shared_ptr<CountingContent>> stored;
    QList<ClipboardItemPtr> entries;
    for (const auto &[id, text] : std::vector<std::pair<QString, std::optional<QString>>>{
             {QStringLiteral("picture"), QString::fromLatin1(png.toBase64())},
             {QStringLiteral("notImage"), QString::fromLatin1(QByteArray("plain bytes").toBase64())},
             {QStringLiteral("lost"), std::nullopt}}) {
        auto item = std::make_shared<ClipboardItem>();
        item->id = id;
        item->contentType = QStringLiteral("image");
        auto content = std::make_shared<CountingContent>();
        content->text = text;
        item->storedContent = content;
        stored[id] = content;
        entries.append(item);
    }
    history.publish(entries);
    auto services = ui.screenServices();
    services.feeds.clipboardHistory = &history;
    ClipboardScreenState state(services);
    ClipboardImageProvider provider;
    // With the provider attached, the screen's rows learn the outcome of each image request.
    state.useImageProvider(&provider);

    for (const auto &[id, content] : stored) {
        SCOPED_TRACE(id.toStdString());
        // Rows claim to show an image before anything is read. Only a failed request changes that.
        EXPECT_EQ(content->loads, 0) << "nothing is read before a row asks";
        EXPECT_TRUE(rowOf(state, id).value(QStringLiteral("showsImage")).toBool());
    }

    // Requests the image asynchronously, waits for finished, and turns the texture factory into a
    // QImage. A response with no factory yields a null image.
    const auto request = [&](const QString &id) {
        std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, QSize()));
        bool finished = false;
        QObject::connect(response.get(), &QQuickImageResponse::finished, [&] { finished = true; });
        EXPECT_TRUE(runUntil([&] { return finished; }));
        std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
        return factory ? factory->image() : QImage();
    };
    test::LogCapture log;
    const QImage thumb = request(QStringLiteral("picture"));
    EXPECT_EQ(thumb.size(), QSize(720, 180));
    EXPECT_EQ(thumb.pixelColor(10, 90), QColor(Qt::red));
    EXPECT_EQ(thumb.pixelColor(710, 90), QColor(Qt::blue));
    EXPECT_EQ(request(QStringLiteral("picture")).size(), QSize(720, 180));
    // Two requests but one load: the second is served from the decoded cache.
    EXPECT_EQ(stored[QStringLiteral("picture")]->loads, 1) << "a row shown again is served from the cache";

    for (const char *id : {"notImage", "lost"}) {
        EXPECT_TRUE(request(QLatin1String(id)).isNull());
        // The row changes only after the request fails, so the test waits for showsImage to turn
        // false.
        ASSERT_TRUE(runUntil([&] { return !rowOf(state, QLatin1String(id)).value(QStringLiteral("showsImage")).toBool(); }));
        EXPECT_EQ(rowOf(state, QLatin1String(id)).value(QStringLiteral("title")).toString(), QStringLiteral("画像"));
    }
    // Only one line with this prefix, although both entries fail.
    EXPECT_EQ(log.startingWith(QStringLiteral("クリップボード履歴の画像を読み込めませんでした: ")).size(), 1);

    state.copy(QStringLiteral("picture"));
    ASSERT_EQ(ui.stack.clipboard.imageWrites.size(), 1);
    // The copy reloads the full stored content, so the clipboard gets the original PNG, not the
    // 720 × 180 thumbnail.
    EXPECT_EQ(ui.stack.clipboard.png(), png);
    EXPECT_EQ(ui.notices, QStringList{QStringLiteral("コピーしました")});
    state.copy(QStringLiteral("notImage"));
    // An entry that is not a picture writes nothing to the clipboard.
    EXPECT_EQ(ui.stack.clipboard.imageWrites.size(), 1);
}

TEST_F(ClipboardScreenStateTest, LinksOpenOnlyAsWebAddresses)
{
    ClipboardScreenState state(ui.screenServices());
    struct Case {
        const char *name;
        QString content;
        bool opens;
        QString opened;
        bool notice;
    };
    // "opens" is what the opener returns, "opened" is the URL it must have been given (empty for
    // none), and "notice" says whether "開けませんでした" appears.
    const Case cases[] = {
        {"trimmed web link", QStringLiteral("  https://example.org/p?q=1  "), true, QStringLiteral("https://example.org/p?q=1"), false},
        {"plain http in capitals", QStringLiteral("HTTP://Example.org/"), true, QStringLiteral("http://example.org/"), false},
        {"system refuses", QStringLiteral("https://refused.example/"), false, QStringLiteral("https://refused.example/"), true},
        {"other scheme", QStringLiteral("file:///etc/passwd"), false, QString(), true},
        {"script", QStringLiteral("javascript:alert(1)"), false, QString(), true},
        {"unparsable", QStringLiteral("http://[::1"), false, QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto item = ui.add(QStringLiteral("url"), c.content, std::nullopt, 1);
        // The recorders are reset for each case, so its checks see only this call.
        ui.urls.opened.clear();
        ui.urls.succeeds = c.opens;
        ui.notices.clear();
        state.open(item->id);
        if (c.opened.isEmpty())
            EXPECT_TRUE(ui.urls.opened.isEmpty());
        else
            EXPECT_EQ(ui.urls.opened, QList<QUrl>{QUrl(c.opened)});
        EXPECT_EQ(ui.notices, c.notice ? QStringList{QStringLiteral("開けませんでした")} : QStringList{});
    }
    // Only link rows open.
    const auto text = ui.add(QStringLiteral("text"), QStringLiteral("https://looks.like/a/link"), std::nullopt, 0);
    ui.urls.opened.clear();
    state.open(text->id);
    EXPECT_TRUE(ui.urls.opened.isEmpty());
}

TEST_F(ClipboardScreenStateTest, ManualSyncAlwaysReports)
{
    auto state = std::make_unique<ClipboardScreenState>(ui.screenServices());
    // An empty clipboard: nothing stored, the notice all the same.
    state->manualSync();
    ASSERT_TRUE(runUntil([&] { return !ui.notices.isEmpty(); }));
    EXPECT_EQ(ui.notices, QStringList{QStringLiteral("クリップボードを同期しました")});
    EXPECT_TRUE(ui.stack.entries().isEmpty());

    ui.stack.clipboard.setText(QStringLiteral("by hand"));
    state->manualSync();
    // Waits for both the second notice and the new row, because they arrive separately.
    ASSERT_TRUE(runUntil([&] { return ui.notices.size() == 2 && state->items().size() == 1; }));
    EXPECT_EQ(ui.stack.entries()[0]->content, QStringLiteral("by hand"));
}

TEST_F(ClipboardScreenStateTest, AutoSyncSwitchIsSharedWithOtherScreens)
{
    ClipboardScreenState first(ui.screenServices());
    ClipboardScreenState second(ui.screenServices());
    SettingsScreenState::Services settingsServices;
    settingsServices.feeds = ui.feeds.feeds();
    settingsServices.db = ui.stack.db.get();
    SettingsScreenState settings(settingsServices);
    // Spies sit on the second clipboard screen and on the settings screen, which only observe the
    // change the first screen makes.
    QSignalSpy secondChanged(&second, &ClipboardScreenState::autoSyncChanged);
    QSignalSpy settingsChanged(&settings, &SettingsScreenState::autoSyncChanged);
    ASSERT_TRUE(first.autoSync());

    first.setAutoSync(false);
    // The default passed is true, so this read returns false only once false has been written.
    ASSERT_TRUE(runUntil([&] { return !ui.stack.db->getSetting(QStringLiteral("auto_sync"), true); }));
    EXPECT_FALSE(second.autoSync());
    EXPECT_FALSE(settings.autoSync());
    // Each observer is told exactly once.
    EXPECT_EQ(secondChanged.size(), 1);
    EXPECT_EQ(settingsChanged.size(), 1);

    settings.setAutoSync(true);
    // Now the default is false, so the wait ends only when true is stored.
    ASSERT_TRUE(runUntil([&] { return ui.stack.db->getSetting(QStringLiteral("auto_sync"), false); }));
    EXPECT_TRUE(first.autoSync());
    EXPECT_TRUE(second.autoSync());
    // The second screen has now been told twice: once for off and once for on.
    EXPECT_EQ(secondChanged.size(), 2);
}

} // namespace
} // namespace orvanta
