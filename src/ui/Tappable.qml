import QtQuick
import QtQuick.Controls
import Orvanta.Ui

// A clickable area of any look (a card, a chip, a name with its pencil): reached with Tab, shows
// the focus ring, pressed with the pointer, Space, Enter or Return. Give it `contentItem`, and a
// `background` where it needs one; `text` names it (the cards put their title there).
AbstractButton {
    id: control
    property alias ringRadius: ring.radius
    property alias ringInset: ring.inset
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    padding: 0

    HoverHandler { cursorShape: Qt.PointingHandCursor }
    FocusRing { id: ring }
}
