import QtQuick
import QtQuick.Controls
import Orvanta.Ui

// An icon button with the focus ring and an optional tooltip. The tooltip sits to the left of
// the button, level with it, so that it covers neither the row above nor the row below; in a
// screen's title bar it hangs below the button instead, clear of the title.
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
        delay: control.visualFocus ? 0 : 500
        readonly property bool inTitleBar: control.parent !== null && control.parent.objectName === "titleActions"
        x: inTitleBar ? control.width - width : -width - 4
        y: inTitleBar ? control.height + 4 : Math.round((control.height - height) / 2)
    }
}
