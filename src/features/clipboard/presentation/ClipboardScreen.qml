import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta.Ui

AppPage {
    id: page
    screenTitle: "クリップボード"

    readonly property ClipboardScreenState vm: App.screens.clipboard(page)

    actions: [
        IconButton {
            objectName: "syncButton"
            iconName: "sync"
            tip: "今すぐ同期"
            onClicked: vm.manualSync()
        },
        IconButton {
            objectName: "clearButton"
            visible: vm.hasHistory
            iconName: "delete_sweep"
            tip: "すべて削除"
            onClicked: vm.clearHistory()
        }
    ]

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The auto-sync switch row.
        ItemDelegate {
            Layout.fillWidth: true
            implicitHeight: Math.max(64, switchRow.implicitHeight + 16)
            text: "自動同期"
            focusPolicy: Qt.StrongFocus
            onClicked: vm.autoSync = !vm.autoSync
            FocusRing { inset: 2 }
            contentItem: RowLayout {
                id: switchRow
                spacing: 16
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label { Layout.fillWidth: true; text: "自動同期"; color: AppTheme.onSurface; font.pixelSize: 16; elide: Text.ElideRight }
                    PhraseLabel {
                        Layout.fillWidth: true
                        text: "コピーした内容を接続デバイスへ自動送信"
                        color: AppTheme.onSurfaceVariant
                        font.pixelSize: 13
                    }
                }
                Switch {
                    id: autoSwitch
                    objectName: "autoSyncSwitch"
                    // The row takes the keyboard focus and toggles; the switch answers the pointer.
                    focusPolicy: Qt.NoFocus
                    checked: vm.autoSync
                    onToggled: vm.autoSync = checked
                }
            }
        }

        ClipboardLimitNotice {
            objectName: "clipboardLimitNotice"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: visible ? 12 : 0
            text: vm.clipboardNotice
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: AppTheme.outlineVariant }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Label {
                visible: !vm.hasHistory
                anchors.centerIn: parent
                text: "履歴はまだありません"
                color: AppTheme.onSurfaceVariant
                font.pixelSize: 15
            }

            ListView {
                id: list
                visible: vm.hasHistory
                anchors.fill: parent
                clip: true
                model: vm.items
                ScrollBar.vertical: ScrollBar {}
                delegate: ClipboardTile {
                    width: ListView.view.width
                    entry: modelData
                    last: index === list.count - 1
                }
            }
        }
    }

    // One history row.
    component ClipboardTile: Control {
        id: tile
        property var entry: ({})
        property bool last: false
        leftPadding: 16
        rightPadding: 8
        topPadding: 10
        bottomPadding: 10
        contentItem: RowLayout {
            id: tileRow
            spacing: 16
            Icon {
                Layout.alignment: Qt.AlignVCenter
                name: tile.entry.icon
                color: AppTheme.onSurfaceVariant
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Image {
                    visible: tile.entry.showsImage
                    Layout.fillWidth: true
                    Layout.preferredHeight: 80
                    source: tile.entry.showsImage ? tile.entry.imageSource : ""
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    clip: true
                    smooth: true
                }
                Label {
                    visible: !tile.entry.showsImage
                    Layout.fillWidth: true
                    text: tile.entry.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    color: AppTheme.onSurface
                    font.pixelSize: 15
                }
                Label {
                    Layout.fillWidth: true
                    text: tile.entry.subtitle
                    elide: Text.ElideRight
                    color: AppTheme.onSurfaceVariant
                    font.pixelSize: 13
                }
            }
            IconButton {
                objectName: "open"
                visible: tile.entry.canOpen
                iconName: "open_in_new"
                iconSize: 20
                tip: "ブラウザで開く"
                onClicked: vm.open(tile.entry.id)
            }
            IconButton {
                objectName: "copy"
                iconName: "content_copy"
                iconSize: 20
                tip: "コピー"
                onClicked: vm.copy(tile.entry.id)
            }
            IconButton {
                objectName: "delete"
                iconName: "delete"
                iconSize: 20
                tip: "削除"
                onClicked: vm.removeEntry(tile.entry.id)
            }
        }
        Rectangle {
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            height: 1
            color: AppTheme.outlineVariant
            visible: !tile.last
        }
    }
}
