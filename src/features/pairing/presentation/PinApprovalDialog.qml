import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta.Ui

// Asks to approve a PIN pairing another device started. arguments: deviceName, code.
// Answers true ("承認") or false ("拒否"); Escape answers nothing. Opens with the focus on "拒否".
AppDialog {
    id: dialog
    title: "ペアリングの確認"
    onOpened: rejectButton.forceActiveFocus(Qt.TabFocusReason)

    contentItem: ColumnLayout {
        spacing: 12
        Label {
            Layout.fillWidth: true
            text: (dialog.arguments.deviceName || "") + " が接続しようとしています"
            wrapMode: Text.Wrap
            color: AppTheme.onSurface
        }
        PhraseLabel {
            Layout.fillWidth: true
            text: "両方の画面に同じ番号が表示されていることを確認してください"
            horizontalAlignment: Text.AlignHCenter
            color: AppTheme.onSurfaceVariant
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: dialog.arguments.code || ""
            font.pixelSize: 32
            font.weight: 700
            font.letterSpacing: 8
            color: AppTheme.onSurface
        }
    }

    footer: DialogButtonBox {
        Button {
            id: rejectButton
            text: "拒否"
            flat: true
            FocusRing { radius: 8; inset: 4 }
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: dialog.answer(false)
        }
        FilledButton {
            text: "承認"
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: dialog.answer(true)
        }
    }
}
