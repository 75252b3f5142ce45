// Japanese texts of the screens and dialogs break lines between phrases only, at every width
// from the window's narrowest up to the one where the text fits on one line: no phrase is split
// ("見つかりませ" / "ん").

#include "support/main_window.h"
#include "support/quick_window.h"
#include "core/routing/navigator.h"

#include <QFont>
#include <QFontMetricsF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <set>

using namespace orvanta;
using namespace orvanta::test;
using namespace std::chrono_literals;

namespace {

// Marks the places in TextRow::marked where a line may break; it is removed to get the text the
// screen shows.
constexpr QChar kPhraseMark = u'|';
// U+2060 may appear in the shown text; it is removed before matching and skipped when layout
// positions are converted to plain-text positions.
constexpr QChar kWordJoiner = QChar(0x2060);

// One text to check: location is the screen to open, and dialog, when not empty, is a dialog
// opened over that screen with arguments.
struct TextRow {
    const char *name;
    QString location;    // the screen that shows it
    QString dialog;      // or the dialog, opened over the home screen
    QVariantMap arguments;
    QString marked;      // the text with '|' wherever a line may break
};

// The text item under `root` that shows `text` (ignoring word joiners).
QQuickItem *findShown(QQuickItem *root, const QString &text)
{
    // A null root yields nullptr; otherwise the search is depth-first and returns the first
    // QQuickText whose text, with word joiners dropped, equals text.
    if (!root)
        return nullptr;
    if (root->inherits("QQuickText") && root->property("text").toString().remove(kWordJoiner) == text)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findShown(child, text))
            return found;
    }
    return nullptr;
}

// The positions in the plain text where a line starts, when `shown` is laid out `width` wide.
QList<qsizetype> lineStarts(const QString &shown, const QFont &font, qreal width)
{
    // Lays the shown text out in one QTextLayout and turns each line start after the first into a
    // plain-text position by subtracting the word joiners before it; a line starting at index 5 of
    // a shown text with two joiners in its first five characters gives 3.
    QString laid = shown;
    // In a QTextLayout a line separator ends the line, so the text's explicit breaks are kept.
    laid.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(laid, font);
    QTextOption option;
    // Breaking anywhere when no word boundary fits makes a split phrase show up as a start outside
    // the allowed set.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<qsizetype> starts;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (line.textStart() > 0)
            starts.append(line.textStart() - shown.left(line.textStart()).count(kWordJoiner));
    }
    layout.endLayout();
    return starts;
}

} // namespace

TEST(LineBreaks, JapaneseTextsBreakBetweenPhrases)
{
    MainWindowApp ui(25);
    ASSERT_TRUE(ui.show());
    Navigator &navigator = ui.navigator;
    QQuickWindow *window = ui.window;
    // The check starts at the narrowest window, and waits for the resize to apply before any text
    // is measured.
    window->resize(window->minimumWidth(), window->height());
    ASSERT_TRUE(runUntil([&] { return window->width() == window->minimumWidth(); }));

    const QList<TextRow> rows = {
        {"home, no device", QStringLiteral("/"), {}, {}, QStringLiteral("まだ|デバイスが|接続されていません")},
        {"home, how to connect", QStringLiteral("/"), {}, {},
         QStringLiteral("同じ |Wi-Fi のデバイスと|「近くの|デバイスを|探す」で|接続しましょう")},
        {"nearby, none found", QStringLiteral("/pairing/nearby"), {}, {},
         QStringLiteral("同じ |Wi-Fi |上で|Orvantaが|起動している|デバイスが|見つかりません")},
        {"nearby, start it there", QStringLiteral("/pairing/nearby"), {}, {},
         QStringLiteral("相手の|デバイスでも|Orvantaを|起動してください")},
        {"settings, default folder", QStringLiteral("/settings"), {}, {},
         QStringLiteral("受信ファイルは|この|端末の|ダウンロード|フォルダに|保存されます")},
        {"clipboard, auto sync", QStringLiteral("/clipboard"), {}, {},
         QStringLiteral("コピーした|内容を|接続|デバイスへ|自動送信")},
        {"transfer, no target", QStringLiteral("/transfer"), {}, {},
         QStringLiteral("接続中の|デバイスが|ありません。|先に|ペアリング|してください。")},
        {"scan", QStringLiteral("/pairing/scan"), {}, {},
         QStringLiteral("QR|スキャンは|モバイル|アプリのみ|対応しています。\nスマホに|Orvantaを|インストールして|ご利用ください。")},
        {"onboarding, first page", QStringLiteral("/onboarding"), {}, {},
         QStringLiteral("iPhone・|Android・|PC の|間で、|ファイルと|クリップボードを\nその場で|すぐに|共有できます。")},
        {"onboarding, second page", QStringLiteral("/onboarding"), {}, {},
         QStringLiteral("テキスト・|URL・|画像を|コピーすると、\n接続した|デバイスへ|自動で|送られます。")},
        {"onboarding, third page", QStringLiteral("/onboarding"), {}, {},
         QStringLiteral("同じ |Wi-Fi に|つないで |QR を|読み取るだけ。\nクラウドを|経由しないので|安心です。")},
        {"approval dialog", QStringLiteral("/"), QStringLiteral("PinApprovalDialog"),
         {{QStringLiteral("deviceName"), QStringLiteral("Pixel 8")}, {QStringLiteral("code"), QStringLiteral("042917")}},
         QStringLiteral("両方の|画面に|同じ|番号が|表示されていることを|確認してください")},
        {"delete dialog", QStringLiteral("/"), QStringLiteral("ConfirmDialog"),
         {{QStringLiteral("title"), QStringLiteral("デバイスを削除")},
          {QStringLiteral("text"), QStringLiteral("このデバイスとのペアリングを解除します。よろしいですか？")}},
         QStringLiteral("この|デバイスとの|ペアリングを|解除します。|よろしいですか？")},
    };

    for (const TextRow &row : rows) {
        SCOPED_TRACE(row.name);
        navigator.dismissDialogs();
        ASSERT_TRUE(runUntil([&] { return !anyPopupShown(window); }, 5s));
        // Onboarding is reached with go alone; every other screen but home is pushed over home.
        navigator.go(row.location == QLatin1String("/onboarding") ? row.location : QStringLiteral("/"));
        if (row.location != QLatin1String("/") && row.location != QLatin1String("/onboarding"))
            navigator.push(row.location);
        if (!row.dialog.isEmpty()) {
            spawn([](Navigator *nav, QString kind, QVariantMap arguments) -> QCoro::Task<void> {
                co_await nav->showDialog(kind, arguments);
            }(&navigator, row.dialog, row.arguments));
        }

        QString plain = row.marked;
        plain.remove(kPhraseMark);
        // Builds the plain-text positions where a line may start: each mark's position, and the
        // position just after each newline; for "a|b\nc" the plain text is "ab\nc" and allowed
        // holds 1 and 3.
        std::set<qsizetype> allowed;
        qsizetype at = 0;
        for (QChar c : row.marked) {
            if (c == kPhraseMark) {
                allowed.insert(at);
                continue;
            }
            ++at;
            if (c == u'\n')
                allowed.insert(at);
        }

        QQuickItem *item = nullptr;
        ASSERT_TRUE(runUntil(
            [&] {
                item = findShown(window->contentItem(), plain); // popups sit on the window's overlay
                return item && item->width() > 0 && (row.dialog.isEmpty() || anyPopupShown(window));
            },
            5s));
        runFor(50ms); // the layouts settle at the window's width
        const QString shown = item->property("text").toString();
        const QFont font = item->property("font").value<QFont>();
        // Widths run in 2 px steps from the item's width at the narrowest window up to the width
        // of the whole text plus 8 px; with a 200 px item and a 300 px text that is 200, 202, up
        // to 308. When the item is already wider than that limit, no width is checked.
        const qreal narrowest = item->width();
        const qreal oneLine = QFontMetricsF(font).horizontalAdvance(plain) + 8;
        for (qreal width = narrowest; width <= oneLine; width += 2) {
            // Every line start at every width must be an allowed position; the message shows the
            // text split at the offending start.
            for (qsizetype start : lineStarts(shown, font, width)) {
                EXPECT_TRUE(allowed.count(start)) << "at " << width << " px a line starts inside a phrase: "
                                                  << plain.left(start).toStdString() << " / "
                                                  << plain.mid(start).toStdString();
            }
        }
    }
    // Closes any dialog left by the last row so the window ends with no popup.
    navigator.dismissDialogs();
    runUntil([&] { return !anyPopupShown(window); }, 5s);
}
