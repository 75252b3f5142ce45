import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta.Ui

// A banner saying that the clipboard works only while the window is in front (a desktop that
// gives the clipboard to the focused window alone). Hidden when `text` is empty.
Rectangle {
    id: root
    property string text: ""
    visible: text !== ""
    // It takes the width it is given and never widens its layout (the text wraps instead).
    implicitWidth: 0
    implicitHeight: visible ? row.implicitHeight + 24 : 0
    color: AppTheme.secondaryContainer
    radius: 12

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12
        Icon {
            Layout.alignment: Qt.AlignTop
            name: "info"
            size: 20
            color: AppTheme.onSecondaryContainer
        }
        PhraseLabel {
            Layout.fillWidth: true
            text: root.text
            color: AppTheme.onSecondaryContainer
            font.pixelSize: 13
        }
    }
}
