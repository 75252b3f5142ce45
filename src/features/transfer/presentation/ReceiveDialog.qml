import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta.Ui

// Asks whether to receive an offered transfer. arguments: title, heading, lines, more, total
// (made by ReceiveListener). Answers true (receive) or false (refuse); Escape answers nothing.
AppDialog {
    id: dialog
    title: dialog.arguments.title || ""
    onOpened: receiveButton.forceActiveFocus(Qt.TabFocusReason)

    contentItem: ColumnLayout {
        spacing: 6
        Label {
            Layout.fillWidth: true
            text: dialog.arguments.heading || ""
            wrapMode: Text.Wrap
            font.bold: true
            color: AppTheme.onSurface
        }
        Repeater {
            model: dialog.arguments.lines || []
            delegate: Label {
                Layout.fillWidth: true
                text: modelData
                elide: Text.ElideRight
                maximumLineCount: 1
                color: AppTheme.onSurfaceVariant
            }
        }
        Label {
            visible: text !== ""
            Layout.fillWidth: true
            text: dialog.arguments.more || ""
            color: AppTheme.onSurfaceVariant
        }
        Label {
            Layout.fillWidth: true
            Layout.topMargin: 4
            text: dialog.arguments.total || ""
            color: AppTheme.onSurface
        }
    }
    footer: DialogButtonBox {
        Button {
            text: "拒否"
            flat: true
            FocusRing { radius: 8; inset: 4 }
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: dialog.answer(false)
        }
        FilledButton {
            id: receiveButton
            text: "受信する"
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: dialog.answer(true)
        }
    }
}
