import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta.Ui

Page {
    id: page
    background: Rectangle { color: AppTheme.surface }

    readonly property OnboardingScreenState vm: App.screens.onboarding(page)

    readonly property var slides: [
        { icon: "devices", title: "OS をまたいで即共有",
          body: "iPhone・Android・PC の間で、ファイルとクリップボードを\nその場ですぐに共有できます。" },
        { icon: "content_paste", title: "コピーした瞬間に同期",
          body: "テキスト・URL・画像をコピーすると、\n接続したデバイスへ自動で送られます。" },
        { icon: "qr_code", title: "QR コードでかんたん接続",
          body: "同じ Wi-Fi につないで QR を読み取るだけ。\nクラウドを経由しないので安心です。" }
    ]

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16

        Button {
            Layout.alignment: Qt.AlignRight
            text: "スキップ"
            flat: true
            onClicked: vm.finish()
            FocusRing { inset: 4 }
        }

        SwipeView {
            id: pages
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            // Pages change with the button below; the pages themselves are no Tab stop.
            focusPolicy: Qt.NoFocus
            activeFocusOnTab: false
            currentIndex: vm.currentIndex
            onCurrentIndexChanged: vm.currentIndex = currentIndex
            Repeater {
                model: page.slides
                delegate: Item {
                    ColumnLayout {
                        anchors.centerIn: parent
                        width: parent.width
                        spacing: 20
                        Icon { Layout.alignment: Qt.AlignHCenter; name: modelData.icon; size: 96; color: AppTheme.primary }
                        PhraseLabel {
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            text: modelData.title
                            font.pixelSize: 24; font.weight: Font.Bold; color: AppTheme.onSurface
                        }
                        PhraseLabel {
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            text: modelData.body
                            font.pixelSize: 14; lineHeight: 1.3; color: AppTheme.onSurfaceVariant
                        }
                    }
                }
            }
        }

        Row {
            Layout.alignment: Qt.AlignHCenter
            spacing: 8
            Repeater {
                model: vm.pageCount
                delegate: Rectangle {
                    height: 8
                    radius: 4
                    width: index === vm.currentIndex ? 20 : 8
                    color: index === vm.currentIndex ? AppTheme.primary : AppTheme.outlineVariant
                    Behavior on width { NumberAnimation { duration: 200 } }
                    Behavior on color { ColorAnimation { duration: 200 } }
                }
            }
        }

        FilledButton {
            Layout.fillWidth: true
            text: vm.buttonText
            onClicked: {
                if (vm.currentIndex < vm.pageCount - 1) {
                    scroll.targetIndex = vm.currentIndex + 1
                    scroll.to = scroll.targetIndex * (pages.width + pages.spacing)
                    scroll.start()
                } else {
                    vm.finish()
                }
            }
        }
    }

    // "次へ" scrolls to the next page over 300 ms with an ease-in-out curve.
    NumberAnimation {
        id: scroll
        property int targetIndex: 0
        target: pages.contentItem
        property: "contentX"
        duration: 300
        easing.type: Easing.InOutQuad
        onFinished: pages.currentIndex = targetIndex
    }
}
