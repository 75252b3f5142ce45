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

    header: ToolBar {
        Material.background: AppTheme.surface
        Material.foreground: AppTheme.onSurface
        Material.elevation: 0
        height: 56
        ToolButton {
            id: back
            visible: page.showBack
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            contentItem: Icon { name: "arrow_back"; color: AppTheme.onSurface }
            onClicked: App.navigator.pop()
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
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    Item {
        id: body
        anchors.fill: parent
    }
}
