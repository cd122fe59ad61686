// QV_AutoAppend on the real startup file of the test machine's C: drive.
// Each test starts without a startup file and puts back what was there
// (win/startup_file_fixture.h).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cleanup/startup_clean.h"
#include "win/dll_fixture.h"
#include "win/running_on_wine.h"
#include "win/startup_file_fixture.h"

namespace {

// Long texts compared without printing them whole: the sizes and the first
// byte that differs.
testing::AssertionResult SameText(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                       << "; first difference at byte " << at;
}

constexpr char kJournalPath[] = "C:\\Autoexec.bat.qvjournal";

bool JournalThere() { return GetFileAttributesA(kJournalPath) != INVALID_FILE_ATTRIBUTES; }

// The new files that calls of older versions left in C:\ ("~qv...tmp").
std::vector<std::string> LeftoverNewFiles() {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    const HANDLE find = FindFirstFileA("C:\\~qv*.tmp", &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        names.push_back(entry.cFileName);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    return names;
}

std::string Cleaned(const std::string& file) {
    StartupBuffer out{};
    EXPECT_TRUE(CleanStartupText(reinterpret_cast<const unsigned char*>(file.data()), file.size(), &out, nullptr,
                                 nullptr));
    std::string text(reinterpret_cast<const char*>(out.bytes), out.size);
    ReleaseStartupBuffer(&out);
    return text;
}

const std::string kSample =
    "@ECHO OFF\r\n"
    "REM ** Quorvane boot protection\r\n"
    "PATH C:\\WINDOWS;C:\\DOS\r\n"
    "LH C:\\DOS\\SMARTDRV.EXE /X\n"
    "SET TEMP=C:\\TEMP\r\n"
    "deltree /y c:\\qvtmp\r\n"
    "ECHO caf\xE9 \xC4pfel\r\n"
    "win";

TEST_F(StartupFile, MissingFileIsCreatedEmptyAndNormal) {
    EXPECT_EQ(AutoAppend(), 2);
    EXPECT_EQ(StartupFileAttributes(), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(Bytes(), "");
}

TEST_F(StartupFile, WritesWhatTheCleaningGivesAndAttributesComeBack) {
    const std::string longLine(300, 'L');
    const std::string content = kSample + "\r\n" + longLine + "\r\na\rb\n" + std::string("x\0y\r\n", 5) + "\x1A junk";
    const DWORD kAttributeSets[] = {
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN,
        FILE_ATTRIBUTE_ARCHIVE,
        FILE_ATTRIBUTE_NORMAL,
        FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE,
    };
    for (DWORD attributes : kAttributeSets) {
        SCOPED_TRACE(attributes);
        Create(content, attributes);
        ASSERT_EQ(StartupFileAttributes(), Observed(attributes));
        EXPECT_EQ(AutoAppend(), 0);
        EXPECT_EQ(StartupFileAttributes(), Observed(attributes));
        EXPECT_EQ(Bytes(), Cleaned(content));
        RemoveStartupFile();
    }
}

TEST_F(StartupFile, EveryLineDroppedLeavesAnEmptyFile) {
    Create("REM ** Quorvane\r\n@COPY a b\r\n", FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(AutoAppend(), 0);
    EXPECT_EQ(Bytes(), "");
}

TEST_F(StartupFile, FileHeldOpenWithoutWriteSharingIsLeftIntact) {
    Create(kSample, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    const HANDLE held = CreateFileA(kStartupFilePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(AutoAppend(), -1);
    CloseHandle(held);
    EXPECT_EQ(Bytes(), kSample);
    EXPECT_EQ(StartupFileAttributes(), Observed(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
}

TEST_F(StartupFile, FileHeldOpenForWritingMakesTheCallWaitAndFail) {
    // A program that has the file open for writing, sharing everything, and
    // may write at any moment: the call waits for it (about a second), then
    // fails with the file untouched.
    Create(kSample, FILE_ATTRIBUTE_ARCHIVE);
    const HANDLE writer = CreateFileA(kStartupFilePath, FILE_APPEND_DATA | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const DWORD start = GetTickCount();
    EXPECT_EQ(AutoAppend(), -1);
    const DWORD waited = GetTickCount() - start;
    const char kMore[] = "ECHO written after the call\r\n";
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(writer, kMore, sizeof kMore - 1, &written, nullptr));
    CloseHandle(writer);
    EXPECT_GE(waited, 800u) << "the call gave up without waiting for the writer";
    EXPECT_EQ(Bytes(), kSample + kMore);
    EXPECT_FALSE(JournalThere());
}

TEST_F(StartupFile, PathThatCannotBeReadIsLeftAlone) {
    // A folder of that name exists but cannot be opened as a file.
    ASSERT_TRUE(CreateDirectoryA(kStartupFilePath, nullptr));
    EXPECT_EQ(AutoAppend(), -1);
    const DWORD attributes = GetFileAttributesA(kStartupFilePath);
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(StartupFile, FileHeldOpenByAReaderIsCleanedAndKeepsItsAttributes) {
    // A reader that shares everything does not hold the call off: the file
    // is rewritten in place under it, read-only (cleared for the call) and
    // hidden again afterwards.
    const DWORD attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    Create(kSample, attributes);
    const HANDLE held = CreateFileA(kStartupFilePath, GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(AutoAppend(), 0);
    CloseHandle(held);
    EXPECT_EQ(Bytes(), Cleaned(kSample));
    EXPECT_EQ(StartupFileAttributes(), Observed(attributes));
    EXPECT_FALSE(JournalThere());
}

TEST_F(StartupFile, JournalThatDoesNotVerifyIsNeverApplied) {
    // A torn file beside a journal whose magic is wrong, and beside a folder
    // of the journal's name: the call fails, and touches neither.
    const std::string cleaned = Cleaned(kSample);
    const std::string torn = cleaned.substr(0, 20) + kSample.substr(20);
    std::string journal = "QVJRNL0X" + std::string(40, '\x11') + kSample;
    for (bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a folder" : "wrong magic");
        Create(torn, FILE_ATTRIBUTE_ARCHIVE);
        if (folder) {
            ASSERT_TRUE(CreateDirectoryA(kJournalPath, nullptr));
        } else {
            ASSERT_TRUE(WriteBytes(kJournalPath, journal));
        }
        EXPECT_EQ(AutoAppend(), -1);
        EXPECT_EQ(Bytes(), torn);
        std::string bytes;
        EXPECT_TRUE(folder ? JournalThere() : ReadBytes(kJournalPath, &bytes) && bytes == journal);
        DeleteFileA(kJournalPath);
        RemoveDirectoryA(kJournalPath);
        RemoveStartupFile();
    }
    // A journal without its file: nothing is created beside it.
    ASSERT_TRUE(WriteBytes(kJournalPath, journal));
    EXPECT_EQ(AutoAppend(), -1);
    EXPECT_EQ(GetFileAttributesA(kStartupFilePath), INVALID_FILE_ATTRIBUTES);
    DeleteFileA(kJournalPath);
}

// More than the process can allocate at once, as a sparse file: the call
// fails before it writes anything.
TEST_F(StartupFile, FileLargerThanMemoryIsLeftWhole) {
#if defined(_WIN64)
    constexpr LONGLONG kSize = 2LL << 40;  // 2 TiB
    void* room = std::malloc(static_cast<std::size_t>(kSize));
    std::free(room);
    ASSERT_EQ(room, nullptr) << "this machine hands a process 2 TiB at once: the fault cannot be staged here";
#else
    constexpr LONGLONG kSize = 0xF0000000LL;  // 3.75 GiB, beyond a 32-bit process
#endif
    const std::string head = "ECHO first\r\nREM ** Quorvane\r\n";
    const std::string end = "ECHO last\r\n";
    {
        const HANDLE file =
            CreateFileA(kStartupFilePath, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        LARGE_INTEGER at;
        at.QuadPart = kSize - static_cast<LONGLONG>(end.size());
        const bool made =
            WriteFile(file, head.data(), static_cast<DWORD>(head.size()), &written, nullptr) &&
            SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
            WriteFile(file, end.data(), static_cast<DWORD>(end.size()), &written, nullptr) && written == end.size();
        CloseHandle(file);
        ASSERT_TRUE(made) << "cannot make a sparse file of " << kSize << " bytes on C: (error " << GetLastError()
                          << "): the fault cannot be staged here";
    }
    EXPECT_EQ(AutoAppend(), -1);

    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExA(kStartupFilePath, GetFileExInfoStandard, &data));
    EXPECT_EQ((static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow, kSize);
    const HANDLE file = CreateFileA(kStartupFilePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::string first(head.size(), '\0');
    std::string last(end.size(), '\0');
    DWORD read = 0;
    LARGE_INTEGER at;
    at.QuadPart = kSize - static_cast<LONGLONG>(end.size());
    EXPECT_TRUE(ReadFile(file, &first[0], static_cast<DWORD>(first.size()), &read, nullptr));
    EXPECT_TRUE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
    EXPECT_TRUE(ReadFile(file, &last[0], static_cast<DWORD>(last.size()), &read, nullptr));
    CloseHandle(file);
    EXPECT_EQ(first, head);
    EXPECT_EQ(last, end);
    EXPECT_FALSE(JournalThere());
}

// ---------------------------------------------------------------------------
// Calls at once: when they are done, the file holds the cleaned text, and no
// journal is left. Readers are never kept out; as with any in-place save, a
// reader may find the text while it is written (counted, not a failure).

// A startup file of about 64 KiB: one with nothing to drop (CR LF lines, so
// the cleaning gives it back as it is), one with lines to drop and LF ends.
std::string ConcurrencyFile(bool withDrops) {
    std::string text;
    for (int line = 0; text.size() < 64000; ++line) {
        if (withDrops && line % 7 == 3) text += "REM ** Quorvane guard " + std::to_string(line) + "\n";
        text += "SET PATH=C:\\TOOLS\\LINE" + std::to_string(line) + (withDrops ? "\n" : "\r\n");
    }
    return text;
}

// Reads the file as another program would, while the calls run; every open
// for reading must succeed.
struct Watch {
    std::string before;
    std::string after;
    int reads = 0;
    int refused = 0;
    int torn = 0;

    void Look() {
        std::string now;
        const HANDLE file = CreateFileA(kStartupFilePath, GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            ++refused;
            return;
        }
        char part[65536];
        DWORD read = 0;
        while (ReadFile(file, part, sizeof(part), &read, nullptr) && read > 0) now.append(part, read);
        CloseHandle(file);
        ++reads;
        if (now != before && now != after) ++torn;
    }
};

// Starts the processes together, watches the file (unless watch is null)
// until all have ended and gives back what each printed. Gives back what
// failed (with Windows' error) when one could not be run, else "".
std::string RunAtOnce(const std::vector<std::string>& commandLines, Watch* watch, std::vector<std::string>* outputs) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    std::vector<PROCESS_INFORMATION> started;
    std::vector<HANDLE> outs;
    std::string failed;
    const auto fail = [&failed](const std::string& what) {
        failed = what + ": error " + std::to_string(GetLastError());
    };
    char folder[MAX_PATH];
    char outPath[MAX_PATH];
    if (GetTempPathA(MAX_PATH, folder) == 0) fail("GetTempPathA");
    for (const std::string& line : commandLines) {
        if (!failed.empty()) break;
        if (GetTempFileNameA(folder, "qvo", 0, outPath) == 0) {
            fail(std::string("GetTempFileNameA in ") + folder);
            break;
        }
        const HANDLE out = CreateFileA(outPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (out == INVALID_HANDLE_VALUE) {
            fail(std::string("opening ") + outPath);
            DeleteFileA(outPath);
            break;
        }
        outs.push_back(out);
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out;
        startup.hStdError = out;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        std::string mutableLine = line;
        PROCESS_INFORMATION process{};
        if (!CreateProcessA(nullptr, &mutableLine[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                            &startup, &process)) {
            fail("starting " + line);
            break;
        }
        started.push_back(process);
    }
    // The processes that did start run to their end either way, so that
    // none is left suspended.
    for (const PROCESS_INFORMATION& process : started) ResumeThread(process.hThread);
    for (const PROCESS_INFORMATION& process : started) {
        while (WaitForSingleObject(process.hProcess, 1) == WAIT_TIMEOUT) {
            if (watch != nullptr) watch->Look();
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    outputs->clear();
    for (HANDLE out : outs) {
        std::string text;
        SetFilePointer(out, 0, nullptr, FILE_BEGIN);
        char part[4096];
        DWORD read = 0;
        while (ReadFile(out, part, sizeof(part), &read, nullptr) && read > 0) text.append(part, read);
        CloseHandle(out);
        outputs->push_back(text);
    }
    return failed;
}

struct Rounds {
    int rounds;
    int callsEach;
};

// Fewer under emulation, where each process costs seconds.
Rounds ConcurrencyRounds() {
    const char* emulated = std::getenv("VEZIVOD_WINE_QEMU");
    if (emulated != nullptr && emulated[0] != '\0') return {4, 10};
    return {12, 25};
}

TEST_F(StartupFile, TwoProcessesAtOnceEndWithTheCleanedText) {
    const Rounds r = ConcurrencyRounds();
    std::string line = "\"" + ProgramFolder() + "qvhost.exe\"";
    for (int i = 0; i < r.callsEach; ++i) line += " QV_AutoAppend";
    std::string expected;
    for (int i = 0; i < r.callsEach; ++i) expected += "QV_AutoAppend = 0\r\n";
    for (bool withDrops : {false, true}) {
        SCOPED_TRACE(withDrops ? "lines to drop" : "nothing to drop");
        const std::string content = ConcurrencyFile(withDrops);
        Watch watch{content, Cleaned(content)};
        ASSERT_EQ(watch.after == content, !withDrops);
        for (int round = 0; round < r.rounds; ++round) {
            SCOPED_TRACE(round);
            RemoveStartupFile();
            Create(content, FILE_ATTRIBUTE_ARCHIVE);
            std::vector<std::string> outputs;
            ASSERT_EQ(RunAtOnce({line, line}, &watch, &outputs), "");
            for (const std::string& output : outputs) {
                std::string normal = output;
                // qvhost may write LF or CR LF line ends.
                std::string crlf;
                for (char c : normal) {
                    if (c == '\r') continue;
                    if (c == '\n') crlf += '\r';
                    crlf += c;
                }
                EXPECT_EQ(crlf, expected);
            }
            EXPECT_TRUE(SameText(Bytes(), watch.after));
            EXPECT_FALSE(JournalThere());
        }
        EXPECT_EQ(watch.refused, 0) << "a reader was kept out";
        std::printf("%s: %d rounds of 2 processes x %d calls, %d reads beside them, %d while a call wrote\n",
                    withDrops ? "lines to drop" : "nothing to drop", r.rounds, r.callsEach, watch.reads, watch.torn);
    }
}

TEST_F(StartupFile, TwoThreadsAtOnceEndWithTheCleanedText) {
    const PlainExport autoAppend = PlainFn("QV_AutoAppend");
    ASSERT_NE(autoAppend, nullptr);
    constexpr int kRounds = 20;
    constexpr int kCallsEach = 25;
    for (bool withDrops : {false, true}) {
        SCOPED_TRACE(withDrops ? "lines to drop" : "nothing to drop");
        const std::string content = ConcurrencyFile(withDrops);
        Watch watch{content, Cleaned(content)};
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            RemoveStartupFile();
            Create(content, FILE_ATTRIBUTE_ARCHIVE);
            int failed[2] = {0, 0};
            std::atomic<int> ended{0};
            std::thread calls[2];
            for (int t = 0; t < 2; ++t) {
                calls[t] = std::thread([&, t] {
                    for (int i = 0; i < kCallsEach; ++i) failed[t] += autoAppend() != 0 ? 1 : 0;
                    ++ended;
                });
            }
            while (ended < 2) {
                watch.Look();
                Sleep(1);
            }
            for (std::thread& call : calls) call.join();
            EXPECT_EQ(failed[0] + failed[1], 0);
            EXPECT_TRUE(SameText(Bytes(), watch.after));
            EXPECT_FALSE(JournalThere());
        }
        EXPECT_EQ(watch.refused, 0) << "a reader was kept out";
    }
}

// The numbers of the lines that startup_appender appended, in file order.
std::vector<unsigned long> AppendedLines(const std::string& text) {
    std::vector<unsigned long> numbers;
    const std::string mark = "ECHO appended ";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        numbers.push_back(std::strtoul(text.c_str() + at + mark.size(), nullptr, 10));
    }
    return numbers;
}

// Lines of the output that are "QV_AutoAppend = RESULT", by result.
void CountResults(const std::string& output, int* cleaned, int* failed, int* other) {
    for (std::size_t at = output.find("QV_AutoAppend = "); at != std::string::npos;
         at = output.find("QV_AutoAppend = ", at + 1)) {
        const long result = std::strtol(output.c_str() + at + 16, nullptr, 10);
        if (result == 0) {
            ++*cleaned;
        } else if (result == -1) {
            ++*failed;
        } else {
            ++*other;
        }
    }
}

TEST_F(StartupFile, AppendingProgramBesideTheCallsLosesNoLine) {
    // Another program appends numbered lines while qvhost calls the export
    // again and again: each call either cleans the file (after the program
    // let go of it) or fails, and after each round every line appended is in
    // the file, in order, once. Held once for most of a second, as a program
    // that writes line after line; or a burst at a time.
    const bool emulated = std::getenv("VEZIVOD_WINE_QEMU") != nullptr && std::getenv("VEZIVOD_WINE_QEMU")[0] != '\0';
    struct Case {
        const char* label;
        const char* lasting;  // milliseconds, lines a burst, pause
        const char* burst;
        const char* pause;
    };
    const Case cases[] = {
        {"held for 700 lines", emulated ? "3000" : "1500", "700", "50"},
        {"bursts of 15 lines", emulated ? "3000" : "1500", "15", "10"},
    };
    const int rounds = emulated ? 2 : 4;
    const int calls = emulated ? 6 : 20;
    std::string content;
    for (int line = 0; content.size() < 8000; ++line) {
        content += "SET PATH=C:\\TOOLS\\LINE" + std::to_string(line) + "\r\n";
        if (line % 9 == 4) content += "REM ** Quorvane guard " + std::to_string(line) + "\r\n";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int cleaned = 0;
        int failed = 0;
        int other = 0;
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(round);
            RemoveStartupFile();
            Create(content, FILE_ATTRIBUTE_ARCHIVE);
            const std::string appender = "\"" + ProgramFolder() + "startup_appender.exe\" " +
                                         std::string(kStartupFilePath) + " " + c.lasting + " " + c.burst + " " +
                                         c.pause;
            std::string host = "\"" + ProgramFolder() + "qvhost.exe\"";
            for (int i = 0; i < calls; ++i) host += " QV_AutoAppend";
            std::vector<std::string> outputs;
            ASSERT_EQ(RunAtOnce({appender, host}, nullptr, &outputs), "");
            const unsigned long count = std::strtoul(outputs[0].c_str(), nullptr, 10);
            ASSERT_GT(count, 0u) << "the appender wrote nothing: " << outputs[0];
            std::vector<unsigned long> want(count);
            for (unsigned long i = 0; i < count; ++i) want[i] = i;
            EXPECT_EQ(AppendedLines(Bytes()), want);
            CountResults(outputs[1], &cleaned, &failed, &other);
            EXPECT_FALSE(JournalThere());
        }
        EXPECT_EQ(other, 0);
        EXPECT_EQ(cleaned + failed, rounds * calls);
        std::printf("%s: %d calls cleaned the file, %d failed\n", c.label, cleaned, failed);
    }
}

// Starts qvhost to call the export once, suspended until resumed.
bool StartCall(PROCESS_INFORMATION* process) {
    std::string line = "\"" + ProgramFolder() + "qvhost.exe\" QV_AutoAppend";
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    return CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, process) != 0;
}

void EndCall(PROCESS_INFORMATION* process, bool kill) {
    if (kill) TerminateProcess(process->hProcess, 9);
    WaitForSingleObject(process->hProcess, INFINITE);
    CloseHandle(process->hThread);
    CloseHandle(process->hProcess);
}

TEST_F(StartupFile, CallsKilledAtAnyMomentLeaveNothingAfterTheNextCall) {
    // Calls killed (TerminateProcess) while they work, one for sure while its
    // journal is there, others at random moments: each leaves the old text,
    // the cleaned text, or a torn text with its journal; the next call
    // finishes or rolls back, cleans, and leaves nothing beside the file.
    std::string content;
    while (content.size() < (4u << 20)) content += "SET PATH=C:\\TOOLS;C:\\DOS\nREM ** Quorvane\r\n";
    const std::string cleaned = Cleaned(content);
    std::srand(GetTickCount());
    int journals = 0;
    for (int kill = 0; kill < 6; ++kill) {
        SCOPED_TRACE(kill);
        RemoveStartupFile();
        Create(content, FILE_ATTRIBUTE_ARCHIVE);
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(StartCall(&process));
        if (kill < 2) {
            while (!JournalThere() && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) Sleep(0);
        } else {
            Sleep(static_cast<DWORD>(std::rand() % 1500));
        }
        EndCall(&process, true);
        const std::string left = Bytes();
        if (JournalThere()) {
            ++journals;
        } else {
            EXPECT_TRUE(left == content || left == cleaned) << "a torn file without its journal";
        }
        EXPECT_EQ(AutoAppend(), 0);
        EXPECT_TRUE(SameText(Bytes(), cleaned));
        EXPECT_FALSE(JournalThere());
        EXPECT_EQ(LeftoverNewFiles(), std::vector<std::string>{});
    }
    EXPECT_GT(journals, 0) << "no call was killed while its journal was there: nothing to finish is staged";
}

// The size of the journal a call is writing, or -1.
LONGLONG JournalSize() {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(kJournalPath, GetFileExInfoStandard, &data)) return -1;
    return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

TEST_F(StartupFile, NoProgramCanStartWritingWhileTheCallWorks) {
    // A call stopped while it writes its journal holds the file: another
    // program can read it, but not open it for writing.
    std::string content;
    while (content.size() < (24u << 20)) content += "SET PATH=C:\\TOOLS;C:\\DOS\r\nREM ** Quorvane\r\n";
    const auto full = static_cast<LONGLONG>(content.size());
    Create(content, FILE_ATTRIBUTE_ARCHIVE);
    bool caught = false;
    for (int attempt = 0; attempt < 3 && !caught; ++attempt) {
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(StartCall(&process));
        LONGLONG size = -1;
        while ((size = JournalSize()) < 0 && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) Sleep(0);
        SuspendThread(process.hThread);
        size = JournalSize();
        if (size >= 0 && size < full) {
            caught = true;
            const HANDLE writer = CreateFileA(kStartupFilePath, FILE_APPEND_DATA | SYNCHRONIZE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            const DWORD error = GetLastError();
            EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "a program opened the file for writing while the call held it";
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
            std::string bytes;
            EXPECT_TRUE(ReadBytes(kStartupFilePath, &bytes)) << "a reader is kept out";
        }
        ResumeThread(process.hThread);
        EndCall(&process, false);
        if (!caught) Create(content, FILE_ATTRIBUTE_ARCHIVE);
    }
    ASSERT_TRUE(caught) << "the call was never stopped while it wrote its journal: nothing is staged";
    EXPECT_TRUE(SameText(Bytes(), Cleaned(content)));
    EXPECT_FALSE(JournalThere());
}

TEST_F(StartupFile, OnlyNewFilesThatNoCallNeedsAreRemoved) {
    // Beside the startup file: a new file of a call at work (it holds the
    // file open), names that are not the calls' own, and a folder under
    // such a name. The call removes only the file nobody holds.
    Create(kSample, FILE_ATTRIBUTE_ARCHIVE);
    const char kLeftOver[] = "C:\\~qv0000fff1-00000002-00000000.tmp";
    const char kAtWork[] = "C:\\~qv0000fff1-00000003-00000000.tmp";
    const char* const kNotOurs[] = {"C:\\~qvnotours.tmp", "C:\\~qv0000fff1-00000004-0000000.tmp",
                                    "C:\\~qv0000FFF1-00000005-00000000.tmp"};
    const char kFolder[] = "C:\\~qv0000fff1-00000006-00000000.tmp";
    ASSERT_TRUE(WriteBytes(kLeftOver, "left over"));
    ASSERT_TRUE(SetFileAttributesA(kLeftOver, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    const HANDLE atWork = CreateFileA(kAtWork, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(atWork, INVALID_HANDLE_VALUE);
    for (const char* name : kNotOurs) ASSERT_TRUE(WriteBytes(name, "not ours"));
    ASSERT_TRUE(CreateDirectoryA(kFolder, nullptr));

    EXPECT_EQ(AutoAppend(), 0);
    EXPECT_EQ(GetFileAttributesA(kLeftOver), INVALID_FILE_ATTRIBUTES) << "the leftover is still there";
    EXPECT_NE(GetFileAttributesA(kAtWork), INVALID_FILE_ATTRIBUTES) << "the new file of a call at work was removed";
    for (const char* name : kNotOurs) {
        std::string bytes;
        EXPECT_TRUE(ReadBytes(name, &bytes) && bytes == "not ours") << name;
        DeleteFileA(name);
    }
    const DWORD folder = GetFileAttributesA(kFolder);
    EXPECT_TRUE(folder != INVALID_FILE_ATTRIBUTES && (folder & FILE_ATTRIBUTE_DIRECTORY) != 0);
    CloseHandle(atWork);
    DeleteFileA(kAtWork);
    RemoveDirectoryA(kFolder);
    SetFileAttributesA(kLeftOver, FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(kLeftOver);
}

// Run by tests/tool/test-startup-file under a file-size limit of
// VEZIVOD_FSIZE_LIMIT bytes (RLIMIT_FSIZE with SIGXFSZ ignored, so a write
// past it fails). The startup file and its journal fit under the limit and
// its cleaned text does not: the in-place write fails, and the call puts the
// old text back from the journal at once.
using StartupFileUnderLimit = StartupFile;

TEST_F(StartupFileUnderLimit, FailedWriteLeavesTheOldFileAndNoJournal) {
    const char* limitText = std::getenv("VEZIVOD_FSIZE_LIMIT");
    if (limitText == nullptr) GTEST_SKIP() << "runs under a file-size limit, from tests/tool/test-startup-file";
    const std::size_t limit = std::strtoul(limitText, nullptr, 10);
    ASSERT_GT(limit, 16384u);

    // The limit is in force: a file cannot grow past it.
    const char kProbe[] = "C:\\vezivod-limit-probe.tmp";
    const HANDLE probe = CreateFileA(kProbe, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(probe, INVALID_HANDLE_VALUE);
    const std::string filler(limit + 4096, 'x');
    DWORD written = 0;
    const bool grew = WriteFile(probe, filler.data(), static_cast<DWORD>(filler.size()), &written, nullptr) &&
                      written == filler.size();
    CloseHandle(probe);
    DeleteFileA(kProbe);
    ASSERT_FALSE(grew) << "a file grew past " << limit << " bytes: the file-size limit is not in force";

    std::string content;
    for (int line = 0; content.size() + 64 < limit - 4096; ++line) {
        if (line % 100 == 7) content += "deltree /y c:\\qv" + std::to_string(line) + "\n";
        content += "SET A" + std::to_string(line) + "\n";
    }
    const std::string cleaned = Cleaned(content);
    ASSERT_LT(content.size(), limit);
    ASSERT_GT(cleaned.size(), limit + 4096);

    for (DWORD attributes : {static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
                             static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE)}) {
        SCOPED_TRACE(attributes);
        RemoveStartupFile();
        Create(content, attributes);
        EXPECT_EQ(AutoAppend(), -1);
        EXPECT_TRUE(SameText(Bytes(), content));
        EXPECT_EQ(StartupFileAttributes(), Observed(attributes));
        EXPECT_FALSE(JournalThere());
    }
}

}  // namespace
