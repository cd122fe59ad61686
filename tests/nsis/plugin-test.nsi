; The installer of tests/nsis/test-nsis: runs the nsVezivod plugin on the
; cases in cases.txt beside it, and VEZIVOD.dll on the same cases through
; the System plugin with nsis/Include/VezivodSystem.nsh; then the machine's actions:
; the startup file, the Run keys, windows; then the example installer and
; its uninstaller. Everything goes to results.txt beside it, one line each.
;
; makensis -DTARGET=<flavour> -DPLUGINS=<folder of nsVezivod.dll>
;          -DVEZIVOD_DLL=<VEZIVOD.dll> -DSYSTEM_NSH=<nsis/Include/VezivodSystem.nsh>
;          -DOUT=<installer> plugin-test.nsi
;
; cases.txt: four lines a case (the function, then three texts, unused ones
; empty), UTF-16LE for the Unicode flavours, the ANSI code page's bytes for
; x86-ansi. results.txt: the same encoding; for each case
;   case<TAB>error flag<TAB>answer<TAB>what lay below<TAB>the DLL's answer

Target ${TARGET}
!addplugindir /${TARGET} "${PLUGINS}"
!addincludedir "${INCLUDE}"
OutFile "${OUT}"
RequestExecutionLevel admin
SilentInstall silent
Name "nsVezivod test"

!include "LogicLib.nsh"
!include "nsVezivod.nsh"
; The DLL where the System code finds it: a folder with a space, as the
; user's temporary folder often has.
!define VZ_DLL "$PLUGINSDIR\VEZIVOD dll\VEZIVOD.dll"
!include "${SYSTEM_NSH}"

!if ${NSIS_CHAR_SIZE} > 1
  !define ReadLine FileReadUTF16LE
  !define WriteLine FileWriteUTF16LE
!else
  !define ReadLine FileRead
  !define WriteLine FileWrite
!endif

!define SENTINEL "pushed before the call"
!define RUN_KEY "SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
!define RUN_SERVICES_KEY "SOFTWARE\Microsoft\Windows\CurrentVersion\RunServices"

Var Cases
Var Results
Var Function
Var A1
Var A2
Var A3
Var Answer
Var Flag
Var Below
Var Dll

; Reads one line of cases.txt into $0, without its line end.
Function ReadCase
  ${ReadLine} $Cases $0
  StrCpy $1 $0 1 -1
  ${If} $1 == "$\n"
    StrCpy $0 $0 -1
  ${EndIf}
  StrCpy $1 $0 1 -1
  ${If} $1 == "$\r"
    StrCpy $0 $0 -1
  ${EndIf}
FunctionEnd

!macro Write TEXT
  ${WriteLine} $Results `${TEXT}$\r$\n`
!macroend

; The flag and what lies below the answer, read right after a call.
!macro AfterCall
  StrCpy $Flag "-"
  ${If} ${Errors}
    StrCpy $Flag "error"
  ${EndIf}
  Pop $Answer
  Pop $Below
!macroend

; Held until the installer ends.
!macro TakeLock NAME
  System::Call 'kernel32::CreateMutex(p 0, i 0, t "${NAME}") p .r2'
  System::Call 'kernel32::WaitForSingleObject(p r2, i -1) i .r3'
!macroend

Function TakeLocks
  !insertmacro TakeLock VezivodTestPasswordsKey
  !insertmacro TakeLock VezivodTestSystemActions
  !insertmacro TakeLock VezivodStartupFileTest
FunctionEnd

Section "cases"
  Call TakeLocks
  InitPluginsDir
  CreateDirectory "$PLUGINSDIR\VEZIVOD dll"
  File "/oname=${VZ_DLL}" "${VEZIVOD_DLL}"
  FileOpen $Results "$EXEDIR\results.txt" w
  FileOpen $Cases "$EXEDIR\cases.txt" r
  ; The stored passwords the checks below are made against.
  ExecWait '"$WINDIR\regedit.exe" /S "$EXEDIR\passwords.reg"' $0
  !insertmacro Write "regedit$\t$0"

  StrCpy $R9 0
  ${Do}
    ClearErrors
    Call ReadCase
    ${IfThen} ${Errors} ${|} ${ExitDo} ${|}
    StrCpy $Function $0
    Call ReadCase
    StrCpy $A1 $0
    Call ReadCase
    StrCpy $A2 $0
    Call ReadCase
    StrCpy $A3 $0
    IntOp $R9 $R9 + 1

    ; The plugin, with a text pushed before the call that must still be
    ; there after it.
    Push "${SENTINEL}"
    ClearErrors
    ${Switch} $Function
      ${Case} Encrypt
        nsVezivod::Encrypt $A1 $A2
        ${Break}
      ${Case} EncryptData
        nsVezivod::EncryptData $A1 $A2 $A3
        ${Break}
      ${Case} Decrypt
        nsVezivod::Decrypt $A1 $A2
        ${Break}
      ${Case} DecryptUnverified
        nsVezivod::DecryptUnverified $A1 $A2
        ${Break}
      ${Case} CheckPassword
        nsVezivod::CheckPassword $A1
        ${Break}
    ${EndSwitch}
    !insertmacro AfterCall

    ; VEZIVOD.dll itself, through the System plugin.
    ${VezivodOpen}
    ${Switch} $Function
      ${Case} Encrypt
        ${VezivodSet} 0 KEY $A1
        ${VezivodSet} 1 PWD1 $A2
        ${VezivodSet} 2 ENCPWD ""
        ${VezivodCall} QV_DESEncrypt 3 $0
        ${VezivodGet} 2 $Dll
        ${Break}
      ${Case} EncryptData
        ${VezivodSet} 0 KEY $A1
        ${VezivodSet} 1 ACCESSPWD $A2
        ${VezivodSet} 2 SUPERPWD $A3
        ${VezivodSet} 3 ENCPWD ""
        ${VezivodCall} QV_DESEncryptData 4 $0
        ${VezivodGet} 3 $Dll
        ${Break}
      ${Case} Decrypt
      ${Case} DecryptUnverified
        ${VezivodSet} 0 KEY $A1
        ${VezivodSet} 1 ENCPWD $A2
        ${VezivodSet} 2 PWD ""
        ${VezivodCall} QV_DESDecrypt 3 $0
        ${VezivodGet} 2 $Dll
        ${Break}
      ${Case} CheckPassword
        ${VezivodSet} 0 TYPED $A1
        ${VezivodParam} 0
        ${VezivodCall} QV_CompPass 1 $Dll
        ${Break}
    ${EndSwitch}
    ${VezivodClose}
    !insertmacro Write "$R9$\t$Flag$\t$Answer$\t$Below$\t$Dll"
  ${Loop}
  FileClose $Cases
SectionEnd

; The System route refuses a value its slot cannot hold exactly: the
; error flag, and an empty slot, never a cut or look-alike value.
!macro SystemSet LABEL VALUE
  ${VezivodOpen}
  ClearErrors
  ${VezivodSet} 0 KEY `${VALUE}`
  StrCpy $Flag "-"
  ${If} ${Errors}
    StrCpy $Flag "error"
  ${EndIf}
  ${VezivodGet} 0 $1
  StrLen $2 $1
  ${VezivodClose}
  !insertmacro Write "${LABEL}$\t$Flag$\t$2"
!macroend

Section "system route"
  StrCpy $0 ""
  ${For} $1 1 255
    StrCpy $0 "$0k"
  ${Next}
  !insertmacro SystemSet "system 255" $0
  !insertmacro SystemSet "system 256" "$0k"
  !insertmacro SystemSet "system empty" ""
!if ${NSIS_CHAR_SIZE} > 1
  !insertmacro SystemSet "system omega" "k${U+03A9}y"
!endif
SectionEnd

; The startup file: cleaned by the plugin and by the DLL from the same
; text, created when missing, and a failure when a folder has its name.
Section "startup file"
  CopyFiles /SILENT "$EXEDIR\autoexec.in" "C:\Autoexec.bat"
  Push "${SENTINEL}"
  ClearErrors
  ${VezivodCleanStartup} $Answer
  StrCpy $Flag "-"
  ${IfThen} ${Errors} ${|} StrCpy $Flag "error" ${|}
  Pop $Below
  CopyFiles /SILENT "C:\Autoexec.bat" "$EXEDIR\plugin-cleaned.bat"
  !insertmacro Write "clean$\t$Flag$\t$Answer$\t$Below"

  CopyFiles /SILENT "$EXEDIR\autoexec.in" "C:\Autoexec.bat"
  ${VezivodOpen}
  ${VezivodCall} QV_AutoAppend 0 $Dll
  ${VezivodClose}
  CopyFiles /SILENT "C:\Autoexec.bat" "$EXEDIR\dll-cleaned.bat"
  !insertmacro Write "clean by the DLL$\t$Dll"

  Delete "C:\Autoexec.bat"
  Push "${SENTINEL}"
  ClearErrors
  nsVezivod::CleanStartup
  !insertmacro AfterCall
  StrCpy $0 "none"
  IfFileExists "C:\Autoexec.bat" 0 +2
    StrCpy $0 "exists"
  !insertmacro Write "create$\t$Flag$\t$Answer$\t$Below$\t$0"

  Delete "C:\Autoexec.bat"
  CreateDirectory "C:\Autoexec.bat"
  Push "${SENTINEL}"
  ClearErrors
  nsVezivod::CleanStartup
  !insertmacro AfterCall
  StrCpy $0 "gone"
  IfFileExists "C:\Autoexec.bat\*.*" 0 +2
    StrCpy $0 "folder"
  RMDir "C:\Autoexec.bat"
  !insertmacro Write "fail$\t$Flag$\t$Answer$\t$Below$\t$0"
SectionEnd

; The Run keys and windows: the plugin and the DLL on the same set-up.
!macro SetUpRunKeys
  WriteRegStr HKLM "${RUN_KEY}" "QrvGuard" "guard.exe"
  WriteRegStr HKLM "${RUN_KEY}" "QrvSentry" "sentry.exe"
  WriteRegStr HKLM "${RUN_KEY}" "QrvFirmwareLock" "lock.exe"
  WriteRegStr HKLM "${RUN_KEY}" "VezivodTestKeep" "keep.exe"
  WriteRegStr HKLM "${RUN_SERVICES_KEY}" "QrvSentry" "sentry.exe"
!macroend

; $0: which of the values are left.
!macro ValueLeft KEY NAME
  ClearErrors
  ReadRegStr $4 HKLM "${KEY}" "${NAME}"
  ${IfNot} ${Errors}
    StrCpy $0 "$0 ${NAME}"
  ${EndIf}
!macroend
!macro RunValuesLeft
  StrCpy $0 ""
  !insertmacro ValueLeft "${RUN_KEY}" QrvGuard
  !insertmacro ValueLeft "${RUN_KEY}" QrvSentry
  !insertmacro ValueLeft "${RUN_KEY}" QrvFirmwareLock
  !insertmacro ValueLeft "${RUN_KEY}" VezivodTestKeep
  StrCpy $0 "$0 /"
  !insertmacro ValueLeft "${RUN_SERVICES_KEY}" QrvSentry
!macroend

; $0: a window of class STATIC titled $1, which closes on WM_CLOSE.
!macro TestWindow
  System::Call 'user32::CreateWindowEx(i 0, t "STATIC", t r1, i 0, i 0, i 0, i 10, i 10, p 0, p 0, p 0, p 0) p .r0'
!macroend

Section "machine"
  ClearErrors
  EnumRegKey $5 HKLM "${RUN_SERVICES_KEY}" 0
  StrCpy $6 "had"
  ${IfThen} ${Errors} ${|} StrCpy $6 "" ${|}

  !insertmacro SetUpRunKeys
  ${VezivodClearRunKeys} $Answer
  !insertmacro RunValuesLeft
  !insertmacro Write "run keys$\t$Answer$\t$0"
  !insertmacro SetUpRunKeys
  ${VezivodOpen}
  ${VezivodCall} QV_ClearReg 0 $Dll
  ${VezivodClose}
  !insertmacro RunValuesLeft
  !insertmacro Write "run keys by the DLL$\t$Dll$\t$0"
  DeleteRegValue HKLM "${RUN_KEY}" "VezivodTestKeep"
  ${IfThen} $6 == "" ${|} DeleteRegKey HKLM "${RUN_SERVICES_KEY}" ${|}

  ; The title in the code page: the plugin converts it, the DLL gets bytes.
  FileOpen $Cases "$EXEDIR\title.txt" r
  Call ReadCase
  FileClose $Cases
  StrCpy $1 $0
  !insertmacro TestWindow
  Push "${SENTINEL}"
  ClearErrors
  nsVezivod::CloseProductWindow $1
  !insertmacro AfterCall
  System::Call 'user32::IsWindow(p r0) i .r2'
  !insertmacro Write "product window$\t$Flag$\t$Answer$\t$Below$\t$2"
  !insertmacro TestWindow
  ${VezivodOpen}
  ${VezivodSet} 0 TITLE $1
  ${VezivodParam} 0
  ${VezivodCall} QV_BootKeys 1 $Dll
  ${VezivodClose}
  System::Call 'user32::IsWindow(p r0) i .r2'
  !insertmacro Write "product window by the DLL$\t$Dll$\t$2"

  StrCpy $1 "Registry Editor"
  !insertmacro TestWindow
  ${VezivodCloseRegedit} $Answer
  System::Call 'user32::IsWindow(p r0) i .r2'
  !insertmacro Write "regedit window$\t$Answer$\t$2"

  ; The examples, while the locks are held: a wrong password changes
  ; nothing; the right one stores the codes, and the uninstaller takes them
  ; and the product's lines away.
  CopyFiles /SILENT "$EXEDIR\autoexec.in" "C:\Autoexec.bat"
  ExecWait '"$EXEDIR\example-setup.exe" /S /PASSWORDFILE=$EXEDIR\wrong.txt /D=$EXEDIR\example' $2
  ClearErrors
  ReadRegStr $3 HKLM "Software\Denholt\Quorvane\Setup" "PasswordCode"
  ${IfThen} ${Errors} ${|} StrCpy $3 "none" ${|}
  !insertmacro Write "example setup, wrong password$\t$2$\t$3"
  ExecWait '"$EXEDIR\example-setup.exe" /S /PASSWORDFILE=$EXEDIR\password.txt /D=$EXEDIR\example' $2
  ReadRegStr $3 HKLM "Software\Denholt\Quorvane\Setup" "PasswordCode"
  ReadRegStr $4 HKLM "Software\Denholt\Quorvane\Setup" "DataCode"
  !insertmacro Write "example setup$\t$2$\t$3$\t$4"
  ExecWait '"$EXEDIR\example\Uninstall.exe" /S /PASSWORDFILE=$EXEDIR\password.txt _?=$EXEDIR\example' $2
  ClearErrors
  ReadRegStr $3 HKLM "Software\Denholt\Quorvane\Setup" "PasswordCode"
  StrCpy $4 "kept"
  ${IfThen} ${Errors} ${|} StrCpy $4 "removed" ${|}
  CopyFiles /SILENT "C:\Autoexec.bat" "$EXEDIR\example-cleaned.bat"
  Delete "C:\Autoexec.bat"
  DeleteRegKey HKLM "Software\Denholt"
  !insertmacro Write "example uninstall$\t$2$\t$4"

  ; Every text pushed was taken: nothing of ours is left on the stack.
  ClearErrors
  Pop $0
  StrCpy $1 "empty"
  ${IfNot} ${Errors}
    StrCpy $1 "left: $0"
  ${EndIf}
  !insertmacro Write "stack$\t$1"
  FileClose $Results
SectionEnd
