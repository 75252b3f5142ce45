import QtQuick
import QtQuick.Controls
import Orvanta.Ui

// An icon button with the focus ring and an optional tooltip. The tooltip sits to the left of
// the button, level with it, so that it covers neither the row above nor the row below.
ToolButton {
    id: control
    property string iconName: ""
    property int iconSize: 24
    property color iconColor: AppTheme.onSurfaceVariant
    property string tip: ""
    contentItem: Icon { name: control.iconName; size: control.iconSize; color: control.iconColor }

    FocusRing { inset: 2; radius: height / 2 }
    ToolTip {
        visible: control.tip !== "" && (control.hovered || control.visualFocus)
        text: control.tip
        x: -width - 4
        y: Math.round((control.height - height) / 2)
    }
}
