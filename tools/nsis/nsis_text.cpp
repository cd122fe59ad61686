#include "nsis_text.h"

#include <cstring>

#include "common/text_length.h"
#include "tools/common/code_page.h"

#if defined(NSVEZIVOD_UNICODE)

// The Unicode flavours: UTF-16 texts, converted exactly into the machine's
// ANSI code page, the one a setup program hands the DLL.
ServiceStatus TextFromNsis(const NsisChar* text, std::size_t length, char (&out)[kServiceTextSize]) {
    return ServiceTextFromUtf16(SystemAnsiCodePage(), text, length, out);
}

ServiceStatus AnswerToNsis(const char* answer, NsisChar (&out)[kServiceAnswerSize], std::size_t* length) {
    return ServiceAnswerToUtf16(SystemAnsiCodePage(), answer, out, length);
}

#else

// The ANSI flavour: the installer's texts are bytes of the machine's ANSI
// code page already, which is the DLL's.
ServiceStatus TextFromNsis(const NsisChar* text, std::size_t length, char (&out)[kServiceTextSize]) {
    out[0] = '\0';
    if (length >= kServiceTextSize) return ServiceStatus::kTextTooLong;
    std::memcpy(out, text, length);
    out[length] = '\0';
    return ServiceStatus::kDone;
}

ServiceStatus AnswerToNsis(const char* answer, NsisChar (&out)[kServiceAnswerSize], std::size_t* length) {
    *length = TextLength(answer, kServiceAnswerSize - 1);
    std::memcpy(out, answer, *length);
    out[*length] = '\0';
    return ServiceStatus::kDone;
}

#endif
