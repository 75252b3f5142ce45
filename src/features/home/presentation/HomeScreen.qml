import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta.Ui

AppPage {
    id: page
    screenTitle: "Orvanta"
    actions: ToolButton {
        contentItem: Icon { name: "settings"; color: AppTheme.onSurfaceVariant }
        onClicked: App.navigator.push("/settings")
    }

    HomeScreenState { id: vm }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 32
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: 16
            y: 8
            width: parent.width - 32
            spacing: 16

            // Connection card
            Card {
                Layout.fillWidth: true
                implicitHeight: connRow.implicitHeight + 32
                RowLayout {
                    id: connRow
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 14
                    Rectangle {
                        Layout.preferredWidth: 48; Layout.preferredHeight: 48; radius: 24
                        color: AppTheme.primaryContainer
                        Icon { anchors.centerIn: parent; name: "wifi_tethering"; color: AppTheme.onPrimaryContainer }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label { Layout.fillWidth: true; text: "接続状況"; font.pixelSize: 16; font.weight: Font.Medium; color: AppTheme.onSurface }
                        Label { Layout.fillWidth: true; text: vm.countsText; color: AppTheme.onSurfaceVariant }
                    }
                    ColumnLayout {
                        spacing: 0
                        Label {
                            Layout.alignment: Qt.AlignRight
                            Layout.preferredWidth: Math.min(implicitWidth, connRow.width * 0.4)
                            text: vm.deviceName
                            color: AppTheme.primary
                            font.weight: Font.Medium
                            elide: Text.ElideRight
                            MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: vm.rename() }
                        }
                        Icon {
                            Layout.alignment: Qt.AlignRight
                            name: "edit"; size: 16; color: AppTheme.primary
                            MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: vm.rename() }
                        }
                    }
                }
            }

            // Paired devices
            Card {
                visible: vm.devices.length === 0
                Layout.fillWidth: true
                implicitHeight: emptyColumn.implicitHeight + 40
                ColumnLayout {
                    id: emptyColumn
                    anchors.centerIn: parent
                    width: parent.width - 40
                    spacing: 8
                    Icon { Layout.alignment: Qt.AlignHCenter; name: "link_off"; size: 40; color: AppTheme.onSurfaceVariant }
                    Label {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "まだデバイスが接続されていません"
                        font.pixelSize: 16; font.weight: Font.Medium; color: AppTheme.onSurface
                    }
                    Label {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "同じ Wi-Fi のデバイスと「近くのデバイスを探す」で接続しましょう"
                        color: AppTheme.onSurfaceVariant
                    }
                }
            }
            Card {
                visible: vm.devices.length > 0
                Layout.fillWidth: true
                implicitHeight: deviceColumn.implicitHeight + 8
                ColumnLayout {
                    id: deviceColumn
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.topMargin: 4
                    spacing: 0
                    Repeater {
                        model: vm.devices
                        delegate: RowLayout {
                            Layout.fillWidth: true
                            Layout.leftMargin: 16
                            Layout.rightMargin: 16
                            Layout.preferredHeight: 60
                            spacing: 14
                            PlatformIcon { platform: modelData.platform; color: AppTheme.onSurfaceVariant }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                Label { Layout.fillWidth: true; text: modelData.deviceName; elide: Text.ElideRight; color: AppTheme.onSurface; font.pixelSize: 15 }
                                Label { Layout.fillWidth: true; text: modelData.connected ? "接続中" : "未接続"; color: AppTheme.onSurfaceVariant; font.pixelSize: 13 }
                            }
                            StatusDot { connected: modelData.connected }
                        }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                OutlinedButton {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: "QR を表示"; iconName: "qr_code"
                    onClicked: App.navigator.push("/pairing")
                }
                OutlinedButton {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: "QR を読取"; iconName: "qr_code_scanner"
                    onClicked: App.navigator.push("/pairing/scan")
                }
            }
            FilledButton {
                Layout.fillWidth: true
                text: "近くのデバイスを探す"; iconName: "wifi_find"
                onClicked: App.navigator.push("/pairing/nearby")
            }

            FeatureCard { icon: "content_paste"; title: "クリップボード"; subtitle: "コピーした内容を同期"; location: "/clipboard" }
            FeatureCard { icon: "send_to_mobile"; title: "ファイル転送"; subtitle: "Wi-Fi で直接送受信"; location: "/transfer" }
            FeatureCard { icon: "devices"; title: "デバイス管理"; subtitle: "接続済みデバイスの編集"; location: "/devices" }
        }
    }

    component FeatureCard: Card {
        id: card
        property string icon
        property string title
        property string subtitle
        property string location
        Layout.fillWidth: true
        implicitHeight: 76
        color: area.pressed ? AppTheme.surfaceContainer : AppTheme.surfaceContainerLow
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 12
            spacing: 16
            Icon { name: card.icon; size: 32; color: AppTheme.primary }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label { Layout.fillWidth: true; text: card.title; font.pixelSize: 16; font.weight: Font.Medium; color: AppTheme.onSurface }
                Label { Layout.fillWidth: true; text: card.subtitle; color: AppTheme.onSurfaceVariant; font.pixelSize: 13 }
            }
            Icon { name: "chevron_right"; color: AppTheme.onSurfaceVariant }
        }
        MouseArea { id: area; anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: App.navigator.push(card.location) }
    }
}
