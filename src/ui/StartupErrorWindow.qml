import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvanta.Ui

// Shown instead of the application when start-up fails; closing it ends the process.
ApplicationWindow {
    id: window
    property string message: ""
    width: 480
    height: 320
    visible: true
    title: "Orvanta"
    Material.theme: AppTheme.dark ? Material.Dark : Material.Light
    color: AppTheme.surface

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16
        Icon { Layout.alignment: Qt.AlignHCenter; name: "error"; size: 48; color: AppTheme.error }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Orvanta を起動できませんでした"
            font.pixelSize: 18
            font.weight: Font.Bold
            color: AppTheme.onSurface
        }
        Label {
            Layout.fillWidth: true
            Layout.fillHeight: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: window.message
            color: AppTheme.onSurfaceVariant
        }
        FilledButton {
            Layout.fillWidth: true
            text: "閉じる"
            onClicked: window.close()
        }
    }
}
