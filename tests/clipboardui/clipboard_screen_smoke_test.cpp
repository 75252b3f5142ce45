// Loads the clipboard screen's QML over an in-process installation and finds its texts; with
// ORVANTA_SHOT=<file.png> it also saves a picture of the window (run it under Xvfb for that).

#include "clipboard_ui_stack.h"

#include "shared/platform/clipboard_choice.h"

#include <QFontDatabase>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Smoke tests that load Main.qml over a ClipboardUiStack, walk the visible item tree to gather the
// texts on screen and the image items, and poll with runUntil until the expected strings appear.
// The first test starts with an empty history, adds five entries, and checks their source labels,
// their previews and a thumbnail served by the image provider. The second test sets
// foreground-only access and looks for the limit notice on the clipboard page and then on the
// settings page. Each test saves a window grab when its environment variable names a file.
Q_IMPORT_QML_PLUGIN(Orvanta_UiPlugin)

using namespace std::chrono_literals;

namespace orvanta {
namespace {

using test::runUntil;

// Depth-first walk that skips an invisible item together with its whole subtree. An item counts as
// text when it has a non-empty text and also a textFormat property. It counts as an image when it
// has both fillMode and status. Items are sorted by the properties they carry, not by their class.
void collect(QQuickItem *item, QStringList &texts, QList<QQuickItem *> &images)
{
    if (!item || !item->isVisible())
        return;
    const QVariant text = item->property("text");
    if (text.isValid() && text.canConvert<QString>() && !text.toString().isEmpty()
        && item->metaObject()->indexOfProperty("textFormat") >= 0)
        texts << text.toString().remove(QChar(0x2060)); // without the invisible phrase joiners
    if (item->metaObject()->indexOfProperty("fillMode") >= 0 && item->metaObject()->indexOfProperty("status") >= 0)
        images << item;
    for (QQuickItem *child : item->childItems())
        collect(child, texts, images);
}

// Main.qml over the installation, in the Material style with the icon font; null when it failed.
QQuickWindow *loadMainWindow(test::ClipboardUiStack &ui, QQmlApplicationEngine &engine)
{
    // The font and the style are set before the engine loads any QML, because the Material style
    // has to be chosen before QML is loaded.
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    ui.attach(engine);
    engine.load(QUrl(QStringLiteral("qrc:/Orvanta/Ui/Main.qml")));
    // Null unless the load produced exactly one root object and that object is a window.
    return engine.rootObjects().size() == 1 ? qobject_cast<QQuickWindow *>(engine.rootObjects().first()) : nullptr;
}

TEST(ClipboardScreenSmoke, ShowsItsTextsTheHistoryAndThumbnails)
{
    test::ClipboardUiStack ui(104);
    ui.navigator.go(QStringLiteral("/clipboard"));

    QQmlApplicationEngine engine;
    QQuickWindow *window = loadMainWindow(ui, engine);
    ASSERT_TRUE(window);

    auto texts = [&] {
        QStringList found;
        QList<QQuickItem *> images;
        collect(window->contentItem(), found, images);
        return found;
    };
    // The empty-history text is awaited first, so the checks after it run on a screen that has
    // finished loading.
    ASSERT_TRUE(runUntil([&] { return texts().contains(QStringLiteral("履歴はまだありません")); }));
    for (const char *expected : {"クリップボード", "自動同期", "コピーした内容を接続デバイスへ自動送信"})
        EXPECT_TRUE(texts().contains(QString::fromUtf8(expected))) << expected;
    // A clipboard that works in the background needs no word about it.
    EXPECT_FALSE(texts().contains(clipboardLimitNotice(ClipboardAccess::foregroundOnly)));

    const QString sample = QStringLiteral("会議の議事録\n・出席者\n・決定事項\n・次回の予定");
    ui.add(QStringLiteral("text"), QStringLiteral("長い一行のテキストは二行で折り返され、残りは省略記号で切られます。").repeated(4),
           QStringLiteral("iPhone"), 4);
    // The entries without a source device, this one and the last image, are the ones expected to
    // show the label このデバイス.
    ui.add(QStringLiteral("text"), sample, std::nullopt, 3);
    ui.add(QStringLiteral("url"), QStringLiteral("https://example.org/docs"), QStringLiteral("Pixel 8"), 2);
    const auto picture =
        ui.add(QStringLiteral("image"), QString::fromLatin1(test::pngOf(900, 500).toBase64()), QStringLiteral("MacBook"), 1);
    ui.add(QStringLiteral("image"), QStringLiteral("broken"), std::nullopt, 0);
    // The MacBook label belongs to the last entry that has a source device, so seeing it means the
    // list has been filled.
    ASSERT_TRUE(runUntil([&] { return texts().contains(QStringLiteral("MacBook から")); }));
    const QStringList shown = texts();
    EXPECT_FALSE(shown.contains(QStringLiteral("履歴はまだありません")));
    for (const QString &expected : {QStringLiteral("このデバイス"), QStringLiteral("Pixel 8 から"),
                                    QStringLiteral("https://example.org/docs"), QStringLiteral("画像")})
        EXPECT_TRUE(shown.contains(expected)) << expected.toStdString();
    // The expected preview is computed by the same function the screen uses, so this check
    // compares the layout and not the truncation rule.
    EXPECT_TRUE(shown.contains(ClipboardScreenState::previewText(sample)));

    // The picture comes from the engine's provider.
    QQuickItem *thumbnail = nullptr;
    // Thumbnails load asynchronously, so the tree is walked again until an image whose source is
    // the entry's provider URL reports status 1.
    ASSERT_TRUE(runUntil([&] {
        QStringList unused;
        QList<QQuickItem *> images;
        collect(window->contentItem(), unused, images);
        for (QQuickItem *image : images) {
            if (image->property("source").toUrl() == QUrl(QStringLiteral("image://clipboard/") + picture->id)
                && image->property("status").toInt() == 1 /* Ready */)
                thumbnail = image;
        }
        return thumbnail != nullptr;
    }));
    // The 900×500 picture is expected to be shown 80 pixels tall.
    EXPECT_EQ(qRound(thumbnail->height()), 80);

    if (const QByteArray shot = qgetenv("ORVANTA_SHOT"); !shot.isEmpty()) {
        // A short wait lets the scene finish rendering before the grab.
        test::runFor(300ms);
        window->grabWindow().save(QString::fromLocal8Bit(shot));
    }
}

// On a desktop that gives the clipboard only to the focused window (GNOME on Wayland) the
// screen and the settings say so.
TEST(ClipboardScreenSmoke, SaysWhenTheClipboardWorksOnlyWithTheWindowInFront)
{
    test::ClipboardUiStack ui(105);
    // Access is limited before navigating and loading, so the screen starts out in the limited
    // state.
    ui.stack.clipboard.reach = ClipboardAccess::foregroundOnly;
    ui.navigator.go(QStringLiteral("/clipboard"));
    QQmlApplicationEngine engine;
    QQuickWindow *window = loadMainWindow(ui, engine);
    ASSERT_TRUE(window);
    const QString notice = clipboardLimitNotice(ClipboardAccess::foregroundOnly);
    const auto shows = [&] {
        QStringList found;
        QList<QQuickItem *> images;
        collect(window->contentItem(), found, images);
        return found.contains(notice);
    };
    EXPECT_TRUE(runUntil(shows));
    if (const QByteArray shot = qgetenv("ORVANTA_SHOT_LIMITED"); !shot.isEmpty()) {
        test::runFor(300ms);
        window->grabWindow().save(QString::fromLocal8Bit(shot));
    }
    // The test returns to the root page and pushes settings on top, and the same notice is
    // expected to appear there.
    ui.navigator.go(QStringLiteral("/"));
    ui.navigator.push(QStringLiteral("/settings"));
    EXPECT_TRUE(runUntil(shows));
    if (const QByteArray shot = qgetenv("ORVANTA_SHOT_LIMITED_SETTINGS"); !shot.isEmpty()) {
        test::runFor(1000ms); // past the page's entrance
        window->grabWindow().save(QString::fromLocal8Bit(shot));
    }
}

} // namespace
} // namespace orvanta
