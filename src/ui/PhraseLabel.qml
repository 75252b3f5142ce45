import QtQuick
import QtQuick.Controls
import Orvanta.Ui

// A wrapping Japanese text that breaks lines between phrases only (PhraseWrap). `text` keeps the
// text as written; the label inside shows it with the break marks.
Item {
    id: root
    property string text: ""
    property alias font: label.font
    property alias color: label.color
    property alias horizontalAlignment: label.horizontalAlignment
    property alias lineHeight: label.lineHeight
    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight

    Label {
        id: label
        width: root.width
        text: PhraseWrap.phrased(root.text)
        wrapMode: Text.Wrap
    }
}
