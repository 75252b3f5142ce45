import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta.Ui

// A filled button with corners of radius 14 and an optional leading icon.
Button {
    id: control
    property string iconName: ""
    implicitHeight: 48
    contentItem: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Icon { visible: control.iconName !== ""; name: control.iconName; size: 20; color: label.color }
        Label {
            id: label
            text: control.text
            color: control.enabled ? AppTheme.onPrimary : Qt.rgba(AppTheme.onSurface.r, AppTheme.onSurface.g, AppTheme.onSurface.b, 0.38)
            font.pixelSize: 15
            font.weight: Font.Medium
        }
        Item { Layout.fillWidth: true }
    }
    background: Rectangle {
        radius: AppTheme.buttonRadius
        color: control.enabled ? (control.down ? Qt.darker(AppTheme.primary, 1.15) : AppTheme.primary)
                               : Qt.rgba(AppTheme.onSurface.r, AppTheme.onSurface.g, AppTheme.onSurface.b, 0.12)

        FocusRing { control: control; radius: parent.radius + 3 }
    }
}
