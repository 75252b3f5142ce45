import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta.Ui

AppPage {
    id: page
    screenTitle: "近くのデバイスを探す"

    actions: IconButton {
        objectName: "refreshButton"
        iconName: "refresh"
        tip: "もう一度探す"
        onClicked: screenState.refresh()
    }

    readonly property NearbyDevicesScreenState screenState: App.screens.nearbyDevices(page)

    ColumnLayout {
        visible: screenState.devices.length === 0
        anchors.centerIn: parent
        width: parent.width - 48
        spacing: 12
        Icon {
            Layout.alignment: Qt.AlignHCenter
            name: "wifi_find"
            size: 64
            color: AppTheme.onSurfaceVariant
        }
        PhraseLabel {
            Layout.fillWidth: true
            text: "同じ Wi-Fi 上でOrvantaが起動しているデバイスが見つかりません"
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 15
            color: AppTheme.onSurface
        }
        PhraseLabel {
            Layout.fillWidth: true
            text: "相手のデバイスでもOrvantaを起動してください"
            horizontalAlignment: Text.AlignHCenter
            color: "grey"
        }
    }

    ListView {
        visible: screenState.devices.length > 0
        anchors.fill: parent
        model: screenState.devices
        clip: true
        delegate: ItemDelegate {
            width: ListView.view.width
            implicitHeight: 68
            text: modelData.deviceName
            focusPolicy: Qt.StrongFocus
            onClicked: screenState.pair(modelData.deviceId)
            contentItem: RowLayout {
                spacing: 16
                PlatformIcon { platform: modelData.platform; color: AppTheme.primary }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label { Layout.fillWidth: true; text: modelData.deviceName; elide: Text.ElideRight; color: AppTheme.onSurface; font.pixelSize: 15 }
                    Label { Layout.fillWidth: true; text: modelData.subtitle; elide: Text.ElideRight; color: AppTheme.onSurfaceVariant; font.pixelSize: 13 }
                }
                Icon { name: "chevron_right"; color: AppTheme.onSurfaceVariant }
            }
            Rectangle {
                anchors.bottom: parent.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                height: 1
                color: AppTheme.outlineVariant
                visible: index < screenState.devices.length - 1
            }
            FocusRing { inset: 2 }
        }
    }
}
