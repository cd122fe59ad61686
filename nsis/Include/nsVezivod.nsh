; nsVezivod.nsh: the Quorvane setup helpers for NSIS 3 scripts, through the
; nsVezivod plugin (Plugins\<flavour>\nsVezivod.dll; makensis picks the
; flavour the script targets: x86-ansi, x86-unicode or amd64-unicode).
;
;   !include "nsVezivod.nsh"
;
;   ${VezivodEncrypt}            KEY PASSWORD $OUT     the password code of PASSWORD under KEY
;   ${VezivodEncryptData}        KEY ACCESS SUPER $OUT the code of SUPER under the key made of
;                                                     "*", ACCESS's first 4 and KEY's first 3 characters
;   ${VezivodDecrypt}            KEY CODE $OUT         the password CODE stands for under KEY, when
;                                                     its terminator and filler confirm it
;   ${VezivodDecryptUnverified}  KEY CODE $OUT         the same, and also 24 characters, which leave
;                                                     nothing to check them by (a wrong key may give them)
;   ${VezivodCheckPassword}      TYPED $OUT            1 when TYPED is the stored master or access
;                                                     password, else 0
;   ${VezivodCleanStartup}       $OUT                  C:\Autoexec.bat without the product's lines:
;                                                     0 cleaned, 2 created (it was missing), -1 failed
;   ${VezivodClearRunKeys}       $OUT                  the product's auto-start values deleted; the
;                                                     RunServices key's error code (2 when missing), else 0
;   ${VezivodCloseProductWindow} TITLE $OUT            asks the product's window and Control Panel to
;                                                     close; Control Panel's answer, or 0
;   ${VezivodCloseRegedit}       $OUT                  asks Registry Editor to close; its answer, or 0
;   ${VezivodLogoff}             $OUT                  asks Windows to log the user off (not forced);
;                                                     nonzero when the request was accepted
;
; Each macro is one plugin call (nsVezivod::Encrypt KEY PASSWORD, ...), which
; takes its texts off the stack and leaves exactly one there; the macro pops
; it into $OUT. The answers are those of VEZIVOD.dll's exports.
;
; The error flag. Refused input gives the empty text and sets the error flag:
; a key, access password or code of more than 255 characters, a password of
; more than 24 (more than 250 for CheckPassword), a code without 24 numbers,
; a code that decrypts to no password under KEY (a wrong key: no text, or no
; terminator and filler after it; for Decrypt, 24 characters too), a control
; character in a key or password, a character that the machine's ANSI code
; page lacks (Unicode installers: no look-alike is ever put in its place). CleanStartup sets it too when it fails (-1). Like
; NSIS's own instructions the macros never clear it: ClearErrors before,
; IfErrors after.
;
; Texts are passed as they are: a variable holding a password with quotes,
; dollar signs or backquotes is safe. In a literal, write $$ for $, and quote
; with backquotes or single quotes when the text holds double quotes.
; Compare answers with StrCmpS: StrCmp ignores letter case.

!ifndef NSVEZIVOD_NSH
!define NSVEZIVOD_NSH

!macro VezivodEncrypt KEY PASSWORD OUT
  nsVezivod::Encrypt `${KEY}` `${PASSWORD}`
  Pop ${OUT}
!macroend
!define VezivodEncrypt `!insertmacro VezivodEncrypt`

!macro VezivodEncryptData KEY ACCESS SUPER OUT
  nsVezivod::EncryptData `${KEY}` `${ACCESS}` `${SUPER}`
  Pop ${OUT}
!macroend
!define VezivodEncryptData `!insertmacro VezivodEncryptData`

!macro VezivodDecrypt KEY CODE OUT
  nsVezivod::Decrypt `${KEY}` `${CODE}`
  Pop ${OUT}
!macroend
!define VezivodDecrypt `!insertmacro VezivodDecrypt`

!macro VezivodDecryptUnverified KEY CODE OUT
  nsVezivod::DecryptUnverified `${KEY}` `${CODE}`
  Pop ${OUT}
!macroend
!define VezivodDecryptUnverified `!insertmacro VezivodDecryptUnverified`

!macro VezivodCheckPassword TYPED OUT
  nsVezivod::CheckPassword `${TYPED}`
  Pop ${OUT}
!macroend
!define VezivodCheckPassword `!insertmacro VezivodCheckPassword`

!macro VezivodCleanStartup OUT
  nsVezivod::CleanStartup
  Pop ${OUT}
!macroend
!define VezivodCleanStartup `!insertmacro VezivodCleanStartup`

!macro VezivodClearRunKeys OUT
  nsVezivod::ClearRunKeys
  Pop ${OUT}
!macroend
!define VezivodClearRunKeys `!insertmacro VezivodClearRunKeys`

!macro VezivodCloseProductWindow TITLE OUT
  nsVezivod::CloseProductWindow `${TITLE}`
  Pop ${OUT}
!macroend
!define VezivodCloseProductWindow `!insertmacro VezivodCloseProductWindow`

!macro VezivodCloseRegedit OUT
  nsVezivod::CloseRegedit
  Pop ${OUT}
!macroend
!define VezivodCloseRegedit `!insertmacro VezivodCloseRegedit`

!macro VezivodLogoff OUT
  nsVezivod::Logoff
  Pop ${OUT}
!macroend
!define VezivodLogoff `!insertmacro VezivodLogoff`

!endif
