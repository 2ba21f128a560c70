; SPDX-License-Identifier: AGPL-3.0-or-later
; The Velmora installer. scripts/build-windows compiles it with makensis after installing the
; programs into a staging folder:
;   makensis -DVERSION=1.0.0 -DSTAGE=<staging folder> -DOUTFILE=<setup.exe> -DFILES=<files.nsh>
;            [-DLICENSE_FILE=<LICENSE>] [-DICON=<velmora.ico>] velmora.nsi
; FILES lists, for the uninstaller, every file and folder the installer puts in place, so that it
; removes exactly those and nothing the user keeps there (a model placed in resources\model).
Unicode true
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"

!define PRODUCT "Velmora"
!define REG_KEY "Software\Velmora"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora"
!define VCRT_URL "https://aka.ms/vs/17/release/vc_redist.x64.exe"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
; A reinstall goes where the last install went: the folder is remembered, so that the user's model
; and the uninstaller stay with the live install.
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${REG_KEY}" "InstallDir"
BrandingText "${PRODUCT} ${VERSION}"

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\velmora.exe"
!define MUI_FINISHPAGE_RUN_TEXT "启动 Velmora"

!insertmacro MUI_PAGE_WELCOME
!ifdef LICENSE_FILE
  !insertmacro MUI_PAGE_LICENSE "${LICENSE_FILE}"
!endif
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "Velmora contributors"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "Velmora 需要 64 位 Windows。" /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  ; InstallDirRegKey reads the 32-bit view; the key is written in the 64-bit one.
  ReadRegStr $0 HKLM "${REG_KEY}" "InstallDir"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
FunctionEnd

; The AI recognizer's runtime needs the Visual C++ 2015-2022 runtime, which a new Windows may lack.
; The program runs without it (without the AI stage, and says so); the installer says so too.
; The installer is a 32-bit program: its $SYSDIR is SysWOW64 (the 32-bit DLLs) unless the
; redirection is off, and the program needs the 64-bit DLLs of System32.
Function CheckVcRuntime
  StrCpy $1 ""
  ${DisableX64FSRedirection}
  ${IfNot} ${FileExists} "$SYSDIR\vcruntime140.dll"
    StrCpy $1 "$1 vcruntime140.dll"
  ${EndIf}
  ${IfNot} ${FileExists} "$SYSDIR\vcruntime140_1.dll"
    StrCpy $1 "$1 vcruntime140_1.dll"
  ${EndIf}
  ${IfNot} ${FileExists} "$SYSDIR\msvcp140.dll"
    StrCpy $1 "$1 msvcp140.dll"
  ${EndIf}
  ${IfNot} ${FileExists} "$SYSDIR\msvcp140_1.dll"
    StrCpy $1 "$1 msvcp140_1.dll"
  ${EndIf}
  ${EnableX64FSRedirection}
  ${If} $1 != ""
    DetailPrint "缺少 Microsoft Visual C++ 运行库：$1"
    MessageBox MB_ICONINFORMATION "本机缺少 Microsoft Visual C++ 2015-2022 运行库（x64）：$1$\r$\n$\r$\n没有它，AI 增强模式（人名、机构名识别）无法启用，其余脱敏规则照常工作。$\r$\n请从微软网站安装“Visual C++ Redistributable x64”：${VCRT_URL}" /SD IDOK
  ${EndIf}
FunctionEnd

Section "Velmora"
  SetRegView 64
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${REG_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${REG_KEY}" "Version" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velmora.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\velmora.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\卸载 ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"

  Call CheckVcRuntime
SectionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

; Removes what the installer put in place, and its registry keys. The user's settings, word table,
; whitelist and log (%APPDATA%\Velmora, %LOCALAPPDATA%\Velmora) and anything the user added to the
; install folder stay.
Section "Uninstall"
  SetRegView 64
  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\卸载 ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"

  !include "${FILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${REG_KEY}"
SectionEnd
