; The Windows installer: the program folder, vantrel-cli on the user's PATH (a choice on the
; components page), an uninstaller and its entry under "Apps".
Unicode true
!include "MUI2.nsh"
!include "StrFunc.nsh"
${StrStr}
${UnStrRep}

!ifndef VERSION
  !error "VERSION is needed"
!endif
Name "Vantrel ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Vantrel"
InstallDirRegKey HKLM "Software\Vantrel" "InstallDir"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantrel"

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"
!insertmacro MUI_LANGUAGE "English"

Section "Vantrel" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${STAGE}\vantrel-cli.exe"
  File "${STAGE}\README.txt"
  File "${STAGE}\sample.fwc"
  File "${STAGE}\Vantrel2.exe"
  ; The library and its header for host programs.
  File "${STAGE}\vantrel_dl.dll"
  SetOutPath "$INSTDIR\include\vantrel"
  File "${STAGE}\include\vantrel\vantrel_dl.h"
  SetOutPath "$INSTDIR"
  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\Vantrel"
  CreateShortcut "$SMPROGRAMS\Vantrel\Vantrel.lnk" "$INSTDIR\Vantrel2.exe"
  SetShellVarContext current
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "Software\Vantrel" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "Vantrel ${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "Vantrel"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
SectionEnd

; The user's PATH, not the machine's: it needs no further rights and goes with the user.
Section "vantrel-cli im PATH" SecPath
  ReadRegStr $0 HKCU "Environment" "Path"
  ${StrStr} $1 ";$0;" ";$INSTDIR;"
  StrCmp $1 "" 0 path_done
  StrCmp $0 "" 0 +3
    StrCpy $0 "$INSTDIR"
    Goto path_write
  StrCpy $0 "$0;$INSTDIR"
path_write:
  WriteRegExpandStr HKCU "Environment" "Path" "$0"
  WriteRegDWORD HKLM "Software\Vantrel" "AddedToPath" 1
  SendMessage ${HWND_BROADCAST} ${WM_WININICHANGE} 0 "STR:Environment" /TIMEOUT=500
path_done:
SectionEnd

Section "Uninstall"
  ReadRegDWORD $2 HKLM "Software\Vantrel" "AddedToPath"
  IntCmp $2 1 0 path_kept path_kept
  ReadRegStr $0 HKCU "Environment" "Path"
  ${UnStrRep} $0 ";$0;" ";$INSTDIR;" ";"
  ; Back from ";a;b;" to "a;b".
  StrCpy $1 $0 1
  StrCmp $1 ";" 0 +2
    StrCpy $0 $0 "" 1
  StrCpy $1 $0 1 -1
  StrCmp $1 ";" 0 +2
    StrCpy $0 $0 -1
  StrCmp $0 "" 0 +3
    DeleteRegValue HKCU "Environment" "Path"
    Goto +2
  WriteRegExpandStr HKCU "Environment" "Path" "$0"
  SendMessage ${HWND_BROADCAST} ${WM_WININICHANGE} 0 "STR:Environment" /TIMEOUT=500
path_kept:
  Delete "$INSTDIR\vantrel-cli.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\sample.fwc"
  Delete "$INSTDIR\Vantrel2.exe"
  Delete "$INSTDIR\vantrel_dl.dll"
  Delete "$INSTDIR\include\vantrel\vantrel_dl.h"
  RMDir "$INSTDIR\include\vantrel"
  RMDir "$INSTDIR\include"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Vantrel\Vantrel.lnk"
  RMDir "$SMPROGRAMS\Vantrel"
  SetShellVarContext current
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINST_KEY}"
  DeleteRegKey HKLM "Software\Vantrel"
SectionEnd
