// The hosts' conversions between people's text (UTF-8, UTF-16) and the DLL's
// code page: exact both ways, no best fit, every refusal naming the
// character or byte at fault. The tables themselves are held to Windows'
// conversion by tests/win/code_page_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/code_page.h"

namespace {

std::string ToPage(unsigned page, const std::string& utf8, CodePageResult* result = nullptr) {
    std::vector<char> out(utf8.size() + 1, '#');
    const CodePageResult r = Utf8ToCodePage(page, utf8.data(), utf8.size(), out.data(), out.size());
    if (result != nullptr) *result = r;
    return r.status == CodePageStatus::kOk ? std::string(out.data(), r.length) : "(failed)";
}

std::string FromPage(unsigned page, const std::string& bytes) {
    std::vector<char> out(3 * bytes.size() + 1);
    const CodePageResult r = CodePageToUtf8(page, bytes.data(), bytes.size(), out.data(), out.size());
    EXPECT_EQ(r.status, CodePageStatus::kOk);
    return std::string(out.data(), r.length);
}

std::string Describe(unsigned page, const std::string& utf8) {
    CodePageResult result;
    ToPage(page, utf8, &result);
    char line[200];
    DescribeCodePageFailure(result, page, "the password", "UTF-8", line, sizeof(line));
    return line;
}

TEST(CodePage, EveryByteOfEveryPageComesBackAsItself) {
    for (unsigned page : kCodePageNumbers) {
        SCOPED_TRACE(page);
        for (unsigned b = 0; b < 256; ++b) {
            std::uint32_t c = 0;
            ASSERT_TRUE(CodePageCharacterOf(page, static_cast<std::uint8_t>(b), &c)) << b;
            std::uint8_t back = 0;
            ASSERT_TRUE(CodePageByteFor(page, c, &back)) << b;
            EXPECT_EQ(back, b);
            if (b < 0x80) {
                EXPECT_EQ(c, b);
            }
        }
    }
}

TEST(CodePage, KnownCharacters) {
    // Letters of each page, the euro sign where it moves, the C1 controls
    // Windows gives the bytes the standard leaves out, and characters that
    // a best fit would have turned into ASCII.
    struct Case {
        unsigned page;
        const char* text;  // UTF-8
        const char* bytes; // in the page; null: refused
    };
    const Case cases[] = {
        {1252, "Pässwörd", "P\xe4ssw\xf6rd"},
        {1252, "Schlüssel", "Schl\xfcssel"},
        {1252, "€", "\x80"},
        {1252, "\xc2\x81", "\x81"},  // U+0081: undefined in the standard, a C1 control in Windows
        {1252, "\xc2\x80", nullptr},  // U+0080: 0x80 is the euro sign
        {1252, "Ωmega", nullptr},
        {1252, "Łódź", nullptr},
        {1250, "Łódź", "\xa3\xf3\x64\x9f"},
        {1251, "€", "\x88"},
        {1251, "Пароль", "\xcf\xe0\xf0\xee\xeb\xfc"},
        {1253, "Ωmega", "\xd9mega"},
        {1253, "\xef\xa3\xb9", "\xaa"},  // U+F8F9: Windows' stand-in for the undefined 0xAA
        {1254, "ğış", "\xf0\xfd\xfe"},
        {1255, "שלום", "\xf9\xec\xe5\xed"},
        {1255, "\xd6\xba", "\xca"},  // U+05BA, which Windows has and the standard's file lacks
        {1256, "سلام", "\xd3\xe1\xc7\xe3"},
        {1257, "Ąžuolas", "\xc0\xfeuolas"},
        {1258, "Việt", nullptr},  // ệ is only there as e, a combining dot and a circumflex
        {1258, "\xe2\x82\xab", "\xfe"},  // the dong sign
        {874, "ภาษา", "\xc0\xd2\xc9\xd2"},
        {874, "€", "\x80"},
        {1252, "\xef\xbc\xa1", nullptr},  // a fullwidth A: no best fit to 'A'
        {1252, "\xf0\x9f\x98\x80", nullptr},  // outside the BMP
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.page) + " " + c.text);
        CodePageResult result;
        const std::string bytes = ToPage(c.page, c.text, &result);
        if (c.bytes == nullptr) {
            EXPECT_EQ(result.status, CodePageStatus::kUnmapped);
            continue;
        }
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(FromPage(c.page, bytes), c.text);
    }
}

TEST(CodePage, TextThatIsNotUtf8IsRefusedAtItsFirstByte) {
    struct Case {
        const char* label;
        std::string text;
        std::size_t at;      // the byte at fault
        unsigned byte;
    };
    const Case cases[] = {
        {"Latin-1 'ä' before a letter", "P\xe4ssw", 1, 0xE4},
        {"a continuation byte alone", "ab\x80", 2, 0x80},
        {"overlong NUL", "\xc0\x80", 0, 0xC0},
        {"overlong slash in three bytes", "a\xe0\x80\xaf", 1, 0xE0},
        {"overlong in four bytes", "\xf0\x80\x80\x80", 0, 0xF0},
        {"a surrogate", "x\xed\xa0\x80", 1, 0xED},
        {"above U+10FFFF", "\xf4\x90\x80\x80", 0, 0xF4},
        {"byte 0xFF", "\xff", 0, 0xFF},
        {"cut short at the end", "ok\xc3", 2, 0xC3},
        {"cut short by the next character", "\xe2\x82" "a", 0, 0xE2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CodePageResult result;
        ToPage(1252, c.text, &result);
        EXPECT_EQ(result.status, CodePageStatus::kInvalidInput);
        EXPECT_EQ(result.at, c.at);
        EXPECT_EQ(result.character, c.byte);
    }
    // The longest of each form, and the last characters before the limits.
    EXPECT_EQ(ToPage(1252, "\xc2\xa0\xc3\xbf"), "\xa0\xff");
    CodePageResult result;
    ToPage(1252, "\xef\xbf\xbd\xf4\x8f\xbf\xbf", &result);  // U+FFFD, then U+10FFFF
    EXPECT_EQ(result.status, CodePageStatus::kUnmapped);
    EXPECT_EQ(result.character, 0xFFFDu);
}

// A refusal names the place and the page, never the character or byte at
// fault: the text may be a password, and the line goes to a log.
TEST(CodePage, RefusalsSayWhereNeverWhat) {
    EXPECT_EQ(Describe(1252, "abΩmega"), "character 3 of the password is not in code page 1252");
    EXPECT_EQ(Describe(1251, "€uro\xe2\x80\x8b"), "character 5 of the password is not in code page 1251");
    EXPECT_EQ(Describe(1252, "\xf0\x9f\x98\x80"), "character 1 of the password is not in code page 1252");
    EXPECT_EQ(Describe(932, "abü"),
              "character 3 of the password is not ASCII, and code page 932 is none of the "
              "single-byte pages 874 and 1250 to 1258");
    EXPECT_EQ(Describe(1252, "P\xe4ssw"), "the password is not UTF-8 text: byte 2 begins no valid character");
    const char16_t lone[] = {u'a', 0xD800, u'b'};
    char out[8];
    const CodePageResult result = Utf16ToCodePage(1252, lone, 3, out, sizeof(out));
    char line[200];
    DescribeCodePageFailure(result, 1252, "the key", "UTF-16", line, sizeof(line));
    EXPECT_STREQ(line, "the key is not UTF-16 text: unit 2 is half a surrogate pair");
}

// The edges of UTF-8: the last character before each gap or limit is a
// character (which no page holds: refused as unmapped), the first one past
// it is not UTF-8 at all (refused as invalid, at the byte where its
// sequence starts).
TEST(CodePage, Utf8Boundaries) {
    struct Row {
        const char* what;
        const char* text;  // "x" and then the sequence
        CodePageStatus status;
        std::uint32_t character;  // kUnmapped: the character; kInvalidInput: the wrong byte
        const char* line;
    };
    const Row rows[] = {
        {"U+D7FF, the last before the surrogates", "x\xed\x9f\xbf", CodePageStatus::kUnmapped, 0xD7FF,
         "character 2 of the password is not in code page 1252"},
        {"U+D800, the first surrogate", "x\xed\xa0\x80", CodePageStatus::kInvalidInput, 0xED,
         "the password is not UTF-8 text: byte 2 begins no valid character"},
        {"U+DFFF, the last surrogate", "x\xed\xbf\xbf", CodePageStatus::kInvalidInput, 0xED,
         "the password is not UTF-8 text: byte 2 begins no valid character"},
        {"U+E000, the first after them", "x\xee\x80\x80", CodePageStatus::kUnmapped, 0xE000,
         "character 2 of the password is not in code page 1252"},
        {"U+FFFF, the last of three bytes", "x\xef\xbf\xbf", CodePageStatus::kUnmapped, 0xFFFF,
         "character 2 of the password is not in code page 1252"},
        {"U+10000, the first of four", "x\xf0\x90\x80\x80", CodePageStatus::kUnmapped, 0x10000,
         "character 2 of the password is not in code page 1252"},
        {"U+10FFFF, the last character", "x\xf4\x8f\xbf\xbf", CodePageStatus::kUnmapped, 0x10FFFF,
         "character 2 of the password is not in code page 1252"},
        {"U+110000, the first past it", "x\xf4\x90\x80\x80", CodePageStatus::kInvalidInput, 0xF4,
         "the password is not UTF-8 text: byte 2 begins no valid character"},
        {"0xF5, a lead byte past it", "x\xf5\x80\x80\x80", CodePageStatus::kInvalidInput, 0xF5,
         "the password is not UTF-8 text: byte 2 begins no valid character"},
        {"U+FFFF overlong in four bytes", "x\xf0\x8f\xbf\xbf", CodePageStatus::kInvalidInput, 0xF0,
         "the password is not UTF-8 text: byte 2 begins no valid character"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CodePageResult result;
        EXPECT_EQ(ToPage(1252, row.text, &result), "(failed)");
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.character, row.character);
        EXPECT_EQ(result.at, 1u);
        EXPECT_EQ(Describe(1252, row.text), row.line);
    }
}

TEST(CodePage, PagesOtherThanTheTenTakeAsciiAlone) {
    EXPECT_EQ(ToPage(932, "hunter2"), "hunter2");
    CodePageResult result;
    ToPage(932, "hunter\xc3\xa4", &result);
    EXPECT_EQ(result.status, CodePageStatus::kUnmapped);
    std::uint32_t c = 0;
    EXPECT_FALSE(CodePageCharacterOf(932, 0xE4, &c));
    std::vector<char> out(8);
    EXPECT_EQ(CodePageToUtf8(65001, "a\xe4", 2, out.data(), out.size()).status, CodePageStatus::kUnmapped);
}

TEST(CodePage, RoomIsCountedWithTheTerminator) {
    // "Pä" is three bytes of UTF-8 and two of the page: out needs three.
    char out[4] = {'#', '#', '#', '#'};
    CodePageResult result = Utf8ToCodePage(1252, "P\xc3\xa4", 3, out, 3);
    EXPECT_EQ(result.status, CodePageStatus::kOk);
    EXPECT_EQ(std::string(out, 3), std::string("P\xe4\0", 3));
    result = Utf8ToCodePage(1252, "P\xc3\xa4", 3, out, 2);
    EXPECT_EQ(result.status, CodePageStatus::kNoRoom);
    EXPECT_EQ(result.characters, 1u);
    EXPECT_EQ(result.at, 1u);
    EXPECT_EQ(std::string(out, 2), std::string("P\0", 2));
    // The way back: 'ä' is two bytes of UTF-8.
    result = CodePageToUtf8(1252, "P\xe4", 2, out, 3);
    EXPECT_EQ(result.status, CodePageStatus::kNoRoom);
    result = CodePageToUtf8(1252, "P\xe4", 2, out, 4);
    EXPECT_EQ(std::string(out, 4), std::string("P\xc3\xa4\0", 4));
    char16_t wide[3];
    EXPECT_EQ(CodePageToUtf16(1252, "P\xe4", 2, wide, 2).status, CodePageStatus::kNoRoom);
    ASSERT_EQ(CodePageToUtf16(1252, "P\x80", 2, wide, 3).status, CodePageStatus::kOk);
    EXPECT_EQ(std::u16string(wide, 2), u"P€");
}

TEST(CodePage, ConvertsInPlace) {
    char text[] = "Sch\xc3\xbcssel \xe2\x82\xac";
    const CodePageResult result = Utf8ToCodePage(1252, text, sizeof(text) - 1, text, sizeof(text));
    ASSERT_EQ(result.status, CodePageStatus::kOk);
    EXPECT_EQ(std::string(text, result.length), "Sch\xfcssel \x80");
    EXPECT_EQ(result.characters, 10u);
}

TEST(CodePage, Utf16) {
    const char16_t text[] = u"Ωmega ά";
    char out[16];
    CodePageResult result = Utf16ToCodePage(1253, text, 7, out, sizeof(out));
    ASSERT_EQ(result.status, CodePageStatus::kOk);
    EXPECT_EQ(std::string(out, result.length), "\xd9mega \xdc");
    result = Utf16ToCodePage(1252, text, 7, out, sizeof(out));
    EXPECT_EQ(result.status, CodePageStatus::kUnmapped);
    EXPECT_EQ(result.character, 0x03A9u);
    // A pair is one character, refused whole; halves of one are not text.
    const char16_t pair[] = {u'a', 0xD83D, 0xDE00, u'b'};
    result = Utf16ToCodePage(1252, pair, 4, out, sizeof(out));
    EXPECT_EQ(result.status, CodePageStatus::kUnmapped);
    EXPECT_EQ(result.character, 0x1F600u);
    EXPECT_EQ(result.at, 1u);
    const char16_t lowFirst[] = {0xDE00, u'a'};
    result = Utf16ToCodePage(1252, lowFirst, 2, out, sizeof(out));
    EXPECT_EQ(result.status, CodePageStatus::kInvalidInput);
    EXPECT_EQ(result.at, 0u);
    const char16_t highLast[] = {u'a', 0xD83D};
    result = Utf16ToCodePage(1252, highLast, 2, out, sizeof(out));
    EXPECT_EQ(result.status, CodePageStatus::kInvalidInput);
    EXPECT_EQ(result.at, 1u);
    EXPECT_EQ(result.character, 0xD83Du);
}

TEST(CodePage, TextBytes) {
    // Letters and signs are text; controls and bytes a page leaves undefined
    // are not.
    const struct {
        unsigned page;
        unsigned byte;
        bool text;
    } cases[] = {
        {1252, 'a', true},   {1252, ' ', true},   {1252, 0xE4, true},  {1252, 0x80, true},
        {1252, 0x09, false}, {1252, 0x7F, false}, {1252, 0x81, false}, {1252, 0x00, false},
        {1253, 0xAA, false}, {1253, 0xD9, true},  {874, 0xDB, false},  {874, 0xA1, true},
        {932, 'a', true},    {932, 0xE4, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CodePageByteIsText(c.page, static_cast<std::uint8_t>(c.byte)), c.text) << c.page << " " << c.byte;
    }
}

TEST(CodePage, ParsesOnlyTheTenPages) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"1252", true}, {"874", true},  {"1258", true},  {"1249", false}, {"1259", false}, {"65001", false},
        {"932", false}, {"01252", false}, {"+1252", false}, {" 1252", false}, {"1252 ", false}, {"", false},
        {"12520", false}, {"99999999999999999999", false},
    };
    for (const auto& c : cases) {
        unsigned page = 0;
        EXPECT_EQ(ParseCodePage(c.text, &page), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(std::to_string(page), c.text);
        }
    }
}

// What a text decoder hands on for bytes fed one at a time, or "(failed)".
std::string Decode(const std::string& bytes) {
    TextDecoder decoder;
    std::string text;
    char out[kTextDecoderOut];
    for (char b : bytes) {
        const std::size_t count = TextDecoderFeed(&decoder, static_cast<std::uint8_t>(b), out);
        text.append(out, count);
    }
    const std::size_t count = TextDecoderEnd(&decoder, out);
    text.append(out, count);
    return decoder.failed ? "(failed)" : text;
}

TEST(CodePage, TextFilesWithAndWithoutAMark) {
    const struct {
        const char* label;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"no mark", "k3y\r\n", "k3y\r\n"},
        {"UTF-8 mark", "\xef\xbb\xbfk3y\n", "k3y\n"},
        {"UTF-8 mark alone", "\xef\xbb\xbf", ""},
        {"UTF-8 mark only once", "\xef\xbb\xbf\xef\xbb\xbfk", "\xef\xbb\xbfk"},
        {"empty", "", ""},
        {"one byte", "a", "a"},
        {"first bytes of a mark, then text", "\xef\xbb" "a", "\xef\xbb" "a"},
        {"a file of 0xEF alone", "\xef", "\xef"},
        {"0xFF alone", "\xff", "\xff"},
        {"0xFF then text", "\xff" "a", "\xff" "a"},
        {"UTF-16LE", std::string("\xff\xfeP\0\xe4\0\r\0\n\0", 10), "P\xc3\xa4\r\n"},
        {"UTF-16BE", std::string("\xfe\xff\0P\0\xe4\x03\xa9", 8), "P\xc3\xa4\xce\xa9"},
        {"UTF-16LE pair", std::string("\xff\xfe\x3d\xd8\x00\xde", 6), "\xf0\x9f\x98\x80"},
        {"UTF-16LE mark alone", "\xff\xfe", ""},
        {"UTF-16LE, an odd byte at the end", std::string("\xff\xfeP\0Q", 5), "(failed)"},
        {"UTF-16LE, a lone low surrogate", std::string("\xff\xfe\x00\xde", 4), "(failed)"},
        {"UTF-16LE, a high surrogate at the end", std::string("\xff\xfe\x3d\xd8", 4), "(failed)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Decode(c.bytes), c.text) << c.label;
    }
}

}  // namespace
