// Windows' own conversions, for the hosts that call Windows and for the tests
// that hold the tables to them.
#include <windows.h>

#include "code_page.h"

unsigned SystemAnsiCodePage() { return GetACP(); }

CodePageResult SystemWideToCodePage(unsigned codePage, const wchar_t* text, std::size_t length, char* out,
                                    std::size_t size) {
    CodePageResult result;
    std::size_t i = 0;
    while (i < length) {
        // One character at a time, a surrogate pair as one, so that the
        // result names the character at fault.
        const auto unit = static_cast<std::uint16_t>(text[i]);
        std::size_t units = 1;
        std::uint32_t c = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            units = 2;
            c = 0x10000 + ((unit - 0xD800u) << 10) + (static_cast<std::uint16_t>(text[i + 1]) - 0xDC00u);
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            result.status = CodePageStatus::kInvalidInput;
            result.at = i;
            result.character = unit;
            break;
        }
        char bytes[8];
        BOOL usedDefault = FALSE;
        const int count = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text + i, static_cast<int>(units),
                                              bytes, sizeof bytes, nullptr, &usedDefault);
        // WC_NO_BEST_FIT_CHARS alone does not keep every page from mapping a
        // character to another: the way back must give the same character.
        wchar_t back[4] = {};
        const int backCount = count == 1 ? MultiByteToWideChar(codePage, 0, bytes, 1, back, 4) : 0;
        const bool same = !usedDefault && count == 1 && backCount == static_cast<int>(units) && back[0] == text[i] &&
                          (units == 1 || back[1] == text[i + 1]);
        if (!same) {
            result.status = CodePageStatus::kUnmapped;
            result.at = i;
            result.character = c;
            break;
        }
        if (result.length + 1 >= size) {
            result.status = CodePageStatus::kNoRoom;
            result.at = i;
            break;
        }
        out[result.length++] = bytes[0];
        ++result.characters;
        i += units;
    }
    if (size != 0) out[result.length < size ? result.length : size - 1] = '\0';
    return result;
}

CodePageResult SystemCodePageToWide(unsigned codePage, const char* text, std::size_t length, wchar_t* out,
                                    std::size_t size) {
    CodePageResult result;
    for (std::size_t i = 0; i < length; ++i) {
        wchar_t unit[4] = {};
        const int count = MultiByteToWideChar(codePage, 0, text + i, 1, unit, 4);
        if (count != 1) {
            result.status = CodePageStatus::kUnmapped;
            result.at = i;
            result.character = static_cast<std::uint8_t>(text[i]);
            break;
        }
        if (result.length + 1 >= size) {
            result.status = CodePageStatus::kNoRoom;
            result.at = i;
            break;
        }
        out[result.length++] = unit[0];
        ++result.characters;
    }
    if (size != 0) out[result.length < size ? result.length : size - 1] = L'\0';
    return result;
}
