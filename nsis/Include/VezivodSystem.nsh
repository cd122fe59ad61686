; VEZIVOD.dll called by an NSIS script through NSIS's stock System plugin,
; for scripts that must call the DLL itself rather than through nsVezivod:
; the script call block and its variables in memory the script owns, the
; exports called on it. Both widths of the DLL; values go in as the exports
; read them, bytes of the ANSI code page.
;
;   !define VZ_DLL "$PLUGINSDIR\VEZIVOD.dll"   (before the !include; the default)
;   !include "VezivodSystem.nsh"
;   File "/oname=${VZ_DLL}" VEZIVOD.dll
;   ${VezivodOpen}
;   ClearErrors
;   ${VezivodSet} 0 KEY $0
;   ${VezivodSet} 1 PWD1 $1
;   ${VezivodSet} 2 ENCPWD ""
;   IfErrors refused
;   ${VezivodCall} QV_DESEncrypt 3 $2
;   ${VezivodGet} 2 $3      ; the code
;   ${VezivodClose}
;
; nsVezivod checks what the DLL cannot (a wrong key's noise taken for a
; password, control characters): prefer it where a script can.

!ifndef VEZIVOD_SYSTEM_NSH
!define VEZIVOD_SYSTEM_NSH

!include "LogicLib.nsh"

; VEZIVOD.dll through the System plugin: a ScriptCallBlock of 8 variables,
; name slots of 32 bytes and value slots of 256, in memory the script owns.
!ifndef VZ_DLL
  !define VZ_DLL "$PLUGINSDIR\VEZIVOD.dll"  ; File "/oname=${VZ_DLL}" VEZIVOD.dll
!endif
!define VZ_SLOTS 8
!define VZ_NAME 32
!define VZ_VALUE 256

Var VzBlock
Var VzNames
Var VzValues
Var VzAt
Var VzBack
Var VzValue

; ${VezivodOpen}: the block and its two arrays, zeroed, no variable in use.
!macro VezivodOpen
  ; System::Alloc does no arithmetic: "System::Alloc 8*32" allocates 8 bytes.
  IntOp $VzAt ${VZ_SLOTS} * ${VZ_NAME}
  System::Alloc $VzAt
  Pop $VzNames
  IntOp $VzAt ${VZ_SLOTS} * ${VZ_VALUE}
  System::Alloc $VzAt
  Pop $VzValues
  ; 8 bytes of the host's, capacity, name width, value width, count, names,
  ; values, 8 bytes of the host's, the parameter text. "p" is a pointer of
  ; the installer's width: the same line makes the 64-bit DLL's block.
  System::Call "*(l 0, i ${VZ_SLOTS}, i ${VZ_NAME}, i ${VZ_VALUE}, i 0, p $VzNames, p $VzValues, l 0, p 0) p .s"
  Pop $VzBlock
!macroend
!define VezivodOpen "!insertmacro VezivodOpen"

; ${VezivodSet} SLOT NAME VALUE: slot SLOT (0 to 7) holds %NAME% and VALUE.
; The value goes through the stack (s): written into the call's text, a
; quote in a password would end it. A value the slot cannot hold exactly (more
; than 255 bytes, or, in a Unicode installer, a character the ANSI code page
; lacks, which System would turn into a look-alike) is refused, never cut or
; replaced: the slot is left empty and the error flag is set (ClearErrors
; before, IfErrors after).
!macro VezivodSet SLOT NAME VALUE
  Push `${VALUE}`
  IntPtrOp $VzAt ${SLOT} * ${VZ_NAME}
  IntPtrOp $VzAt $VzAt + $VzNames
  System::Call "*$VzAt(&m${VZ_NAME} '%${NAME}%')"
  IntPtrOp $VzAt ${SLOT} * ${VZ_VALUE}
  IntPtrOp $VzAt $VzAt + $VzValues
  System::Call "*$VzAt(&m${VZ_VALUE} s)"
  ; What the slot holds, read back: the value itself, or it is refused. A
  ; value of 256 bytes fills the slot with no terminator, and reads back
  ; whole: its length is checked apart (a byte a character in the pages
  ; the DLL takes).
  System::Call "*$VzAt(&m${VZ_VALUE} .s)"
  Pop $VzBack
  StrCpy $VzValue `${VALUE}`
  StrLen $VzAt $VzValue
  ${If} $VzAt >= ${VZ_VALUE}
    StrCpy $VzBack ""
    StrCpy $VzValue "-"
  ${EndIf}
  IntPtrOp $VzAt ${SLOT} * ${VZ_VALUE}
  IntPtrOp $VzAt $VzAt + $VzValues
  ${If} $VzBack S!= $VzValue
    System::Call "kernel32::RtlZeroMemory(p $VzAt, p ${VZ_VALUE})"
    SetErrors
  ${EndIf}
  StrCpy $VzBack ""
  StrCpy $VzValue ""
!macroend
!define VezivodSet "!insertmacro VezivodSet"

; ${VezivodGet} SLOT $OUT: the value in slot SLOT.
!macro VezivodGet SLOT OUT
  IntPtrOp $VzAt ${SLOT} * ${VZ_VALUE}
  IntPtrOp $VzAt $VzAt + $VzValues
  System::Call "*$VzAt(&m${VZ_VALUE} .s)"
  Pop ${OUT}
!macroend
!define VezivodGet "!insertmacro VezivodGet"

; ${VezivodParam} SLOT: the parameter text (QV_CompPass's typed password,
; QV_BootKeys' title) is slot SLOT's value. It lies at +0x28, +0x30 in the
; 64-bit block.
!macro VezivodParam SLOT
  IntPtrOp $VzAt ${NSIS_PTR_SIZE} * 2
  IntPtrOp $VzAt $VzAt + 0x20
  IntPtrOp $VzAt $VzAt + $VzBlock
  Push $VzAt
  IntPtrOp $VzAt ${SLOT} * ${VZ_VALUE}
  IntPtrOp $VzAt $VzAt + $VzValues
  Exch $VzAt
  System::Call "*$VzAt(p s)"
!macroend
!define VezivodParam "!insertmacro VezivodParam"

; ${VezivodCall} EXPORT COUNT $OUT: EXPORT on the block, slots 0 to COUNT-1
; in use; $OUT gets its result. ?c: the exports are __cdecl, and without it
; every call leaves 4 bytes on the stack until the installer crashes.
!macro VezivodCall EXPORT COUNT OUT
  IntPtrOp $VzAt $VzBlock + 0x14
  System::Call "*$VzAt(i ${COUNT})"
  System::Call "${VZ_DLL}::${EXPORT}(p $VzBlock) i .s ?c"
  Pop ${OUT}
!macroend
!define VezivodCall "!insertmacro VezivodCall"

; ${VezivodClose}: the values wiped (keys and passwords), the memory freed.
!macro VezivodClose
  IntOp $VzAt ${VZ_SLOTS} * ${VZ_VALUE}
  System::Call "kernel32::RtlZeroMemory(p $VzValues, p $VzAt)"
  System::Free $VzValues
  System::Free $VzNames
  System::Free $VzBlock
!macroend
!define VezivodClose "!insertmacro VezivodClose"

!endif
