// Text between people and the DLL. The DLL works on single-byte text of one
// Windows ANSI code page, the bytes a setup program hands it; people hand the
// hosts UTF-8 (natively and in files) or UTF-16 (Windows' wide interfaces).
// Every conversion here is exact: no best-fit mapping (a setup program that
// turns 'Ω' into 'O' has stored another password), and a character the page
// lacks is refused with its name and place. Shared by every host (qvhost,
// the offline tool, installer plugins); never used by the DLL itself.
//
// The pages are the single-byte Windows code pages 874 and 1250 to 1258, as
// Windows converts them (code_page_tables.h, made by make-code-page-tables
// and held to Windows' own conversion by the Windows tests). Any other page
// number converts ASCII alone, so that a host on a machine whose ANSI page is
// none of these still takes ASCII text and refuses the rest.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned kCodePageNumbers[] = {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};
// The native tools' page: Western European, the ANSI code page of most setups.
constexpr unsigned kNativeDefaultCodePage = 1252;

bool IsSupportedCodePage(unsigned codePage);
// The decimal number of one of the pages ("1252"): false for anything else,
// signs, spaces and leading zeros included.
bool ParseCodePage(const char* text, unsigned* codePage);

// --- Single characters ------------------------------------------------------

// The byte that stands for character c in codePage, without best fit; false
// when the page lacks c. U+0000 is byte 0.
bool CodePageByteFor(unsigned codePage, std::uint32_t c, std::uint8_t* byte);
// The character Windows converts byte to; false only for a byte above 0x7F
// of a page other than the ten (each of their bytes converts).
bool CodePageCharacterOf(unsigned codePage, std::uint8_t byte, std::uint32_t* c);
// Whether byte shows as a character a person can read in codePage: not a
// control character (C0, DEL, C1) and not a byte the page leaves undefined,
// which Windows converts to a private-use character.
bool CodePageByteIsText(unsigned codePage, std::uint8_t byte);

// --- Whole texts ------------------------------------------------------------

enum class CodePageStatus : unsigned char {
    kOk,
    kInvalidInput,  // not UTF-8 (or UTF-16): a bad byte or unit, or a sequence cut short
    kUnmapped,      // a character the target lacks
    kNoRoom,        // out is too small for the text and its terminator
};

struct CodePageResult {
    CodePageStatus status = CodePageStatus::kOk;
    std::size_t length = 0;       // units written to out, the terminator not counted
    std::size_t characters = 0;   // characters converted; on a failure, those before it
    std::size_t at = 0;           // on a failure: where in the input it starts, in input units
    std::uint32_t character = 0;  // kUnmapped: the character (a byte, from a page);
                                  // kInvalidInput: the first wrong byte or unit
};

// Each converts length units of text (zero units included: a NUL is a
// character like any other) into out, size units, and ends out with a zero
// unit. On a failure out holds the text converted before it, terminated, and
// the caller wipes it as it wipes the input. Into a page, a text never grows:
// out may be text itself (Utf8ToCodePage). From a page, a byte takes at most
// three UTF-8 bytes or one UTF-16 unit.
CodePageResult Utf8ToCodePage(unsigned codePage, const char* text, std::size_t length, char* out,
                              std::size_t size);
template <typename Unit>
CodePageResult Utf16ToCodePage(unsigned codePage, const Unit* text, std::size_t length, char* out,
                               std::size_t size);
CodePageResult CodePageToUtf8(unsigned codePage, const char* text, std::size_t length, char* out,
                              std::size_t size);
template <typename Unit>
CodePageResult CodePageToUtf16(unsigned codePage, const char* text, std::size_t length, Unit* out,
                               std::size_t size);

// One line, in UTF-8 and without a line end, for a conversion into codePage
// that failed; what names the text ("the password"). For example
//   character 1 of the password, 'Ω' (U+03A9), is not in code page 1252
//   the password is not UTF-8 text: byte 2 is 0xFC
// encoding names what was read ("UTF-8", "UTF-16").
void DescribeCodePageFailure(const CodePageResult& result, unsigned codePage, const char* what,
                             const char* encoding, char* line, std::size_t size);

// --- Decoding in steps, for input read in parts -------------------------------

enum class DecodeStep : unsigned char { kCharacter, kMore, kInvalid };

// UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing above
// U+10FFFF.
struct Utf8Decoder {
    std::uint32_t partial = 0;
    unsigned need = 0;         // continuation bytes still to come
    std::uint32_t least = 0;   // the least character a sequence of this length may carry
};
DecodeStep Utf8Step(Utf8Decoder* decoder, std::uint8_t byte, std::uint32_t* c);

struct Utf16Decoder {
    std::uint32_t high = 0;  // a high surrogate waiting for its low one
};
DecodeStep Utf16Step(Utf16Decoder* decoder, std::uint16_t unit, std::uint32_t* c);

// Writes c (at most U+10FFFF, no surrogate) as 1 to 4 UTF-8 bytes; the count.
std::size_t EncodeUtf8(std::uint32_t c, char* out);

// Builds code-page text one character at a time: the conversions above, and
// readers that decode in steps, share it.
struct CodePageWriter {
    unsigned codePage = 0;
    char* out = nullptr;
    std::size_t size = 0;
    CodePageResult result;
};
void CodePageWriterStart(CodePageWriter* writer, unsigned codePage, char* out, std::size_t size);
// Adds character c, which starts at input unit at; false (and the result
// says why) when the page lacks it or out is full. Nothing is added after.
bool CodePageWriterPut(CodePageWriter* writer, std::uint32_t c, std::size_t at);
// Records input that is not text: unit (a byte or UTF-16 unit) at input
// unit at. Returns false.
bool CodePageWriterInvalid(CodePageWriter* writer, std::uint32_t unit, std::size_t at);
// Terminates out and returns the result.
CodePageResult CodePageWriterFinish(CodePageWriter* writer);

// Text files and streams as UTF-8: a UTF-8 byte-order mark at the start is
// dropped, and a UTF-16 one (little- or big-endian) makes the rest UTF-16,
// handed on as UTF-8. Without a mark, bytes pass as they are; the conversion
// into a page checks that they are UTF-8.
struct TextDecoder {
    enum class Form : unsigned char { kUnknown, kUtf8, kUtf16Le, kUtf16Be };
    Form form = Form::kUnknown;
    std::uint8_t head[3] = {};
    std::size_t headCount = 0;
    std::uint8_t low = 0;  // UTF-16: the first byte of a unit
    bool odd = false;
    Utf16Decoder utf16;
    bool failed = false;   // UTF-16 that is not: a lone surrogate or half a unit
};
// Room for what one call hands on.
constexpr std::size_t kTextDecoderOut = 8;
// Feeds one byte; writes the UTF-8 bytes it completes into out
// (kTextDecoderOut bytes) and returns their count. After a failure
// (decoder->failed) nothing more is handed on.
std::size_t TextDecoderFeed(TextDecoder* decoder, std::uint8_t byte, char* out);
// The end of the input: hands on bytes still held (a file shorter than a
// mark); a UTF-16 text that ends inside a unit or pair fails.
std::size_t TextDecoderEnd(TextDecoder* decoder, char* out);
// Whether the input was UTF-16 (to name it in messages).
inline bool TextDecoderIsUtf16(const TextDecoder& decoder) {
    return decoder.form == TextDecoder::Form::kUtf16Le || decoder.form == TextDecoder::Form::kUtf16Be;
}

template <typename Unit>
CodePageResult Utf16ToCodePage(unsigned codePage, const Unit* text, std::size_t length, char* out,
                               std::size_t size) {
    static_assert(sizeof(Unit) == 2, "UTF-16 units are 16 bits");
    CodePageWriter writer;
    CodePageWriterStart(&writer, codePage, out, size);
    Utf16Decoder decoder;
    std::size_t start = 0;
    bool going = true;
    for (std::size_t i = 0; i < length && going; ++i) {
        std::uint32_t c = 0;
        const auto unit = static_cast<std::uint16_t>(text[i]);
        const std::uint32_t waiting = decoder.high;
        if (waiting == 0) start = i;
        switch (Utf16Step(&decoder, unit, &c)) {
        case DecodeStep::kCharacter:
            going = CodePageWriterPut(&writer, c, start);
            break;
        case DecodeStep::kMore:
            break;
        case DecodeStep::kInvalid:
            // A high surrogate without its low one is the unit at fault.
            going = waiting != 0 ? CodePageWriterInvalid(&writer, waiting, start)
                                 : CodePageWriterInvalid(&writer, unit, i);
            break;
        }
    }
    if (going && decoder.high != 0) CodePageWriterInvalid(&writer, decoder.high, start);
    return CodePageWriterFinish(&writer);
}

template <typename Unit>
CodePageResult CodePageToUtf16(unsigned codePage, const char* text, std::size_t length, Unit* out,
                               std::size_t size) {
    static_assert(sizeof(Unit) == 2, "UTF-16 units are 16 bits");
    CodePageResult result;
    for (std::size_t i = 0; i < length; ++i) {
        std::uint32_t c = 0;
        if (!CodePageCharacterOf(codePage, static_cast<std::uint8_t>(text[i]), &c)) {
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
        out[result.length++] = static_cast<Unit>(c);  // every character of the pages is in the BMP
        ++result.characters;
    }
    if (size != 0) out[result.length < size ? result.length : size - 1] = 0;
    return result;
}

#ifdef _WIN32
#include <cwchar>

// The machine's ANSI code page (GetACP), what a setup program passes the DLL.
unsigned SystemAnsiCodePage();
// Windows' own conversions (WideCharToMultiByte with WC_NO_BEST_FIT_CHARS,
// each character's round trip checked; MultiByteToWideChar), reporting as
// the functions above. code_page_win.cpp.
CodePageResult SystemWideToCodePage(unsigned codePage, const wchar_t* text, std::size_t length, char* out,
                                    std::size_t size);
CodePageResult SystemCodePageToWide(unsigned codePage, const char* text, std::size_t length, wchar_t* out,
                                    std::size_t size);
#endif
