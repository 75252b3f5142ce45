import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta.Ui

AppPage {
    id: page
    screenTitle: "設定"

    readonly property SettingsScreenState vm: App.screens.settings(page)

    // The desktop's own folder dialog, without a title.
    readonly property FolderChoice folderPicker: App.screens.folderChoice(page)
    Connections {
        target: page.folderPicker
        function onChosen(path) { vm.chooseFolder(path) }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 24
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 0

            SectionHeader { text: "同期" }
            SettingRow {
                title: "自動同期"
                subtitle: "コピーした内容を自動で送信"
                onClicked: vm.autoSync = !vm.autoSync
                // The row takes the keyboard focus and toggles; the switch answers the pointer.
                trailing: Switch {
                    focusPolicy: Qt.NoFocus
                    checked: vm.autoSync
                    onToggled: vm.autoSync = checked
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
            // Offered only where the desktop has a system tray to keep the program in.
            SettingRow {
                visible: vm.trayAvailable
                title: "ウィンドウを閉じてもトレイで動作を続ける"
                onClicked: vm.closeToTray = !vm.closeToTray
                trailing: Switch {
                    focusPolicy: Qt.NoFocus
                    checked: vm.closeToTray
                    onToggled: vm.closeToTray = checked
                }
            }
            SettingRow {
                visible: vm.startAtLoginAvailable
                title: "ログイン時に起動"
                onClicked: vm.startAtLogin = !vm.startAtLogin
                trailing: Switch {
                    focusPolicy: Qt.NoFocus
                    checked: vm.startAtLogin
                    onToggled: vm.startAtLogin = checked
                }
            }
            Divider {}

            SectionHeader { text: "デバイス" }
            SettingRow {
                iconName: "badge"
                title: "このデバイスの名前"
                subtitle: vm.deviceName
                onClicked: vm.rename()
            }
            SettingRow {
                iconName: "devices"
                title: "デバイス管理"
                trailing: Icon { name: "chevron_right"; color: AppTheme.onSurfaceVariant }
                onClicked: App.navigator.push("/devices")
            }
            Divider {}

            SectionHeader { text: "ファイル保存先" }
            // The download folder tile.
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 8
                Layout.topMargin: 8
                spacing: 8
                Icon { name: "folder"; color: AppTheme.onSurfaceVariant; Layout.alignment: Qt.AlignTop; Layout.topMargin: 2 }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label { Layout.fillWidth: true; text: vm.folderTitle; wrapMode: Text.WrapAnywhere; color: AppTheme.onSurface; font.pixelSize: 15 }
                    PhraseLabel { Layout.fillWidth: true; text: vm.folderSubtitle; color: AppTheme.onSurfaceVariant; font.pixelSize: 13 }
                    PhraseLabel {
                        visible: vm.folderMissing
                        Layout.fillWidth: true
                        text: "警告: 指定したフォルダが存在しません"
                        color: AppTheme.error
                        font.pixelSize: 12
                    }
                }
                Button { text: "変更"; flat: true; onClicked: page.folderPicker.open(""); FocusRing { inset: 4 } }
                Button { visible: vm.customFolder; text: "リセット"; flat: true; onClicked: vm.resetFolder(); FocusRing { inset: 4 } }
            }
            Button {
                id: openFolder
                Layout.leftMargin: 8
                flat: true
                text: "保存先フォルダを開く"
                contentItem: RowLayout {
                    spacing: 8
                    Icon { name: "folder_open"; size: 20; color: AppTheme.primary }
                    Label { text: openFolder.text; color: AppTheme.primary }
                }
                onClicked: vm.openSaveFolder()
                FocusRing { inset: 4 }
            }
            Divider {}

            SectionHeader { text: "情報" }
            SettingRow {
                iconName: "language"; title: "公式サイト"
                trailing: Icon { name: "open_in_new"; size: 18; color: AppTheme.onSurfaceVariant }
                onClicked: vm.openWebPage("site")
            }
            SettingRow {
                iconName: "privacy_tip"; title: "プライバシーポリシー"
                trailing: Icon { name: "open_in_new"; size: 18; color: AppTheme.onSurfaceVariant }
                onClicked: vm.openWebPage("privacy")
            }
            SettingRow {
                iconName: "description"; title: "利用規約"
                trailing: Icon { name: "open_in_new"; size: 18; color: AppTheme.onSurfaceVariant }
                onClicked: vm.openWebPage("terms")
            }
            SettingRow {
                iconName: "info"; title: "バージョン"
                actionable: false
                trailing: Label { text: vm.version; color: AppTheme.onSurfaceVariant }
            }
        }
    }

    component SectionHeader: Label {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.topMargin: 16
        Layout.bottomMargin: 4
        color: AppTheme.primary
        font.pixelSize: 13
        font.weight: Font.Medium
    }
    component Divider: Rectangle {
        Layout.fillWidth: true
        Layout.topMargin: 8
        implicitHeight: 1
        color: AppTheme.outlineVariant
    }
    component SettingRow: ItemDelegate {
        id: row
        property string iconName: ""
        property string title: ""
        property string subtitle: ""
        property alias trailing: trailingHolder.data
        // Rows without an action are not stops of the Tab order.
        property bool actionable: true
        text: title
        focusPolicy: actionable ? Qt.StrongFocus : Qt.NoFocus
        hoverEnabled: actionable
        Layout.fillWidth: true
        implicitHeight: Math.max(56, rowLayout.implicitHeight + 16)
        contentItem: RowLayout {
            id: rowLayout
            spacing: 16
            Icon { visible: row.iconName !== ""; name: row.iconName; color: AppTheme.onSurfaceVariant }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label { Layout.fillWidth: true; text: row.title; color: AppTheme.onSurface; font.pixelSize: 15; elide: Text.ElideRight }
                Label { visible: row.subtitle !== ""; Layout.fillWidth: true; text: row.subtitle; color: AppTheme.onSurfaceVariant; font.pixelSize: 13; elide: Text.ElideRight }
            }
            Item { id: trailingHolder; implicitWidth: childrenRect.width; implicitHeight: childrenRect.height }
        }
        FocusRing { inset: 2 }
    }
}
