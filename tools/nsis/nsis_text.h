// Texts between the installer and the shell: the installer's characters
// (ANSI or UTF-16, by flavour) to the DLL's code page and back. Win32 only.
#pragma once

#include <cstddef>

#include "nsis_api.h"
#include "service/service.h"

// Converts a popped text of length characters into out. kTextTooLong when
// it does not fit, kNotInCodePage when it holds a character the DLL's code
// page lacks; out is then the empty text.
ServiceStatus TextFromNsis(const NsisChar* text, std::size_t length, char (&out)[kServiceTextSize]);

// Converts an answer of the shell into out, its length in *length.
// kNotText when it holds a byte the code page gives no character.
ServiceStatus AnswerToNsis(const char* answer, NsisChar (&out)[kServiceAnswerSize], std::size_t* length);
