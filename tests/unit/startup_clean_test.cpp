/*
 * Tests for the startup cleaner, which copies a startup batch text into a StartupBuffer and leaves
 * out each line that holds a drop keyword, in any letter case. The cases expect the cleaner to
 * write CR LF line ends, to stop at Ctrl-Z, to end a piece at a zero byte, and to break lines into
 * pieces of at most 254 bytes. Each case in kCases is cleaned in one CleanStartupText call, and
 * then again in two CleanStartupPart calls split at every position. Random files are compared with
 * startup_model::PlainReading, both whole and in parts of random size, and the dropped pieces must
 * match in each reading. Each StartupBuffer is released with ReleaseStartupBuffer once its bytes
 * are copied out.
 */
#include "cleanup/startup_clean.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/startup_model.h"

namespace {

struct Dropped {
    std::size_t line;
    std::size_t keyword;
    std::string text;
};

// The context is the std::vector<Dropped> given with the callback. piece.text is copied by
// piece.length, so the copy does not depend on a terminating zero and stays valid after the
// callback returns.
void Collect(const DroppedPiece& piece, void* context) {
    static_cast<std::vector<Dropped>*>(context)->push_back(
        {piece.line, piece.keyword, std::string(reinterpret_cast<const char*>(piece.text), piece.length)});
}

// Collect is passed only when a vector is given. With a null dropped, the cleaner gets no callback
// and a null context. A failed call is recorded as a test failure, but the text written so far is
// still returned.
std::string Clean(const std::string& file, std::vector<Dropped>* dropped = nullptr) {
    // The buffer must start empty, because CleanStartupText appends to whatever the buffer already
    // holds (see AppendsToWhatTheBufferHolds).
    StartupBuffer out{};
    const bool done = CleanStartupText(reinterpret_cast<const unsigned char*>(file.data()), file.size(), &out,
                                       dropped != nullptr ? Collect : nullptr, dropped);
    EXPECT_TRUE(done);
    std::string text(reinterpret_cast<const char*>(out.bytes), out.size);
    ReleaseStartupBuffer(&out);
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Shows control bytes and bytes above 0x7F so that a mismatch is readable.
std::string Visible(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string shown;
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        // The backslash is escaped as well, so a literal backslash followed by "x41" in the text
        // cannot pass for an escaped byte. For example, "a\r\n" is shown as a\x0D\x0A.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            shown += "\\x";
            shown += kHex[c >> 4];
            shown += kHex[c & 15];
        }
    }
    return shown;
}

// A literal's bytes, zero bytes included.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
    // N counts the literal's terminating zero, so N - 1 keeps the inner zero bytes.
    // Bytes("ab\0cd") has N = 6 and gives 5 bytes, where constructing a std::string from the
    // pointer alone would stop after 2.
    return std::string(text, N - 1);
}

// 254 bytes is where the cases show a line breaking. 253 bytes plus CR LF stay one line, 254 bytes
// gain an empty line after them, and 300 bytes become a 254-byte piece and a 46-byte piece.
const std::string k254(254, 'a');

struct Case {
    const char* name;
    std::string file;
    std::string written;
};

// clang-format off
const Case kCases[] = {
    {"empty file", "", ""},
    {"ordinary lines kept", "@ECHO OFF\r\nPATH C:\\DOS\r\n", "@ECHO OFF\r\nPATH C:\\DOS\r\n"},
    {"empty line kept", "\r\n\r\nx\r\n", "\r\n\r\nx\r\n"},
    {"only dropped lines", "REM ** Quorvane\r\ndeltree /y c:\\qv\r\n@copy a b", ""},

    {"REM, one blank, one asterisk", "REM * note\r\n", "REM * note\r\n"},
    {"REM, two blanks, two asterisks", "REM  ** note\r\n", "REM  ** note\r\n"},
    {"DEL C: without backslash", "DEL C:X\r\n", "DEL C:X\r\n"},
    {"DEL on drive D", "DEL D:\\X\r\n", "DEL D:\\X\r\n"},
    {"MD on drive D", "MD D:\\X\r\n", "MD D:\\X\r\n"},
    {"tab instead of blank", "DEL\tC:\\X\r\nMD\tC:\\\r\n", "DEL\tC:\\X\r\nMD\tC:\\\r\n"},
    {"keywords one letter short",
     "VAZEVA QUORVAN REGEDI QRVDS DELTRE SMARTDR @ATTRI @COP\r\n",
     "VAZEVA QUORVAN REGEDI QRVDS DELTRE SMARTDR @ATTRI @COP\r\n"},
    {"backquote is not an at sign", "`ATTRIB `COPY `attrib\r\n", "`ATTRIB `COPY `attrib\r\n"},
    {"accented letter in a keyword", "REGED\xCDT DELTR\xC9" "E\r\n", "REGED\xCDT DELTR\xC9" "E\r\n"},

    {"lower and mixed case dropped, survivor keeps its case",
     "deltree x\r\nEcho Hello\r\nRegedit /s a\r\nsMaRtDrV\r\n", "Echo Hello\r\n"},
    {"keyword inside a path", "LH C:\\DOS\\SMARTDRV.EXE\r\nok\r\n", "ok\r\n"},
    {"keyword inside a longer word", "CMD C:\\WIN\r\nXQRVDSKX\r\nok\r\n", "ok\r\n"},

    {"LF-only line ends", "a\nb\n", "a\r\nb\r\n"},
    {"lone CR stays", "a\rb\r\n", "a\rb\r\n"},
    {"CR CR LF", "a\r\r\n", "a\r\r\n"},
    {"CR at the end of the file", "a\r", "a\r\r\n"},
    {"last line without line end", "a\r\nb", "a\r\nb\r\n"},

    {"Ctrl-Z at the end", "a\r\nb\r\n\x1A", "a\r\nb\r\n"},
    {"Ctrl-Z in the middle", "a\r\nb\x1A" "c\r\nd\r\n", "a\r\nb\r\n"},
    {"Ctrl-Z first", "\x1A" "a\r\n", ""},
    {"CR before Ctrl-Z is a lone CR", "a\r\x1A\n", "a\r\r\n"},
    {"keyword behind Ctrl-Z is never read", "ok\x1A" "DELTREE\r\n", "ok\r\n"},

    {"zero byte cuts its piece", Bytes("ab\0cd\r\nef\r\n"), "ab\r\nef\r\n"},
    {"piece beginning with a zero byte", Bytes("\0abc\r\nx\r\n"), "\r\nx\r\n"},
    {"keyword behind a zero byte is lost", Bytes("echo\0DELTREE\r\n"), "echo\r\n"},
    {"zero byte in a long line cuts one piece", std::string(250, 'a') + Bytes("\0bbb") + "cc\r\n",
     std::string(250, 'a') + "\r\ncc\r\n"},

    {"line of 253 bytes stays whole", std::string(253, 'a') + "\r\n", std::string(253, 'a') + "\r\n"},
    {"line of 254 bytes gains an empty line", k254 + "\r\n", k254 + "\r\n\r\n"},
    {"line of 254 bytes, LF only", k254 + "\n", k254 + "\r\n\r\n"},
    {"line of 254 bytes without line end", k254, k254 + "\r\n"},
    {"line of 300 bytes becomes two", std::string(300, 'a') + "\r\n",
     k254 + "\r\n" + std::string(46, 'a') + "\r\n"},
    {"line of 508 bytes", k254 + k254 + "\r\n", k254 + "\r\n" + k254 + "\r\n\r\n"},
    {"CR LF right after 253 bytes is one LF", std::string(253, 'a') + "\r\nb\r\n",
     std::string(253, 'a') + "\r\nb\r\n"},
    {"CR as byte 254 before a non-LF", std::string(253, 'a') + "\rb\r\n",
     std::string(253, 'a') + "\r\r\nb\r\n"},
    {"keyword drops only its own piece", k254 + "deltree\r\nok\r\n", k254 + "\r\nok\r\n"},
    {"keyword straddling a break is not found", std::string(250, 'a') + "DELTREE\r\n",
     std::string(250, 'a') + "DELT\r\nREE\r\n"},

    {"bytes above 0x7F written as read", "\xE9" "cho \xFF\xE0\x80\r\n", "\xE9" "cho \xFF\xE0\x80\r\n"},
    {"keyword among bytes above 0x7F", "\xE4" "deltree\xFC\r\nok\r\n", "ok\r\n"},
};
// clang-format on

TEST(StartupClean, WritesWhatSurvives) {
    // Each case is cleaned in a single call with no callback. Both sides go through Visible so
    // that a mismatch prints control bytes as hex.
    for (const Case& c : kCases) {
        EXPECT_EQ(Visible(Clean(c.file)), Visible(c.written)) << c.name;
    }
}

TEST(StartupClean, EachKeywordDropsItsLineInAnyCase) {
    for (std::size_t k = 0; k < kDropKeywordCount; ++k) {
        const std::string keyword = kDropKeywords[k];
        for (const std::string& form : {keyword, Lower(keyword)}) {
            std::vector<Dropped> dropped;
            EXPECT_EQ(Clean("before\r\nx " + form + " y\r\n" + form + "\r\nafter", &dropped),
                      "before\r\nafter\r\n")
                << form;
            ASSERT_EQ(dropped.size(), 2u) << form;
            EXPECT_EQ(dropped[0].keyword, k) << form;
            EXPECT_EQ(dropped[0].line, 2u) << form;
            EXPECT_EQ(dropped[0].text, "x " + form + " y");
            EXPECT_EQ(dropped[1].line, 3u) << form;
        }
    }
}

TEST(StartupClean, ReportsTheFirstKeywordOfTheTableAndTheFileLine) {
    std::vector<Dropped> dropped;
    const std::string file = "keep\n@copy a & rem ** b\r\n" + k254 + "x Quorvane\r\nlast deltree";
    Clean(file, &dropped);
    ASSERT_EQ(dropped.size(), 3u);
    EXPECT_EQ(dropped[0].line, 2u);
    EXPECT_STREQ(kDropKeywords[dropped[0].keyword], "REM **");  // table order, not place in the line
    EXPECT_EQ(dropped[0].text, "@copy a & rem ** b");
    // A piece of a broken line keeps the file line it came from, not a count of written lines.
    EXPECT_EQ(dropped[1].line, 3u);  // the second piece of line 3
    EXPECT_STREQ(kDropKeywords[dropped[1].keyword], "QUORVANE");
    EXPECT_EQ(dropped[1].text, "x Quorvane");
    EXPECT_EQ(dropped[2].line, 4u);
    EXPECT_EQ(dropped[2].text, "last deltree");
}

TEST(StartupClean, AppendsToWhatTheBufferHolds) {
    // Two calls on the same buffer with no release between them: the second call's text must
    // follow the first's, not replace it.
    StartupBuffer out{};
    const std::string first = "a\n";
    const std::string second = "b\n";
    ASSERT_TRUE(CleanStartupText(reinterpret_cast<const unsigned char*>(first.data()), first.size(), &out,
                                 nullptr, nullptr));
    ASSERT_TRUE(CleanStartupText(reinterpret_cast<const unsigned char*>(second.data()), second.size(), &out,
                                 nullptr, nullptr));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.bytes), out.size), "a\r\nb\r\n");
    ReleaseStartupBuffer(&out);
}

TEST(StartupClean, GrowsPastAnyFirstGuess) {
    // LF-only empty lines double in size: far more than a CR LF file needs.
    const std::string file(100000, '\n');
    std::string written;
    for (int i = 0; i < 100000; ++i) written += "\r\n";
    // 100000 LF bytes must come out as 200000 bytes, twice the input.
    EXPECT_EQ(Clean(file), written);
}

// Cleans a file passed in two calls, split at a given place.
std::string CleanInTwo(const std::string& file, std::size_t split) {
    // The zero-initialized cleaner has no callback. The first call sees only the first split bytes
    // and is told more will follow, so it may leave a tail unused. used reports how many bytes it
    // consumed.
    StartupCleaner cleaner{};
    StartupBuffer out{};
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    std::size_t used = 0;
    EXPECT_TRUE(CleanStartupPart(&cleaner, bytes, split, false, &out, &used));
    std::string rest = file.substr(used);
    // The rest of the file, counted from used, is passed as the last part, and this call must
    // consume all of it.
    EXPECT_TRUE(CleanStartupPart(&cleaner, reinterpret_cast<const unsigned char*>(rest.data()), rest.size(), true,
                                 &out, &used));
    EXPECT_EQ(used, rest.size());
    std::string text(reinterpret_cast<const char*>(out.bytes), out.size);
    ReleaseStartupBuffer(&out);
    return text;
}

TEST(StartupClean, PassedInTwoPartsAtAnyPlaceGivesTheSameText) {
    for (const Case& c : kCases) {
        // split runs from 0 to the file size inclusive, so both an empty first part and an empty
        // last part are tried.
        for (std::size_t split = 0; split <= c.file.size(); ++split) {
            ASSERT_EQ(Visible(CleanInTwo(c.file, split)), Visible(c.written)) << c.name << ", split at " << split;
        }
    }
}

// The same file passed in parts of random sizes, as the tool reads it: the
// bytes a call leaves are passed again with the next part.
std::string CleanInParts(const std::string& file, std::mt19937& random, std::vector<Dropped>* dropped) {
    // Here the callback and its context are set once in the cleaner and stay for every call. They
    // are not passed per call as they are with CleanStartupText.
    StartupCleaner cleaner{Collect, dropped, 0, false};
    StartupBuffer out{};
    std::string pending;
    for (std::size_t at = 0;;) {
        // A part is 0 to 399 bytes, so empty parts occur. std::min keeps at from running past the
        // end of the file.
        const std::size_t take = std::min<std::size_t>(random() % 400, file.size() - at);
        pending.append(file, at, take);
        at += take;
        const bool atEnd = at == file.size();
        std::size_t used = 0;
        EXPECT_TRUE(CleanStartupPart(&cleaner, reinterpret_cast<const unsigned char*>(pending.data()),
                                     pending.size(), atEnd, &out, &used));
        // Bytes the call did not use stay at the front of pending and are passed again together
        // with the next part.
        pending.erase(0, used);
        if (atEnd) break;
    }
    // After the call marked atEnd, every byte must have been used.
    EXPECT_EQ(pending, "");
    std::string text(reinterpret_cast<const char*>(out.bytes), out.size);
    ReleaseStartupBuffer(&out);
    return text;
}

TEST(StartupClean, RandomFilesMatchThePlainReadingWholeOrInParts) {
    // Files built from keyword parts, line ends, zero bytes, Ctrl-Z and long
    // runs, so that breaks, pairs and matches meet at every position.
    const std::vector<std::string> parts = {
        "REM **", "rem *", "DEL C:\\", "del c:", "VAZEVAV", "quorvane", "QUORVAN", "regedit", "QRVDSK", "deltree",
        "md c:\\", "MD C", "smartdrv", "@attrib", "@COPY", "`copy", "\r\n", "\n", "\r", std::string(1, '\0'),
        "\x1A", "\xE9\xFF", " ", "x", std::string(97, 'z'), std::string(250, 'w'), "C:\\", "D", "E", "L",
    };
    // The fixed seed makes the same 3000 files on every run. A failure prints the file through
    // Visible.
    std::mt19937 random(20261211);
    for (int round = 0; round < 3000; ++round) {
        std::string file;
        const std::size_t count = random() % 60;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t part = random() % parts.size();
            // A Ctrl-Z that is drawn is kept only 1 time in 8, because nothing after it is
            // written.
            if (parts[part] == "\x1A" && random() % 8 != 0) continue;  // keep most files whole
            file += parts[part];
        }
        std::vector<Dropped> whole;
        std::vector<Dropped> inParts;
        const std::string written = Clean(file, &whole);
        // The cleaner's one-call output must equal PlainReading of the same file.
        ASSERT_EQ(Visible(written), Visible(startup_model::PlainReading(file))) << "file: " << Visible(file);
        // The same engine then chooses the part sizes, so each round splits its file differently.
        // The dropped pieces must agree in count, order, line, keyword and text.
        ASSERT_EQ(Visible(CleanInParts(file, random, &inParts)), Visible(written)) << "file: " << Visible(file);
        ASSERT_EQ(inParts.size(), whole.size());
        for (std::size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(inParts[i].line, whole[i].line);
            EXPECT_EQ(inParts[i].keyword, whole[i].keyword);
            EXPECT_EQ(inParts[i].text, whole[i].text);
        }
    }
}

}  // namespace

namespace {

void CountOthers(const DroppedPiece& piece, void* context) {
    // Stores, for each dropped piece, what OtherEntriesOfDroppedPiece returns for it.
    static_cast<std::vector<std::size_t>*>(context)->push_back(OtherEntriesOfDroppedPiece(piece));
}

// A dropped line's other entries, as the cleaning hands the piece over: a
// PATH or SET line loses every entry with the product's, and the listing
// counts them; other lines, and entries of the product's own, count none.
TEST(OtherEntriesOfDroppedPiece, CountsWhatGoesWithTheProductsEntry) {
    const struct {
        const char* line;
        std::size_t others;
    } cases[] = {
        {"PATH C:\\WINDOWS;C:\\TOOLS;C:\\QUORVANE", 2},
        {"path=c:\\windows;c:\\quorvane", 1},
        {"  @PATH C:\\QUORVANE", 0},
        {"PATH %PATH%;C:\\QUORVANE", 0},          // the variable keeps what was there
        {"PATH C:\\QUORVANE;;C:\\QUORVANE\\BIN;", 0},  // empty entries are nothing
        {"PATH C:\\DOS ; C:\\QRVDSK", 1},
        {"SET QRV=C:\\QUORVANE", 0},
        {"set INCLUDE=C:\\SDK\\INC;C:\\QUORVANE\\INC", 1},
        {"SET QUORVANE", 0},                       // no value
        {"REM ** PATH C:\\WINDOWS;C:\\TOOLS", 0},  // a comment, not a PATH line
        {"DELTREE /Y C:\\TEMP;C:\\OLD", 0},
        {"PATHS C:\\A;C:\\QUORVANE", 0},           // another command
        {"SETUP C:\\A;C:\\QUORVANE", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::size_t> counts;
        // Each line becomes a one-line file. Every line holds a drop keyword, so counts must get
        // exactly one entry. For example, "PATH C:\WINDOWS;C:\TOOLS;C:\QUORVANE" gives 2, for the
        // two entries beside the product's.
        const std::string file = std::string(c.line) + "\r\n";
        StartupBuffer out{};
        ASSERT_TRUE(CleanStartupText(reinterpret_cast<const unsigned char*>(file.data()), file.size(), &out,
                                     CountOthers, &counts));
        ReleaseStartupBuffer(&out);
        ASSERT_EQ(counts.size(), 1u) << "the line is not dropped";
        EXPECT_EQ(counts[0], c.others);
    }
}

}  // namespace
