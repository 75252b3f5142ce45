import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta.Ui

// A yes/no decision. arguments: title, text, yesLabel, noLabel. Answers true or false;
// closing it otherwise answers nothing (which callers count as no).
AppDialog {
    id: dialog
    title: dialog.arguments.title || ""
    onOpened: noButton.forceActiveFocus(Qt.TabFocusReason)

    contentItem: PhraseLabel {
        text: dialog.arguments.text || ""
        color: AppTheme.onSurfaceVariant
    }
    footer: DialogButtonBox {
        Button {
            id: noButton
            text: dialog.arguments.noLabel || "キャンセル"
            flat: true
            FocusRing { radius: 8; inset: 4 }
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: dialog.answer(false)
        }
        FilledButton {
            text: dialog.arguments.yesLabel || "OK"
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: dialog.answer(true)
        }
    }
}
