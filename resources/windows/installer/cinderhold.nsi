; The launcher's setup for Windows: a 64-bit, per-user install without elevation into
; %LOCALAPPDATA%\Programs\Cinderhold (or /D=), silent with /S. tools/windows/installer runs
; makensis on it with:
;   VERSION     the launcher's version (x.y.z)
;   STAGE       a folder holding cinderhold.exe, WebView2Loader.dll and LICENSE.txt
;   ICON        the application icon
;   OUTFILE     the setup to write
;   BOOTSTRAPPER (optional) the runtime's Evergreen Bootstrapper, run when the runtime is missing
;   SIGN        (optional) tools/windows/sign: signs the uninstaller and the setup as they are made
;
; Switches besides the standard ones (/S, /D=):
;   /CHECKRUNTIME  installs nothing: exit code 0 when the web engine's runtime is installed, 4 when
;                  it is not (the same detection the install uses)
; The uninstaller takes /S and /REMOVEDATA (also remove the player's data folder).
;
; Exit codes: 0 done, 1 cancelled, 2 aborted by an error, 3 a newer version is installed, 5 the
; running launcher did not close.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!ifndef VERSION
  !error "makensis -DVERSION=x.y.z -DSTAGE=dir -DICON=file.ico -DOUTFILE=setup.exe cinderhold.nsi"
!endif

!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"' = 0
  !finalize '"${SIGN}" "%1"' = 0
!endif

!define APP_NAME "Cinderhold"
!define APP_ID "com.kestrelworks.cinderhold"
!define PUBLISHER "Kestrelworks"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
; The engine's data folder, which the launcher names after its identifier.
!define DATA_FOLDER "$LOCALAPPDATA\${APP_ID}"
; Where the runtime's updater records the installed version ("pv"): machine-wide in the 32-bit
; view of 64-bit Windows, and per user.
!define RUNTIME_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define RUNTIME_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"

!define CLSID_ShellLink "{00021401-0000-0000-C000-000000000046}"
!define IID_IShellLinkW "{000214F9-0000-0000-C000-000000000046}"
!define IID_IPersistFile "{0000010B-0000-0000-C000-000000000046}"
!define IID_IPropertyStore "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}"
!define PKEY_AppUserModel_ID "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include nsDialogs.nsh

Name "${APP_NAME}"
Caption "${APP_NAME} Setup"
UninstallCaption "${APP_NAME} Uninstall"
BrandingText "${PUBLISHER}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP_NAME}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${APP_NAME} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

Var DesktopShortcut
Var DesktopCheckbox
Var RuntimeVersion
Var RemoveData
Var RemoveDataCheckbox

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
Page custom DesktopPage DesktopPageLeave
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\cinderhold.exe"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.DataPage un.DataPageLeave
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; The runtime's version into $RuntimeVersion, empty when it is not installed: the machine-wide
; value first, then the user's. A missing or empty value, or 0.0.0.0 (which an uninstalled runtime
; can leave behind), means not installed.
!macro DETECT_RUNTIME un
Function ${un}DetectRuntime
  Push $0
  StrCpy $RuntimeVersion ""
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${RUNTIME_CLIENT}" "pv"
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    StrCpy $RuntimeVersion $0
  ${Else}
    ReadRegStr $0 HKCU "Software\${RUNTIME_CLIENT}" "pv"
    ${If} $0 != ""
    ${AndIf} $0 != "0.0.0.0"
      StrCpy $RuntimeVersion $0
    ${EndIf}
  ${EndIf}
  Pop $0
FunctionEnd
!macroend
!insertmacro DETECT_RUNTIME ""

; Asks every window of a launcher started from $INSTDIR to close (WM_CLOSE, as its close button
; does: the launcher ends its engine and exits on its own) and waits until the executable is free.
; A launcher that does not close is never ended by force: the player is asked to close it, and a
; silent run stops with exit code 5.
!macro CLOSE_RUNNING_LAUNCHER un
Function ${un}LauncherWindowsClose
  ; $R0 the number of the launcher's windows found; each is sent WM_CLOSE.
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $R0 0
  StrCpy $0 0
  ${Do}
    System::Call 'user32::FindWindowExW(p 0, p r0, p 0, p 0) p .r0'
    ${If} $0 P= 0
      ${Break}
    ${EndIf}
    System::Call 'user32::GetClassNameW(p r0, w .r1, i ${NSIS_MAX_STRLEN}) i'
    StrCpy $1 $1 17
    ${If} $1 S== "CinderholdWindow."
      System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r2) i'
      ; PROCESS_QUERY_LIMITED_INFORMATION
      System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i r2) p .r2'
      ${If} $2 P<> 0
        StrCpy $3 ${NSIS_MAX_STRLEN}
        System::Call 'kernel32::QueryFullProcessImageNameW(p r2, i 0, w .r1, *i r3) i'
        System::Call 'kernel32::CloseHandle(p r2) i'
        ${If} $1 == "$INSTDIR\cinderhold.exe"
          IntOp $R0 $R0 + 1
          System::Call 'user32::PostMessageW(p r0, i 0x0010, p 0, p 0) i'
        ${EndIf}
      ${EndIf}
    ${EndIf}
  ${Loop}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Function ${un}CloseRunningLauncher
  Push $0
  Push $1
  ${Do}
    Call ${un}LauncherWindowsClose
    StrCpy $1 0
    ${DoWhile} $1 < 100
      IfFileExists "$INSTDIR\cinderhold.exe" 0 free
      ClearErrors
      ; A running executable cannot be opened for writing.
      FileOpen $0 "$INSTDIR\cinderhold.exe" a
      ${IfNot} ${Errors}
        FileClose $0
        Goto free
      ${EndIf}
      Sleep 100
      IntOp $1 $1 + 1
      ${If} $R0 = 0
      ${AndIf} $1 = 20
        ; Windows that appeared late (a launcher still starting) are asked too.
        Call ${un}LauncherWindowsClose
      ${EndIf}
    ${Loop}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${APP_NAME} is still running. Close it, then choose Retry." /SD IDCANCEL IDRETRY again
    SetErrorLevel 5
    Quit
    again:
  ${Loop}
  free:
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_LAUNCHER ""
!insertmacro CLOSE_RUNNING_LAUNCHER "un."

; Gives the shortcut at $0 the launcher's application user model ID, through the shell's link
; object and its property store. A failure leaves a working shortcut without the ID.
Function SetShortcutAppId
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $9
  System::Call 'ole32::CoCreateInstance(g "${CLSID_ShellLink}", p 0, i 1, g "${IID_IShellLinkW}", *p .r1) i .r9'
  ${If} $9 = 0
    ; IUnknown::QueryInterface(IPersistFile), IPersistFile::Load(path, STGM_READWRITE)
    System::Call '$1->0(g "${IID_IPersistFile}", *p .r2) i .r9'
    ${If} $9 = 0
      System::Call '$2->5(w r0, i 2) i .r9'
      ${If} $9 = 0
        System::Call '$1->0(g "${IID_IPropertyStore}", *p .r3) i .r9'
        ${If} $9 = 0
          ; PROPERTYKEY {fmtid, pid 5}; PROPVARIANT {VT_LPWSTR, reserved, the string}
          System::Call '*(g "${PKEY_AppUserModel_ID}", i 5) p .r4'
          System::Call '*(&w64 "${APP_ID}") p .r5'
          System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, p r5, p 0) p .r6'
          ; IPropertyStore::SetValue, Commit; IPersistFile::Save(NULL, TRUE)
          System::Call '$3->6(p r4, p r6) i .r9'
          ${If} $9 = 0
            System::Call '$3->7() i .r9'
          ${EndIf}
          ${If} $9 = 0
            System::Call '$2->6(p 0, i 1) i .r9'
          ${EndIf}
          System::Free $6
          System::Free $5
          System::Free $4
          System::Call '$3->2()'
        ${EndIf}
      ${EndIf}
      System::Call '$2->2()'
    ${EndIf}
    System::Call '$1->2()'
  ${EndIf}
  ${If} $9 <> 0
    DetailPrint "The shortcut $0 has no application ID (error $9)."
  ${EndIf}
  Pop $9
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/CHECKRUNTIME" $1
  ${IfNot} ${Errors}
    Call DetectRuntime
    ${If} $RuntimeVersion == ""
      SetErrorLevel 4
    ${Else}
      SetErrorLevel 0
    ${EndIf}
    Quit
  ${EndIf}

  ; An older setup never replaces a newer launcher.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} "${VERSION}" "$0" $1
    ${If} $1 = 2
      MessageBox MB_OK|MB_ICONSTOP "${APP_NAME} $0 is installed, which is newer than this setup (${VERSION}). Nothing was changed." /SD IDOK
      SetErrorLevel 3
      Quit
    ${EndIf}
  ${EndIf}
  StrCpy $DesktopShortcut ${BST_UNCHECKED}
FunctionEnd

Function DesktopPage
  !insertmacro MUI_HEADER_TEXT "Desktop shortcut" "The Start menu always gets ${APP_NAME}."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateCheckbox} 0 0 100% 12u "Also put a shortcut to ${APP_NAME} on the desktop"
  Pop $DesktopCheckbox
  ${NSD_SetState} $DesktopCheckbox $DesktopShortcut
  nsDialogs::Show
FunctionEnd

Function DesktopPageLeave
  ${NSD_GetState} $DesktopCheckbox $DesktopShortcut
FunctionEnd

Section "Cinderhold" SectionMain
  SectionIn RO
  Call CloseRunningLauncher
  SetOutPath "$INSTDIR"
  File "${STAGE}\cinderhold.exe"
  File "${STAGE}\WebView2Loader.dll"
  File "${STAGE}\LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\cinderhold.exe" "" "$INSTDIR\cinderhold.exe" 0
  StrCpy $0 "$SMPROGRAMS\${APP_NAME}.lnk"
  Call SetShortcutAppId
  ${If} $DesktopShortcut == ${BST_CHECKED}
    CreateShortcut "$DESKTOP\${APP_NAME}.lnk" "$INSTDIR\cinderhold.exe" "" "$INSTDIR\cinderhold.exe" 0
    StrCpy $0 "$DESKTOP\${APP_NAME}.lnk"
    Call SetShortcutAppId
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\cinderhold.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ; The web engine's runtime: the launcher itself tells a player who lacks it where to get it, so
  ; nothing here stops the install.
  Call DetectRuntime
  ${If} $RuntimeVersion == ""
!ifdef BOOTSTRAPPER
    InitPluginsDir
    File "/oname=$PLUGINSDIR\WebView2Bootstrapper.exe" "${BOOTSTRAPPER}"
    DetailPrint "Installing the Microsoft Edge WebView2 Runtime..."
    ClearErrors
    ExecWait '"$PLUGINSDIR\WebView2Bootstrapper.exe" /silent /install' $0
    ${If} ${Errors}
    ${OrIf} $0 <> 0
      DetailPrint "The WebView2 Runtime could not be installed ($0); ${APP_NAME} will say how to get it."
    ${EndIf}
    Call DetectRuntime
  ${EndIf}
  ${If} $RuntimeVersion == ""
!endif
    MessageBox MB_YESNO|MB_ICONINFORMATION "${APP_NAME} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nOpen its download page (${RUNTIME_DOWNLOAD}) now?" /SD IDNO IDNO done
    ExecShell "open" "${RUNTIME_DOWNLOAD}"
    done:
  ${EndIf}
SectionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${If} ${Errors}
    StrCpy $RemoveData ${BST_UNCHECKED}
  ${Else}
    StrCpy $RemoveData ${BST_CHECKED}
  ${EndIf}
FunctionEnd

Function un.DataPage
  !insertmacro MUI_HEADER_TEXT "Your data" "The program's files are removed; your data stays unless you ask."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateCheckbox} 0 0 100% 24u "Also remove my ${APP_NAME} data (sign-ins, settings and cache of the game pages, in ${DATA_FOLDER})"
  Pop $RemoveDataCheckbox
  ${NSD_SetState} $RemoveDataCheckbox $RemoveData
  nsDialogs::Show
FunctionEnd

Function un.DataPageLeave
  ${NSD_GetState} $RemoveDataCheckbox $RemoveData
FunctionEnd

Section "Uninstall"
  Call un.CloseRunningLauncher
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  Delete "$DESKTOP\${APP_NAME}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${If} $RemoveData == ${BST_CHECKED}
    RMDir /r "${DATA_FOLDER}"
  ${EndIf}
  ; Only the files the setup put there, and the folder only once it is empty: a folder the player
  ; chose may hold files of their own.
  Delete "$INSTDIR\cinderhold.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
