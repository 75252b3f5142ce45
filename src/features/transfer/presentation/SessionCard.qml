import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta.Ui

// One transfer: direction, file count and status, overall percentage and bar, speed and time
// left while bytes flow, one thin bar per file.
Card {
    id: root
    property var card: ({})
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
            Icon { name: root.card.icon || "upload"; color: AppTheme.primary; size: 20 }
            Label {
                Layout.fillWidth: true
                text: root.card.summary || ""
                elide: Text.ElideRight
                color: AppTheme.onSurface
            }
            Label { text: root.card.percentText || ""; color: AppTheme.onSurfaceVariant }
        }
        Bar {
            Layout.fillWidth: true
            implicitHeight: 6
            value: root.card.progress || 0
        }
        Label {
            visible: text !== ""
            text: root.card.rateText || ""
            font.pixelSize: 12
            color: AppTheme.onSurfaceVariant
        }
        Repeater {
            model: root.card.files || []
            delegate: ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    Layout.fillWidth: true
                    text: modelData.name
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 12
                    color: AppTheme.onSurfaceVariant
                }
                Bar {
                    Layout.fillWidth: true
                    implicitHeight: 2
                    value: modelData.progress
                }
            }
        }
    }
}
