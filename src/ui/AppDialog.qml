import QtQuick
import QtQuick.Controls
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
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 360, 400)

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
