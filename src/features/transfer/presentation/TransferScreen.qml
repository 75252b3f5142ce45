import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvanta.Ui

// Sending files and folders to one or several connected devices, and the state of all transfers.
AppPage {
    id: page
    screenTitle: "ファイル転送"

    readonly property TransferScreenState screenState: App.screens.transfer(page)

    component Chip: Tappable {
        id: chip
        property string label: ""
        property bool selected: false
        signal tapped()
        text: label
        implicitHeight: 36
        implicitWidth: chipRow.implicitWidth + 24
        ringRadius: 11
        onClicked: chip.tapped()
        background: Rectangle {
            radius: 8
            color: chip.selected ? AppTheme.secondaryContainer : "transparent"
            border.width: chip.selected ? 0 : 1
            border.color: AppTheme.outline
        }
        contentItem: Item {}
        Row {
            id: chipRow
            anchors.centerIn: parent
            spacing: 6
            Icon { visible: chip.selected; name: "check"; size: 18; color: AppTheme.onSecondaryContainer; anchors.verticalCenter: parent.verticalCenter }
            Label {
                text: chip.label
                color: chip.selected ? AppTheme.onSecondaryContainer : AppTheme.onSurface
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    // The window's notice floats over the bottom: the page ends above it while it is shown. A
    // page scrolled to its end stays there when cards come or the notice takes its room, so the
    // last card is never hidden behind the notice.
    readonly property real noticeReserve: (ApplicationWindow.window && ApplicationWindow.window.noticeReserve) || 0
    property bool stickToEnd: false
    // A toggle rebuilds the target chips: the one now in the toggled one's place takes its focus.
    function toggleTarget(at, deviceId, hadFocus, reason) {
        screenState.toggleTarget(deviceId)
        const chip = targetChips.itemAt(at)
        if (hadFocus && chip)
            chip.forceActiveFocus(reason)
    }

    function followEnd() {
        const flick = scroller.contentItem
        const end = Math.max(0, flick.contentHeight - flick.height)
        if (stickToEnd || flick.contentY > end)
            flick.contentY = end
    }
    Connections {
        target: scroller.contentItem
        function onContentYChanged() {
            const flick = scroller.contentItem
            page.stickToEnd = flick.contentHeight > flick.height && flick.contentY >= flick.contentHeight - flick.height - 2
        }
        function onContentHeightChanged() { page.followEnd() }
        function onHeightChanged() { page.followEnd() }
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        anchors.bottomMargin: page.noticeReserve
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: scroller.availableWidth - 32
            x: 16
            spacing: 12

            Item { implicitHeight: 4 }

            // Targets
            Label {
                visible: screenState.hasTargets
                text: "送信先（複数選択可）"
                font.bold: true
                color: AppTheme.onSurface
            }
            Flow {
                visible: screenState.hasTargets
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    id: targetChips
                    model: screenState.targets
                    delegate: Chip {
                        label: modelData.deviceName
                        selected: modelData.selected
                        onTapped: page.toggleTarget(index, modelData.deviceId, activeFocus, focusReason)
                    }
                }
                Chip {
                    visible: screenState.showAllChip
                    label: screenState.allChipLabel
                    onTapped: screenState.toggleAll()
                }
            }
            Card {
                visible: !screenState.hasTargets
                Layout.fillWidth: true
                implicitHeight: noTarget.implicitHeight + 32
                PhraseLabel {
                    id: noTarget
                    anchors.fill: parent
                    anchors.margins: 16
                    text: screenState.noTargetText
                    color: AppTheme.onSurfaceVariant
                }
            }

            // Drop zone
            Rectangle {
                id: dropZone
                Layout.fillWidth: true
                implicitHeight: 140
                radius: 16
                border.width: screenState.dragging ? 2 : 1
                border.color: screenState.dragging ? AppTheme.primary : AppTheme.outlineVariant
                color: screenState.dragging ? Qt.rgba(AppTheme.primary.r, AppTheme.primary.g, AppTheme.primary.b, 0.08)
                                      : AppTheme.surfaceContainerLow
                Behavior on border.width { NumberAnimation { duration: 150 } }
                Behavior on border.color { ColorAnimation { duration: 150 } }
                Behavior on color { ColorAnimation { duration: 150 } }

                DropArea {
                    anchors.fill: parent
                    keys: ["text/uri-list"]
                    onEntered: function(drag) { screenState.dragging = true; drag.accept(Qt.CopyAction) }
                    onExited: screenState.dragging = false
                    onDropped: function(drop) {
                        screenState.dragging = false
                        if (drop.hasUrls) {
                            drop.accept(Qt.CopyAction)
                            screenState.handleDropped(drop.urls)
                        }
                    }
                }

                ColumnLayout {
                    visible: screenState.zipping
                    anchors.centerIn: parent
                    spacing: 6
                    // Indeterminate only while the folder is being walked.
                    ProgressBar {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 240
                        indeterminate: screenState.packingFraction < 0
                        value: Math.max(0, screenState.packingFraction)
                    }
                    Label { Layout.alignment: Qt.AlignHCenter; text: "フォルダを圧縮しています…"; color: AppTheme.onSurface }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        visible: screenState.packingText !== ""
                        text: screenState.packingText
                        color: AppTheme.onSurfaceVariant
                        font.pixelSize: 12
                    }
                    Button {
                        Layout.alignment: Qt.AlignHCenter
                        text: "キャンセル"
                        flat: true
                        onClicked: screenState.cancelZipping()
                        FocusRing { inset: 4 }
                    }
                }
                ColumnLayout {
                    visible: !screenState.zipping
                    anchors.centerIn: parent
                    spacing: 6
                    Icon {
                        Layout.alignment: Qt.AlignHCenter
                        name: screenState.dragging ? "download" : "upload"
                        size: 32
                        color: screenState.dragging ? AppTheme.primary : AppTheme.onSurfaceVariant
                    }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: screenState.dragging ? "ここで離してください" : "ファイル・フォルダをここにドロップ"
                        color: AppTheme.onSurfaceVariant
                    }
                    RowLayout {
                        Layout.alignment: Qt.AlignHCenter
                        spacing: 8
                        // The desktop's own dialogs, opened by the screen's state (several files or folders).
                        OutlinedButton { text: "ファイルを選択"; iconName: "attach_file"; onClicked: screenState.pickFiles() }
                        OutlinedButton { text: "フォルダを選択"; iconName: "folder"; onClicked: screenState.pickFolders() }
                    }
                }
            }

            // Chosen files: the list scrolls, and only the rows in sight are made.
            ListView {
                id: chosenFiles
                readonly property int rowHeight: 44
                readonly property int shownRows: 8
                Layout.fillWidth: true
                implicitHeight: Math.min(count, shownRows) * rowHeight
                visible: count > 0
                clip: true
                interactive: count > shownRows
                boundsBehavior: Flickable.StopAtBounds
                model: screenState.files
                ScrollBar.vertical: ScrollBar { policy: chosenFiles.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }
                delegate: RowLayout {
                    width: ListView.view.width
                    height: chosenFiles.rowHeight
                    spacing: 10
                    Icon { name: "insert_drive_file"; size: 22; color: AppTheme.onSurfaceVariant }
                    Label { Layout.fillWidth: true; text: modelData.fileName; elide: Text.ElideMiddle; color: AppTheme.onSurface }
                    Label { text: modelData.sizeText; color: AppTheme.onSurfaceVariant }
                    IconButton {
                        objectName: "remove"
                        iconName: "close"
                        iconSize: 20
                        onClicked: screenState.removeFile(index)
                    }
                }
            }
            Label {
                visible: screenState.files.length > 0
                text: screenState.totalText
                font.bold: true
                color: AppTheme.onSurface
            }

            FilledButton {
                Layout.fillWidth: true
                text: screenState.sendLabel
                iconName: screenState.sending ? "" : "send"
                enabled: screenState.sendEnabled
                onClicked: screenState.send()
                BusyIndicator {
                    visible: screenState.sending
                    running: screenState.sending
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    implicitWidth: 24
                    implicitHeight: 24
                }
            }

            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: AppTheme.outlineVariant }

            RowLayout {
                Layout.fillWidth: true
                Label { Layout.fillWidth: true; text: "転送状況"; font.bold: true; color: AppTheme.onSurface }
                Button {
                    flat: true
                    text: "保存先を開く"
                    icon.source: ""
                    contentItem: RowLayout {
                        spacing: 6
                        Icon { name: "folder"; size: 18; color: AppTheme.primary }
                        Label { text: "保存先を開く"; color: AppTheme.primary }
                    }
                    onClicked: screenState.openSaveFolder()
                    FocusRing { inset: 4 }
                }
            }

            TransferProgressView {
                Layout.fillWidth: true
                viewport: scroller.contentItem
            }

            Item { implicitHeight: 16 }
        }
    }
}
