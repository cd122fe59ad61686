// The registry-file reader of audit on the files Registry Editor, reg export
// and people write: encodings, value forms, an import's order of lines, its
// bounds, and the same result whatever pieces the file comes in.
#include "reg_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using vezivod::RegParse;
using vezivod::RegValue;

struct Result {
    bool ok = false;
    std::string error;
    int chosen = -1;
    bool hasMaster = false;
    std::string master;
    bool hasAccess = false;
    std::string access;

    bool operator==(const Result& other) const {
        return ok == other.ok && error == other.error && chosen == other.chosen && hasMaster == other.hasMaster &&
               master == other.master && hasAccess == other.hasAccess && access == other.access;
    }
};

std::string Bytes(const RegValue& value) {
    return std::string(reinterpret_cast<const char*>(value.bytes), value.length);
}

// Parses file fed in pieces of piece bytes (0: at once).
Result Parse(const std::string& file, std::size_t piece = 0) {
    auto parse = std::make_unique<RegParse>();
    vezivod::RegParseStart(parse.get());
    const auto* data = reinterpret_cast<const std::uint8_t*>(file.data());
    bool ok = true;
    if (piece == 0) {
        ok = vezivod::RegParseFeed(parse.get(), data, file.size());
    } else {
        for (std::size_t at = 0; at < file.size() && ok; at += piece) {
            ok = vezivod::RegParseFeed(parse.get(), data + at, std::min(piece, file.size() - at));
        }
    }
    Result result;
    result.ok = ok && vezivod::RegParseFinish(parse.get());
    result.error = parse->error;
    result.chosen = parse->chosen;
    if (result.ok) {
        const vezivod::RegPasswordsKey& key = parse->keys[parse->chosen];
        result.hasMaster = key.master.present;
        result.master = Bytes(key.master);
        result.hasAccess = key.access.present;
        result.access = Bytes(key.access);
    }
    vezivod::RegParseWipe(parse.get());
    return result;
}

const std::string kKey = "[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords]\r\n";
const std::string kWowKey = "[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Denholt\\Quorvane\\Passwords]\r\n";
const std::string kHeader4 = "REGEDIT4\r\n\r\n";
const std::string kHeader5 = "Windows Registry Editor Version 5.00\r\n\r\n";

// UTF-8 text as a version 5 file writes it: UTF-16LE after its mark.
std::string Utf16(const std::string& utf8) {
    std::string out = "\xff\xfe";
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        std::uint32_t c = b;
        std::size_t n = 1;
        if (b >= 0xF0) {
            c = b & 0x07u;
            n = 4;
        } else if (b >= 0xE0) {
            c = b & 0x0Fu;
            n = 3;
        } else if (b >= 0xC0) {
            c = b & 0x1Fu;
            n = 2;
        }
        for (std::size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        i += n;
        auto unit = [&out](std::uint32_t u) {
            out += static_cast<char>(u & 0xFF);
            out += static_cast<char>(u >> 8);
        };
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

TEST(RegFile, StringsInEveryEncodingReadAsAnsiWithTheirTerminator) {
    // Escaped backslash and quote, the euro sign (0x80 in code page 1252),
    // U+0081 (a byte 1252 leaves undefined, which Windows maps to itself),
    // e acute, and two characters 1252 lacks: A macron and an emoji.
    const std::string line = "\"Master\"=\"x\\\\a\\\"\xe2\x82\xac\xc2\x81\xc3\xa9\xc4\x80\xf0\x9f\x98\x80\"\r\n";
    const std::string expected("x\\a\"\x80\x81\xe9??\0", 10);
    const Result utf16 = Parse(Utf16(kHeader5 + kKey + line));
    ASSERT_TRUE(utf16.ok) << utf16.error;
    EXPECT_EQ(utf16.master, expected);
    EXPECT_FALSE(utf16.hasAccess);
    const Result utf8 = Parse("\xef\xbb\xbf" + kHeader5 + kKey + line);
    ASSERT_TRUE(utf8.ok) << utf8.error;
    EXPECT_EQ(utf8.master, expected);
    // A file without a mark is ANSI: its bytes are the value's.
    const Result ansi = Parse(kHeader4 + kKey + "\"Master\"=\"x\\\\a\\\"\x80\x81\xe9\xff\"\r\n");
    ASSERT_TRUE(ansi.ok) << ansi.error;
    EXPECT_EQ(ansi.master, std::string("x\\a\"\x80\x81\xe9\xff\0", 9));
}

TEST(RegFile, ValueForms) {
    struct Case {
        const char* label;
        std::string header;
        std::string line;
        std::string bytes;
    };
    const Case cases[] = {
        {"hex", kHeader4, "\"Master\"=hex:78,7d,0,FF", std::string("\x78\x7d\x00\xff", 4)},
        {"hex wrapped", kHeader4, "\"Master\"=hex:78,7d,\\\r\n  77,\\\r\n  54", "\x78\x7d\x77\x54"},
        {"hex, spaces", kHeader4, "\"Master\" = hex: 78 , 7d ", "\x78\x7d"},
        {"hex, none", kHeader4, "\"Master\"=hex:", ""},
        {"hex(3)", kHeader4, "\"Master\"=hex(3):78,7d", "\x78\x7d"},
        {"hex(0)", kHeader5, "\"Master\"=hex(0):78,00", std::string("x\0", 2)},
        {"dword", kHeader4, "\"Master\"=dword:0000787a", std::string("\x7a\x78\x00\x00", 4)},
        // String types of a version 5 file are UTF-16; RegQueryValueExA
        // hands them over in ANSI.
        {"hex(1), version 5", kHeader5, "\"Master\"=hex(1):78,00,e9,00,ac,20,00,00", std::string("x\xe9\x80\0", 4)},
        {"hex(2), version 5", kHeader5, "\"Master\"=hex(2):78,00,3d,d8,00,de,79,00", "x?y"},
        {"hex(7), version 5", kHeader5, "\"Master\"=hex(7):78,00,00,00,79,00,00,00,00,00",
         std::string("x\0y\0\0", 5)},
        {"hex(2), REGEDIT4", kHeader4, "\"Master\"=hex(2):78,e9,00", std::string("x\xe9\0", 3)},
        {"empty string", kHeader4, "\"Master\"=\"\"", std::string("\0", 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Result result = Parse(c.header + kKey + c.line + "\r\n");
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_TRUE(result.hasMaster);
        EXPECT_EQ(result.master, c.bytes);
    }
}

TEST(RegFile, AnImportsOrderOfLines) {
    struct Case {
        const char* label;
        std::string body;
        bool hasMaster;
        std::string master;
        bool hasAccess;
    };
    const Case cases[] = {
        {"a value set twice", kKey + "\"Master\"=hex:01\r\n\"Master\"=hex:02\r\n", true, "\x02", false},
        {"the same key twice", kKey + "\"Master\"=hex:01\r\n" + kKey + "\"Access\"=hex:02\r\n", true, "\x01", true},
        {"a value deleted", kKey + "\"Master\"=hex:01\r\n\"Access\"=hex:02\r\n\"Master\"=-\r\n", false, "", true},
        {"a subkey deleted", kKey + "\"Master\"=hex:01\r\n[-HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords\\Old]\r\n",
         true, "\x01", false},
        {"a parent deleted and the key made again",
         kKey + "\"Master\"=hex:01\r\n\"Access\"=hex:02\r\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\denholt]\r\n" + kKey +
             "\"Master\"=hex:03\r\n",
         true, "\x03", false},
        {"names in another case", "[hkey_local_machine\\software\\DENHOLT\\quorvane\\passwords]\r\n\"mASTER\"=hex:01\r\n",
         true, "\x01", false},
        {"other values, the default value, comments and other keys",
         kKey + "@=\"x\"\r\n\"Masters\"=hex:09\r\n; \"Master\"=hex:09\r\n\"Other\"=hex:41,\\\r\n  42\r\n"
                "\"Master\"=hex:01\r\n[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane]\r\n\"Master\"=hex:09\r\n"
                "[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords\\Sub]\r\n\"Access\"=hex:09\r\n",
         true, "\x01", false},
        {"LF line ends", "[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords]\n\"Master\"=hex:01,\\\n 02\n",
         true, "\x01\x02", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Result result = Parse(kHeader4 + c.body);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.hasMaster, c.hasMaster);
        EXPECT_EQ(result.master, c.master);
        EXPECT_EQ(result.hasAccess, c.hasAccess);
    }
}

TEST(RegFile, TheKeyUnderWow6432Node) {
    const Result wow = Parse(kHeader4 + kWowKey + "\"Master\"=hex:01\r\n");
    ASSERT_TRUE(wow.ok) << wow.error;
    EXPECT_EQ(wow.chosen, 1);
    // Found under both paths, the one that holds values counts.
    const Result one = Parse(kHeader4 + kKey + kWowKey + "\"Master\"=hex:01\r\n");
    ASSERT_TRUE(one.ok) << one.error;
    EXPECT_EQ(one.chosen, 1);
    const Result other = Parse(kHeader4 + kKey + "\"Access\"=hex:02\r\n" + kWowKey);
    ASSERT_TRUE(other.ok) << other.error;
    EXPECT_EQ(other.chosen, 0);
    const Result both = Parse(kHeader4 + kKey + "\"Access\"=hex:02\r\n" + kWowKey + "\"Master\"=hex:01\r\n");
    EXPECT_FALSE(both.ok);
    EXPECT_NE(both.error.find("values under both"), std::string::npos) << both.error;
}

struct ErrorCase {
    const char* label;
    std::string file;
    const char* error;
};

std::vector<ErrorCase> ErrorCases() {
    const std::string head = kHeader4 + kKey;  // lines 1 to 3
    return {
        {"no header", kKey, "not a registry file: its first line is neither"},
        {"a header in another case", "regedit4\r\n" + kKey, "not a registry file"},
        {"empty", "", "not a registry file: it is empty"},
        {"a mark alone", "\xff\xfe", "not a registry file: it is empty"},
        {"no key", kHeader4 + "[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwordsx]\r\n\"Master\"=hex:01\r\n",
         "no key HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords"},
        {"no value", head + "\"Master\"=-\r\n", "no Master or Access value under"},
        {"bad UTF-8", "\xef\xbb\xbf" + kHeader5 + kKey + "\"Master\"=\"\xc3\x28\"\r\n", "line 4: not UTF-8"},
        {"an overlong UTF-8 form", "\xef\xbb\xbf" + kHeader5 + "\xc0\xaf\r\n", "line 3: not UTF-8"},
        {"UTF-8 cut off", "\xef\xbb\xbf" + kHeader5 + kKey + "\xe2\x82", "line 4: the file ends inside a UTF-8 character"},
        {"UTF-16 cut off", Utf16(kHeader5 + kKey) + "\"", "the file ends inside a UTF-16 character"},
        {"a NUL in UTF-16", Utf16(kHeader5) + std::string("\0\0", 2), "line 3: a NUL character"},
        {"a NUL elsewhere", kHeader4 + std::string("; a comment\0\r\n", 14) + kKey, "line 3: a NUL character"},
        {"hex of three digits", head + "\"Master\"=hex:787\r\n", "line 4: value 'Master' has a byte of more than two"},
        {"hex without commas", head + "\"Master\"=hex:78 7d\r\n", "value 'Master' has a byte of more than two"},
        {"hex with an empty byte", head + "\"Access\"=hex:,78\r\n", "value 'Access' has an empty byte"},
        {"hex ending in a comma", head + "\"Master\"=hex:78,\r\n", "value 'Master' ends in a comma"},
        {"a backslash inside hex", head + "\"Master\"=hex:78,\\7d\r\n", "value 'Master' is not hex"},
        {"the file ending after a backslash", head + "\"Master\"=hex:78,\\\r\n",
         "line 4: the file ends inside value 'Master'"},
        {"hex(N) without its number", head + "\"Master\"=hex():78\r\n", "has a type that is not hex(N):"},
        {"hex(N) without its colon", head + "\"Master\"=hex(2)78\r\n", "has a type that is not hex(N):"},
        {"an odd number of UTF-16 bytes", Utf16(kHeader5 + kKey + "\"Master\"=hex(2):78,00,79\r\n"),
         "value 'Master' holds half a UTF-16 character"},
        {"a dword of 9 digits", head + "\"Master\"=dword:000000078\r\n", "is not a dword of up to 8 hex digits"},
        {"a dword with more", head + "\"Master\"=dword:78 x\r\n", "is not a dword of up to 8 hex digits"},
        {"no =", head + "\"Master\" hex:78\r\n", "value 'Master' has no '=' after its name"},
        {"a name without its quote", head + "\"Master=hex:78\r\n", "a value name without its closing quote"},
        {"text after a string", head + "\"Master\"=\"x\" y\r\n", "value 'Master' has text after its closing quote"},
        {"a key without its bracket", kHeader4 + "[HKEY_LOCAL_MACHINE\\Software\r\n", "a key without its closing ']'"},
        {"text after a key", kHeader4 + "[HKEY_LOCAL_MACHINE\\Software] x\r\n", "text after a key's closing ']'"},
        {"UTF-16 big-endian", "\xfe\xff\0R", "UTF-16 big-endian"},
    };
}

TEST(RegFile, RefusesWhatItCannotRead) {
    for (const ErrorCase& c : ErrorCases()) {
        SCOPED_TRACE(c.label);
        const Result result = Parse(c.file);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
        EXPECT_EQ(result.error.find('\n'), std::string::npos);
    }
}

TEST(RegFile, Bounds) {
    const std::string head = kHeader4 + kKey;
    auto hexOf = [](std::size_t bytes) {
        std::string text = "\"Master\"=hex:";
        for (std::size_t i = 0; i < bytes; ++i) text += i == 0 ? "78" : (i % 25 == 0 ? ",\\\r\n  78" : ",78");
        return text + "\r\n";
    };
    const Result limit = Parse(head + hexOf(vezivod::kRegValueLimit));
    ASSERT_TRUE(limit.ok) << limit.error;
    EXPECT_EQ(limit.master.size(), vezivod::kRegValueLimit);
    EXPECT_NE(Parse(head + hexOf(vezivod::kRegValueLimit + 1)).error.find("is longer than 4096 bytes"),
              std::string::npos);

    // A line in the key of exactly the limit, and one more.
    std::string line = "\"Master\"=hex:78";
    while (line.size() + 3 <= vezivod::kRegLineLimit) line += ",78";
    line.resize(vezivod::kRegLineLimit, ' ');
    const Result atLimit = Parse(head + line + "\r\n");
    EXPECT_TRUE(atLimit.ok) << atLimit.error;
    EXPECT_NE(Parse(head + line + " \r\n").error.find("line 4: a line of more than 8192 characters"),
              std::string::npos);
    // Outside the key a line may be of any length, and so may a comment.
    const std::string longLine = "\"Other\"=\"" + std::string(100000, 'y') + "\"\r\n";
    EXPECT_TRUE(Parse(kHeader4 + "[HKEY_CURRENT_USER\\X]\r\n" + longLine + kKey + "\"Master\"=hex:78\r\n").ok);
    EXPECT_TRUE(Parse(head + ";" + std::string(100000, 'y') + "\r\n\"Master\"=hex:78\r\n").ok);

    // The file: 16 MiB and no more, counted as it comes in.
    auto parse = std::make_unique<RegParse>();
    vezivod::RegParseStart(parse.get());
    const std::string start = head + "\"Master\"=hex:78\r\n";
    ASSERT_TRUE(vezivod::RegParseFeed(parse.get(), reinterpret_cast<const std::uint8_t*>(start.data()), start.size()));
    const std::vector<std::uint8_t> comment(1 << 20, ';');
    std::size_t fed = start.size();
    while (fed + comment.size() <= vezivod::kRegFileLimit) {
        ASSERT_TRUE(vezivod::RegParseFeed(parse.get(), comment.data(), comment.size()));
        fed += comment.size();
    }
    const std::size_t room = vezivod::kRegFileLimit - fed;
    ASSERT_TRUE(vezivod::RegParseFeed(parse.get(), comment.data(), room));
    EXPECT_FALSE(vezivod::RegParseFeed(parse.get(), comment.data(), 1));
    EXPECT_NE(std::string(parse->error).find("larger than 16 MiB"), std::string::npos) << parse->error;
    EXPECT_FALSE(vezivod::RegParseFinish(parse.get()));
}

TEST(RegFile, FedInPiecesAsAtOnce) {
    std::vector<std::string> files;
    for (const ErrorCase& c : ErrorCases()) files.push_back(c.file);
    files.push_back(Utf16(kHeader5 + kKey + "\"Master\"=\"x\xe2\x82\xac\xf0\x9f\x98\x80\"\r\n\"Access\"=hex:78,\\\r\n 7d\r\n"));
    files.push_back("\xef\xbb\xbf" + kHeader5 + kKey + "\"Master\"=\"\xc3\xa9\"");
    files.push_back(kHeader4 + kKey + "\"Master\"=hex:78,7d,\\\r\n  77\r\n\"Access\"=\"ab\"");
    for (const std::string& file : files) {
        const Result whole = Parse(file);
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{64}}) {
            SCOPED_TRACE(testing::Message() << "piece " << piece << ", file " << file.substr(0, 40));
            EXPECT_TRUE(Parse(file, piece) == whole);
        }
    }
}

}  // namespace
