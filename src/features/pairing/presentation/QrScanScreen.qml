import QtQuick
import QtQuick.Controls
import Orvanta.Ui

AppPage {
    screenTitle: "QR を読み取る"
    PhraseLabel {
        anchors.centerIn: parent
        width: parent.width - 48
        text: "QRスキャンはモバイルアプリのみ対応しています。\nスマホにOrvantaをインストールしてご利用ください。"
        horizontalAlignment: Text.AlignHCenter
        color: AppTheme.onSurface
    }
}
