import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta.Ui

// Follows one PIN pairing started here. arguments: deviceName, state (PinPairingDialogState).
// Modal; a click outside does not close it. Escape closes it like "キャンセル".
AppDialog {
    id: dialog
    readonly property var pairing: dialog.arguments.state || null
    readonly property string phase: pairing ? pairing.phase : "connecting"
    title: pairing ? pairing.title : "接続中…"
    onOpened: if (cancelButton.visible) cancelButton.forceActiveFocus(Qt.TabFocusReason)

    Connections {
        target: dialog.pairing
        function onCloseRequested() { dialog.answer(null) }
    }

    contentItem: ColumnLayout {
        spacing: 16

        // connecting
        BusyIndicator {
            visible: dialog.phase === "connecting"
            Layout.alignment: Qt.AlignHCenter
            running: visible
        }
        Label {
            visible: dialog.phase === "connecting"
            Layout.fillWidth: true
            text: (dialog.arguments.deviceName || "") + " に接続しています"
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: AppTheme.onSurfaceVariant
        }

        // awaitingApproval
        Label {
            visible: dialog.phase === "awaitingApproval"
            Layout.alignment: Qt.AlignHCenter
            text: dialog.pairing ? dialog.pairing.code : ""
            font.pixelSize: 36
            font.weight: 700
            font.letterSpacing: 10
            color: AppTheme.onSurface
        }
        PhraseLabel {
            visible: dialog.phase === "awaitingApproval"
            Layout.fillWidth: true
            text: "相手のデバイスに同じ番号が表示されていることを確認し、相手が「承認」を押すまでお待ちください"
            horizontalAlignment: Text.AlignHCenter
            color: AppTheme.onSurfaceVariant
        }
        BusyIndicator {
            visible: dialog.phase !== "connecting"
            Layout.alignment: Qt.AlignHCenter
            running: visible
        }
    }

    footer: DialogButtonBox {
        visible: dialog.pairing ? dialog.pairing.cancellable : false
        Button {
            id: cancelButton
            text: "キャンセル"
            flat: true
            FocusRing { radius: 8; inset: 4 }
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: if (dialog.pairing) dialog.pairing.cancel(); else dialog.answer(null)
        }
    }
}
