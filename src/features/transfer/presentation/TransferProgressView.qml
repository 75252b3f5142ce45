import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta.Ui

// Every transfer, sent and received, as a card; "転送はありません" when there is none.
ColumnLayout {
    id: root
    spacing: 8

    // A list model (QAbstractListModel) made for this view.
    readonly property var progressModel: App.screens.transferProgress(root)

    Label {
        visible: progressModel.count === 0
        Layout.fillWidth: true
        Layout.topMargin: 8
        horizontalAlignment: Text.AlignHCenter
        text: "転送はありません"
        color: AppTheme.onSurfaceVariant
    }
    Repeater {
        model: progressModel
        delegate: SessionCard {
            Layout.fillWidth: true
        }
    }
}
