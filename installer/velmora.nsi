; The Velmora installer: a per-user install without administrator rights, in Brazilian
; Portuguese. Everything it writes lives in the user's own folders and HKCU.
;
; Built by installer/build_packages.py (read as UTF-8), which defines:
;   VERSION       the program's version, e.g. 1.2.3
;   VERSION_QUAD  the same with four parts, e.g. 1.2.3.0 (the version resource needs four)
;   PROGRAM       the path of the velmora.exe to install
;   OUTFILE       the path of the installer to write
;   TARGET        the installer's own architecture: amd64-unicode (the default, for the
;                 x64 program) or x86-unicode (for the x86 program, runs on 32-bit Windows)
;   SITE_URL      optional: the service's web site, shown by Windows beside the entry
;   ICON          optional: the icon of the installer and the uninstaller
;   WELCOME_BITMAP  optional: the picture of the welcome and finish pages (164x314 BMP)
;   HEADER_BITMAP   optional: the picture in the header of the other pages (150x57 BMP)
;   FINALIZE_UNINSTALLER  optional: a command run on the uninstaller (its path in %1)
;                 before it is packed into the installer: it prepares and signs it

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef VERSION_QUAD
  !error "VERSION_QUAD is not defined"
!endif
!ifndef PROGRAM
  !error "PROGRAM is not defined"
!endif
!ifndef OUTFILE
  !error "OUTFILE is not defined"
!endif

!ifndef TARGET
  !define TARGET amd64-unicode
!endif

Unicode true
Target ${TARGET}
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true
; The packed files carry no time of their own, so that the same inputs give the same
; installer; installed files are dated when they are written.
SetDateSave off

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; Where Windows keeps Task Manager's switch for each Run value (the start turned off or on).
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
!define RUN_VALUE "Velmora"
!define UNINSTALLER "desinstalar.exe"
!define SHORTCUT "$SMPROGRAMS\Velmora.lnk"
!define PUBLISHER "Velmora"

Name "Velmora"
BrandingText "Velmora ${VERSION}"
OutFile "${OUTFILE}"
; A per-user install goes below the user's own programs folder; an existing install is
; upgraded where it is. The x64 and the x86 installer share the folder, the Uninstall entry,
; the Run value and the shortcut, so that either replaces the other: these HKCU keys are
; not redirected for 32-bit programs on 64-bit Windows, and both see the same
; $LOCALAPPDATA.
InstallDir "$LOCALAPPDATA\Programs\Velmora"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"

!include MUI2.nsh
!include LogicLib.nsh

; What the uninstaller's last page says about the configuration it keeps.
Var ConfigNote
; 1 once running copies of the program have been closed.
Var ClosedCopies

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!ifdef WELCOME_BITMAP
  !define MUI_WELCOMEFINISHPAGE_BITMAP "${WELCOME_BITMAP}"
  !define MUI_UNWELCOMEFINISHPAGE_BITMAP "${WELCOME_BITMAP}"
!endif
!ifdef HEADER_BITMAP
  !define MUI_HEADERIMAGE
  !define MUI_HEADERIMAGE_RIGHT
  !define MUI_HEADERIMAGE_BITMAP "${HEADER_BITMAP}"
  !define MUI_HEADERIMAGE_UNBITMAP "${HEADER_BITMAP}"
!endif
!ifdef FINALIZE_UNINSTALLER
  !uninstfinalize `${FINALIZE_UNINSTALLER}` = 0
!endif
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TEXT "Este assistente instalará o Velmora ${VERSION} na sua conta do Windows. Não são necessárias permissões de administrador.$\r$\n$\r$\nSe o Velmora estiver aberto, ele será fechado antes da instalação.$\r$\n$\r$\nClique em Instalar para continuar."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\velmora.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Iniciar o Velmora agora"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "O Velmora foi removido do seu computador.$\r$\n$\r$\n$ConfigNote"
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "PortugueseBR"

VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductName" "Velmora"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileDescription" "Instalador do Velmora"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "LegalCopyright" "${PUBLISHER}"

; ---------------------------------------------------------------------------------------
; A running copy of the installed program. The program holds its executable open while it
; runs, so it has to end before its file can be replaced or removed. A copy is a process
; whose executable is $INSTDIR\velmora.exe; copies started from elsewhere are left alone.
; First the program's tray window is asked to close (WM_CLOSE), which quits the program as
; "Sair" does and takes its icon away; whatever still runs after a few seconds is ended.
; Other windows of the program (a message box of its first-run guidance) are left alone:
; closing one would let the guidance go on. The user is asked first; silent mode does not.
;
; Registers used: $0-$9; $ClosedCopies records that copies were closed.
!define CLOSE_WAIT_MS 4000
!define TRAY_WINDOW_CLASS "VelmoraTrayWindow"

!macro VELMORA_RUNNING_COPY_FUNCTIONS un
  ; $1: a process id. Sets $2 to 1 when that process runs $INSTDIR\velmora.exe, else 0.
  Function ${un}IsCopy
    StrCpy $2 0
    ; PROCESS_QUERY_LIMITED_INFORMATION
    System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i r1) p .r6'
    ${If} $6 P<> 0
      System::Call 'kernel32::QueryFullProcessImageNameW(p r6, i 0, w .r7, *i ${NSIS_MAX_STRLEN}) i .r8'
      System::Call 'kernel32::CloseHandle(p r6)'
      ; Windows paths compare without regard to letter case, as == does here.
      ${If} $8 <> 0
      ${AndIf} $7 == "$INSTDIR\velmora.exe"
        StrCpy $2 1
      ${EndIf}
    ${EndIf}
  FunctionEnd

  ; Calls the function whose address is in $9 with $1 set to the id of each running copy.
  ; Sets $0 to the number of copies found.
  Function ${un}ForEachCopy
    StrCpy $0 0
    ; TH32CS_SNAPPROCESS
    System::Call 'kernel32::CreateToolhelp32Snapshot(i 2, i 0) p .r3'
    ${If} $3 P= -1
      Return
    ${EndIf}
    ; PROCESSENTRY32W of the installer's own architecture: 568 bytes in a 64-bit process,
    ; 556 in a 32-bit one (the heap id, a ULONG_PTR, is 4 bytes and unaligned there); the
    ; process id at offset 8 in both.
    !if ${NSIS_PTR_SIZE} > 4
      !define /redef PROCESSENTRY32W_SIZE 568
    !else
      !define /redef PROCESSENTRY32W_SIZE 556
    !endif
    System::Alloc ${PROCESSENTRY32W_SIZE}
    Pop $4
    System::Call '*$4(i ${PROCESSENTRY32W_SIZE})'
    System::Call 'kernel32::Process32FirstW(p r3, p r4) i .r5'
    ${DoWhile} $5 <> 0
      System::Call '*$4(i, i, i .r1)'
      Call ${un}IsCopy
      ${If} $2 = 1
        IntOp $0 $0 + 1
        Push $0
        Push $3
        Push $4
        Call $9
        Pop $4
        Pop $3
        Pop $0
      ${EndIf}
      System::Call 'kernel32::Process32NextW(p r3, p r4) i .r5'
    ${Loop}
    System::Free $4
    System::Call 'kernel32::CloseHandle(p r3)'
  FunctionEnd

  Function ${un}NothingForCopy
  FunctionEnd

  ; Asks the hidden tray window of the copy $1 to close.
  Function ${un}CloseCopyWindows
    StrCpy $5 0
    ${Do}
      FindWindow $5 "${TRAY_WINDOW_CLASS}" "" 0 $5
      ${If} $5 = 0
        ${Break}
      ${EndIf}
      System::Call 'user32::GetWindowThreadProcessId(p r5, *i .r6)'
      ${If} $6 = $1
        ; WM_CLOSE
        System::Call 'user32::PostMessageW(p r5, i 0x10, p 0, p 0)'
      ${EndIf}
    ${Loop}
  FunctionEnd

  ; Waits a few seconds for the copy $1 to end, then ends it.
  Function ${un}EndCopy
    ; SYNCHRONIZE | PROCESS_TERMINATE
    System::Call 'kernel32::OpenProcess(i 0x100001, i 0, i r1) p .r6'
    ${If} $6 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p r6, i ${CLOSE_WAIT_MS}) i .r7'
      ${If} $7 <> 0
        DetailPrint "Encerrando o Velmora (processo $1)."
        System::Call 'kernel32::TerminateProcess(p r6, i 1)'
        System::Call 'kernel32::WaitForSingleObject(p r6, i ${CLOSE_WAIT_MS})'
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r6)'
    ${EndIf}
  FunctionEnd

  ; Ends the running copies of the installed program, or aborts when the user cancels or
  ; a copy cannot be ended.
  Function ${un}EndRunningCopies
    GetFunctionAddress $9 ${un}NothingForCopy
    Call ${un}ForEachCopy
    ${If} $0 = 0
      Return
    ${EndIf}
    MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION "O Velmora está aberto.$\r$\n$\r$\nClique em OK para fechá-lo e continuar, ou em Cancelar para interromper." /SD IDOK IDOK close
    Abort "Cancelado: o Velmora continua aberto."
    close:
    StrCpy $ClosedCopies 1
    ${Do}
      DetailPrint "Fechando o Velmora."
      GetFunctionAddress $9 ${un}CloseCopyWindows
      Call ${un}ForEachCopy
      GetFunctionAddress $9 ${un}EndCopy
      Call ${un}ForEachCopy
      GetFunctionAddress $9 ${un}NothingForCopy
      Call ${un}ForEachCopy
      ${If} $0 = 0
        Return
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Não foi possível fechar o Velmora.$\r$\n$\r$\nFeche-o pelo menu do ícone (Sair) e clique em Repetir." /SD IDCANCEL IDRETRY again
      Abort "Cancelado: o Velmora continua aberto."
      again:
    ${Loop}
  FunctionEnd
!macroend

!insertmacro VELMORA_RUNNING_COPY_FUNCTIONS ""
!insertmacro VELMORA_RUNNING_COPY_FUNCTIONS "un."

; $0: a file's path. Adds its size in bytes to $1.
Function AddFileSize
  ClearErrors
  FileOpen $2 $0 r
  ${IfNot} ${Errors}
    FileSeek $2 0 END $3
    FileClose $2
    IntOp $1 $1 + $3
  ${EndIf}
FunctionEnd

; ---------------------------------------------------------------------------------------
Section "Velmora"
  SetOutPath "$INSTDIR"
  Call EndRunningCopies

  File "/oname=velmora.exe" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\velmora.exe" "" "$INSTDIR\velmora.exe" 0

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "Velmora"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\velmora.exe,0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
!ifdef SITE_URL
  WriteRegStr HKCU "${UNINST_KEY}" "URLInfoAbout" "${SITE_URL}"
!endif
  ; The size of what was installed, in KiB rounded up (the folder may hold other files).
  StrCpy $1 0
  StrCpy $0 "$INSTDIR\velmora.exe"
  Call AddFileSize
  StrCpy $0 "$INSTDIR\${UNINSTALLER}"
  Call AddFileSize
  IntOp $1 $1 + 1023
  IntOp $1 $1 / 1024
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $1

  ; A silent upgrade leaves things as it found them: a copy it closed runs again. (The
  ; wizard offers the start on its last page instead.)
  ${If} ${Silent}
  ${AndIf} $ClosedCopies = 1
    Exec '"$INSTDIR\velmora.exe"'
  ${EndIf}
SectionEnd

; ---------------------------------------------------------------------------------------
Section "Uninstall"
  Call un.EndRunningCopies

  Delete "$INSTDIR\velmora.exe"
  ${If} ${FileExists} "$INSTDIR\velmora.exe"
    ; Keep the entry, so that the uninstall can be run again once the file is free.
    SetErrorLevel 2
    MessageBox MB_OK|MB_ICONSTOP "Não foi possível remover $INSTDIR\velmora.exe.$\r$\n$\r$\nFeche o Velmora e execute a desinstalação novamente." /SD IDOK
    Abort "Não foi possível remover o Velmora."
  ${EndIf}

  ; The start-with-Windows value goes only when it starts this copy: the program writes
  ; its own full path between double quotation marks.
  ClearErrors
  ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${IfNot} ${Errors}
  ${AndIf} $0 == '"$INSTDIR\velmora.exe"'
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ; Task Manager's switch for that value goes with it.
    DeleteRegValue HKCU "${APPROVED_KEY}" "${RUN_VALUE}"
    DetailPrint "Removido o início com o Windows."
  ${EndIf}

  Delete "${SHORTCUT}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only when empty: the folder may hold files that are not ours.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINST_KEY}"

  ; The user's configuration stays.
  ${If} ${FileExists} "$APPDATA\Velmora\config.ini"
    StrCpy $ConfigNote "Sua configuração foi mantida em $APPDATA\Velmora\config.ini. Apague essa pasta se não for mais usar o Velmora."
    DetailPrint "Mantido: $APPDATA\Velmora\config.ini"
  ${EndIf}
SectionEnd
