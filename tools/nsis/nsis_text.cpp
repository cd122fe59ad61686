#include "nsis_text.h"

#include <cstring>

#include "common/text_length.h"

#if defined(NSVEZIVOD_UNICODE)
#error "the Unicode flavours convert through the code-page layer"
#else

// The ANSI flavour: the installer's texts are in the machine's ANSI code
// page, which is the DLL's.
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
