// The dialogs answered from the keyboard, in the application window: each opens with the focus
// on its safe or expected button, Tab moves between the buttons, Enter or Space presses the
// focused one, Escape closes without a choice.

#include "support/main_window.h"
#include "support/quick_window.h"
#include "core/routing/navigator.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvanta;
using namespace orvanta::test;
using namespace std::chrono_literals;

namespace {

// One key click: a key with its modifiers, none unless given.
struct Press {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

// One dialog case: kind and arguments go to showDialog, moves are clicked once the focus is on
// openFocus, then final is clicked once the focus shows lastFocus.
struct KeyRow {
    const char *name;
    QString kind;
    QVariantMap arguments;
    QString openFocus;  // the text of the focused item once open
    QList<Press> moves; // keys that move the focus (Tab, Backtab)
    QString lastFocus;  // the text of the focused item before the final key
    Press final;
    QVariant expected; // invalid: closed without a choice
};

// Empty when nothing has the focus or the focused item has no text property, so a wait on it
// simply keeps polling.
QString focusText(QQuickWindow *window)
{
    QQuickItem *item = window->activeFocusItem();
    return item ? item->property("text").toString() : QString();
}

} // namespace

TEST(DialogKeys, EachDialogAnswersFromTheKeyboard)
{
    MainWindowApp ui(23);
    ASSERT_TRUE(ui.show());
    Navigator &navigator = ui.navigator;
    QQuickWindow *window = ui.window;

    const QVariantMap confirm{{QStringLiteral("title"), QStringLiteral("デバイスを削除")},
                              {QStringLiteral("text"), QStringLiteral("よろしいですか？")},
                              {QStringLiteral("yesLabel"), QStringLiteral("削除")},
                              {QStringLiteral("noLabel"), QStringLiteral("キャンセル")}};
    const QVariantMap approval{{QStringLiteral("deviceName"), QStringLiteral("Pixel 8")},
                               {QStringLiteral("code"), QStringLiteral("042917")}};
    const QVariantMap receive{{QStringLiteral("title"), QStringLiteral("ファイルを受信しますか？")},
                              {QStringLiteral("heading"), QStringLiteral("Pixel 8 から 1 件")},
                              {QStringLiteral("lines"), QStringList{QStringLiteral("・ a.txt（1 KB）")}},
                              {QStringLiteral("total"), QStringLiteral("合計: 1 KB")}};
    // With enterSubmits false, the name rows press Enter only once the focus is on 保存: the focus
    // opens in the field, whose text is the name, one Tab reaches キャンセル and two reach 保存, and
    // saving the unchanged name answers Pixel 8.
    const QVariantMap name{{QStringLiteral("title"), QStringLiteral("名前を変更")},
                           {QStringLiteral("text"), QStringLiteral("Pixel 8")},
                           {QStringLiteral("enterSubmits"), false}};
    const Press tab{Qt::Key_Tab}, backtab{Qt::Key_Backtab, Qt::ShiftModifier};
    const Press enter{Qt::Key_Return}, keypadEnter{Qt::Key_Enter, Qt::KeypadModifier}, space{Qt::Key_Space};
    const Press escape{Qt::Key_Escape};
    // Moving away from 受信する reaches 拒否 with either Tab or Backtab, so two buttons wrap in both
    // directions; confirm escape first moves to 削除 to show that Escape still gives no choice after
    // a move.
    const QList<KeyRow> rows = {
        {"confirm enter on no", "ConfirmDialog", confirm, "キャンセル", {}, "キャンセル", enter, false},
        {"confirm tab then enter", "ConfirmDialog", confirm, "キャンセル", {tab}, "削除", enter, true},
        {"confirm tab then space", "ConfirmDialog", confirm, "キャンセル", {tab}, "削除", space, true},
        {"confirm escape", "ConfirmDialog", confirm, "キャンセル", {tab}, "削除", escape, QVariant()},
        {"approval enter on reject", "PinApprovalDialog", approval, "拒否", {}, "拒否", enter, false},
        {"approval tab then space", "PinApprovalDialog", approval, "拒否", {tab}, "承認", space, true},
        {"approval keypad enter on reject", "PinApprovalDialog", approval, "拒否", {}, "拒否", keypadEnter, false},
        {"approval escape", "PinApprovalDialog", approval, "拒否", {}, "拒否", escape, QVariant()},
        {"receive enter on receive", "ReceiveDialog", receive, "受信する", {}, "受信する", enter, true},
        {"receive backtab then enter", "ReceiveDialog", receive, "受信する", {backtab}, "拒否", enter, false},
        {"receive tab wraps to refuse", "ReceiveDialog", receive, "受信する", {tab}, "拒否", space, false},
        {"receive escape", "ReceiveDialog", receive, "受信する", {}, "受信する", escape, QVariant()},
        {"name tab to save then enter", "NameDialog", name, "Pixel 8", {tab, tab}, "保存", enter, QStringLiteral("Pixel 8")},
        {"name tab to cancel then space", "NameDialog", name, "Pixel 8", {tab}, "キャンセル", space, QVariant()},
        {"name tab to save then keypad enter", "NameDialog", name, "Pixel 8", {tab, tab}, "保存", keypadEnter,
         QStringLiteral("Pixel 8")},
        {"name escape", "NameDialog", name, "Pixel 8", {}, "Pixel 8", escape, QVariant()},
    };

    for (const KeyRow &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row opens its dialog only once the previous one has closed, so the focus checks
        // below cannot match a leftover dialog.
        ASSERT_TRUE(runUntil([&] { return !anyPopupShown(window); }, 5s));
        OneShot<QVariant> answer;
        // An immediately called lambda coroutine with no captures: the navigator, kind, arguments
        // and OneShot are parameters, so they live in the coroutine frame after the temporary
        // lambda is gone.
        spawn([](Navigator *nav, QString kind, QVariantMap arguments, OneShot<QVariant> done) -> QCoro::Task<void> {
            done.complete(co_await nav->showDialog(kind, arguments));
        }(&navigator, row.kind, row.arguments, answer));
        // On failure the message shows which text has the focus instead.
        ASSERT_TRUE(runUntil([&] { return focusText(window) == row.openFocus; }, 5s)) << focusText(window).toStdString();
        for (const Press &press : row.moves)
            QTest::keyClick(window, press.key, press.modifiers);
        ASSERT_TRUE(runUntil([&] { return focusText(window) == row.lastFocus; }, 5s)) << focusText(window).toStdString();
        QTest::keyClick(window, row.final.key, row.final.modifiers);
        // QVariant comparison keeps an invalid value, false and a string apart, so an Escape that
        // answered false, or a name dialog that answered an empty string, would fail.
        ASSERT_TRUE(runUntil([&] { return answer.isSettled(); }, 5s));
        EXPECT_EQ(answer.value(), row.expected);
    }
}
