; The installer of tests/nsis/test-nsis-soak: every nsVezivod function but
; Logoff (which would end the session) called ROUNDS times in a loop, as an
; installer that loops over items does. NSIS loads and unloads the plugin for
; every call, so a round is eight loads. The first round's answers are the
; ones every later round must give; results.txt beside the installer says
; how many rounds ran and which call first answered otherwise. The installer
; exits 0 only when every call answered as the first did.
;
; makensis -DTARGET=<flavour> -DPLUGINS=<folder of nsVezivod.dll>
;          -DINCLUDE=<folder of nsVezivod.nsh> -DROUNDS=<n> -DOUT=<installer> soak.nsi

Target ${TARGET}
!addplugindir /${TARGET} "${PLUGINS}"
!addincludedir "${INCLUDE}"
OutFile "${OUT}"
RequestExecutionLevel admin
SilentInstall silent
Name "nsVezivod soak"

!include "LogicLib.nsh"
!include "nsVezivod.nsh"

!define KEY "Soak*Key"
!define PASSWORD "Soak-pass-7Qx"
!define ACCESS "open sesame"
!define TITLE "Vezivod soak: no such window"

Var Round
Var Code
Var Wrong
Var First
; The first round's answers, one a function.
Var A1
Var A2
Var A3
Var A4
Var A5
Var A6
Var A7
Var A8

; Held until the installer ends, as the test programs hold them.
!macro TakeLock NAME
  System::Call 'kernel32::CreateMutex(p 0, i 0, t "${NAME}") p .r2'
  System::Call 'kernel32::WaitForSingleObject(p r2, i -1) i .r3'
!macroend

; Compares an answer (and the error flag, as "error " before it) with the
; first round's, which round 1 sets.
!macro Answer VAR NAME
  ${If} ${Errors}
    StrCpy $0 "error $0"
  ${EndIf}
  ${If} $Round == 1
    StrCpy ${VAR} $0
  ${ElseIf} $0 S!= ${VAR}
    IntOp $Wrong $Wrong + 1
    ${If} $First == ""
      StrCpy $First "${NAME} in round $Round answered '$0', the first round '${VAR}'"
    ${EndIf}
  ${EndIf}
!macroend

Section "soak"
  !insertmacro TakeLock VezivodTestPasswordsKey
  !insertmacro TakeLock VezivodTestSystemActions
  !insertmacro TakeLock VezivodStartupFileTest
  StrCpy $Wrong 0
  StrCpy $First ""
  ClearErrors
  ${VezivodEncrypt} "${KEY}" "${PASSWORD}" $Code

  StrCpy $Round 0
  ${Do}
    IntOp $Round $Round + 1
    ClearErrors
    ${VezivodEncrypt} "${KEY}" "${PASSWORD}" $0
    !insertmacro Answer $A1 Encrypt
    ClearErrors
    ${VezivodEncryptData} "${KEY}" "${ACCESS}" "${PASSWORD}" $0
    !insertmacro Answer $A2 EncryptData
    ClearErrors
    ${VezivodDecrypt} "${KEY}" $Code $0
    !insertmacro Answer $A3 Decrypt
    ClearErrors
    ${VezivodCheckPassword} "${PASSWORD}" $0
    !insertmacro Answer $A4 CheckPassword
    ClearErrors
    ${VezivodCleanStartup} $0
    !insertmacro Answer $A5 CleanStartup
    ClearErrors
    ${VezivodClearRunKeys} $0
    !insertmacro Answer $A6 ClearRunKeys
    ClearErrors
    ${VezivodCloseProductWindow} "${TITLE}" $0
    !insertmacro Answer $A7 CloseProductWindow
    ClearErrors
    ${VezivodCloseRegedit} $0
    !insertmacro Answer $A8 CloseRegedit
  ${LoopUntil} $Round >= ${ROUNDS}

  FileOpen $1 "$EXEDIR\results.txt" w
  FileWrite $1 "rounds $Round$\r$\n"
  FileWrite $1 "decrypted $A3$\r$\n"
  FileWrite $1 "differing $Wrong$\r$\n"
  FileWrite $1 "first $First$\r$\n"
  FileClose $1
  ${If} $Wrong != 0
    SetErrorLevel 1
  ${EndIf}
SectionEnd
