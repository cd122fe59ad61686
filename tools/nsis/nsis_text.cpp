#include "nsis_text.h"

#include <cstring>

#include "common/text_length.h"
#include "tools/common/code_page.h"

#if defined(NSVEZIVOD_UNICODE)

// The Unicode flavours: UTF-16 texts, converted exactly into the machine's
// ANSI code page, the one a setup program hands the DLL.
ShellStatus TextFromNsis(const NsisChar* text, std::size_t length, char (&out)[kShellTextSize]) {
    return ShellTextFromUtf16(SystemAnsiCodePage(), text, length, out);
}

ShellStatus AnswerToNsis(const char* answer, NsisChar (&out)[kShellAnswerSize], std::size_t* length) {
    return ShellAnswerToUtf16(SystemAnsiCodePage(), answer, out, length);
}

#else

// The ANSI flavour: the installer's texts are bytes of the machine's ANSI
// code page already, which is the DLL's.
ShellStatus TextFromNsis(const NsisChar* text, std::size_t length, char (&out)[kShellTextSize]) {
    out[0] = '\0';
    if (length >= kShellTextSize) return ShellStatus::kTextTooLong;
    std::memcpy(out, text, length);
    out[length] = '\0';
    return ShellStatus::kDone;
}

ShellStatus AnswerToNsis(const char* answer, NsisChar (&out)[kShellAnswerSize], std::size_t* length) {
    *length = TextLength(answer, kShellAnswerSize - 1);
    std::memcpy(out, answer, *length);
    out[*length] = '\0';
    return ShellStatus::kDone;
}

#endif
