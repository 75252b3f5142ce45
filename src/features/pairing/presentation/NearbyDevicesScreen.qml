import QtQuick
import QtQuick.Controls
import Orvanta.Ui

// Placeholder until this screen is built.
AppPage {
    screenTitle: "近くのデバイスを探す"
    Label {
        anchors.centerIn: parent
        text: "準備中"
        color: AppTheme.onSurfaceVariant
    }
}
