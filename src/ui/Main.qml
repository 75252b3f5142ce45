import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvanta.Ui

ApplicationWindow {
    id: window
    width: 480
    height: 860
    // Narrower than this the two buttons side by side and the chips no longer fit.
    minimumWidth: 360
    minimumHeight: 480
    visible: true
    title: "Orvanta"

    Material.theme: AppTheme.dark ? Material.Dark : Material.Light
    Material.primary: AppTheme.primary
    Material.accent: AppTheme.primary
    Material.background: AppTheme.surface
    Material.foreground: AppTheme.onSurface
    color: AppTheme.surface
    Behavior on color { ColorAnimation { duration: AppTheme.themeAnimationMs } }

    StackView {
        id: stack
        anchors.fill: parent
        Component.onCompleted: {
            stack.push(App.navigator.screenUrl(App.navigator.currentLocation))
            App.navigator.mounted = true
        }
    }

    Connections {
        target: App.navigator
        function onPushRequested(location, url) { stack.push(url) }
        function onReplaceRequested(location, url) { stack.clear(); stack.push(url) }
        function onPopRequested() { stack.pop() }
        function onDialogRequested(requestId, kind, args) {
            const component = Qt.createComponent("qrc:/Orvanta/Ui/" + kind + ".qml")
            if (component.status !== Component.Ready) {
                console.warn(component.errorString())
                App.navigator.answerDialog(requestId, undefined)
                return
            }
            const dialog = component.createObject(window.contentItem, { requestId: requestId, arguments: args })
            dialogs[requestId] = dialog
            dialog.open()
        }
        function onDialogDismissed(requestId) {
            const dialog = dialogs[requestId]
            if (dialog) { delete dialogs[requestId]; dialog.dismiss() }
        }
        function onNoticeRequested(noticeId, text, actionLabel, persist) { notice.show(noticeId, text, actionLabel, persist) }
    }
    property var dialogs: ({})

    // Asks about incoming transfers and announces saved ones, whatever screen is shown.
    readonly property ReceiveListener receiveListener: App.screens.receiveListener(window)

    // The height a notice takes at the bottom of the window while shown: screens whose content
    // reaches down there keep it free.
    readonly property real noticeReserve: notice.visible ? notice.height + 2 * notice.anchors.margins : 0

    Notice {
        id: notice
        z: 100
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 12
    }
}
