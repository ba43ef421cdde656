; The Windows installer of Zarn VPN. Installs for every user of the machine: the program runs
; elevated anyway (it creates the tunnel interface), so it lives under Program Files and is set up
; and removed with administrator rights.
;
;   makensis /DSTAGE=DIR /DVERSION=0.1.47 /DBUILD=53 /DOUTFILE=ZarnVPN-Setup.exe zarn_vpn.nsi
;
; STAGE holds the installed program as `cmake --install` leaves it on Windows: zarn_vpn.exe,
; zarn_app.dll, the Qt libraries and plugins windeployqt put beside it, the fonts folder, and the
; checked core (sing-box.exe and its rule sets, from tools/download_singbox_windows.ps1 -Dest STAGE).

Unicode true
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

Section "Zarn VPN" SecMain
  SectionIn RO
  ; A running copy holds its files and the tunnel: close it first.
  nsExec::Exec 'taskkill /F /IM zarn_vpn.exe'
  Pop $0
  nsExec::Exec 'taskkill /F /IM sing-box.exe'
  Pop $0

  SetOutPath "$INSTDIR"
  File "${STAGE}\zarn_vpn.exe"
  File "${STAGE}\zarn_app.dll"
  File "${STAGE}\sing-box.exe"
  !if /FileExists "${STAGE}\geoip-cn.srs"
    File "${STAGE}\geoip-cn.srs"
    File "${STAGE}\geosite-cn.srs"
  !endif
  ; What windeployqt placed beside the program: Qt and compiler libraries, plugin folders.
  File /nonfatal "${STAGE}\*.dll"
  File /r /x "zarn_vpn.exe" /x "zarn_app.dll" /x "sing-box.exe" /x "*.srs" /x "*.dll" "${STAGE}\*"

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
  nsExec::Exec 'taskkill /F /IM zarn_vpn.exe'
  Pop $0
  nsExec::Exec 'taskkill /F /IM sing-box.exe'
  Pop $0
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  ; Only the program's folder: preferences and protected values stay with each user's profile.
  RMDir /r "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
