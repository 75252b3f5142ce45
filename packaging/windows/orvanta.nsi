; Windows installer for Orvanta (NSIS 3, Unicode). Not built or tested yet: see README.md here.
;
; Installs for the current user only (no administrator rights): the program folder under
; %LOCALAPPDATA%\Programs\Orvanta, a Start-menu shortcut, a "Send to" shortcut and an Explorer
; context-menu entry "Orvanta で送信" for files and folders. Everything the installer writes is
; removed again by the uninstaller.
;
; Build (from this folder):
;   makensis /DDEPLOY_DIR=<folder with orvanta.exe and its Qt files> orvanta.nsi
; DEPLOY_DIR is the output of windeployqt for orvanta.exe (Qt DLLs, plugins, QML modules).

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define APP_NAME "Orvanta"
!define APP_VERSION "1.0.0"
!define APP_PUBLISHER "The Orvanta developers"
!define APP_EXE "orvanta.exe"
!define SEND_VERB "Orvanta で送信"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvanta"
!ifndef DEPLOY_DIR
  !error "Give the folder to package: makensis /DDEPLOY_DIR=<folder> orvanta.nsi"
!endif

!include "MUI2.nsh"

Name "${APP_NAME}"
OutFile "orvanta-${APP_VERSION}-setup.exe"
InstallDir "$LOCALAPPDATA\Programs\Orvanta"
InstallDirRegKey HKCU "Software\Orvanta" "InstallDir"

!define MUI_FINISHPAGE_RUN "$INSTDIR\${APP_EXE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

; One verb under a class key: the entry's text, the program's icon and the command line that
; gets the chosen item. Explorer starts the program once per selected item; a started copy
; hands its files to the running one.
!macro WriteSendVerb CLASS
  WriteRegStr HKCU "Software\Classes\${CLASS}\shell\Orvanta" "" "${SEND_VERB}"
  WriteRegStr HKCU "Software\Classes\${CLASS}\shell\Orvanta" "Icon" '"$INSTDIR\${APP_EXE}",0'
  WriteRegStr HKCU "Software\Classes\${CLASS}\shell\Orvanta\command" "" '"$INSTDIR\${APP_EXE}" "%1"'
!macroend

Section "Orvanta"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r "${DEPLOY_DIR}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "Software\Orvanta" "InstallDir" "$INSTDIR"

  CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\${APP_EXE}"
  ; %APPDATA%\Microsoft\Windows\SendTo: "Send to" passes the selected paths as arguments.
  CreateShortcut "$SENDTO\${APP_NAME}.lnk" "$INSTDIR\${APP_EXE}"

  ; Files (any type) and folders.
  !insertmacro WriteSendVerb "*"
  !insertmacro WriteSendVerb "Directory"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${APP_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${APP_PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "https://orvanta.app/"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${APP_EXE}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  Delete "$SENDTO\${APP_NAME}.lnk"
  DeleteRegKey HKCU "Software\Classes\*\shell\Orvanta"
  DeleteRegKey HKCU "Software\Classes\Directory\shell\Orvanta"
  ; Start at log-in, when it was switched on in the settings.
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "Orvanta"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\Orvanta"
  ; The user's store (paired devices, history) lives elsewhere and is kept.
  RMDir /r "$INSTDIR"
SectionEnd
