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

; The exit status of the installer and of the uninstaller, for winget and for scripts
; (the winget manifest's ExpectedReturnCodes name them, read from here):
;   0  done: everything written, or everything removed
;   1  cancelled by the user (NSIS's own status for the Cancel button, and Cancelar in the
;      question about the running program)
;   2  anything else failed (NSIS's own status for an aborted run)
;   3  a running copy of the program could not be closed
;   4  a file was held by another program for longer than FILE_WAIT_MS
; On any status but 0 the Uninstall entry is left as it was.
!define STATUS_CANCELLED 1
!define STATUS_FAILED 2
!define STATUS_PROGRAM_OPEN 3
!define STATUS_FILE_HELD 4
; How long a file held by another program (an antivirus scan, a backup, an indexer) is
; waited for before the run gives up.
!define FILE_WAIT_MS 30000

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
!include FileFunc.nsh

; What the uninstaller's last page says about the configuration it keeps.
Var ConfigNote
; 1 once running copies of the program have been closed.
Var ClosedCopies
; The identity (volume and file index) of $INSTDIR\velmora.exe, while copies are looked for.
Var InstalledId
; In the uninstaller's copy: the id of the uninstaller process that waits for it.
Var Waiter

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
; whose executable is the file $INSTDIR\velmora.exe (compared by the file's identity, not by
; the spelling of its path); copies started from elsewhere are left alone.
; First the program's tray window is asked to close (WM_CLOSE), which quits the program as
; "Sair" does and takes its icon away; whatever still runs after a few seconds is ended.
; Other windows of the program (a message box of its first-run guidance) are left alone:
; closing one would let the guidance go on. The user is asked first; silent mode does not.
;
; Registers used: $0-$9, $R3-$R8; $ClosedCopies records that copies were closed.
!define CLOSE_WAIT_MS 4000
!define TRAY_WINDOW_CLASS "VelmoraTrayWindow"

!macro VELMORA_RUNNING_COPY_FUNCTIONS un
  ; $R7: a file's path. Sets $R7 to its identity, its volume's serial number and its file
  ; index, or to "" when it cannot be opened. Two paths name the same file (through a
  ; junction, a mapped drive, a short name or another letter case) exactly when their
  ; identities are equal. Registers used: $R3-$R6, $R8.
  Function ${un}FileIdentity
    ; FILE_READ_ATTRIBUTES, with every sharing mode (opens a file whoever holds it), and
    ; OPEN_EXISTING.
    System::Call 'kernel32::CreateFileW(w R7, i 0x80, i 7, p 0, i 3, i 0, p 0) p .R8'
    StrCpy $R7 ""
    ${If} $R8 P<> -1
      ; BY_HANDLE_FILE_INFORMATION: the attributes, three times (two words each), the
      ; volume's serial number, the size (two words), the links, the index (two words).
      System::Call '*(&i52) p .R3'
      System::Call 'kernel32::GetFileInformationByHandle(p R8, p R3) i .R6'
      ${If} $R6 <> 0
        System::Call '*$R3(i, i, i, i, i, i, i, i .R4, i, i, i, i .R5, i .R6)'
        StrCpy $R7 "$R4:$R5:$R6"
      ${EndIf}
      System::Free $R3
      System::Call 'kernel32::CloseHandle(p R8)'
    ${EndIf}
  FunctionEnd

  ; $1: a process id. Sets $2 to 1 when that process runs the installed program: when its
  ; executable is the file $INSTDIR\velmora.exe, however its path was spelled.
  Function ${un}IsCopy
    StrCpy $2 0
    ; PROCESS_QUERY_LIMITED_INFORMATION
    System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i r1) p .r6'
    ${If} $6 P<> 0
      System::Call 'kernel32::QueryFullProcessImageNameW(p r6, i 0, w .r7, *i ${NSIS_MAX_STRLEN}) i .r8'
      System::Call 'kernel32::CloseHandle(p r6)'
      ${If} $8 <> 0
        StrCpy $R7 $7
        Call ${un}FileIdentity
        ${If} $R7 != ""
        ${AndIf} $R7 == $InstalledId
          StrCpy $2 1
        ${EndIf}
      ${EndIf}
    ${EndIf}
  FunctionEnd

  ; Calls the function whose address is in $9 with $1 set to the id of each running copy.
  ; Sets $0 to the number of copies found.
  Function ${un}ForEachCopy
    StrCpy $0 0
    StrCpy $R7 "$INSTDIR\velmora.exe"
    Call ${un}FileIdentity
    StrCpy $InstalledId $R7
    ${If} $InstalledId == ""
      Return
    ${EndIf}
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
    SetErrorLevel ${STATUS_CANCELLED}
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
      SetErrorLevel ${STATUS_PROGRAM_OPEN}
      Abort "Cancelado: o Velmora continua aberto."
      again:
    ${Loop}
  FunctionEnd

  ; Sets $0 to 1 when this process runs elevated and the shell (the desktop's process)
  ; does not, as under an administrator's terminal with UAC: a program started from here
  ; would run elevated, where the user's own programs cannot close it, and open its web
  ; pages in an elevated browser.
  Function ${un}ElevatedAboveShell
    StrCpy $0 0
    Push $1
    StrCpy $1 -1
    Call ${un}IsElevated
    ${If} $2 = 1
      ; The shell's desktop window, or else its taskbar. A session without either (no
      ; desktop, as under Wine without one) has no user's level to keep to.
      System::Call 'user32::GetShellWindow() p .r1'
      ${If} $1 P= 0
        FindWindow $1 "Shell_TrayWnd"
      ${EndIf}
      ${If} $1 P<> 0
        System::Call 'user32::GetWindowThreadProcessId(p r1, *i .r1)'
        ${If} $1 <> 0
          Call ${un}IsElevated
          ${If} $2 = 0
            StrCpy $0 1
          ${EndIf}
        ${EndIf}
      ${EndIf}
    ${EndIf}
    Pop $1
  FunctionEnd

  ; $1: a process id, or -1 for this process. Sets $2 to 1 when its token is elevated,
  ; else 0 (also when it cannot be read).
  Function ${un}IsElevated
    StrCpy $2 0
    ${If} $1 = -1
      System::Call 'kernel32::GetCurrentProcess() p .r6'
    ${Else}
      ; PROCESS_QUERY_LIMITED_INFORMATION
      System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i r1) p .r6'
    ${EndIf}
    ${If} $6 P<> 0
      ; TOKEN_QUERY
      System::Call 'advapi32::OpenProcessToken(p r6, i 8, *p .r7) i .r8'
      ${If} $8 <> 0
        ; TokenElevation: a DWORD
        System::Call 'advapi32::GetTokenInformation(p r7, i 20, *i .r2, i 4, *i .r8) i .r8'
        ${If} $8 = 0
          StrCpy $2 0
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r7)'
      ${EndIf}
      ${If} $1 <> -1
        System::Call 'kernel32::CloseHandle(p r6)'
      ${EndIf}
    ${EndIf}
    ${If} $2 <> 0
      StrCpy $2 1
    ${EndIf}
  FunctionEnd

  ; Starts again the copy that was closed, when none runs now, as the user it belongs to.
  Function ${un}RestartClosedCopy
    ${If} $ClosedCopies <> 1
    ${OrIfNot} ${FileExists} "$INSTDIR\velmora.exe"
      Return
    ${EndIf}
    GetFunctionAddress $9 ${un}NothingForCopy
    Call ${un}ForEachCopy
    ${If} $0 <> 0
      Return
    ${EndIf}
    Call ${un}ElevatedAboveShell
    ${If} $0 = 1
      DetailPrint "O Velmora não foi iniciado novamente: esta instalação roda como administrador. Inicie-o pelo menu Iniciar."
      Return
    ${EndIf}
    Exec '"$INSTDIR\velmora.exe"'
  FunctionEnd

  ; $R0: a path. Moves the file $R2 over it (or, with $R2 empty, deletes it), retrying
  ; while another program holds it (ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION) for at
  ; most FILE_WAIT_MS. Sets $0 to 1 once done, else to 0; a file to delete that is not
  ; there is done, and $1 to the last error. Registers used: $0, $1, $R1.
  Function ${un}WhileHeld
    System::Call 'kernel32::GetTickCount() i .R1'
    ${Do}
      ${If} $R2 == ""
        System::Call 'kernel32::DeleteFileW(w R0) i .r0 ?e'
      ${Else}
        ; MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH
        System::Call 'kernel32::MoveFileExW(w R2, w R0, i 9) i .r0 ?e'
      ${EndIf}
      Pop $1
      ; ERROR_FILE_NOT_FOUND, for a delete
      ${If} $0 = 0
      ${AndIf} $R2 == ""
      ${AndIf} $1 = 2
        StrCpy $0 1
      ${EndIf}
      ${If} $0 <> 0
        StrCpy $0 1
        Return
      ${EndIf}
      ${If} $1 <> 5
      ${AndIf} $1 <> 32
        DetailPrint "Erro $1 em $R0."
        Return
      ${EndIf}
      System::Call 'kernel32::GetTickCount() i .r0'
      IntOp $0 $0 - $R1
      ${If} $0 U>= ${FILE_WAIT_MS}
        StrCpy $0 0
        DetailPrint "$R0 continua em uso por outro programa."
        Return
      ${EndIf}
      ${If} $0 < 500
        DetailPrint "$R0 está em uso por outro programa; aguardando."
      ${EndIf}
      StrCpy $0 0
      Sleep 500
    ${Loop}
  FunctionEnd

  ; Ends the run with the status $R0 and the message $R1, in a box that silent mode does
  ; not show. The Uninstall entry stays as it was.
  Function ${un}Fail
    SetErrorLevel $R0
    MessageBox MB_OK|MB_ICONSTOP "$R1" /SD IDOK
    Abort "$R1"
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

; $R0: a file's name in $INSTDIR. Puts the file just written as $R0.new in place of $R0,
; waiting while another program holds $R0; the run ends with STATUS_FILE_HELD when that
; lasts, and $R0 stays as it was.
Function PutInPlace
  StrCpy $R2 "$INSTDIR\$R0.new"
  StrCpy $R0 "$INSTDIR\$R0"
  Call WhileHeld
  ${If} $0 <> 1
    Delete $R2
    ${If} $1 = 5
    ${OrIf} $1 = 32
      StrCpy $R1 "Não foi possível substituir $R0: outro programa o mantém aberto.$\r$\n$\r$\nA versão instalada continua como estava. Tente novamente mais tarde."
      StrCpy $R0 ${STATUS_FILE_HELD}
    ${Else}
      StrCpy $R1 "Não foi possível gravar $R0.$\r$\n$\r$\nA versão instalada continua como estava."
      StrCpy $R0 ${STATUS_FAILED}
    ${EndIf}
    Call Fail
  ${EndIf}
FunctionEnd

; Ends the install when the error flag is set: $R1 says what could not be written.
!macro FAIL_ON_ERRORS what
  ${If} ${Errors}
    StrCpy $R0 ${STATUS_FAILED}
    StrCpy $R1 "Não foi possível gravar ${what}."
    Call Fail
  ${EndIf}
!macroend

; A failed install leaves things as it found them: a copy it closed runs again, and a
; folder it made for nothing goes (only when empty).
Function .onInstFailed
  Call RestartClosedCopy
  RMDir "$INSTDIR"
FunctionEnd

; ---------------------------------------------------------------------------------------
Section "Velmora"
  ClearErrors
  SetOutPath "$INSTDIR"
  !insertmacro FAIL_ON_ERRORS "$INSTDIR"
  Call EndRunningCopies

  ; Each file is written beside its place and then moved over the older one, so that a
  ; file that cannot be replaced (held open by another program) stays whole as it was.
  ; The program comes first: while it cannot be replaced nothing else changes, least of
  ; all the version in the Uninstall entry, written last.
  SetOverwrite try
  ClearErrors
  File "/oname=velmora.exe.new" "${PROGRAM}"
  !insertmacro FAIL_ON_ERRORS "$INSTDIR\velmora.exe.new"
  StrCpy $R0 "velmora.exe"
  Call PutInPlace
  ClearErrors
  WriteUninstaller "$INSTDIR\${UNINSTALLER}.new"
  !insertmacro FAIL_ON_ERRORS "$INSTDIR\${UNINSTALLER}.new"
  StrCpy $R0 "${UNINSTALLER}"
  Call PutInPlace

  ClearErrors
  CreateShortcut "${SHORTCUT}" "$INSTDIR\velmora.exe" "" "$INSTDIR\velmora.exe" 0
  !insertmacro FAIL_ON_ERRORS "${SHORTCUT}"

  ClearErrors
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "Velmora"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\velmora.exe,0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  ; With _?= the uninstaller works in place and its status is its outcome: without it,
  ; it would start a copy of itself in the temporary folder and end at once, with 0.
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}" _?=$INSTDIR'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S _?=$INSTDIR'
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
  !insertmacro FAIL_ON_ERRORS "HKCU\${UNINST_KEY}"

  ; A silent upgrade leaves things as it found them: a copy it closed runs again. (The
  ; wizard offers the start on its last page instead.)
  ${If} ${Silent}
    Call RestartClosedCopy
  ${EndIf}
SectionEnd

; ---------------------------------------------------------------------------------------
; The uninstaller's status is its outcome. The Uninstall entry runs it in place, in the
; install folder (with _?=), where it cannot remove its own file while it runs. So it copies
; itself into %TEMP%\Velmora-desinstalar, runs the copy (with /ESPERA=
; and its own process id) and waits for it, and ends with the copy's status: once the
; copy has removed the program, the shortcut, the values and the Uninstall entry, or has
; failed and left them. After a removal it starts the copy once more (/FINAL=), which
; waits for it to end and then removes the uninstaller's file and the folder.
; Started by hand from its file (without _?=), NSIS itself runs a copy in the temporary
; folder, which removes everything.
Function un.onInit
  ClearErrors
  ${un.GetOptions} $CMDLINE "/FINAL=" $0
  ${IfNot} ${Errors}
    Call un.RemoveAfter
    Quit
  ${EndIf}
  ClearErrors
  ${un.GetOptions} $CMDLINE "/ESPERA=" $Waiter
  ${If} ${Errors}
    StrCpy $Waiter ""
  ${EndIf}
  StrCpy $R7 "$INSTDIR\${UNINSTALLER}"
  Call un.FileIdentity
  StrCpy $R9 $R7
  StrCpy $R7 $EXEPATH
  Call un.FileIdentity
  ${If} $R9 != ""
  ${AndIf} $R9 == $R7
    Call un.RunCopyAndWait
  ${EndIf}
FunctionEnd

Function un.RunCopyAndWait
  StrCpy $3 ${STATUS_FAILED}
  System::Call 'kernel32::GetCurrentProcessId() i .r1'
  StrCpy $0 "$TEMP\Velmora-desinstalar"
  StrCpy $4 "$0\desinstalar-$1.exe"
  ClearErrors
  CreateDirectory $0
  ; The copies of earlier uninstalls: the last step of each runs from its copy, which
  ; cannot delete itself. One that still runs stays.
  Delete "$0\desinstalar-*.exe"
  System::Call 'kernel32::CopyFileW(w "$EXEPATH", w r4, i 0) i .r2'
  ${If} $2 <> 0
  ${AndIfNot} ${Errors}
    StrCpy $2 ""
    ${If} ${Silent}
      StrCpy $2 "/S "
    ${EndIf}
    ExecWait '"$4" $2/ESPERA=$1 _?=$INSTDIR' $3
    ${If} ${Errors}
      StrCpy $3 ${STATUS_FAILED}
    ${EndIf}
  ${EndIf}
  ${If} $3 = 0
    Exec '"$4" /S /FINAL=$1 _?=$INSTDIR'
  ${Else}
    Delete $4
    RMDir $0
  ${EndIf}
  SetErrorLevel $3
  Quit
FunctionEnd

; $0: the id of the uninstaller process that waited for the removal. Once it has ended,
; removes its file, when that is still the same file (not one that an install written
; since has put there), and the folder, when empty.
Function un.RemoveAfter
  StrCpy $R7 "$INSTDIR\${UNINSTALLER}"
  Call un.FileIdentity
  StrCpy $R9 $R7
  ; SYNCHRONIZE
  System::Call 'kernel32::OpenProcess(i 0x100000, i 0, i r0) p .r1'
  ${If} $1 P<> 0
    System::Call 'kernel32::WaitForSingleObject(p r1, i ${FILE_WAIT_MS})'
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
  StrCpy $R7 "$INSTDIR\${UNINSTALLER}"
  Call un.FileIdentity
  ${If} $R9 != ""
  ${AndIf} $R7 == $R9
    StrCpy $R0 "$INSTDIR\${UNINSTALLER}"
    StrCpy $R2 ""
    Call un.WhileHeld
  ${EndIf}
  RMDir "$INSTDIR"
FunctionEnd

Section "Uninstall"
  Call un.EndRunningCopies

  ; The program first, waited for while another program holds it; when it cannot go,
  ; nothing else does, so that the uninstall can be run again once the file is free.
  StrCpy $R0 "$INSTDIR\velmora.exe"
  StrCpy $R2 ""
  Call un.WhileHeld
  ${If} $0 <> 1
    ${If} $1 = 5
    ${OrIf} $1 = 32
      StrCpy $R0 ${STATUS_FILE_HELD}
    ${Else}
      StrCpy $R0 ${STATUS_FAILED}
    ${EndIf}
    StrCpy $R1 "Não foi possível remover $INSTDIR\velmora.exe.$\r$\n$\r$\nFeche o Velmora e execute a desinstalação novamente."
    Call un.RestartClosedCopy
    Call un.Fail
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
    ClearErrors
    ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${IfNot} ${Errors}
      StrCpy $R0 ${STATUS_FAILED}
      StrCpy $R1 "Não foi possível remover o início com o Windows."
      Call un.Fail
    ${EndIf}
    DetailPrint "Removido o início com o Windows."
  ${EndIf}

  Delete "${SHORTCUT}"
  ${If} ${FileExists} "${SHORTCUT}"
    StrCpy $R0 ${STATUS_FAILED}
    StrCpy $R1 "Não foi possível remover ${SHORTCUT}."
    Call un.Fail
  ${EndIf}

  ; The uninstaller's own file and the folder: the uninstaller that waits for this one
  ; holds that file and leaves them to the last step, once it has ended (un.onInit).
  ${If} $Waiter == ""
    StrCpy $R0 "$INSTDIR\${UNINSTALLER}"
    StrCpy $R2 ""
    Call un.WhileHeld
    ${If} $0 <> 1
      DetailPrint "Não foi possível remover $INSTDIR\${UNINSTALLER}."
    ${EndIf}
    ; Only when empty: the folder may hold files that are not ours.
    RMDir "$INSTDIR"
  ${EndIf}
  DeleteRegKey HKCU "${UNINST_KEY}"
  ClearErrors
  EnumRegValue $0 HKCU "${UNINST_KEY}" 0
  ${IfNot} ${Errors}
    StrCpy $R0 ${STATUS_FAILED}
    StrCpy $R1 "Não foi possível remover o registro do Velmora em HKCU\${UNINST_KEY}."
    Call un.Fail
  ${EndIf}

  ; The user's configuration stays.
  ${If} ${FileExists} "$APPDATA\Velmora\config.ini"
    StrCpy $ConfigNote "Sua configuração foi mantida em $APPDATA\Velmora\config.ini. Apague essa pasta se não for mais usar o Velmora."
    DetailPrint "Mantido: $APPDATA\Velmora\config.ini"
  ${EndIf}
SectionEnd
