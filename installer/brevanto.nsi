; Brevanto for Windows: the per-user installer (no elevation).
;
; Installs the program and the WebView2 loader into the user's program folder, makes the
; Start-menu shortcut that carries the application user-model id (the identity toasts are
; raised under), runs Microsoft's WebView2 Runtime bootstrapper silently when no runtime is
; installed yet, and registers an uninstaller that removes all of it again. The program's own
; data (roaming and local application data, com.brevanto.desktop) is the user's and stays.
; A running Brevanto is asked to close before its files are replaced or removed; the last page
; can start the program.
;
; Built by the build (installer/CMakeLists.txt), which gives it the project's version and the
; stripped program:
;   makensis -DVERSION=<x.y.z> -DPROGRAM_EXE=<Brevanto.exe> -DLOADER_DLL=<WebView2Loader.dll>
;            -DSHORTCUT_HELPER=<brevanto-shortcut.exe> -DAPP_ICON=<icon.ico> -DOUTFILE=<setup.exe>
;            [-DWEBVIEW2_BOOTSTRAPPER_URL=<url>] [-DCLOSE_WAIT_SECONDS=<n>] brevanto.nsi

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include "LogicLib.nsh"
!include "MUI2.nsh"

!ifndef VERSION
  !error "VERSION is not defined: the build passes the project's version"
!endif
!define PRODUCT "Brevanto"
!define APP_ID "com.brevanto.desktop"
; What the program itself names: its single-instance mutex (the identifier with "-sim", in the
; logon's namespace) and the class of its main window.
!define INSTANCE_MUTEX "${APP_ID}-sim"
!define MAIN_WINDOW_CLASS "Brevanto.Window"
; How long a running Brevanto is given to close before the user is asked.
!ifndef CLOSE_WAIT_SECONDS
  !define CLOSE_WAIT_SECONDS 15
!endif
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

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"

!define MUI_ICON "${APP_ICON}"
!define MUI_UNICON "${APP_ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\Brevanto.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The version block of setup.exe (the program's own carries the same names).
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Copyright (C) 2026 Kestrane. All rights reserved."
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"

; $R0 = 1 while a Brevanto of this user's logon runs (it holds its single-instance mutex).
!macro READ_RUNNING
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p .R1'
  ${If} $R1 P<> 0
    System::Call 'kernel32::CloseHandle(p R1)'
    StrCpy $R0 1
  ${Else}
    StrCpy $R0 0
  ${EndIf}
!macroend

; Files of a running program cannot be replaced or removed: ask it to close its window (as the
; user would, so it saves its state and ends normally) and wait for it; when it stays, tell the
; user, who may close it and retry. Cancelling (the answer of a silent setup) stops everything.
!macro CLOSE_RUNNING_BREVANTO UN
Function ${UN}close_running_brevanto
  retry:
  !insertmacro READ_RUNNING
  ${If} $R0 == 0
    Return
  ${EndIf}
  DetailPrint "Asking the running ${PRODUCT} to close"
  FindWindow $R2 "${MAIN_WINDOW_CLASS}"
  ${If} $R2 <> 0
    SendMessage $R2 ${WM_CLOSE} 0 0 /TIMEOUT=5000
  ${EndIf}
  IntOp $R4 ${CLOSE_WAIT_SECONDS} * 5
  StrCpy $R3 0
  ${Do}
    Sleep 200
    !insertmacro READ_RUNNING
    ${If} $R0 == 0
      Return
    ${EndIf}
    IntOp $R3 $R3 + 1
  ${LoopWhile} $R3 < $R4
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is still running. Close it, then choose Retry." /SD IDCANCEL IDRETRY retry
  Abort
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_BREVANTO ""
!insertmacro CLOSE_RUNNING_BREVANTO "un."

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
  Call close_running_brevanto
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
  Call un.close_running_brevanto
  Delete "${SHORTCUT}"
  Delete "$INSTDIR\Brevanto.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
