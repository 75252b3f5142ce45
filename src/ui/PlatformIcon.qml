import QtQuick
import Orvanta.Ui

// The icon of a platform word: a phone for ios/android, a computer for windows/macos/linux,
// a generic devices icon for anything else.
Icon {
    property string platform: ""
    name: (platform === "ios" || platform === "android") ? "smartphone"
        : (platform === "windows" || platform === "macos" || platform === "linux") ? "computer"
        : "devices"
}
