import QtQuick

// A Material icon by its ligature name ("settings", "wifi_tethering", ...).
Text {
    property string name: ""
    property int size: 24
    text: name
    font.family: "Material Icons"
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
