import QtQuick
import QtQuick.Controls
import Orvanta.Ui

// Placeholder until this screen is built.
AppPage {
    screenTitle: "設定"
    Label {
        anchors.centerIn: parent
        text: "準備中"
        color: AppTheme.onSurfaceVariant
    }
}
