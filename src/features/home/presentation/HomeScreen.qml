import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta.Ui

AppPage {
    id: page
    screenTitle: "Orvanta"
    actions: IconButton {
        objectName: "settings"
        iconName: "settings"
        onClicked: App.navigator.push("/settings")
    }

    readonly property HomeScreenState vm: App.screens.home(page)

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
                    // The name and its pencil: one control that opens the rename dialog.
                    Tappable {
                        objectName: "rename"
                        Layout.preferredWidth: Math.min(implicitWidth, connRow.width * 0.4)
                        text: vm.deviceName
                        ringRadius: 6
                        onClicked: vm.rename()
                        contentItem: ColumnLayout {
                            spacing: 0
                            Label {
                                Layout.fillWidth: true
                                horizontalAlignment: Text.AlignRight
                                text: vm.deviceName
                                color: AppTheme.primary
                                font.weight: Font.Medium
                                elide: Text.ElideRight
                            }
                            Icon { Layout.alignment: Qt.AlignRight; name: "edit"; size: 16; color: AppTheme.primary }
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
                    PhraseLabel {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: "まだデバイスが接続されていません"
                        font.pixelSize: 16; font.weight: Font.Medium; color: AppTheme.onSurface
                    }
                    PhraseLabel {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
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

            FeatureCard { iconName: "content_paste"; text: "クリップボード"; subtitle: "コピーした内容を同期"; location: "/clipboard" }
            FeatureCard { iconName: "send_to_mobile"; text: "ファイル転送"; subtitle: "Wi-Fi で直接送受信"; location: "/transfer" }
            FeatureCard { iconName: "devices"; text: "デバイス管理"; subtitle: "接続済みデバイスの編集"; location: "/devices" }
        }
    }

    // A whole-card link to a feature screen; `text` is its title.
    component FeatureCard: Tappable {
        id: card
        property string iconName
        property string subtitle
        property string location
        Layout.fillWidth: true
        implicitHeight: 76
        leftPadding: 16
        rightPadding: 12
        ringRadius: AppTheme.cardRadius + 3
        onClicked: App.navigator.push(card.location)
        background: Card { color: card.down ? AppTheme.surfaceContainer : AppTheme.surfaceContainerLow }
        contentItem: RowLayout {
            spacing: 16
            Icon { name: card.iconName; size: 32; color: AppTheme.primary }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label { Layout.fillWidth: true; text: card.text; font.pixelSize: 16; font.weight: Font.Medium; color: AppTheme.onSurface }
                Label { Layout.fillWidth: true; text: card.subtitle; color: AppTheme.onSurfaceVariant; font.pixelSize: 13 }
            }
            Icon { name: "chevron_right"; color: AppTheme.onSurfaceVariant }
        }
    }
}
