import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta.Ui

// A name dialog: one text field and "キャンセル"/"保存". Answers the field's text (the caller
// trims it), or nothing. arguments: title, label, text, enterSubmits.
AppDialog {
    id: dialog
    title: dialog.arguments.title || ""
    onOpened: { field.forceActiveFocus(); field.selectAll() }

    contentItem: ColumnLayout {
        OutlinedField {
            id: field
            Layout.fillWidth: true
            label: dialog.arguments.label || ""
            text: dialog.arguments.text || ""
            Keys.onReturnPressed: (event) => {
                if (dialog.arguments.enterSubmits) dialog.answer(field.text)
                else event.accepted = true
            }
            Keys.onEnterPressed: (event) => {
                if (dialog.arguments.enterSubmits) dialog.answer(field.text)
                else event.accepted = true
            }
        }
    }
    footer: DialogButtonBox {
        Button {
            text: "キャンセル"; flat: true
            FocusRing { radius: 8; inset: 4 }
            Keys.onReturnPressed: clicked(); Keys.onEnterPressed: clicked()
            onClicked: dialog.answer(undefined)
        }
        Button {
            text: "保存"; flat: true
            FocusRing { radius: 8; inset: 4 }
            Keys.onReturnPressed: clicked(); Keys.onEnterPressed: clicked()
            onClicked: dialog.answer(field.text)
        }
    }
}
