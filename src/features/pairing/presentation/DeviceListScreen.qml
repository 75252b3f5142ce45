import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta.Ui

AppPage {
    id: page
    screenTitle: "デバイス管理"

    readonly property DeviceListScreenState vm: App.screens.deviceList(page)

    Label {
        visible: vm.devices.length === 0
        anchors.centerIn: parent
        text: "登録済みデバイスはありません"
        color: AppTheme.onSurfaceVariant
    }

    // The rows are updated in place, so a row's switch or menu button keeps the keyboard focus
    // when its device connects or its switch is toggled.
    ListModel { id: rows }
    function syncRows() {
        const devices = vm.devices
        let same = rows.count === devices.length
        for (let i = 0; same && i < devices.length; ++i)
            same = rows.get(i).deviceId === devices[i].deviceId
        if (!same)
            rows.clear()
        for (let j = 0; j < devices.length; ++j) {
            if (same)
                rows.set(j, devices[j])
            else
                rows.append(devices[j])
        }
    }
    Connections {
        target: vm
        function onDevicesChanged() { page.syncRows() }
    }
    Component.onCompleted: syncRows()

    ListView {
        visible: vm.devices.length > 0
        anchors.fill: parent
        model: rows
        clip: true
        delegate: ItemDelegate {
            width: ListView.view.width
            implicitHeight: 64
            // The row does nothing itself; its menu button is the Tab stop.
            focusPolicy: Qt.NoFocus
            contentItem: RowLayout {
                spacing: 14
                StatusDot { connected: model.connected }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label { Layout.fillWidth: true; text: model.deviceName; elide: Text.ElideRight; color: AppTheme.onSurface; font.pixelSize: 15 }
                    Label { Layout.fillWidth: true; text: model.subtitle; elide: Text.ElideRight; color: AppTheme.onSurfaceVariant; font.pixelSize: 13 }
                }
                // Transfers from this device start without the receive dialog.
                Label {
                    text: "確認なしで受信"
                    color: AppTheme.onSurfaceVariant
                    font.pixelSize: 13
                }
                Switch {
                    objectName: "trusted"
                    checked: model.trusted
                    onToggled: vm.setTrusted(model.deviceId, checked)
                    Accessible.name: "確認なしで受信"
                    FocusRing { inset: 4 }
                }
                IconButton {
                    objectName: "menu"
                    iconName: "more_vert"
                    onClicked: menu.open()
                    // Opens under the button, its right edge on the button's, clear of the window's edges.
                    Menu {
                        id: menu
                        x: parent.width - width
                        y: parent.height
                        margins: 8
                        MenuItem { text: "名前を変更"; onTriggered: vm.rename(model.deviceId) }
                        MenuItem { text: "削除"; onTriggered: vm.remove(model.deviceId) }
                    }
                }
            }
            Rectangle {
                anchors.bottom: parent.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                height: 1
                color: AppTheme.outlineVariant
                visible: index < rows.count - 1
            }
        }
    }
}
