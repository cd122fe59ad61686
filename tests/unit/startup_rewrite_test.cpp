// The in-place rewrite's journal: its header, and what a run does with a
// journal it finds beside the file (finish, roll back, or refuse and touch
// nothing), on real files in a folder of the test's own.
#include "cleanup/startup_rewrite.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "cleanup/startup_clean.h"

namespace {

std::string Cleaned(const std::string& text) {
    // Gives the text that a successful rewrite must leave in the file.
    StartupBuffer out{};
    EXPECT_TRUE(CleanStartupText(reinterpret_cast<const unsigned char*>(text.data()), text.size(), &out, nullptr,
                                 nullptr));
    std::string cleaned(reinterpret_cast<const char*>(out.bytes), out.size);
    ReleaseStartupBuffer(&out);
    return cleaned;
}

std::uint64_t Hash(const std::string& text) {
    // The same hash the journal header holds for the old and the new text: HashText started from
    // kTextHashStart over the whole text.
    return HashText(kTextHashStart, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string HeaderBytes(const JournalHeader& header) {
    unsigned char bytes[kJournalHeaderSize];
    // EncodeJournalHeader fills exactly kJournalHeaderSize bytes.
    EncodeJournalHeader(header, bytes);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

TEST(JournalHeader, ReadsBackWhatWasWrittenAndTellsEveryDamage) {
    // Every field gets a distinct value, so a swapped or misplaced field fails the read-back.
    const JournalHeader written{12345, 678, 0x0123456789abcdefull, 0xfedcba9876543210ull};
    const std::string bytes = HeaderBytes(written);
    JournalHeader read{};
    ASSERT_EQ(DecodeJournalHeader(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &read),
              HeaderCheck::kValid);
    EXPECT_EQ(read.oldLength, written.oldLength);
    EXPECT_EQ(read.newLength, written.newLength);
    EXPECT_EQ(read.oldHash, written.oldHash);
    EXPECT_EQ(read.newHash, written.newHash);

    // Every byte flipped is caught: in the magic as such, elsewhere by the
    // header's own hash.
    for (std::size_t at = 0; at < kJournalHeaderSize; ++at) {
        std::string damaged = bytes;
        // XOR with 0x40 changes one bit of one byte at a time.
        damaged[at] = static_cast<char>(damaged[at] ^ 0x40);
        const HeaderCheck want = at < sizeof kJournalMagic ? HeaderCheck::kWrongMagic : HeaderCheck::kWrongHash;
        EXPECT_EQ(DecodeJournalHeader(reinterpret_cast<const unsigned char*>(damaged.data()), damaged.size(), &read),
                  want)
            << "byte " << at;
    }
    // Shorter than a header, or all zero: never written.
    const std::string zero(kJournalHeaderSize, '\0');
    // Both an all-zero header and one a byte short are reported as kUnwritten, not as wrong magic.
    EXPECT_EQ(DecodeJournalHeader(reinterpret_cast<const unsigned char*>(zero.data()), zero.size(), &read),
              HeaderCheck::kUnwritten);
    EXPECT_EQ(DecodeJournalHeader(reinterpret_cast<const unsigned char*>(bytes.data()), kJournalHeaderSize - 1, &read),
              HeaderCheck::kUnwritten);
}

// A folder of the test's own with FILE and, as a case asks, its journal.
class Rewrite : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vezivod-rewrite-XXXXXX";
        // mkdtemp replaces XXXXXX in place, so after the call pattern holds the new folder's path.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        file_ = folder_ + "/a.bat";
        // The journal lives beside the file, at the file's path with kJournalSuffix appended.
        journal_ = file_ + kJournalSuffix;
    }
    void TearDown() override {
        // The path is single-quoted for the shell. It is built from the fixed pattern, which has
        // no quote in it.
        const std::string command = "rm -rf '" + folder_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    static void Write(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        // An ASSERT in a void helper returns only from Write, not from the test that called it.
        ASSERT_TRUE(out.good());
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool JournalThere() const {
        struct stat status;
        // lstat does not follow links, so a symlink or a folder at the journal's path counts as
        // there.
        return lstat(journal_.c_str(), &status) == 0;
    }
    RewriteResult Run(RewriteReport* report) const {
        const RewriteOptions options{false, 64};  // small parts: many reads and writes
        return RewriteStartupFile(file_.c_str(), options, report);
    }

    std::string folder_;
    std::string file_;
    std::string journal_;
};

// Its long line is shorter than a piece, so that the cleaned text cleans to
// itself (a line of exactly 254 bytes would gain an empty line each time).
const std::string kOld =
    "@ECHO OFF\r\nREM ** Quorvane\r\nPATH C:\\DOS\nSET A=1\r\ndeltree /y c:\\qv\r\n" + std::string(200, 'L') + "\r\nlast";

TEST_F(Rewrite, CleansInPlaceKeepingTheFileAndLeavesNoJournal) {
    Write(file_, kOld);
    // The mode and the inode are recorded so the test can show that the same file was rewritten in
    // place rather than replaced by a new one.
    ASSERT_EQ(chmod(file_.c_str(), 0640), 0);
    struct stat before;
    ASSERT_EQ(stat(file_.c_str(), &before), 0);
    RewriteReport report;
    ASSERT_EQ(Run(&report), RewriteResult::kCleaned) << report.message;
    EXPECT_EQ(Read(file_), Cleaned(kOld));
    struct stat after;
    ASSERT_EQ(stat(file_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_FALSE(JournalThere());
    // Already clean: nothing is written, and nothing is left.
    ASSERT_EQ(Run(&report), RewriteResult::kCleaned) << report.message;
    EXPECT_EQ(Read(file_), Cleaned(kOld));
    EXPECT_FALSE(JournalThere());
}

// What a run finds: the file's text, and a journal of the run before.
struct Found {
    const char* name;
    const char* file;     // "old", "new" or "torn"
    const char* journal;  // how the journal is made
    bool applied;         // the run goes on (and cleans); else refused, nothing touched
};

// With a valid journal, the run cleans the file whatever state the file is in. A journal that
// cannot be trusted makes the run refuse and leave both the file and the journal alone.
const Found kFound[] = {
    {"finished write", "new", "valid", true},
    {"write never begun", "old", "valid", true},
    {"write cut short", "torn", "valid", true},
    {"journal never written", "old", "empty", true},
    {"journal without its header", "old", "unheaded", true},
    {"wrong magic", "torn", "magic", false},
    {"wrong header hash", "torn", "header", false},
    {"wrong hash of the old text", "torn", "body", false},
    {"journal cut short", "torn", "short", false},
    {"journal is a symlink", "torn", "symlink", false},
    {"journal is a folder", "torn", "folder", false},
    {"journal has a second link", "torn", "hardlink", false},
};

class RewriteFinds : public Rewrite, public testing::WithParamInterface<Found> {};

TEST_P(RewriteFinds, FinishesRollsBackOrRefuses) {
    const Found& c = GetParam();
    const std::string cleaned = Cleaned(kOld);
    // torn is the cleaned text up to byte 40 followed by the old text from byte 40 on, as if the
    // write had stopped after 40 bytes.
    const std::string torn = cleaned.substr(0, 40) + kOld.substr(40);
    const std::string file = std::string(c.file) == "old" ? kOld : std::string(c.file) == "new" ? cleaned : torn;
    Write(file_, file);
    const JournalHeader header{kOld.size(), cleaned.size(), Hash(kOld), Hash(cleaned)};
    // The journal is the header, holding the lengths and hashes of the old and the cleaned text,
    // followed by the whole old text.
    const std::string journal = HeaderBytes(header) + kOld;
    const std::string how = c.journal;
    if (how == "valid") Write(journal_, journal);
    if (how == "empty") Write(journal_, "");
    // An all-zero header followed by 100 bytes of old text. DecodeJournalHeader reports an
    // all-zero header as kUnwritten.
    if (how == "unheaded") Write(journal_, std::string(kJournalHeaderSize, '\0') + kOld.substr(0, 100));
    if (how == "magic" || how == "header" || how == "body") {
        std::string damaged = journal;
        // Offset 2 falls inside the magic, offset 20 elsewhere in the header, and
        // kJournalHeaderSize + 7 inside the copy of the old text, where only the old text's hash
        // can catch the change.
        const std::size_t at = how == "magic" ? 2 : how == "header" ? 20 : kJournalHeaderSize + 7;
        damaged[at] = static_cast<char>(damaged[at] ^ 1);
        Write(journal_, damaged);
    }
    // Dropping the last byte leaves the copy one byte shorter than the header's oldLength.
    if (how == "short") Write(journal_, journal.substr(0, journal.size() - 1));
    if (how == "symlink") {
        Write(folder_ + "/elsewhere", journal);
        ASSERT_EQ(symlink((folder_ + "/elsewhere").c_str(), journal_.c_str()), 0);
    }
    if (how == "folder") {
        ASSERT_EQ(mkdir(journal_.c_str(), 0700), 0);
    }
    if (how == "hardlink") {
        Write(journal_, journal);
        // A second name for the journal's file gives it a link count of 2.
        ASSERT_EQ(link(journal_.c_str(), (folder_ + "/second").c_str()), 0);
    }

    RewriteReport report;
    const RewriteResult result = Run(&report);
    if (c.applied) {
        EXPECT_EQ(result, RewriteResult::kCleaned) << report.message;
        EXPECT_EQ(Read(file_), cleaned);
        EXPECT_FALSE(JournalThere());
    } else {
        EXPECT_EQ(result, RewriteResult::kFailed);
        // The message must name the journal by its quoted path and stay on one line.
        EXPECT_NE(std::string(report.message).find("journal '" + journal_ + "'"), std::string::npos)
            << report.message;
        EXPECT_EQ(std::string(report.message).find('\n'), std::string::npos);
        EXPECT_EQ(Read(file_), file) << "the file was touched";
        EXPECT_TRUE(JournalThere());
        // A folder reads back as no bytes, so the check that the journal was not emptied is
        // skipped for it.
        if (how != "folder" && how != "symlink") {
            EXPECT_NE(Read(journal_), "") << "the journal was emptied";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Journals, RewriteFinds, testing::ValuesIn(kFound),
                         [](const testing::TestParamInfo<Found>& param) {
                             std::string name;
                             for (const char* c = param.param.name; *c != '\0'; ++c) {
                                 // Only letters and digits are kept, so "finished write" becomes
                                 // the parameter name "finishedwrite".
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

TEST_F(Rewrite, MissingFileOrOtherKindsAreRefusedWithoutAJournal) {
    RewriteReport report;
    // No file has been written yet, so this run meets a missing file.
    EXPECT_EQ(Run(&report), RewriteResult::kFailed);
    EXPECT_NE(std::string(report.message).find("No such file"), std::string::npos) << report.message;
    // A FIFO at the file's path must be refused before any journal is made.
    ASSERT_EQ(mkfifo(file_.c_str(), 0600), 0);
    EXPECT_EQ(Run(&report), RewriteResult::kFailed);
    EXPECT_NE(std::string(report.message).find("not a regular file"), std::string::npos) << report.message;
    EXPECT_FALSE(JournalThere());
}

}  // namespace
