import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta.Ui

// One transfer: direction, file count and status, overall percentage and bar, speed and time
// left while bytes flow, one thin bar per file. The files scroll inside the card, and only the
// rows in sight are made, however many files the transfer holds; a finished transfer that keeps
// only its first rows says how many more it had ("他 N 件"). While it runs, or waits for its
// answer on the sending side, "キャンセル" stops it.
Card {
    id: root
    required property string iconName
    required property string summary
    required property string percentText
    required property real progress
    required property string rateText
    required property var files
    required property string moreText
    required property bool canCancel
    readonly property int fileRowHeight: 30
    signal cancelRequested()
    readonly property int shownFileRows: 8
    implicitHeight: column.implicitHeight + 24

    component Bar: Rectangle {
        property real value: 0
        radius: height / 2
        color: AppTheme.surfaceContainerHigh
        Rectangle {
            width: parent.width * Math.max(0, Math.min(1, parent.value))
            height: parent.height
            radius: parent.radius
            color: AppTheme.primary
        }
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Icon { name: root.iconName || "upload"; color: AppTheme.primary; size: 20 }
            Label {
                Layout.fillWidth: true
                text: root.summary
                elide: Text.ElideRight
                color: AppTheme.onSurface
            }
            Label { text: root.percentText; color: AppTheme.onSurfaceVariant }
            Button {
                objectName: "cancelTransfer"
                visible: root.canCancel
                text: "キャンセル"
                flat: true
                topInset: 0
                bottomInset: 0
                implicitHeight: 32
                leftPadding: 8
                rightPadding: 8
                Layout.topMargin: -6
                Layout.bottomMargin: -6
                onClicked: root.cancelRequested()
                FocusRing { inset: 2 }
            }
        }
        Bar {
            Layout.fillWidth: true
            implicitHeight: 6
            value: root.progress
        }
        Label {
            visible: text !== ""
            text: root.rateText
            font.pixelSize: 12
            color: AppTheme.onSurfaceVariant
        }
        ListView {
            id: fileList
            Layout.fillWidth: true
            implicitHeight: Math.min(count, root.shownFileRows) * root.fileRowHeight
            visible: count > 0
            clip: true
            model: root.files
            interactive: count > root.shownFileRows
            // Rows are made only while in sight: the list may hold a hundred cards.
            cacheBuffer: 0
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: fileList.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }
            delegate: Item {
                required property string name
                required property real progress
                width: ListView.view.width
                height: root.fileRowHeight
                Label {
                    id: fileName
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    text: parent.name
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 12
                    color: AppTheme.onSurfaceVariant
                }
                Bar {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: fileName.bottom
                    anchors.topMargin: 2
                    height: 2
                    value: parent.progress
                }
            }
        }
        Label {
            visible: text !== ""
            text: root.moreText
            font.pixelSize: 12
            color: AppTheme.onSurfaceVariant
        }
    }
}
