; Brevanto for Windows: the per-user installer (no elevation).
;
; Installs the program and the WebView2 loader into the user's program folder, makes the
; Start-menu shortcut that carries the application user-model id (the identity toasts are
; raised under), runs Microsoft's WebView2 Runtime bootstrapper silently when no runtime is
; installed yet, and registers an uninstaller that removes all of it again. The program's own
; data (roaming and local application data, com.brevanto.desktop) is the user's and stays.
;
; Built by the build (installer/CMakeLists.txt):
;   makensis -DPROGRAM_EXE=<Brevanto.exe> -DLOADER_DLL=<WebView2Loader.dll>
;            -DSHORTCUT_HELPER=<brevanto-shortcut.exe> -DOUTFILE=<setup.exe>
;            [-DWEBVIEW2_BOOTSTRAPPER_URL=<url>] brevanto.nsi

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include "LogicLib.nsh"

!define PRODUCT "Brevanto"
!define VERSION "1.0.0"
!define APP_ID "com.brevanto.desktop"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
; The WebView2 Runtime's client key, under which its installers record the version ("pv").
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
; Microsoft's evergreen bootstrapper, a small program that downloads and installs the runtime.
!ifndef WEBVIEW2_BOOTSTRAPPER_URL
  !define WEBVIEW2_BOOTSTRAPPER_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
!endif
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; $R0 = 1 when a WebView2 Runtime is installed: per machine (its 32-bit registry view on 64-bit
; Windows, or the native view) or for this user, with a version other than 0.0.0.0.
!macro READ_WEBVIEW2_VERSION ROOT KEY
  ReadRegStr $R1 ${ROOT} "${KEY}" "pv"
  ${If} $R1 != ""
  ${AndIf} $R1 != "0.0.0.0"
    StrCpy $R0 1
  ${EndIf}
!macroend

Function webview2_installed
  StrCpy $R0 0
  SetRegView 64
  !insertmacro READ_WEBVIEW2_VERSION HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}"
  !insertmacro READ_WEBVIEW2_VERSION HKLM "SOFTWARE\${WEBVIEW2_CLIENT}"
  !insertmacro READ_WEBVIEW2_VERSION HKCU "Software\${WEBVIEW2_CLIENT}"
FunctionEnd

; Without a runtime the program cannot start: fetch and run the bootstrapper first, and stop
; before anything is installed when that does not bring a runtime.
Function install_webview2
  Call webview2_installed
  ${If} $R0 == 1
    Return
  ${EndIf}
  InitPluginsDir
  DetailPrint "Downloading the Microsoft Edge WebView2 Runtime installer"
  System::Call 'urlmon::URLDownloadToFileW(p 0, w "${WEBVIEW2_BOOTSTRAPPER_URL}", w "$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe", i 0, p 0) i .r0'
  ${If} $0 != 0
    MessageBox MB_ICONSTOP "The Microsoft Edge WebView2 Runtime installer could not be downloaded. Check the network connection and run this setup again." /SD IDOK
    Abort
  ${EndIf}
  DetailPrint "Installing the Microsoft Edge WebView2 Runtime"
  ExecWait '"$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe" /silent /install' $0
  Call webview2_installed
  ${If} $R0 != 1
    MessageBox MB_ICONSTOP "The Microsoft Edge WebView2 Runtime could not be installed (status $0). Run this setup again." /SD IDOK
    Abort
  ${EndIf}
FunctionEnd

Section "${PRODUCT}"
  SetShellVarContext current
  Call install_webview2

  SetOutPath "$INSTDIR"
  File "/oname=Brevanto.exe" "${PROGRAM_EXE}"
  File "/oname=WebView2Loader.dll" "${LOADER_DLL}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "${SHORTCUT}" "$INSTDIR\Brevanto.exe" "" "$INSTDIR\Brevanto.exe" 0
  ; The shortcut's application user-model id: without it Windows drops the program's toasts
  ; (the program itself runs either way, so a failure here is reported, not fatal).
  InitPluginsDir
  File "/oname=$PLUGINSDIR\brevanto-shortcut.exe" "${SHORTCUT_HELPER}"
  nsExec::ExecToLog '"$PLUGINSDIR\brevanto-shortcut.exe" "${SHORTCUT}" "${APP_ID}"'
  Pop $0
  ${If} $0 != 0
    DetailPrint "The shortcut has no application id ($0): notifications may not be shown"
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Brevanto.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "${SHORTCUT}"
  Delete "$INSTDIR\Brevanto.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
