; The Windows installer of parvelin, made by scripts/windows.sh:
;   makensis -INPUTCHARSET UTF8 -DVERSION=... -DSOURCE=<program folder> -DOUTFILE=... -DICON=...
;            -DFILES_NSH=<Delete/RMDir lines of the uninstaller> -DSIZE_KB=... parvelin.nsi
;
; By default it installs for the current user alone, without administrator rights, into
; %LOCALAPPDATA%\Programs\parvelin; "/ALLUSERS" (from an administrator) installs into Program Files
; for every user. /S installs (and uninstall.exe /S removes) without a window; /D=<folder> picks
; the folder. The uninstaller asks whether to remove the settings and logs too (yes by default);
; a silent one keeps them unless it is given /PURGE.

; A 64-bit installer for the 64-bit program: it runs where the program runs (and under a Wine
; without 32-bit support).
Target amd64-unicode
SetCompressor /SOLID lzma
!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define APP "parvelin"
!define PUBLISHER "Orvak"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
!define SETTINGS_KEY "Software\${PUBLISHER}\${APP}"

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
RequestExecutionLevel user
ShowInstDetails nevershow
ShowUninstDetails nevershow
BrandingText "${APP} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${APP}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${APP} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "© 2026 ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\parvelin.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"
!insertmacro MUI_LANGUAGE "English"

Var AllUsers

Function .onInit
    SetRegView 64
    StrCpy $AllUsers 0
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/ALLUSERS" $R1
    ${IfNot} ${Errors}
        StrCpy $AllUsers 1
        ; /D= on the command line has already set $INSTDIR; keep it. The default is compared while
        ; $LOCALAPPDATA is still the user's own: once the context is "all" it names ProgramData.
        SetShellVarContext current
        ${If} $INSTDIR == "$LOCALAPPDATA\Programs\${APP}"
            StrCpy $INSTDIR "$PROGRAMFILES64\${APP}"
        ${EndIf}
        SetShellVarContext all
    ${Else}
        SetShellVarContext current
    ${EndIf}
FunctionEnd

Section "parvelin"
    SetOutPath "$INSTDIR"
    File /r "${SOURCE}\*"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateDirectory "$SMPROGRAMS\${APP}"
    CreateShortcut "$SMPROGRAMS\${APP}\${APP}.lnk" "$INSTDIR\parvelin.exe" "" "$INSTDIR\parvelin.exe" 0
    CreateShortcut "$SMPROGRAMS\${APP}\Удалить ${APP}.lnk" "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\${APP}\Руководство ${APP}.lnk" "$INSTDIR\README.html"

    ; SHCTX is HKCU for a per-user installation and HKLM for all users.
    WriteRegStr SHCTX "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${APP}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\parvelin.exe,0"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Var UnAllUsers

Function un.onInit
    SetRegView 64
    ; Installed for all users when the machine-wide key names this folder.
    StrCpy $UnAllUsers 0
    ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $R0 == $INSTDIR
        StrCpy $UnAllUsers 1
    ${EndIf}
    Call un.restoreContext
FunctionEnd

Function un.restoreContext
    ${If} $UnAllUsers == 1
        SetShellVarContext all
    ${Else}
        SetShellVarContext current
    ${EndIf}
FunctionEnd

Section "Uninstall"
    ; The settings (with the remembered cashiers) and the logs (with the server's answers) are the
    ; user's: asked about, removed by default; a silent uninstall keeps them unless /PURGE is given.
    StrCpy $R1 0
    ${un.GetParameters} $R0
    ClearErrors
    ${un.GetOptions} $R0 "/PURGE" $R2
    ${IfNot} ${Errors}
        StrCpy $R1 1
    ${ElseIfNot} ${Silent}
        MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON1 \
            "Удалить также настройки и журналы программы (сохранённые кассиры, ответы сервера)?" \
            /SD IDNO IDNO keepSettings
        StrCpy $R1 1
        keepSettings:
    ${EndIf}

    ; What the installer put there.
    !include "${FILES_NSH}"
    Delete "$INSTDIR\uninstall.exe"
    ${If} $R1 == 1
        ; Beside the program, where a per-user installation keeps them, and in the user's own
        ; folder, where an all-users installation does.
        RMDir /r "$INSTDIR\.config"
        SetShellVarContext current
        RMDir /r "$LOCALAPPDATA\${PUBLISHER}\${APP}"
        RMDir "$LOCALAPPDATA\${PUBLISHER}"
        Call un.restoreContext
    ${EndIf}
    ; Only when empty: settings kept beside the program stay, with their folder.
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${APP}\${APP}.lnk"
    Delete "$SMPROGRAMS\${APP}\Удалить ${APP}.lnk"
    Delete "$SMPROGRAMS\${APP}\Руководство ${APP}.lnk"
    RMDir "$SMPROGRAMS\${APP}"
    DeleteRegKey SHCTX "${UNINSTALL_KEY}"
    DeleteRegKey SHCTX "${SETTINGS_KEY}"
    DeleteRegKey /ifempty SHCTX "Software\${PUBLISHER}"
SectionEnd
