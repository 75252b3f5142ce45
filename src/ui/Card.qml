import QtQuick
import Orvanta.Ui

// A flat card: radius 16, a thin outline-variant border, no elevation.
Rectangle {
    radius: AppTheme.cardRadius
    color: AppTheme.surfaceContainerLow
    border.color: AppTheme.outlineVariant
    border.width: 1
}
