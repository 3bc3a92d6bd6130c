; The launcher's setup for Windows: a 64-bit setup that installs for the current user without
; elevation into %LOCALAPPDATA%\Programs\Cinderhold (the default), or for everyone on the computer
; into Program Files, elevated. tools/windows/installer runs makensis on it with:
;   VERSION     the launcher's version (x.y.z)
;   STAGE       a folder holding cinderhold.exe, WebView2Loader.dll and LICENSE.txt
;   ICON        the application icon
;   OUTFILE     the setup to write
;   UPGRADE_CODE the MSI's UpgradeCode, by which the setup finds an install of the MSI
;   WIZARD_BITMAP (optional) the picture of the wizard's finish page (164x314 BMP)
;   RUNTIME_SETUP (optional) an installer of the web engine's runtime (Microsoft's Evergreen
;               Bootstrapper or its standalone installer), run when the runtime is missing
;   SIGN        (optional) tools/windows/sign: signs the uninstaller and the setup as they are made
;
; Switches besides the standard ones (/S, /D=, which comes last and unquoted):
;   /CURRENTUSER   install for the current user only (the default when nothing is installed)
;   /ALLUSERS      install for everyone on this computer: Program Files, the machine's entry in the
;                  installed-apps list, all users' Start menu; needs an administrator (a wizard
;                  asks for elevation; a silent run without it stops with 740)
;   /CHECKRUNTIME  installs nothing: exit code 0 when the web engine's runtime is installed in the
;                  version the launcher needs or later, 4 when it is not (the detection the install
;                  uses)
; The uninstaller takes /S and /REMOVEDATA (also remove the data folder of the user who runs it).
; Its entry's commands carry NSIS's _?= form, so that it runs in place and whoever started it
; waits for it and gets its exit code.
;
; Exit codes: 0 done, 1 cancelled, 2 aborted by an error, 3 a newer version is installed, 5 the
; running launcher did not close, 6 installed otherwise (by the MSI, or for all users while
; /CURRENTUSER was asked for): nothing changed, 740 installing for everyone needs an administrator.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!ifndef VERSION
  !error "makensis -DVERSION=x.y.z -DSTAGE=dir -DICON=file.ico -DOUTFILE=setup.exe -DUPGRADE_CODE={...} cinderhold.nsi"
!endif

!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"' = 0
  !finalize '"${SIGN}" "%1"' = 0
!endif

!define APP_NAME "Cinderhold"
!define APP_ID "com.kestrelworks.cinderhold"
!define PUBLISHER "Kestrelworks"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
; Where the runtime's updater records the installed version ("pv"): machine-wide in the 32-bit
; view of 64-bit Windows, and per user.
!define RUNTIME_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define RUNTIME_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"
; The oldest runtime the launcher accepts (kRuntimeFloor in src/shell/webview2/engine_loader.h).
!define RUNTIME_MINIMUM "89.0.774.44"
; Exit codes of our own besides NSIS's 0, 1 and 2.
!define EXIT_NEWER_INSTALLED 3
!define EXIT_RUNTIME_MISSING 4
!define EXIT_LAUNCHER_OPEN 5
!define EXIT_INSTALLED_OTHERWISE 6
!define EXIT_NEEDS_ADMINISTRATOR 740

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
; No InstallDir: $INSTDIR is empty in .onInit unless /D= gave it, and the scope chooses the default.
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP_NAME}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${APP_NAME} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

; "user" or "machine"
Var Scope
; 1 when /CURRENTUSER or /ALLUSERS chose the scope: the wizard does not ask
Var ScopeFixed
; the folder /D= gave, empty without it
Var ChosenFolder
; this scope's install found in the registry
Var InstalledVersion
Var InstalledFolder
; the data folder of the user running the program: $LOCALAPPDATA changes with the scope's context
Var DataFolder
Var Parameters
Var DesktopShortcut
Var DesktopCheckbox
Var UserRadio
Var MachineRadio
Var RuntimeVersion
Var RuntimeOld
Var RemoveData
Var RemoveDataCheckbox

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!ifdef WIZARD_BITMAP
  !define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD_BITMAP}"
!endif
!define MUI_ABORTWARNING
Page custom ScopePage ScopePageLeave
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryPageLeave
!insertmacro MUI_PAGE_DIRECTORY
Page custom DesktopPage DesktopPageLeave
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\cinderhold.exe"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.DataPage un.DataPageLeave
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; The runtime's version into $RuntimeVersion, empty when it is not installed in the version the
; launcher needs or later; an older one found goes into $RuntimeOld. The machine-wide value first,
; then the user's. A missing or empty value, or 0.0.0.0 (which an uninstalled runtime can leave
; behind), means not installed.
Function DetectRuntime
  Push $0
  Push $1
  StrCpy $RuntimeVersion ""
  StrCpy $RuntimeOld ""
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${RUNTIME_CLIENT}" "pv"
  Call JudgeRuntime
  ${If} $RuntimeVersion == ""
    ReadRegStr $0 HKCU "Software\${RUNTIME_CLIENT}" "pv"
    Call JudgeRuntime
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; $0 a "pv" value: into $RuntimeVersion when it is new enough, else into $RuntimeOld.
Function JudgeRuntime
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    Return
  ${EndIf}
  ${VersionCompare} "$0" "${RUNTIME_MINIMUM}" $1
  ${If} $1 = 2
    StrCpy $RuntimeOld $0
  ${Else}
    StrCpy $RuntimeVersion $0
  ${EndIf}
FunctionEnd

; Runs this program again elevated ("runas") with the parameters in $0, waits for it and quits
; with its exit code. When the prompt is refused, returns with $0 set to the error.
!macro RUN_ELEVATED un
Function ${un}RunElevated
  Push $1
  Push $2
  Push $3
  ; SHELLEXECUTEINFOW for x64, padding written out: SEE_MASK_NOCLOSEPROCESS, SW_SHOWNORMAL
  System::Call '*(i 112, i 0x40, p $HWNDPARENT, w "runas", w "$EXEPATH", w r0, p 0, i 1, i 0, p 0, p 0, p 0, p 0, i 0, i 0, p 0, p 0) p .r1'
  System::Call 'shell32::ShellExecuteExW(p r1) i .r2 ?e'
  Pop $3
  ${If} $2 = 0
    System::Free $1
    StrCpy $0 $3
    Pop $3
    Pop $2
    Pop $1
    Return
  ${EndIf}
  System::Call '*$1(i, i, p, p, p, p, p, i, i, p, p, p, p, i, i, p, p .r2)'
  System::Free $1
  System::Call 'kernel32::WaitForSingleObject(p r2, i -1) i'
  System::Call 'kernel32::GetExitCodeProcess(p r2, *i .r3) i'
  System::Call 'kernel32::CloseHandle(p r2) i'
  SetErrorLevel $3
  Quit
FunctionEnd
!macroend
!insertmacro RUN_ELEVATED ""
!insertmacro RUN_ELEVATED "un."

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
    SetErrorLevel ${EXIT_LAUNCHER_OPEN}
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

; The target of the shortcut at $0 into $1 (empty when it cannot be read).
!macro SHORTCUT_TARGET un
Function ${un}ShortcutTarget
  Push $2
  Push $3
  Push $9
  StrCpy $1 ""
  System::Call 'ole32::CoCreateInstance(g "${CLSID_ShellLink}", p 0, i 1, g "${IID_IShellLinkW}", *p .r2) i .r9'
  ${If} $9 = 0
    ; IUnknown::QueryInterface(IPersistFile), IPersistFile::Load(path, STGM_READ),
    ; IShellLinkW::GetPath
    System::Call '$2->0(g "${IID_IPersistFile}", *p .r3) i .r9'
    ${If} $9 = 0
      System::Call '$3->5(w r0, i 0) i .r9'
      ${If} $9 = 0
        System::Call '$2->3(w .r1, i ${NSIS_MAX_STRLEN}, p 0, i 0) i .r9'
        ${If} $9 <> 0
          StrCpy $1 ""
        ${EndIf}
      ${EndIf}
      System::Call '$3->2()'
    ${EndIf}
    System::Call '$2->2()'
  ${EndIf}
  Pop $9
  Pop $3
  Pop $2
FunctionEnd
!macroend
!insertmacro SHORTCUT_TARGET "un."

; Deletes the shortcut at $0 only when it starts the launcher of $INSTDIR: a shortcut of the same
; name that the player made for something else stays.
!macro DELETE_OUR_SHORTCUT un
Function ${un}DeleteOurShortcut
  Push $1
  ${If} ${FileExists} $0
    Call ${un}ShortcutTarget
    ${If} $1 == "$INSTDIR\cinderhold.exe"
      Delete $0
    ${EndIf}
  ${EndIf}
  Pop $1
FunctionEnd
!macroend
!insertmacro DELETE_OUR_SHORTCUT "un."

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

; $0 "Admin" when this process may install for everyone.
!macro IS_ADMINISTRATOR un
Function ${un}IsAdministrator
  UserInfo::GetAccountType
  Pop $0
FunctionEnd
!macroend
!insertmacro IS_ADMINISTRATOR ""
!insertmacro IS_ADMINISTRATOR "un."

; Sets the shell folders, the registry root (SHCTX) and the default folder for $Scope, and reads
; what this scope has installed.
Function ApplyScope
  ${If} $Scope == "machine"
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
  ReadRegStr $InstalledVersion SHCTX "${UNINSTALL_KEY}" "DisplayVersion"
  ReadRegStr $InstalledFolder SHCTX "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $ChosenFolder != ""
    StrCpy $INSTDIR $ChosenFolder
  ${ElseIf} $InstalledFolder != ""
    StrCpy $INSTDIR $InstalledFolder
  ${ElseIf} $Scope == "machine"
    StrCpy $INSTDIR "$PROGRAMFILES64\${APP_NAME}"
  ${Else}
    StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${APP_NAME}"
  ${EndIf}
FunctionEnd

; Stops (with a box that a silent run answers itself, and an exit code) where this scope may not
; be installed: a newer version installed, or, for the current user, an install for everyone.
Function CheckScope
  Push $0
  Push $1
  ${If} $InstalledVersion != ""
    ${VersionCompare} "${VERSION}" "$InstalledVersion" $1
    ${If} $1 = 2
      MessageBox MB_OK|MB_ICONSTOP "${APP_NAME} $InstalledVersion is installed, which is newer than this setup (${VERSION}). Nothing was changed." /SD IDOK
      SetErrorLevel ${EXIT_NEWER_INSTALLED}
      Quit
    ${EndIf}
  ${EndIf}
  ${If} $Scope == "user"
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
    ${If} $0 != ""
      MessageBox MB_OK|MB_ICONSTOP "${APP_NAME} $0 is installed for everyone on this computer. Upgrade it with this setup for everyone (/ALLUSERS), or uninstall it first. Nothing was changed." /SD IDOK
      SetErrorLevel ${EXIT_INSTALLED_OTHERWISE}
      Quit
    ${EndIf}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; Installing for everyone needs an administrator: a wizard asks for elevation and hands over to
; the elevated copy; a silent run stops.
Function RequireAdministrator
  Push $0
  Call IsAdministrator
  ${If} $0 != "Admin"
    ${If} ${Silent}
      SetErrorLevel ${EXIT_NEEDS_ADMINISTRATOR}
      Quit
    ${EndIf}
    ; /D= stays last. The wizard steps aside while the elevated copy runs.
    StrCpy $0 "/ALLUSERS $Parameters"
    ${If} $HWNDPARENT P<> 0
      ShowWindow $HWNDPARENT ${SW_HIDE}
    ${EndIf}
    Call RunElevated
    ${If} $HWNDPARENT P<> 0
      ShowWindow $HWNDPARENT ${SW_SHOW}
    ${EndIf}
    MessageBox MB_OK|MB_ICONEXCLAMATION "Installing ${APP_NAME} for everyone needs an administrator (error $0). Choose to install it for yourself, or start the setup as an administrator."
    Pop $0
    Abort
  ${EndIf}
  Pop $0
FunctionEnd

Function .onInit
  StrCpy $DataFolder "$LOCALAPPDATA\${APP_ID}"
  ${GetParameters} $Parameters
  ClearErrors
  ${GetOptions} $Parameters "/CHECKRUNTIME" $0
  ${IfNot} ${Errors}
    Call DetectRuntime
    ${If} $RuntimeVersion == ""
      SetErrorLevel ${EXIT_RUNTIME_MISSING}
    ${Else}
      SetErrorLevel 0
    ${EndIf}
    Quit
  ${EndIf}

  StrCpy $ChosenFolder $INSTDIR
  StrCpy $Scope "user"
  StrCpy $ScopeFixed 0
  ClearErrors
  ${GetOptions} $Parameters "/ALLUSERS" $0
  ${IfNot} ${Errors}
    StrCpy $Scope "machine"
    StrCpy $ScopeFixed 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $Parameters "/CURRENTUSER" $0
  ${IfNot} ${Errors}
    ${If} $ScopeFixed = 1
      MessageBox MB_OK|MB_ICONSTOP "Choose /ALLUSERS or /CURRENTUSER, not both." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    StrCpy $ScopeFixed 1
  ${EndIf}

  ; The MSI and this setup never install beside each other: a launcher installed by the MSI is
  ; the MSI's (and often a deployment tool's) to upgrade or remove.
  System::Call 'msi::MsiEnumRelatedProductsW(w "${UPGRADE_CODE}", i 0, i 0, w .r1) i .r0'
  ${If} $0 = 0
    MessageBox MB_OK|MB_ICONSTOP "${APP_NAME} is installed on this computer by its Windows Installer package (MSI). Upgrade it with a newer MSI, or uninstall it (msiexec /x $1) before using this setup. Nothing was changed." /SD IDOK
    SetErrorLevel ${EXIT_INSTALLED_OTHERWISE}
    Quit
  ${EndIf}

  ; Without a switch, the scope of an install for everyone is kept.
  ${If} $ScopeFixed = 0
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
    ${If} $0 != ""
      StrCpy $Scope "machine"
    ${EndIf}
  ${EndIf}
  Call ApplyScope
  ${If} ${Silent}
  ${OrIf} $ScopeFixed = 1
    Call CheckScope
    ${If} $Scope == "machine"
      Call RequireAdministrator
    ${EndIf}
  ${EndIf}
  StrCpy $DesktopShortcut ${BST_UNCHECKED}
FunctionEnd

Function ScopePage
  ${If} $ScopeFixed = 1
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Who will play" "Install ${APP_NAME} for yourself, or for everyone who uses this computer."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateRadioButton} 0 0 100% 12u "Only for me (no administrator needed)"
  Pop $UserRadio
  ${NSD_CreateRadioButton} 0 20u 100% 12u "For everyone who uses this computer (needs an administrator)"
  Pop $MachineRadio
  ${NSD_CreateLabel} 0 40u 100% 24u "Each player's sign-ins and settings stay in their own user folder either way."
  Pop $0
  ${If} $Scope == "machine"
    ${NSD_Check} $MachineRadio
  ${Else}
    ${NSD_Check} $UserRadio
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function ScopePageLeave
  ${NSD_GetState} $MachineRadio $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $Scope "machine"
  ${Else}
    StrCpy $Scope "user"
  ${EndIf}
  Call ApplyScope
  Call CheckScope
  ${If} $Scope == "machine"
    Call RequireAdministrator
  ${EndIf}
FunctionEnd

; $0 1 when the folder $1 is $2 or lies inside it, else 0.
Function IsInside
  Push $3
  Push $4
  StrCpy $0 0
  StrLen $3 $2
  StrCpy $4 $1 $3
  ${If} $4 == $2
    StrCpy $4 $1 1 $3
    ${If} $4 == ""
    ${OrIf} $4 == "\"
      StrCpy $0 1
    ${EndIf}
  ${EndIf}
  Pop $4
  Pop $3
FunctionEnd

; An install for the current user cannot write into the system's folders.
Function DirectoryPageLeave
  ${If} $Scope == "user"
    StrCpy $1 $INSTDIR
    ${ForEach} $5 1 3 + 1
      ${If} $5 = 1
        StrCpy $2 $PROGRAMFILES64
      ${ElseIf} $5 = 2
        StrCpy $2 $PROGRAMFILES32
      ${Else}
        StrCpy $2 $WINDIR
      ${EndIf}
      Call IsInside
      ${If} $0 = 1
        MessageBox MB_OK|MB_ICONEXCLAMATION "An install only for you cannot go into $2. Choose another folder, or go back and install for everyone."
        Abort
      ${EndIf}
    ${Next}
  ${EndIf}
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

; Removes the setup's install in the folder $0 with its own uninstaller, run in place and waited
; for (the data stays); a failure stops this setup with the uninstaller's exit code.
Function RemoveInstall
  Push $1
  ${If} ${FileExists} "$0\uninstall.exe"
    DetailPrint "Removing ${APP_NAME} from $0..."
    ClearErrors
    ExecWait '"$0\uninstall.exe" /S _?=$0' $1
    ${If} ${Errors}
      StrCpy $1 2
    ${EndIf}
    ${If} $1 <> 0
      MessageBox MB_OK|MB_ICONSTOP "${APP_NAME} in $0 could not be removed (exit code $1). Nothing else was changed." /SD IDOK
      SetErrorLevel $1
      Quit
    ${EndIf}
    ; Run in place, it cannot remove itself.
    Delete "$0\uninstall.exe"
    RMDir "$0"
  ${EndIf}
  Pop $1
FunctionEnd

; The size of the installed files in KiB into $0.
Function InstalledSize
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $4 0
  ${ForEach} $3 1 4 + 1
    ${If} $3 = 1
      StrCpy $1 "cinderhold.exe"
    ${ElseIf} $3 = 2
      StrCpy $1 "WebView2Loader.dll"
    ${ElseIf} $3 = 3
      StrCpy $1 "LICENSE.txt"
    ${Else}
      StrCpy $1 "uninstall.exe"
    ${EndIf}
    ClearErrors
    FileOpen $2 "$INSTDIR\$1" r
    ${IfNot} ${Errors}
      FileSeek $2 0 END $1
      FileClose $2
      IntOp $4 $4 + $1
    ${EndIf}
  ${Next}
  IntOp $0 $4 / 1024
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

Section "Cinderhold" SectionMain
  SectionIn RO
  Call CloseRunningLauncher
  ; An upgrade into another folder removes the old install first; one for everyone takes over
  ; the current user's own install.
  ${If} $InstalledFolder != ""
  ${AndIf} $InstalledFolder != $INSTDIR
    StrCpy $0 $InstalledFolder
    Call RemoveInstall
  ${EndIf}
  ${If} $Scope == "machine"
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
      Call RemoveInstall
      DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ${EndIf}
  ${EndIf}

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

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\cinderhold.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  ; Run in place (_?=), so that whoever starts it waits for it and gets its exit code.
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" _?=$INSTDIR'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  Call InstalledSize
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; The web engine's runtime: the launcher itself tells a player who lacks it where to get it, so
  ; nothing here stops the install.
  Call DetectRuntime
  ${If} $RuntimeVersion == ""
!ifdef RUNTIME_SETUP
    ; Run elevated when the install is for everyone, so the runtime is too.
    InitPluginsDir
    File "/oname=$PLUGINSDIR\WebView2Setup.exe" "${RUNTIME_SETUP}"
    DetailPrint "Installing the Microsoft Edge WebView2 Runtime..."
    ClearErrors
    ExecWait '"$PLUGINSDIR\WebView2Setup.exe" /silent /install' $0
    ${If} ${Errors}
    ${OrIf} $0 <> 0
      DetailPrint "The WebView2 Runtime could not be installed ($0); ${APP_NAME} will say how to get it."
    ${EndIf}
    Call DetectRuntime
  ${EndIf}
  ${If} $RuntimeVersion == ""
!endif
    ${If} $RuntimeOld == ""
      MessageBox MB_YESNO|MB_ICONINFORMATION "${APP_NAME} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nOpen its download page (${RUNTIME_DOWNLOAD}) now?" /SD IDNO IDNO done
    ${Else}
      MessageBox MB_YESNO|MB_ICONINFORMATION "${APP_NAME} needs the Microsoft Edge WebView2 Runtime ${RUNTIME_MINIMUM} or later; this computer has $RuntimeOld.$\r$\n$\r$\nOpen its download page (${RUNTIME_DOWNLOAD}) now?" /SD IDNO IDNO done
    ${EndIf}
    ExecShell "open" "${RUNTIME_DOWNLOAD}"
    done:
  ${EndIf}
SectionEnd

; The uninstaller's copy for /CLEANUP=PID: waits (at most a minute) for the uninstaller PID to
; end, then removes the uninstaller it left in $INSTDIR and the folder, unless the launcher has
; been installed there again meanwhile.
Function un.CleanUp
  System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r0) p .r1'
  ${If} $1 P<> 0
    System::Call 'kernel32::WaitForSingleObject(p r1, i 60000) i'
    System::Call 'kernel32::CloseHandle(p r1) i'
  ${EndIf}
  ${IfNot} ${FileExists} "$INSTDIR\cinderhold.exe"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
  ${EndIf}
  System::Call 'kernel32::MoveFileExW(w "$EXEPATH", p 0, i 4) i'
  Quit
FunctionEnd

Function un.onInit
  StrCpy $DataFolder "$LOCALAPPDATA\${APP_ID}"
  ${GetParameters} $Parameters
  ClearErrors
  ${GetOptions} $Parameters "/CLEANUP=" $0
  ${IfNot} ${Errors}
    Call un.CleanUp
  ${EndIf}
  ClearErrors
  ${GetOptions} $Parameters "/REMOVEDATA" $1
  ${If} ${Errors}
    StrCpy $RemoveData ${BST_UNCHECKED}
  ${Else}
    StrCpy $RemoveData ${BST_CHECKED}
  ${EndIf}
  ; An install for everyone is the one whose machine entry names this folder (given with or
  ; without a closing backslash).
  StrCpy $Scope "user"
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} $0 == $INSTDIR
  ${OrIf} "$0\" == $INSTDIR
    StrCpy $Scope "machine"
    SetShellVarContext all
    Call un.IsAdministrator
    ${If} $0 != "Admin"
      ${If} ${Silent}
        SetErrorLevel ${EXIT_NEEDS_ADMINISTRATOR}
        Quit
      ${EndIf}
      StrCpy $0 $Parameters
      Call un.RunElevated
      MessageBox MB_OK|MB_ICONSTOP "Uninstalling ${APP_NAME} for everyone needs an administrator (error $0)."
      SetErrorLevel ${EXIT_NEEDS_ADMINISTRATOR}
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Function un.DataPage
  !insertmacro MUI_HEADER_TEXT "Your data" "The program's files are removed; your data stays unless you ask."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateCheckbox} 0 0 100% 24u "Also remove my ${APP_NAME} data (sign-ins, settings and cache of the game pages, in $DataFolder)"
  Pop $RemoveDataCheckbox
  ${NSD_SetState} $RemoveDataCheckbox $RemoveData
  nsDialogs::Show
FunctionEnd

Function un.DataPageLeave
  ${NSD_GetState} $RemoveDataCheckbox $RemoveData
FunctionEnd

Section "Uninstall"
  Call un.CloseRunningLauncher
  StrCpy $0 "$SMPROGRAMS\${APP_NAME}.lnk"
  Call un.DeleteOurShortcut
  StrCpy $0 "$DESKTOP\${APP_NAME}.lnk"
  Call un.DeleteOurShortcut
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  ${If} $RemoveData == ${BST_CHECKED}
    RMDir /r "$DataFolder"
  ${EndIf}
  ; Only the files the setup put there, and the folder only once it is empty: a folder the player
  ; chose may hold files of their own.
  Delete "$INSTDIR\cinderhold.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    ; Running in place (_?=): a running program cannot be deleted, but Windows lets it be moved
    ; out of the folder (to the temporary folder, when that is on the same drive); it is deleted
    ; at the next start of Windows where the uninstaller may ask for that.
    GetTempFileName $0
    Delete $0
    ClearErrors
    Rename "$INSTDIR\uninstall.exe" $0
    ${If} ${Errors}
      ; Where it cannot be moved (another drive), a copy in the temporary folder removes it and the
      ; folder once this process has ended.
      GetTempFileName $0
      CopyFiles /SILENT "$EXEPATH" $0
      System::Call 'kernel32::GetCurrentProcessId() i .r1'
      Exec '"$0" /S /CLEANUP=$1 _?=$INSTDIR'
    ${Else}
      System::Call 'kernel32::MoveFileExW(w r0, p 0, i 4) i'
    ${EndIf}
  ${EndIf}
  RMDir "$INSTDIR"
SectionEnd
