import QtQuick
import QtQuick.Controls
import Orvanta.Ui

// A text field with an outlined border of radius 12 and an optional label above it.
TextField {
    id: field
    property string label: ""
    topPadding: label !== "" ? 22 : 12
    bottomPadding: 12
    leftPadding: 14
    rightPadding: 14
    color: AppTheme.onSurface
    selectByMouse: true
    background: Rectangle {
        implicitHeight: 52
        radius: AppTheme.fieldRadius
        color: "transparent"
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? AppTheme.primary : AppTheme.outline
        Text {
            visible: field.label !== ""
            text: field.label
            x: 14
            y: 5
            font.pixelSize: 11
            color: field.activeFocus ? AppTheme.primary : AppTheme.onSurfaceVariant
        }
    }
}
