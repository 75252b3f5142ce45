import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material
import Orvanta.Ui

// A short notice at the bottom of the window, shown for 4 s (6 s when it offers an action); a
// persistent one stays until its action is pressed or it is closed.
Rectangle {
    id: root
    property int noticeId: 0
    property alias text: label.text
    property string actionLabel: ""
    property bool persist: false
    visible: opacity > 0
    opacity: 0
    radius: 8
    color: AppTheme.inverseSurface
    implicitHeight: row.implicitHeight + 24
    Behavior on opacity { NumberAnimation { duration: 150 } }

    function show(id, message, action, persistent) {
        noticeId = id
        text = message
        actionLabel = action
        persist = persistent === true
        opacity = 1
        if (persist) timer.stop()
        else timer.restart()
    }

    Timer {
        id: timer
        interval: root.actionLabel !== "" ? AppTheme.noticeMs * 3 / 2 : AppTheme.noticeMs
        onTriggered: root.opacity = 0
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        Label {
            id: label
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: AppTheme.inverseOnSurface
        }
        Button {
            visible: root.actionLabel !== ""
            text: root.actionLabel
            flat: true
            Material.foreground: AppTheme.inversePrimary
            onClicked: { App.navigator.triggerNoticeAction(root.noticeId); root.opacity = 0 }
        }
        ToolButton {
            visible: root.persist
            contentItem: Icon { name: "close"; color: AppTheme.inverseOnSurface }
            onClicked: root.opacity = 0
        }
    }
}
