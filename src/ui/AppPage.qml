import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvanta.Ui

// A screen with a title bar: centred title, back action when something is below it,
// optional actions on the right (put items into `actions`).
Page {
    id: page
    property string screenTitle: ""
    property bool showBack: StackView.index > 0
    default property alias content: body.data
    property alias actions: actionRow.data
    background: Rectangle { color: AppTheme.surface }

    // The title bar is the first child, so that Tab reaches its controls before the body's
    // (a Page's own header would come after its content in the Tab order).
    ToolBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        Material.background: AppTheme.surface
        Material.foreground: AppTheme.onSurface
        Material.elevation: 0
        height: 56
        IconButton {
            id: back
            objectName: "back"
            visible: page.showBack
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            iconName: "arrow_back"
            iconColor: AppTheme.onSurface
            onClicked: App.navigator.pop()
        }
        // Escape goes back as the arrow does, on the screen on top only; an open dialog or menu
        // takes Escape first (it closes).
        Shortcut {
            sequences: [StandardKey.Cancel]
            enabled: page.showBack && page.StackView.status === StackView.Active
            onActivated: back.clicked()
        }
        Label {
            anchors.centerIn: parent
            text: page.screenTitle
            font.pixelSize: 20
            color: AppTheme.onSurface
            elide: Text.ElideRight
            width: Math.min(implicitWidth, parent.width - 2 * 64)
            horizontalAlignment: Text.AlignHCenter
        }
        Row {
            id: actionRow
            objectName: "titleActions"
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    Item {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
    }
}
