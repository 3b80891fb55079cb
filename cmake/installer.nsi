; The Windows installer: the portable folder, for the user who runs it or for
; every user of the machine, with a Start-menu entry and an uninstaller that
; removes exactly what was installed. scripts/build-windows runs
;   makensis -DVERSION=<x.y.z> -DSOURCE=<portable folder> -DLISTS=<folder>
;            -DICON=<icon file> -DOUTFILE=<installer> [-DSIGN=<command>] installer.nsi
; where LISTS holds install-files.nsh and uninstall-files.nsh, made from the
; portable folder, and SIGN, when given, signs the uninstaller before it is
; packed.
;
; Scopes:
;   for the current user  $LOCALAPPDATA\Programs\QV58-Link Upgrade, HKCU, the
;                         user's Start menu; no administrator rights needed
;   for all users         Program Files\QV58-Link Upgrade, HKLM, the common
;                         Start menu; administrator rights needed
; /CurrentUser or /AllUsers chooses (with /S: silently). Without either, an
; earlier install's scope is kept; else an administrator gets all users and
; anyone else the current user. An administrator is asked which, unless a
; switch chose.

Unicode true
; 64-bit: NSIS's default 32-bit stub would see the 32-bit Program Files and
; registry views.
Target amd64-unicode
; Standard users run it as they are; an administrator is asked once to
; elevate, so that either scope is open to them.
RequestExecutionLevel highest
SetCompressor /SOLID lzma
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh

!define PRODUCT "QV58-Link Upgrade"
!define VENDOR "Quorvantix"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define UNINSTALLER "Uninstall.exe"
!define SHORTCUT "${PRODUCT}.lnk"
; What Windows answers for a task that needs an elevated administrator.
!define ERROR_ELEVATION_REQUIRED 740

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 ProductName "${PRODUCT}"
VIAddVersionKey /LANG=1033 CompanyName "${VENDOR}"
VIAddVersionKey /LANG=1033 FileDescription "${PRODUCT} installer"
VIAddVersionKey /LANG=1033 FileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 ProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 LegalCopyright "Copyright 2026 ${VENDOR}"

!ifdef SIGN
  !uninstfinalize '${SIGN} "%1"'
!endif

Var Scope        ; AllUsers or CurrentUser
Var IsAdmin      ; 1 when running as an elevated administrator
Var ScopeChosen  ; 1 when the command line named the scope
Var RadioAll
Var RadioUser

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\qv58link-upgrade.exe"

!insertmacro MUI_PAGE_WELCOME
Page custom ScopePage ScopePageLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Sets the shell folders ($SMPROGRAMS) and the registry root (SHCTX) for
; $Scope.
!macro APPLY_SCOPE UN
Function ${UN}ApplyScope
  ${If} $Scope == AllUsers
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
FunctionEnd
!macroend
!insertmacro APPLY_SCOPE ""
!insertmacro APPLY_SCOPE "un."

Function DefaultFolder
  ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${ElseIf} $Scope == AllUsers
    StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
  ${Else}
    StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${PRODUCT}"
  ${EndIf}
FunctionEnd

Function .onInit
  SetRegView 64
  StrCpy $IsAdmin 0
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 == "Admin"
    StrCpy $IsAdmin 1
  ${EndIf}

  ${GetParameters} $1
  StrCpy $ScopeChosen 1
  ClearErrors
  ${GetOptions} $1 "/AllUsers" $0
  ${IfNot} ${Errors}
    StrCpy $Scope AllUsers
  ${Else}
    ClearErrors
    ${GetOptions} $1 "/CurrentUser" $0
    ${IfNot} ${Errors}
      StrCpy $Scope CurrentUser
    ${Else}
      StrCpy $ScopeChosen 0
      ; An earlier install decides, for all users only where that is open.
      ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "UninstallString"
      ReadRegStr $2 HKCU "${UNINSTALL_KEY}" "UninstallString"
      ${If} $IsAdmin == 1
      ${AndIf} $0 != ""
        StrCpy $Scope AllUsers
      ${ElseIf} $2 != ""
        StrCpy $Scope CurrentUser
      ${ElseIf} $IsAdmin == 1
        StrCpy $Scope AllUsers
      ${Else}
        StrCpy $Scope CurrentUser
      ${EndIf}
    ${EndIf}
  ${EndIf}

  ${If} $Scope == AllUsers
  ${AndIf} $IsAdmin != 1
    MessageBox MB_OK|MB_ICONSTOP "Installing ${PRODUCT} for all users needs administrator rights: \
      run the installer as an administrator, or install for yourself with /CurrentUser." /SD IDOK
    SetErrorLevel ${ERROR_ELEVATION_REQUIRED}
    Quit
  ${EndIf}
  Call ApplyScope
  ; /D= on the command line has set $INSTDIR already.
  ${If} $INSTDIR == ""
    Call DefaultFolder
  ${EndIf}
FunctionEnd

; The choice of scope, for an administrator whom no switch has answered.
Function ScopePage
  ${If} $IsAdmin != 1
  ${OrIf} $ScopeChosen == 1
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Choose Users" "Who is ${PRODUCT} for?"
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateRadioButton} 0 20u 100% 12u "For all users of this computer (Program Files)"
  Pop $RadioAll
  ${NSD_CreateRadioButton} 0 40u 100% 12u "Only for me (my own programs folder, no administrator rights)"
  Pop $RadioUser
  ${If} $Scope == AllUsers
    ${NSD_Check} $RadioAll
  ${Else}
    ${NSD_Check} $RadioUser
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function ScopePageLeave
  ${NSD_GetState} $RadioAll $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $Scope AllUsers
  ${Else}
    StrCpy $Scope CurrentUser
  ${EndIf}
  Call ApplyScope
  Call DefaultFolder
FunctionEnd

Section "-Install"
  SetRegView 64
  ; An earlier version in this scope goes first, by its own uninstaller, so
  ; that none of its files stays behind.
  ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == ""
    ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" "UninstallString"
    ${If} $0 != ""
      ${GetParent} $0 $0
      StrCpy $1 $0 1
      ${If} $1 == '"'
        StrCpy $0 $0 "" 1
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\${UNINSTALLER}"
    DetailPrint "Removing the installed version from $0"
    ClearErrors
    ExecWait '"$0\${UNINSTALLER}" /S _?=$0' $1
    ${If} ${Errors}
    ${OrIf} $1 != 0
      Abort "Could not remove the installed version in $0."
    ${EndIf}
    ; Run in place, the uninstaller cannot remove itself.
    Delete "$0\${UNINSTALLER}"
    RMDir "$0"
  ${EndIf}

  SetOutPath "$INSTDIR"
  !include "${LISTS}\install-files.nsh"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortCut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\qv58link-upgrade.exe"

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${VENDOR}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\qv58link-upgrade.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Whether the folder in $0 is the uninstaller's own, however either is
; spelt (long or short names): $0 is 1 or 0.
Function un.IsOwnFolder
  GetFullPathName /SHORT $0 $0
  GetFullPathName /SHORT $1 $INSTDIR
  ${If} $0 != ""
  ${AndIf} $0 == $1
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
FunctionEnd

; The uninstaller's scope is where it was installed from: the scope whose
; entry names its folder.
Function un.onInit
  SetRegView 64
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  Call un.IsOwnFolder
  StrCpy $1 $0
  UserInfo::GetAccountType
  Pop $0
  ${If} $1 == 1
    StrCpy $Scope AllUsers
    ${If} $0 != "Admin"
      MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is installed for all users: removing it needs administrator rights." /SD IDOK
      SetErrorLevel ${ERROR_ELEVATION_REQUIRED}
      Quit
    ${EndIf}
  ${Else}
    StrCpy $Scope CurrentUser
  ${EndIf}
  Call un.ApplyScope
FunctionEnd

Section "Uninstall"
  SetRegView 64
  ; Only this install's entry goes: another folder's stays. Told while the
  ; folder is still there to be compared.
  ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" "InstallLocation"
  Call un.IsOwnFolder
  StrCpy $R0 $0
  Delete "$SMPROGRAMS\${SHORTCUT}"
  !include "${LISTS}\uninstall-files.nsh"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only when empty: whatever the user put there stays.
  RMDir "$INSTDIR"
  ${If} $R0 == 1
    DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  ${EndIf}
SectionEnd
