; The Windows installer of parvelin, made by scripts/windows.sh in two passes:
;   makensis -INPUTCHARSET UTF8 -DUNINSTALLER -DVERSION=... -DOUTFILE=<maker.exe> -DICON=...
;            -DFILES_NSH=<Delete/RMDir lines of the uninstaller> parvelin.nsi
; makes a program that only writes uninstall.exe beside itself (run once, under Wine): so the
; uninstaller carries version information of its own, naming it the uninstaller. Then
;   makensis -INPUTCHARSET UTF8 -DVERSION=... -DSOURCE=<program folder> -DOUTFILE=... -DICON=...
;            -DUNINSTALL_EXE=<that uninstall.exe> -DSIZE_KB=... parvelin.nsi
; makes the setup, which installs that uninstaller with the program.
;
; Its first page asks whom the program is for ("только для меня" or "для всех пользователей"; NSIS's
; MultiUser): for the current user alone it installs into %LOCALAPPDATA%\Programs\parvelin, for
; every user into Program Files. The setup asks for administrator rights where the account has them
; (UAC), and only then offers every user; without them it installs for the current user.
; "/AllUsers" and "/CurrentUser" make the same choice without the page. /S installs (and
; uninstall.exe /S removes) without a window; /D=<folder> picks the folder. The uninstaller asks for
; administrator rights for an installation for every user, and whether to remove everything the
; program wrote too (settings, logs, the journal of documents; yes by default); a silent one keeps
; them unless it is given /PURGE.

; A 64-bit installer for the 64-bit program: it runs where the program runs (and under a Wine
; without 32-bit support).
Target amd64-unicode
SetCompressor /SOLID lzma
!ifndef UNINSTALLER
!define MULTIUSER_NOUNINSTALL
!endif
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_DEFAULT_CURRENTUSER
!define MULTIUSER_INSTALLMODE_FUNCTION installModeChosen
!define MULTIUSER_INSTALLMODE_UNFUNCTION un.installModeChosen
!define MULTIUSER_INSTALLMODEPAGE_TEXT_TOP "Установить parvelin только для вас или для всех пользователей этого компьютера? Для всех — в Program Files, с правами администратора."
!define MULTIUSER_INSTALLMODEPAGE_TEXT_ALLUSERS "Для всех пользователей"
!define MULTIUSER_INSTALLMODEPAGE_TEXT_CURRENTUSER "Только для меня"
!include MultiUser.nsh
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
ShowInstDetails nevershow
ShowUninstDetails nevershow
BrandingText "${APP} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${APP}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "© 2026 ${PUBLISHER}"
; The uninstaller is made from the same file: it names itself so in its properties and in the
; list of programs that asks for UAC rights.
!ifdef UNINSTALLER
VIAddVersionKey /LANG=1033 "FileDescription" "${APP} ${VERSION} uninstaller"
VIAddVersionKey /LANG=1033 "OriginalFilename" "uninstall.exe"
!else
VIAddVersionKey /LANG=1033 "FileDescription" "${APP} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "OriginalFilename" "${APP}-${VERSION}-win64-setup.exe"
!endif

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\parvelin.exe"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!ifdef UNINSTALLER
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!endif
!insertmacro MUI_LANGUAGE "Russian"
!insertmacro MUI_LANGUAGE "English"

; A folder named on the command line (/D=) stays whatever the page chooses.
Var FolderGiven

Function .onInit
!ifdef UNINSTALLER
    WriteUninstaller "$EXEDIR\uninstall.exe"
    Quit
!endif
    SetRegView 64
    StrCpy $FolderGiven 0
    ; $LOCALAPPDATA is still the user's own here: once the context is "all" it names ProgramData.
    SetShellVarContext current
    ${If} $INSTDIR != "$LOCALAPPDATA\Programs\${APP}"
        StrCpy $FolderGiven 1
    ${EndIf}
    !insertmacro MULTIUSER_INIT
FunctionEnd

; Called by MultiUser whenever the choice changes (the page, /AllUsers, /CurrentUser).
Function installModeChosen
    ${If} $FolderGiven == 1
        Return
    ${EndIf}
    ${If} $MultiUser.InstallMode == "AllUsers"
        StrCpy $INSTDIR "$PROGRAMFILES64\${APP}"
    ${Else}
        SetShellVarContext current
        StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${APP}"
    ${EndIf}
FunctionEnd

Section "parvelin"
    SetOutPath "$INSTDIR"
!ifndef UNINSTALLER
    File /r "${SOURCE}\*"
    File "/oname=uninstall.exe" "${UNINSTALL_EXE}"
!endif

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
!ifndef UNINSTALLER
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
!endif
SectionEnd

!ifdef UNINSTALLER
Var UnAllUsers

Function un.onInit
    SetRegView 64
    ; The rights the account has (asked for through UAC: the manifest says "highest").
    !insertmacro MULTIUSER_UNINIT
    ; Installed for all users when the machine-wide key names this folder.
    StrCpy $UnAllUsers 0
    ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $R0 == $INSTDIR
        ${If} $MultiUser.Privileges != "Admin"
        ${AndIf} $MultiUser.Privileges != "Power"
            MessageBox MB_OK|MB_ICONSTOP \
                "parvelin установлен для всех пользователей: удалить его может только администратор." /SD IDOK
            Quit
        ${EndIf}
        StrCpy $UnAllUsers 1
    ${EndIf}
    Call un.restoreContext
FunctionEnd

Function un.installModeChosen
FunctionEnd

Function un.restoreContext
    ${If} $UnAllUsers == 1
        SetShellVarContext all
    ${Else}
        SetShellVarContext current
    ${EndIf}
FunctionEnd

; The folders named %TEMP%\parvelin-qr-* (the receipts' QR codes), each with what it holds.
Function un.removeQrFolders
    FindFirst $R3 $R4 "$TEMP\parvelin-qr-*"
    ${DoWhile} $R4 != ""
        RMDir /r "$TEMP\$R4"
        FindNext $R3 $R4
    ${Loop}
    FindClose $R3
FunctionEnd

Section "Uninstall"
    ; What the program wrote (the settings with the remembered cashiers, the logs with the server's
    ; answers, the journal of documents) is the user's: asked about, removed by default; a silent
    ; uninstall keeps it unless /PURGE is given.
    StrCpy $R1 0
    ${un.GetParameters} $R0
    ClearErrors
    ${un.GetOptions} $R0 "/PURGE" $R2
    ${IfNot} ${Errors}
        StrCpy $R1 1
    ${ElseIfNot} ${Silent}
        MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON1 \
            "Удалить также настройки и журналы программы (сохранённые кассиры, журнал документов, ответы сервера)?" \
            /SD IDNO IDNO keepSettings
        StrCpy $R1 1
        keepSettings:
    ${EndIf}

    ; What the installer put there.
    !include "${FILES_NSH}"
    Delete "$INSTDIR\uninstall.exe"
    ${If} $R1 == 1
        ; Every folder the program writes in: beside the program, where a per-user installation
        ; keeps its settings, the shifts' openings (shifts.conf) and its logs (PARVKIT\logs); the
        ; user's local folder, where an all-users installation keeps them (and the logs where the
        ; folder asked for was not safe); the user's roaming folder with the journal
        ; (journal.sqlite, its -wal and -shm, and a journal put aside); the QR codes' temporary folders.
        RMDir /r "$INSTDIR\.config"
        SetShellVarContext current
        RMDir /r "$LOCALAPPDATA\${PUBLISHER}\${APP}"
        RMDir "$LOCALAPPDATA\${PUBLISHER}"
        RMDir /r "$APPDATA\${PUBLISHER}\${APP}"
        RMDir "$APPDATA\${PUBLISHER}"
        Call un.removeQrFolders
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
!endif
