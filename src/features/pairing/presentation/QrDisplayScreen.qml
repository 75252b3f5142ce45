import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta.Ui

AppPage {
    id: page
    screenTitle: "QR でペアリング"

    readonly property QrDisplayScreenState screenState: App.screens.qrDisplay(page)

    BusyIndicator {
        anchors.centerIn: parent
        visible: screenState.loading
        running: screenState.loading
    }

    PhraseLabel {
        visible: !screenState.loading && screenState.errorText !== ""
        anchors.centerIn: parent
        width: parent.width - 48
        text: screenState.errorText
        horizontalAlignment: Text.AlignHCenter
        color: AppTheme.onSurface
    }

    ColumnLayout {
        visible: !screenState.loading && screenState.qrText !== ""
        anchors.centerIn: parent
        width: parent.width - 48
        spacing: 20

        PhraseLabel {
            Layout.fillWidth: true
            text: "相手のデバイスでこの QR を読み取ってください"
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 16
            color: AppTheme.onSurface
        }
        // The code on a white card, whatever the theme: scanners want dark on light.
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 240 + 2 * 16
            height: 240 + 2 * 16
            radius: 16
            color: "white"
            QrCodeItem {
                objectName: "qrCode"
                anchors.centerIn: parent
                width: 240
                height: 240
                margin: 10
                text: screenState.qrText
            }
        }
        Label {
            Layout.fillWidth: true
            text: screenState.caption
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 12
            color: AppTheme.onSurfaceVariant
        }
    }
}
