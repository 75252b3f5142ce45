import QtQuick
import Orvanta.Ui

// A small filled dot: green when connected, grey when not.
Rectangle {
    property bool connected: false
    width: 10
    height: 10
    radius: 5
    color: connected ? AppTheme.connected : AppTheme.disconnected
}
