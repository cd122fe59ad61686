// audit's reader of registry files: what an import by Registry Editor leaves
// in the stored passwords, on the table of files (the Windows tests hold
// regedit itself to the same table); the exact forms it reads, the first
// line outside them that it names, encodings, bounds, and the same result
// whatever pieces the file comes in.
#include "reg_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audit_report.h"
#include "common/reg_file_cases.h"
#include "common/reg_file_generator.h"
#include "common/hex.h"
#include "common/text_length.h"
#include "password/scramble.h"
#include "tool/tool_runner.h"

namespace {

using reg_cases::Expect;
using reg_cases::kFile4;
using reg_cases::kHeader4;
using reg_cases::kHeader5;
using reg_cases::kKey;
using reg_cases::kWowKey;
using reg_cases::Leaves;
using reg_cases::Utf16;
using vezivod::RegParse;
using vezivod::RegValue;
using vezivod::RegValueState;

struct Value {
    RegValueState state = RegValueState::kAbsent;
    std::string bytes;
    std::size_t length = 0;
    vezivod::RegDoubt doubt = vezivod::RegDoubt::kNone;
    std::size_t doubtLine = 0;
    std::string said;  // the reason, as audit prints it

    bool operator==(const Value& other) const {
        return state == other.state && bytes == other.bytes && length == other.length && doubt == other.doubt &&
               doubtLine == other.doubtLine;
    }
};

struct Result {
    bool ok = false;
    std::string error;
    bool reached[2] = {false, false};
    Value values[2][2];  // [key][Master, Access]

    bool operator==(const Result& other) const {
        if (ok != other.ok || error != other.error) return false;
        for (int k = 0; k < 2; ++k) {
            if (reached[k] != other.reached[k]) return false;
            for (int v = 0; v < 2; ++v) {
                if (!(values[k][v] == other.values[k][v])) return false;
            }
        }
        return true;
    }
};

Value Read(const RegValue& value) {
    Value out;
    out.state = value.state;
    out.length = value.length;
    out.bytes.assign(reinterpret_cast<const char*>(value.bytes),
                     value.length < vezivod::kRegValueLimit ? value.length : vezivod::kRegValueLimit);
    if (value.state != RegValueState::kSet) out.bytes.clear();
    out.doubt = value.doubt;
    out.doubtLine = value.doubtLine;
    char line[400] = "";
    if (value.state == RegValueState::kUnknown) vezivod::DescribeRegDoubt(value, 1252, line, sizeof(line));
    out.said = line;
    return out;
}

// Parses file fed in pieces of piece bytes (0: at once), Unicode text taken
// in codePage.
Result Parse(const std::string& file, std::size_t piece = 0, unsigned codePage = 1252) {
    auto parse = std::make_unique<RegParse>();
    vezivod::RegParseStart(parse.get());
    parse->codePage = codePage;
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
    if (result.ok) {
        for (int k = 0; k < 2; ++k) {
            result.reached[k] = vezivod::RegKeyReached(parse->keys[k]);
            result.values[k][0] = Read(parse->keys[k].master);
            result.values[k][1] = Read(parse->keys[k].access);
        }
    }
    vezivod::RegParseWipe(parse.get());
    return result;
}

void ExpectLeaves(const Value& value, const Expect& expect, const char* name) {
    SCOPED_TRACE(name);
    switch (expect.leaves) {
    case Leaves::kUntouched:
        EXPECT_EQ(value.state, RegValueState::kUntouched) << value.said;
        break;
    case Leaves::kSet:
        EXPECT_EQ(value.state, RegValueState::kSet) << value.said;
        EXPECT_EQ(value.bytes, expect.bytes);
        break;
    case Leaves::kDeleted:
        EXPECT_EQ(value.state, RegValueState::kDeleted) << value.said;
        break;
    case Leaves::kUnknown:
        EXPECT_EQ(value.state, RegValueState::kUnknown);
        EXPECT_FALSE(value.said.empty());
        break;
    case Leaves::kRefused:
        ADD_FAILURE() << "the file is read";
        break;
    }
}

TEST(RegFile, ReadsTheTrickyFilesAsRegeditImportsThem) {
    for (const reg_cases::RegCase& c : reg_cases::RegCases()) {
        SCOPED_TRACE(testing::Message() << c.group << ": " << c.label);
        const Result result = Parse(c.file);
        if (c.master.leaves == Leaves::kRefused) {
            EXPECT_FALSE(result.ok);
            continue;
        }
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_TRUE(result.reached[c.key]);
        ExpectLeaves(result.values[c.key][0], c.master, "Master");
        ExpectLeaves(result.values[c.key][1], c.access, "Access");
        // The other key is reached by no line of the table.
        EXPECT_FALSE(result.reached[1 - c.key]);
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
            EXPECT_TRUE(Parse(c.file, piece) == result) << "in pieces of " << piece;
        }
    }
}

// Each line outside the exact forms makes the whole file unsure, named by
// its number and why, wherever it stands and whatever key it is in.
TEST(RegFile, NamesTheFirstLineOutsideTheExactForms) {
    using vezivod::RegDoubt;
    struct Case {
        const char* label;
        std::string file;
        RegDoubt doubt;
        std::size_t line;
    };
    const std::string other = reg_cases::kOtherKey;
    const Case cases[] = {
        {"a UTF-8 file", "\xef\xbb\xbf" + kHeader5 + kKey + "\"Master\"=hex:11\r\n", RegDoubt::kEncoding, 1},
        {"REGEDIT4 in UTF-16", Utf16(kFile4 + "\"Master\"=hex:11\r\n"), RegDoubt::kEncoding, 1},
        {"version 5 in ANSI", kHeader5 + kKey + "\"Master\"=hex:11\r\n", RegDoubt::kEncoding, 1},
        {"a header after blanks", " REGEDIT4\r\n" + kKey + "\"Master\"=hex:11\r\n", RegDoubt::kHeader, 1},
        {"a CR alone", kFile4 + "\"Master\"=hex:11\r\"Access\"=-\r\n", RegDoubt::kLineEnd, 4},
        {"a CR at the end", kFile4 + "\"Master\"=hex:11\r", RegDoubt::kLineEnd, 4},
        {"a '#' comment", kFile4 + "#c\r\n\"Master\"=hex:11\r\n", RegDoubt::kLine, 4},
        {"a blank before a value", kFile4 + " \"Master\"=hex:11\r\n", RegDoubt::kLine, 4},
        {"a line of blanks", kFile4 + "\"Master\"=hex:11\r\n \r\n", RegDoubt::kLine, 5},
        {"a value without quotes", kFile4 + "Master=hex:11\r\n", RegDoubt::kLine, 4},
        {"HKLM", kHeader4 + "[HKLM\\Software\\Denholt\\Quorvane\\Passwords]\r\n\"Master\"=hex:11\r\n",
         RegDoubt::kKey, 3},
        {"a root key in small letters", kFile4 + "[hkey_local_machine\\Software\\X]\r\n", RegDoubt::kKey, 4},
        {"a blank after '['", kFile4 + "[ HKEY_LOCAL_MACHINE\\Software\\X]\r\n", RegDoubt::kKey, 4},
        {"a blank after '-'", kFile4 + "[- HKEY_LOCAL_MACHINE\\Software\\X]\r\n", RegDoubt::kKey, 4},
        {"a blank before ']'", kFile4 + "[HKEY_LOCAL_MACHINE\\Software\\X ]\r\n", RegDoubt::kKey, 4},
        {"a doubled backslash", kFile4 + "[HKEY_LOCAL_MACHINE\\\\Software]\r\n", RegDoubt::kKey, 4},
        {"a trailing backslash", kFile4 + "[HKEY_LOCAL_MACHINE\\Software\\]\r\n", RegDoubt::kKey, 4},
        {"text after ']'", kFile4 + "[HKEY_LOCAL_MACHINE\\Software] ;c\r\n", RegDoubt::kKey, 4},
        {"no ']'", kFile4 + "[HKEY_LOCAL_MACHINE\\Software\r\n", RegDoubt::kKey, 4},
        {"a root key deleted", kFile4 + "[-HKEY_LOCAL_MACHINE]\r\n", RegDoubt::kKey, 4},
        {"an unknown root", kFile4 + "[HKEY_NOWHERE\\X]\r\n", RegDoubt::kKey, 4},
        {"a letter outside ASCII in a key", Utf16(kHeader5 + "[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\"
                                                             "Pa\xc5\xbf\xc5\xbfwords]\r\n"),
         RegDoubt::kKey, 3},
        {"an escape in a name", kFile4 + "\"Ma\\ster\"=hex:11\r\n", RegDoubt::kName, 4},
        {"long s in a name", Utf16(kHeader5 + kKey + "\"Ma\xc5\xbfter\"=hex:11\r\n"), RegDoubt::kName, 4},
        {"a blank before '='", kFile4 + "\"Master\" =hex:11\r\n", RegDoubt::kForm, 4},
        {"a blank after '='", kFile4 + "\"Master\"= hex:11\r\n", RegDoubt::kForm, 4},
        {"no data", kFile4 + "\"Master\"=\r\n", RegDoubt::kForm, 4},
        {"HEX:", kFile4 + "\"Master\"=HEX:11\r\n", RegDoubt::kType, 4},
        {"a number", kFile4 + "\"Master\"=0:11\r\n", RegDoubt::kForm, 4},
        {"dwordx:", kFile4 + "\"Master\"=dwordx:11\r\n", RegDoubt::kType, 4},
        {"hex(03)", kFile4 + "\"Master\"=hex(03):11\r\n", RegDoubt::kType, 4},
        {"hex(B)", kFile4 + "\"Master\"=hex(B):11\r\n", RegDoubt::kType, 4},
        {"hex(100000000)", kHeader4 + other + "\"X\"=hex(100000000):00\r\n" + kKey + "\"Master\"=hex:11\r\n",
         RegDoubt::kType, 4},
        {"an escape in a string", kFile4 + "\"Master\"=\"a\\nb\"\r\n", RegDoubt::kString, 4},
        {"text after a string", kFile4 + "\"Master\"=\"a\" ;c\r\n", RegDoubt::kString, 4},
        {"no closing quote", kFile4 + "\"Master\"=\"a\r\n", RegDoubt::kString, 4},
        {"a character 1252 lacks", Utf16(kHeader5 + kKey + "\"Master\"=\"\xce\xa9\"\r\n"), RegDoubt::kCharacter, 4},
        {"three digits", kFile4 + "\"Master\"=hex:011\r\n", RegDoubt::kHex, 4},
        {"one digit", kFile4 + "\"Master\"=hex:1,22\r\n", RegDoubt::kHex, 4},
        {"0x", kFile4 + "\"Master\"=hex:0x11\r\n", RegDoubt::kHex, 4},
        {"a blank after a comma", kFile4 + "\"Master\"=hex:11, 22\r\n", RegDoubt::kHex, 4},
        {"a comma at the end", kFile4 + "\"Master\"=hex:11,\r\n", RegDoubt::kHex, 4},
        {"an empty byte", kFile4 + "\"Master\"=hex:11,,22\r\n", RegDoubt::kHex, 4},
        {"a fullwidth digit", Utf16(kHeader5 + kKey + "\"Master\"=hex:\xef\xbc\x91\xef\xbc\x91\r\n"),
         RegDoubt::kHex, 4},
        {"a backslash after a byte", kFile4 + "\"Master\"=hex:11\\\r\n  22\r\n", RegDoubt::kHex, 4},
        {"a byte over ff under another key", kHeader4 + other + "\"X\"=hex:100\r\n" + kKey + "\"Master\"=hex:11\r\n",
         RegDoubt::kHex, 4},
        {"no spaces before the next byte", kFile4 + "\"Master\"=hex:11,\\\r\n22\r\n", RegDoubt::kContinuation, 5},
        {"a tab before the next byte", kFile4 + "\"Master\"=hex:11,\\\r\n\t22\r\n", RegDoubt::kContinuation, 5},
        {"an empty line inside hex data", kFile4 + "\"Master\"=hex:11,\\\r\n\r\n  22\r\n", RegDoubt::kContinuation,
         5},
        {"a comment inside hex data", kFile4 + "\"Master\"=hex:11,\\\r\n;c\r\n  22\r\n", RegDoubt::kContinuation, 5},
        {"text after the backslash", kFile4 + "\"Master\"=hex:11,\\ ;c\r\n  22\r\n", RegDoubt::kContinuation, 4},
        {"the file ends inside hex data", kFile4 + "\"Master\"=hex:11,\\\r\n", RegDoubt::kContinuation, 5},
        {"seven digits", kFile4 + "\"Master\"=dword:0000078\r\n", RegDoubt::kDword, 4},
        {"nine digits", kFile4 + "\"Master\"=dword:000000078\r\n", RegDoubt::kDword, 4},
        {"a blank in a dword", kFile4 + "\"Master\"=dword: 00000078\r\n", RegDoubt::kDword, 4},
        {"text after '=-'", kFile4 + "\"Master\"=- \r\n", RegDoubt::kDeletion, 4},
        {"hex(1) of odd length", Utf16(kHeader5 + kKey + "\"Master\"=hex(1):41,00,42\r\n"), RegDoubt::kTextData, 4},
        {"hex(1) without its zero", kFile4 + "\"Master\"=hex(1):41,42\r\n", RegDoubt::kTextData, 4},
        {"only the first line counts", kFile4 + "\"Master\"=hex:011\r\n\"Access\"=HEX:11\r\n", RegDoubt::kHex, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Result result = Parse(c.file);
        ASSERT_TRUE(result.ok) << result.error;
        for (const Value& value : result.values[0]) {
            EXPECT_EQ(value.state, RegValueState::kUnknown);
            EXPECT_EQ(value.doubt, c.doubt) << value.said;
            EXPECT_EQ(value.doubtLine, c.line) << value.said;
            EXPECT_EQ(value.said.rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << value.said;
        }
        EXPECT_FALSE(result.reached[1]);
    }
    // The key the file names is the one reported.
    const Result wow = Parse(kHeader4 + kWowKey + "\"Master\"=hex:011\r\n");
    ASSERT_TRUE(wow.ok) << wow.error;
    EXPECT_FALSE(wow.reached[0]);
    EXPECT_EQ(wow.values[1][0].state, RegValueState::kUnknown);
}

TEST(RegFile, BothKeysReached) {
    // Under Software\Wow6432Node lands what a 32-bit program writes to
    // HKLM\Software on 64-bit Windows: a file may reach both.
    const Result both = Parse(kFile4 + "\"Master\"=hex:11\r\n" + kWowKey + "\"Access\"=hex:22\r\n");
    ASSERT_TRUE(both.ok) << both.error;
    EXPECT_TRUE(both.reached[0] && both.reached[1]);
    EXPECT_EQ(both.values[0][0].bytes, "\x11");
    EXPECT_EQ(both.values[1][1].bytes, "\x22");
    // A key opened without a value line is not reached.
    const Result one = Parse(kFile4 + kWowKey + "\"Master\"=hex:11\r\n");
    ASSERT_TRUE(one.ok) << one.error;
    EXPECT_FALSE(one.reached[0]);
    EXPECT_TRUE(one.reached[1]);
    // A parent deleted reaches both.
    const Result deleted = Parse(kHeader4 + "[-HKEY_LOCAL_MACHINE\\Software]\r\n");
    ASSERT_TRUE(deleted.ok) << deleted.error;
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(deleted.values[k][0].state, RegValueState::kDeleted);
        EXPECT_EQ(deleted.values[k][1].state, RegValueState::kDeleted);
    }
}

TEST(RegFile, StringsInEveryEncodingReadAsAnsiWithTheirTerminator) {
    // Escaped backslash and quote, the euro sign (0x80 in code page 1252),
    // U+0081 (a byte 1252 leaves undefined, which Windows maps to itself),
    // e acute.
    const std::string line = "\"Master\"=\"x\\\\a\\\"\xe2\x82\xac\xc2\x81\xc3\xa9\"\r\n";
    const std::string expected("x\\a\"\x80\x81\xe9\0", 8);
    const Result utf16 = Parse(Utf16(kHeader5 + kKey + line));
    ASSERT_TRUE(utf16.ok) << utf16.error;
    EXPECT_EQ(utf16.values[0][0].bytes, expected);
    // A file without a mark is ANSI: its bytes are the value's.
    const Result ansi = Parse(kFile4 + "\"Master\"=\"x\\\\a\\\"\x80\x81\xe9\xff\"\r\n");
    ASSERT_TRUE(ansi.ok) << ansi.error;
    EXPECT_EQ(ansi.values[0][0].bytes, std::string("x\\a\"\x80\x81\xe9\xff\0", 9));
    // A page other than the ten converts ASCII alone.
    EXPECT_EQ(Parse(kFile4 + "\"Master\"=\"\xe9\"\r\n", 0, 932).values[0][0].doubt, vezivod::RegDoubt::kCharacter);
    EXPECT_EQ(Parse(kFile4 + "\"Master\"=hex(2):e9,00\r\n", 0, 932).values[0][0].doubt, vezivod::RegDoubt::kCharacter);
    // Characters code page 1252 lacks, in strings of any value and in hex(2)
    // text.
    for (const std::string& lacking :
         {std::string("\"Master\"=\"\xc4\x80\"\r\n"), std::string("\"Master\"=\"\xf0\x9f\x98\x80\"\r\n"),
          std::string("\"Master\"=hex(2):3d,d8,00,de\r\n"), std::string("\"Access\"=hex(7):00,01\r\n"),
          std::string("\"Other\"=\"\xc4\x80\"\r\n")}) {
        const Result result = Parse(Utf16(kHeader5 + kKey + lacking));
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.values[0][0].doubt, vezivod::RegDoubt::kCharacter) << lacking;
    }
    // Control characters are a value's text as regedit writes it.
    const Result control = Parse(kFile4 + "\"Master\"=\"a\tb\x04\x1c\"\r\n");
    ASSERT_TRUE(control.ok) << control.error;
    EXPECT_EQ(control.values[0][0].bytes, std::string("a\tb\x04\x1c\0", 6));
}

// The DLL reads a string in the ANSI code page of the machine: the same
// Unicode file stores other bytes, or characters that page lacks.
TEST(RegFile, UnicodeTextInTheMachinesCodePage) {
    const std::string omega = Utf16(kHeader5 + kKey + "\"Access\"=hex(2):a9,03,00,00\r\n");
    const Result greek = Parse(omega, 0, 1253);
    ASSERT_TRUE(greek.ok) << greek.error;
    EXPECT_EQ(greek.values[0][1].bytes, std::string("\xd9\0", 2));
    EXPECT_EQ(Parse(omega, 0, 1252).values[0][1].state, RegValueState::kUnknown);
    const std::string eAcute = Utf16(kHeader5 + kKey + "\"Master\"=\"\xc3\xa9\"\r\n");
    EXPECT_EQ(Parse(eAcute, 0, 1253).values[0][0].state, RegValueState::kUnknown);  // 1253 has no e acute
    const Result latin = Parse(eAcute, 0, 1250);
    ASSERT_TRUE(latin.ok) << latin.error;
    EXPECT_EQ(latin.values[0][0].bytes, std::string("\xe9\0", 2));
}

// The verdicts compared without printing (the Windows tests compare a file's
// with the registry's) are those audit prints.
TEST(RegFile, VerdictsAsAuditPrintsThem) {
    const char* const names[] = {"ok", "none", "weak", "unsure", "broken"};
    std::vector<std::string> stored;
    for (const std::string& typed : {std::string("Quorvane-77"), std::string("Quorvane-7"), std::string(18, 'k'),
                                     std::string(24, 'k'), std::string("ab@d")}) {
        std::uint8_t field[kScrambledPasswordSize];
        ASSERT_TRUE(ScramblePassword(typed.c_str(), field));
        stored.emplace_back(reinterpret_cast<const char*>(field), TextLength(field, sizeof(field)));
    }
    stored.push_back("");
    stored.push_back("y" + stored[0].substr(1));
    stored.push_back(std::string(251, 'x'));
    for (const std::string& bytes : stored) {
        vezivod::RegValue value;
        value.state = RegValueState::kSet;
        value.length = bytes.size();
        std::memcpy(value.bytes, bytes.data(), bytes.size());
        const std::string printed =
            tooltest::RunTool({"audit", "--master-hex",
                               testhex::ToHex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())})
                .out;
        const std::string verdict = names[static_cast<int>(vezivod::JudgeStoredValue(value))];
        EXPECT_NE(printed.find("Master: verdict: " + verdict + ":"), std::string::npos) << printed;
    }
}

struct ErrorCase {
    const char* label;
    std::string file;
    const char* error;
};

std::vector<ErrorCase> ErrorCases() {
    return {
        {"no header", kKey, "not a registry file: its first line is neither"},
        {"a header after a blank line", "\r\n" + kFile4, "not a registry file"},
        {"Windows 3.1's header", "REGEDIT\r\n" + kKey, "not a registry file"},
        {"empty", "", "not a registry file: it is empty"},
        {"a mark alone", "\xff\xfe", "not a registry file: it is empty"},
        {"no key", kHeader4 + "[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwordsx]\r\n\"Master\"=hex:01\r\n",
         "no key HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords"},
        {"no value line", kFile4 + "\"Other\"=hex:01\r\n", "no line sets or deletes Master or Access under"},
        {"a header with more after it", "REGEDIT4 x\r\n" + kKey, "not a registry file"},
        {"UTF-16 cut off", Utf16(kHeader5 + kKey) + "\"", "the file ends inside a UTF-16 character"},
        {"a NUL in UTF-16", Utf16(kHeader5) + std::string("\0\0", 2), "line 3: a NUL character"},
        {"a NUL elsewhere", kHeader4 + std::string("; a comment\0\r\n", 14) + kKey, "line 3: a NUL character"},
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
    // A value longer than the bytes kept keeps its length.
    std::string big = "\"Master\"=hex:78";
    for (std::size_t i = 1; i < vezivod::kRegValueLimit + 10; ++i) big += i % 25 == 0 ? ",\\\r\n  7a" : ",7a";
    const Result longValue = Parse(kFile4 + big + "\r\n\"Access\"=\"" + std::string(9000, 'y') + "\"\r\n");
    ASSERT_TRUE(longValue.ok) << longValue.error;
    EXPECT_EQ(longValue.values[0][0].length, vezivod::kRegValueLimit + 10);
    EXPECT_EQ(longValue.values[0][1].length, 9001u);
    // Lines of any length, in the key and out of it; a key line so long that
    // its ']' is past what is kept names no passwords key.
    const std::string longLine = "\"Other\"=\"" + std::string(100000, 'y') + "\"\r\n";
    EXPECT_TRUE(Parse(kHeader4 + "[HKEY_CURRENT_USER\\X]\r\n" + longLine + kKey + "\"Master\"=hex:78\r\n").ok);
    EXPECT_TRUE(Parse(kFile4 + ";" + std::string(100000, 'y') + "\r\n\"Master\"=hex:78\r\n").ok);
    const Result longKey = Parse(kFile4 + "\"Master\"=hex:11\r\n[HKEY_LOCAL_MACHINE\\" + std::string(5000, 'k') +
                                 "]\r\n\"Master\"=hex:22\r\n");
    ASSERT_TRUE(longKey.ok) << longKey.error;
    EXPECT_EQ(longKey.values[0][0].bytes, "\x11");
    // Backslashes past what is kept still make one separator.
    const Result backslashes = Parse(kHeader4 + "[HKEY_LOCAL_MACHINE\\Software" + std::string(5000, '\\') +
                                     "Denholt\\Quorvane\\Passwords]\r\n\"Master\"=hex:11\r\n");
    ASSERT_TRUE(backslashes.ok) << backslashes.error;
    EXPECT_EQ(backslashes.values[0][0].state, RegValueState::kUnknown);

    // The file: 16 MiB and no more, counted as it comes in.
    auto parse = std::make_unique<RegParse>();
    vezivod::RegParseStart(parse.get());
    const std::string start = kFile4 + "\"Master\"=hex:78\r\n";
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
    files.push_back(
        Utf16(kHeader5 + kKey + "\"Master\"=\"x\xe2\x82\xac\xf0\x9f\x98\x80\"\r\n\"Access\"=hex:78,\\\r\n 7d\r\n"));
    files.push_back("\xef\xbb\xbf" + kHeader5 + kKey + "\"Master\"=\"\xc3\xa9\"");
    files.push_back(kFile4 + "\"Master\"=hex:78,7d,\\\r\n  77\r\"Access\"=\"ab\"");
    for (const std::string& file : files) {
        const Result whole = Parse(file);
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{64}}) {
            SCOPED_TRACE(testing::Message() << "piece " << piece << ", file " << file.substr(0, 40));
            EXPECT_TRUE(Parse(file, piece) == whole);
        }
    }
}

// The files of the grammar the Windows test imports with regedit: the
// reader doubts exactly those with a near-miss, names a line for it, and
// reads each the same in pieces. VEZIVOD_REG_GENERATOR_FILES sets how many;
// VEZIVOD_REG_SEEDS names a folder to write the first 24 to as seeds of
// the fuzz target (tests/fuzz/make-seeds does).
TEST(RegFile, GeneratedFilesAreDoubtedExactlyWhenTheyLeaveTheExactForms) {
    const char* filesText = std::getenv("VEZIVOD_REG_GENERATOR_FILES");
    const unsigned files = filesText != nullptr ? static_cast<unsigned>(std::strtoul(filesText, nullptr, 10)) : 3000;
    const char* seeds = std::getenv("VEZIVOD_REG_SEEDS");
    reg_gen::Generator generator(30);
    unsigned exact = 0;
    for (unsigned i = 0; i < files; ++i) {
        const reg_gen::Generated file = generator.Next();
        SCOPED_TRACE(testing::Message() << "file " << i << ": " << testing::PrintToString(file.bytes));
        if (seeds != nullptr && i < 24) {
            // The fuzz target takes the size of the pieces from the last byte.
            const std::string path = std::string(seeds) + "/generated-" + std::to_string(i);
            std::FILE* out = std::fopen(path.c_str(), "wb");
            ASSERT_NE(out, nullptr) << path;
            std::fwrite(file.bytes.data(), 1, file.bytes.size(), out);
            std::fputc(static_cast<int>(i % 64), out);
            std::fclose(out);
        }
        const Result result = Parse(file.bytes);
        if (file.exact) {
            ++exact;
            // Refused only for naming no passwords key or neither value.
            if (!result.ok) {
                EXPECT_TRUE(result.error.rfind("no ", 0) == 0) << result.error;
                continue;
            }
        } else {
            ASSERT_TRUE(result.ok) << result.error;
        }
        for (int k = 0; k < 2; ++k) {
            for (const Value& value : result.values[k]) {
                EXPECT_EQ(value.state == RegValueState::kUnknown, !file.exact && result.reached[k]) << value.said;
                if (value.state == RegValueState::kUnknown) {
                    EXPECT_NE(value.said.find("line "), std::string::npos);
                }
            }
        }
        if (i % 16 == 0) {
            EXPECT_TRUE(Parse(file.bytes, 1 + i % 7) == result);
        }
    }
    // Both kinds, in numbers that matter.
    EXPECT_GT(exact, files / 5);
    EXPECT_GT(files - exact, files / 5);
}

}  // namespace
