import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvanta.Ui

// Base of the dialogs that C++ opens through the navigator. `answer(value)` closes the dialog
// with a result; closing it any other way (Escape) answers nothing.
Dialog {
    id: dialog
    property int requestId: 0
    property var arguments: ({})
    property bool answered: false
    modal: true
    closePolicy: Popup.CloseOnEscape
    // Centred on whole pixels: at a half pixel the top edge is drawn with gaps.
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    width: Math.min(parent ? parent.width - 48 : 360, 400)
    // Raised above the window's surface, and a dark scrim in both themes (the style's own dims
    // a dark window with white, and its dialog colour is the window's background).
    Material.background: AppTheme.surfaceContainerHigh
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.32) }

    function answer(value) {
        if (answered) return
        answered = true
        App.navigator.answerDialog(requestId, value)
        close()
    }
    function dismiss() { answered = true; close() }

    onClosed: {
        if (!answered) { answered = true; App.navigator.answerDialog(requestId, undefined) }
        destroy()
    }
}
