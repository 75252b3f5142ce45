import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta.Ui

// An outlined button with corners of radius 14 and an optional leading icon.
Button {
    id: control
    property string iconName: ""
    implicitHeight: 48
    contentItem: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Icon { visible: control.iconName !== ""; name: control.iconName; size: 20; color: AppTheme.primary }
        Label { text: control.text; color: AppTheme.primary; font.pixelSize: 15; font.weight: Font.Medium }
        Item { Layout.fillWidth: true }
    }
    background: Rectangle {
        radius: AppTheme.buttonRadius
        color: control.down ? AppTheme.surfaceContainerHigh : "transparent"
        border.color: AppTheme.outline
        border.width: 1

        FocusRing { control: control; radius: parent.radius + 3 }
    }
}
