; QuorvaneSetup.nsi: an installer and its uninstaller for Quorvane, using
; every function of the nsVezivod plugin.
;
;   makensis QuorvaneSetup.nsi                      (x86-unicode)
;   makensis -DTARGET=amd64-unicode QuorvaneSetup.nsi
;
; Run from this folder of the release package (nsis\Examples): the plugin and
; the header are found beside it. The installer asks for the product's
; password on a page of its own; a silent run (/S) reads it from the first
; line of a file, /PASSWORDFILE=path, never from the command line. Over an
; installed product it must be the stored master or access password. It
; stores the password's code for the product, and the uninstaller takes the
; product's lines out of C:\Autoexec.bat, its auto-start values away and
; offers a log-off.

!ifndef TARGET
  !define TARGET x86-unicode
!endif
Target ${TARGET}
!addplugindir /${TARGET} "..\Plugins\${TARGET}"
!addincludedir "..\Include"

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "nsDialogs.nsh"
!include "nsVezivod.nsh"

!define PRODUCT "Quorvane"
!define PASSWORDS_KEY "Software\Denholt\Quorvane\Passwords"
!define SETUP_KEY "Software\Denholt\Quorvane\Setup"
; The key text the product decrypts its setup password code with.
!define CODE_KEY "Qv-Setup*"
; The product's main window, asked to close before its files are replaced.
!define WINDOW_TITLE "Quorvane"

Name "${PRODUCT}"
OutFile "QuorvaneSetup.exe"
InstallDir "$PROGRAMFILES\Denholt\Quorvane"
RequestExecutionLevel admin

Var Password
Var Field

Page custom PasswordPage PasswordPageLeave
Page instfiles
UninstPage custom un.PasswordPage un.PasswordPageLeave
UninstPage instfiles

; The password page, or the file of a silent run (its first line, in the
; computer's ANSI code page); the same for both.
!macro PasswordFunctions PREFIX ONINIT
  Function ${ONINIT}
    ${If} ${Silent}
      ${GetParameters} $0
      ClearErrors
      ${GetOptions} $0 "/PASSWORDFILE=" $1
      ${If} ${Errors}
        SetErrorLevel 2
        Quit
      ${EndIf}
      FileOpen $2 $1 r
      FileRead $2 $Password
      FileClose $2
      ; Without its line end.
      ${Do}
        StrCpy $3 $Password 1 -1
        ${If} $3 != "$\n"
        ${AndIf} $3 != "$\r"
          ${ExitDo}
        ${EndIf}
        StrCpy $Password $Password -1
      ${Loop}
    ${EndIf}
  FunctionEnd

  Function ${PREFIX}PasswordPage
    nsDialogs::Create 1018
    Pop $0
    ${NSD_CreateLabel} 0 0 100% 24u "The ${PRODUCT} password (an installed ${PRODUCT}: its master or access password):"
    Pop $0
    ${NSD_CreatePassword} 0 30u 60% 12u ""
    Pop $Field
    nsDialogs::Show
  FunctionEnd

  Function ${PREFIX}PasswordPageLeave
    ${NSD_GetText} $Field $Password
  FunctionEnd
!macroend
!insertmacro PasswordFunctions "" .onInit
!insertmacro PasswordFunctions un. un.onInit

; An installed product is changed only by who knows its password: aborts
; with exit code 2 otherwise.
!macro RequireStoredPassword
  ClearErrors
  EnumRegValue $0 HKLM "${PASSWORDS_KEY}" 0
  ${IfNot} ${Errors}
    ClearErrors
    ${VezivodCheckPassword} $Password $0
    ${If} ${Errors}
    ${OrIf} $0 != 1
      StrCpy $Password ""
      MessageBox MB_ICONSTOP "That is not the password of the installed ${PRODUCT}." /SD IDOK
      SetErrorLevel 2
      Abort
    ${EndIf}
  ${EndIf}
!macroend

Section "Install"
  ; The running product and Registry Editor close before anything changes.
  ${VezivodCloseProductWindow} "${WINDOW_TITLE}" $0
  ${VezivodCloseRegedit} $0
  !insertmacro RequireStoredPassword

  ; The password's code for the product, read back before it is stored.
  ClearErrors
  ${VezivodEncrypt} "${CODE_KEY}" $Password $1
  ${VezivodDecrypt} "${CODE_KEY}" $1 $2
  ${If} ${Errors}
  ${OrIf} $2 S!= $Password
    StrCpy $Password ""
    StrCpy $2 ""
    MessageBox MB_ICONSTOP "A ${PRODUCT} password has 1 to 24 characters of this computer's code page." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  StrCpy $2 ""
  ; And its data code: the password encrypted under a key made of its own
  ; first four characters and the first three of the product's key.
  ${VezivodEncryptData} "${CODE_KEY}" $Password $Password $3
  StrCpy $Password ""
  WriteRegStr HKLM "${SETUP_KEY}" "PasswordCode" $1
  WriteRegStr HKLM "${SETUP_KEY}" "DataCode" $3

  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
SectionEnd

Section "Uninstall"
  ${VezivodCloseProductWindow} "${WINDOW_TITLE}" $0
  !insertmacro RequireStoredPassword
  StrCpy $Password ""

  ${VezivodClearRunKeys} $0
  ClearErrors
  ${VezivodCleanStartup} $0
  ${If} ${Errors}
    ; -1: the file is as it was; the rest of the uninstall goes on.
    DetailPrint "C:\Autoexec.bat could not be cleaned; remove the ${PRODUCT} lines by hand."
  ${EndIf}
  ${VezivodCloseRegedit} $0
  DeleteRegKey HKLM "${SETUP_KEY}"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"

  MessageBox MB_YESNO "Log off now to finish removing ${PRODUCT}?" /SD IDNO IDNO done
    ${VezivodLogoff} $0
  done:
SectionEnd
