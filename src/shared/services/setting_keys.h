#pragma once

// The keys of the settings box, named once for every reader and writer.

#include <QString>

namespace orvanta::settings {

inline const QString kDeviceId = QStringLiteral("device_id");
inline const QString kDeviceName = QStringLiteral("device_name");
inline const QString kAutoSync = QStringLiteral("auto_sync");         // boolean, true when never stored
inline const QString kDownloadPath = QStringLiteral("download_path"); // text, empty: the default folder
inline const QString kOnboardingSeen = QStringLiteral("onboarding_seen");
inline const QString kCloseToTray = QStringLiteral("close_to_tray"); // boolean, false when never stored
inline const QString kWebsiteUrl = QStringLiteral("website_url");
// text: a JSON array of the ids of paired devices this user renamed here; their own new names
// no longer replace the one given here.
inline const QString kRenamedDevices = QStringLiteral("renamed_devices");
// text: a JSON array of the ids of paired devices whose transfers are received without asking.
inline const QString kTrustedDevices = QStringLiteral("trusted_devices");
// text: the folder the file and folder dialogs open in, the one the user last chose from.
inline const QString kChooserFolder = QStringLiteral("chooser_folder");

} // namespace orvanta::settings
