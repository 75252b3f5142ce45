import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta.Ui

// Every transfer, sent and received, as a card; "転送はありません" when there is none. The list
// may hold a hundred transfers: given the page's Flickable as `viewport`, a card is made only
// while it is within a screen's height of the part in sight (elsewhere an empty slot of its last
// height stands in for it).
ColumnLayout {
    id: root
    spacing: 8

    property Flickable viewport: null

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
        delegate: Item {
            id: slot
            required property string iconName
            required property string summary
            required property string percentText
            required property real progress
            required property string rateText
            required property var files
            required property string moreText
            required property string transferId
            required property bool canCancel
            property real shownHeight: 96
            Layout.fillWidth: true
            implicitHeight: card.item ? card.item.implicitHeight : shownHeight
            onImplicitHeightChanged: if (card.item) shownHeight = implicitHeight
            // The slot's top in the page; read again when the slot or the list moves.
            readonly property real placeInPage: {
                slot.y;
                root.y;
                return root.viewport ? slot.mapToItem(root.viewport.contentItem, 0, 0).y : 0;
            }
            readonly property bool near: !root.viewport
                || (placeInPage + height > root.viewport.contentY - root.viewport.height
                    && placeInPage < root.viewport.contentY + 2 * root.viewport.height)
            Loader {
                id: card
                width: slot.width
                active: slot.near
                sourceComponent: SessionCard {
                    iconName: slot.iconName
                    summary: slot.summary
                    percentText: slot.percentText
                    progress: slot.progress
                    rateText: slot.rateText
                    files: slot.files
                    moreText: slot.moreText
                    canCancel: slot.canCancel
                    onCancelRequested: root.progressModel.cancel(slot.transferId)
                }
            }
        }
    }
}
