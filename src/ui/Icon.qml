import QtQuick

// A Material icon by its ligature name ("settings", "wifi_tethering", ...), in a square box of
// `size` whatever width the name would measure as text.
Item {
    property string name: ""
    property int size: 24
    property alias color: glyph.color
    implicitWidth: size
    implicitHeight: size
    Text {
        id: glyph
        anchors.centerIn: parent
        text: parent.name
        font.family: "Material Icons"
        font.pixelSize: parent.size
    }
}
