// audit's reader of registry files: what an import by Registry Editor leaves
// in the stored passwords, on the table of files regedit reads in ways easy
// to get wrong (the Windows tests hold regedit itself to the same table);
// encodings, the order of lines, the reasons it gives, its bounds, and the
// same result whatever pieces the file comes in.
#include "reg_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audit_report.h"
#include "common/reg_file_cases.h"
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
    vezivod::RegSkip skip = vezivod::RegSkip::kNone;
    std::size_t skipLine = 0;
    std::string said;  // the reason or the note, as audit prints it

    bool operator==(const Value& other) const {
        return state == other.state && bytes == other.bytes && length == other.length && doubt == other.doubt &&
               doubtLine == other.doubtLine && skip == other.skip && skipLine == other.skipLine;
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
    out.skip = value.skip;
    out.skipLine = value.skipLine;
    char line[400] = "";
    if (value.state == RegValueState::kUnknown) {
        vezivod::DescribeRegDoubt(value, 1252, line, sizeof(line));
    } else if (value.skipLine != 0) {
        vezivod::DescribeRegSkip(value, line, sizeof(line));
    }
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

// The reasons audit gives: the line that decides, and what a Registry Editor
// may do with it.
TEST(RegFile, SaysWhichLineMakesAValueUnsureOrIsSkipped) {
    struct Case {
        const char* label;
        std::string file;
        int name;
        const char* said;
    };
    const Case cases[] = {
        {"a key line read apart",
         kHeader4 + "[ HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords]\r\n\r\n\"Master\"=hex:11\r\n", 0,
         "line 5: the key line 3 has a blank after '[' or '-': Registry Editors may skip it"},
        {"the value's own line", kFile4 + "\"Access\"=HEX:11\r\n", 1,
         "line 4 writes the data type in another letter case or with blanks (HEX:, DWORD:)"},
        {"a character the code page lacks", Utf16(kHeader5 + kKey + "\"Master\"=\"\xce\xa9\"\r\n"), 0,
         "line 4 has a character that code page 1252 lacks: Windows stores a look-alike or '?' for it"},
        {"an import that may stop", kFile4 + "[-HKEY_NOWHERE\\x]\r\n" + kKey + "\"Access\"=hex:11\r\n", 1,
         "line 6: line 4 deletes a root key or a key under an unknown root: some Registry Editors stop the import"},
        {"hex data that may go on", kFile4 + "\"Other\"=hex:011,\\\r\n\"Master\"=hex:22\r\n", 0,
         "line 5: the hex data of line 4 may go on into this line in some Registry Editors"},
        {"a skipped line", kFile4 + "\"Master\"=hex:11,\\\r\n\"Access\"=hex:22\r\n", 0,
         "line 4: Registry Editor skips the line: hex data that go on into a line that is not hex"},
        {"a skipped dword", kFile4 + "\"Access\"=dword:123456789\r\n", 1,
         "line 4: Registry Editor skips the line: a dword that is not 1 to 8 hex digits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Result result = Parse(c.file);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_NE(result.values[0][c.name].said.find(c.said), std::string::npos) << result.values[0][c.name].said;
    }
}

// A hex value read apart may take the lines below as its data: until a line
// ends it in every reading, whatever those lines set is in doubt.
TEST(RegFile, AHexValueThatMayGoOnPutsTheNextLinesInDoubt) {
    struct Case {
        const char* label;
        std::string body;
        Leaves master;
        Leaves access;
    };
    const Case cases[] = {
        {"a value line right after", "\"X\"=hex:011,\\\r\n\"Master\"=hex:22\r\n\"Access\"=hex:33\r\n", Leaves::kUnknown,
         Leaves::kSet},
        {"after blank and comment lines", "\"X\"=hex:011,\\\r\n\r\n;c\r\n\"Master\"=hex:22\r\n\"Access\"=hex:33\r\n",
         Leaves::kUnknown, Leaves::kSet},
        {"after more hex lines that go on",
         "\"X\"=HEX:11,\\\r\n  22,\\\r\n  33,\\\r\n\"Master\"=hex:22\r\n\"Access\"=hex:33\r\n", Leaves::kUnknown,
         Leaves::kSet},
        {"a hex line that ends it", "\"X\"=hex:0x11,\\\r\n  22\r\n\"Master\"=hex:22\r\n", Leaves::kSet,
         Leaves::kUntouched},
        {"a value that cannot go on", "\"X\"=hex:011\r\n\"Master\"=hex:22\r\n", Leaves::kSet, Leaves::kUntouched},
        {"a key line", "\"X\"=hex:11 ,\\\r\n[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n\"Master\"=hex:22\r\n",
         Leaves::kUnknown, Leaves::kUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Result result = Parse(kFile4 + c.body);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.values[0][0].state == RegValueState::kUnknown, c.master == Leaves::kUnknown)
            << result.values[0][0].said;
        EXPECT_EQ(result.values[0][0].state == RegValueState::kSet, c.master == Leaves::kSet);
        EXPECT_EQ(result.values[0][1].state == RegValueState::kSet, c.access == Leaves::kSet);
        EXPECT_EQ(result.values[0][1].state == RegValueState::kUntouched, c.access == Leaves::kUntouched);
    }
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
    const Result utf8 = Parse("\xef\xbb\xbf" + kHeader5 + kKey + line);
    ASSERT_TRUE(utf8.ok) << utf8.error;
    // Read as UTF-8, but some Registry Editors import nothing of it.
    EXPECT_EQ(utf8.values[0][0].state, RegValueState::kUnknown);
    EXPECT_EQ(utf8.values[0][0].doubt, vezivod::RegDoubt::kUtf8File);
    // A file without a mark is ANSI: its bytes are the value's.
    const Result ansi = Parse(kFile4 + "\"Master\"=\"x\\\\a\\\"\x80\x81\xe9\xff\"\r\n");
    ASSERT_TRUE(ansi.ok) << ansi.error;
    EXPECT_EQ(ansi.values[0][0].bytes, std::string("x\\a\"\x80\x81\xe9\xff\0", 9));
    // Characters code page 1252 lacks, in strings and in hex(2) text.
    for (const std::string& lacking :
         {std::string("\"Master\"=\"\xc4\x80\"\r\n"), std::string("\"Master\"=\"\xf0\x9f\x98\x80\"\r\n"),
          std::string("\"Master\"=hex(2):3d,d8,00,de\r\n")}) {
        const Result result = Parse(Utf16(kHeader5 + kKey + lacking));
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.values[0][0].doubt, vezivod::RegDoubt::kMissingCharacter) << lacking;
    }
}

// The DLL reads a string in the ANSI code page of the machine: the same
// Unicode file stores other bytes, or characters that page lacks.
TEST(RegFile, UnicodeTextInTheMachinesCodePage) {
    const std::string file =
        Utf16(kHeader5 + kKey + "\"Master\"=\"\xce\xa9\xc3\xa9\"\r\n\"Access\"=hex(2):a9,03,00,00\r\n");
    const Result greek = Parse(file, 0, 1253);
    ASSERT_TRUE(greek.ok) << greek.error;
    EXPECT_EQ(greek.values[0][0].state, RegValueState::kUnknown);  // 1253 has no e acute
    EXPECT_EQ(greek.values[0][1].bytes, std::string("\xd9\0", 2));
    const Result western = Parse(file, 0, 1252);
    ASSERT_TRUE(western.ok) << western.error;
    EXPECT_EQ(western.values[0][0].state, RegValueState::kUnknown);  // nor 1252 omega
    EXPECT_EQ(western.values[0][1].state, RegValueState::kUnknown);
    const Result latin = Parse(Utf16(kHeader5 + kKey + "\"Master\"=\"\xc3\xa9\"\r\n"), 0, 1250);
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
        {"bad UTF-8", "\xef\xbb\xbf" + kHeader5 + kKey + "\"Master\"=\"\xc3\x28\"\r\n", "line 4: not UTF-8"},
        {"an overlong UTF-8 form", "\xef\xbb\xbf" + kHeader5 + "\xc0\xaf\r\n", "line 3: not UTF-8"},
        {"UTF-8 cut off", "\xef\xbb\xbf" + kHeader5 + kKey + "\xe2\x82",
         "line 4: the file ends inside a UTF-8 character"},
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

}  // namespace
