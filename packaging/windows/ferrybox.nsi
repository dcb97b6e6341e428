; The Windows installer: per user (no administrator), into the user's own programs folder, with
; a Start-menu entry and an uninstaller. scripts/windows-build.sh passes the folder of files to
; ship (STAGE), the version (VERSION) and the installer's path (OUTFILE).
; The programs are 64-bit; so is the installer (Wine without its 32-bit part runs it too).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!ifndef STAGE | VERSION | OUTFILE
  !error "makensis -DSTAGE=folder -DVERSION=x.y.z -DOUTFILE=Ferrybox-Setup-x.y.z.exe ferrybox.nsi"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ferrybox"

Name "Ferrybox"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Ferrybox"
InstallDirRegKey HKCU "Software\Ferrybox\Install" "Folder"
!ifdef ICON
  Icon "${ICON}"
  UninstallIcon "${ICON}"
!endif
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Ferrybox"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Ferrybox installer"
VIAddVersionKey "LegalCopyright" "Ferrybox"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Ferrybox"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortCut "$SMPROGRAMS\Ferrybox.lnk" "$INSTDIR\ferrybox.exe"
  WriteRegStr HKCU "Software\Ferrybox\Install" "Folder" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Ferrybox"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Ferrybox"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ferrybox.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\Ferrybox.lnk"
  ; Only the installed files go; the user's settings and running shares stay theirs.
  RMDir /r "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\Ferrybox\Install"
  DeleteRegKey /ifempty HKCU "Software\Ferrybox"
SectionEnd
