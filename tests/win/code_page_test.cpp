// The hosts' code-page tables are Windows' own conversion: for each of the
// ten pages, every character of the Basic Multilingual Plane converts to the
// byte WideCharToMultiByte gives without best fit (and back to itself), or
// is refused as Windows refuses it; every byte converts to the character
// MultiByteToWideChar gives, and the bytes it calls invalid are the ones the
// tables keep out of text.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/code_page.h"

namespace {

TEST(CodePageTables, EqualWindowsConversionOfEveryCharacterAndByte) {
    // Every BMP character but the surrogates, in one call a page: a
    // character without an exact byte becomes the default character, and
    // one that maps to a byte meaning another character fails the way back.
    std::vector<wchar_t> characters;
    for (std::uint32_t c = 1; c < 0x10000; ++c) {
        if (c < 0xD800 || c > 0xDFFF) characters.push_back(static_cast<wchar_t>(c));
    }
    const int count = static_cast<int>(characters.size());
    std::vector<char> bytes(characters.size());
    char all[256];
    for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
    for (unsigned page : kCodePageNumbers) {
        SCOPED_TRACE(page);
        const char substitute = '?';
        ASSERT_EQ(WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, characters.data(), count, bytes.data(), count,
                                      &substitute, nullptr),
                  count);
        wchar_t back[256];
        ASSERT_EQ(MultiByteToWideChar(page, 0, all, 256, back, 256), 256);
        int mismatches = 0;
        for (std::size_t i = 0; i < characters.size() && mismatches < 10; ++i) {
            const auto c = static_cast<std::uint32_t>(characters[i]);
            const auto byte = static_cast<std::uint8_t>(bytes[i]);
            const bool windows = back[byte] == characters[i];
            std::uint8_t ours = 0;
            const bool mapped = CodePageByteFor(page, c, &ours);
            if (mapped != windows || (mapped && ours != byte)) {
                ADD_FAILURE() << "U+" << std::hex << c << ": Windows " << (windows ? "byte " : "none ")
                              << unsigned{byte} << ", the table " << (mapped ? "byte " : "none ") << unsigned{ours};
                ++mismatches;
            }
        }
        for (int b = 0; b < 256; ++b) {
            std::uint32_t c = 0;
            ASSERT_TRUE(CodePageCharacterOf(page, static_cast<std::uint8_t>(b), &c));
            EXPECT_EQ(c, static_cast<std::uint32_t>(back[b])) << "byte " << b;
            // Bytes the page leaves undefined: Windows refuses them when asked
            // to, and they never count as text.
            wchar_t strict = 0;
            const bool defined = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, all + b, 1, &strict, 1) == 1;
            if (!defined) {
                EXPECT_FALSE(CodePageByteIsText(page, static_cast<std::uint8_t>(b))) << "byte " << b;
            }
            if (c >= 0xE000 && c <= 0xF8FF) {
                EXPECT_FALSE(defined) << "byte " << b;
            }
        }
    }
}

TEST(CodePageTables, TextsConvertAsWindowsConvertsThem) {
    // Whole texts through the hosts' conversion and Windows' own: the same
    // bytes, or the same refusal at the same place.
    const struct {
        unsigned page;
        std::wstring text;
    } cases[] = {
        {1252, L"P\u00e4ssw\u00f6rd"},
        {1252, L"\u03a9mega"},
        {1252, L"ab\u20ac\u0081"},
        {1253, L"\u03a9mega"},
        {1250, L"\u0141\u00f3d\u017a"},
        {1251, L"\u041f\u0430\u0440\u043e\u043b\u044c \u20ac"},
        {1255, L"\u05e9\u05dc\u05d5\u05dd\u05ba"},
        {874, L"\u0e20\u0e32\u0e29\u0e32"},
        {1258, L"Vi\u1ec7t"},
        {1252, L"x\xff21y"},  // a fullwidth A: Windows' best fit would make it 'A'
        {1252, std::wstring(L"a\xd83d\xde00" L"b")},
        {1252, std::wstring(L"a\xd83d" L"b")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.page) + " case " + std::to_string(&c - cases));
        char ours[32];
        char windows[32];
        const CodePageResult a = Utf16ToCodePage(c.page, c.text.data(), c.text.size(), ours, sizeof(ours));
        const CodePageResult b = SystemWideToCodePage(c.page, c.text.data(), c.text.size(), windows, sizeof(windows));
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(a.at, b.at);
        EXPECT_EQ(a.character, b.character);
        EXPECT_EQ(std::string(ours, a.length), std::string(windows, b.length));
        if (a.status != CodePageStatus::kOk) continue;
        wchar_t back[32];
        const CodePageResult r = SystemCodePageToWide(c.page, ours, a.length, back, 32);
        ASSERT_EQ(r.status, CodePageStatus::kOk);
        EXPECT_EQ(std::wstring(back, r.length), c.text);
    }
}

TEST(CodePageTables, SystemPageIsTheAnsiCodePage) { EXPECT_EQ(SystemAnsiCodePage(), GetACP()); }

}  // namespace
