; The Windows installer of Zarn VPN. Installs for every user of the machine: the program runs
; elevated anyway (it creates the tunnel interface), so it lives under Program Files and is set up
; and removed with administrator rights.
;
;   cmake -DSTAGE=DIR -DOUT=installed-files.nsh -P list_installed_files.cmake
;   makensis /DSTAGE=DIR /DFILELIST=installed-files.nsh /DVERSION=0.1.47 /DBUILD=53 /DOUTFILE=ZarnVPN-Setup.exe zarn_vpn.nsi
;
; FILELIST, made from the same stage, is what the uninstaller removes: the installed files by name,
; then the folders they were in when empty. Nothing else that lies in the folder is touched.
;
; STAGE holds the installed program as `cmake --install` leaves it on Windows: zarn_vpn.exe,
; zarn_app.dll, the Qt libraries and plug-ins laid beside it, the fonts folder, and the
; checked core (sing-box.exe and its rule sets, from tools/download_singbox_windows.ps1 -Dest STAGE).

; A 64-bit installer for a 64-bit program: it sees the 64-bit Program Files, system folder and
; registry as they are, and it runs wherever the program can (also under a Wine without 32-bit
; support, where the Windows build is tried out).
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!ifndef STAGE
  !error "STAGE (the folder holding the installed program) is not defined"
!endif
!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef BUILD
  !error "BUILD is not defined"
!endif
!ifndef FILELIST
  !error "FILELIST (the list of installed files, from list_installed_files.cmake) is not defined"
!endif
!include "${FILELIST}"
!include "FileFunc.nsh"
!include "x64.nsh"
!ifndef ICON
  !define ICON "${__FILEDIR__}/../../src/host/resources/zarn_vpn.ico"
!endif
!ifndef OUTFILE
  !define OUTFILE "ZarnVPN-Setup.exe"
!endif

!define PRODUCT "Zarn VPN"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZarnVPN"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
Icon "${ICON}"
UninstallIcon "${ICON}"

VIProductVersion "${VERSION}.${BUILD}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}+${BUILD}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}+${BUILD}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Zarn VPN"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

; Ends the copies of one of our programs that run from this folder, and only those: a core or a
; client of another installation, or another program of the same name, is none of ours.
!macro EndOursRunningFrom NAME
  System::Call 'Kernel32::SetEnvironmentVariable(t "ZARN_END_PATH", t "$INSTDIR\${NAME}") i'
  ${DisableX64FSRedirection}
  nsExec::Exec `"$SYSDIR\WindowsPowerShell\v1.0\powershell.exe" -NoProfile -NonInteractive -Command "Get-CimInstance Win32_Process -Filter \"Name='${NAME}'\" | Where-Object { $$_.ExecutablePath -eq $$env:ZARN_END_PATH } | ForEach-Object { Stop-Process -Id $$_.ProcessId -Force }"`
  Pop $0
  ${EnableX64FSRedirection}
!macroend
!macro EndOurs
  ; The client first, so that it does not start a core again.
  !insertmacro EndOursRunningFrom "zarn_vpn.exe"
  !insertmacro EndOursRunningFrom "sing-box.exe"
!macroend

; Removes the logon tasks of launch at login that start this installation's program, whichever user
; made them. The program names its task with a hash of this folder; the program path the task starts
; says the same without computing it here.
!macro RemoveLogonTasks
  System::Call 'Kernel32::SetEnvironmentVariable(t "ZARN_END_PATH", t "$INSTDIR\zarn_vpn.exe") i'
  ${DisableX64FSRedirection}
  nsExec::Exec `"$SYSDIR\WindowsPowerShell\v1.0\powershell.exe" -NoProfile -NonInteractive -Command "Get-ScheduledTask -TaskPath '\' -TaskName 'Zarn VPN at logon (*' -ErrorAction SilentlyContinue | Where-Object { @($$_.Actions | Where-Object { $$_.Execute -eq $$env:ZARN_END_PATH }).Count -gt 0 } | Unregister-ScheduledTask -Confirm:$$false"`
  Pop $0
  ${EnableX64FSRedirection}
!macroend

; The folder must be empty or hold an earlier installation: everything in it runs with
; administrator's rights, and the uninstaller removes what it put there.
Function .onVerifyInstDir
  ${DirState} "$INSTDIR" $0
  StrCmp $0 1 0 +3
  IfFileExists "$INSTDIR\zarn_vpn.exe" +2
  Abort
FunctionEnd

Section "Zarn VPN" SecMain
  SectionIn RO
  ; A running copy holds its files and the tunnel: close it first.
  !insertmacro EndOurs

  SetOutPath "$INSTDIR"
  ; The elevated program runs the core that lies here: only administrators and the system may change
  ; this folder, wherever it was put (outside Program Files a folder inherits what its users may do).
  ; Set before anything is put into it, so every file inherits it.
  ${DisableX64FSRedirection}
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR" /setowner *S-1-5-32-544 /T /C /Q'
  Pop $0
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR" /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX *S-1-15-2-1:(OI)(CI)RX /T /C /Q'
  Pop $1
  ${EnableX64FSRedirection}
  StrCmp $1 0 +3
  MessageBox MB_ICONSTOP "Setup could not restrict who may change $INSTDIR. Choose another folder."
  Abort

  File "${STAGE}\zarn_vpn.exe"
  File "${STAGE}\zarn_app.dll"
  File "${STAGE}\sing-box.exe"
  !if /FileExists "${STAGE}\geoip-cn.srs"
    File "${STAGE}\geoip-cn.srs"
    File "${STAGE}\geosite-cn.srs"
  !endif
  ; What the install rules laid beside the program: Qt and compiler libraries, the plug-in folders
  ; (with their libraries: an exclusion pattern applies in every folder), the fonts.
  File /r /x "zarn_vpn.exe" /x "zarn_app.dll" /x "sing-box.exe" /x "*.srs" "${STAGE}\*"

  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\zarn_vpn.exe"

  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Zarn VPN"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zarn_vpn.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  !insertmacro EndOurs
  !insertmacro RemoveLogonTasks
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  ; Only what was installed: preferences and protected values stay with each user's profile, and
  ; anything else in the folder stays where it is (then so does the folder).
  !insertmacro ZARN_REMOVE_INSTALLED_FILES
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
