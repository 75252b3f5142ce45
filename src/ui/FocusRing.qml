import QtQuick
import Orvanta.Ui

// The keyboard focus ring of a clickable control, and its keyboard access: put one inside the
// control (or name it in `control`). It shows while the keyboard has moved the focus there; Enter
// and Return press the control as Space does; Tab scrolls it into view.
Rectangle {
    id: ring
    property Item control: parent
    // How far inside the edges of its parent the ring is drawn; negative puts it outside.
    property real inset: -3
    anchors.fill: parent
    anchors.margins: inset
    radius: 8
    z: 10
    visible: ring.control !== null && ring.control.visualFocus === true
    color: "transparent"
    border.width: 2
    border.color: AppTheme.primary

    KeyboardAccess { target: ring.control }
}
