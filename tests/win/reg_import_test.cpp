// What audit reads from a registry file is what QV_CompPass reads once
// Registry Editor has imported it: each file is imported with regedit /S,
// the values RegQueryValueExA hands over must be the bytes the reader gives,
// and QV_CompPass must accept a password, and one changed in a single
// character, exactly as the description of the stored value says. The
// table of files regedit reads in ways easy to get wrong is imported over
// values already there: what the reader says for certain must be what the
// registry holds, its verdict never safer than the registry's, and the key
// exported again by regedit /E must read as the registry holds it. Files of
// a grammar of exact forms and near-misses are imported the same way: audit
// says "ok" only where the import leaves what it read.
#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audit_report.h"
#include "common/guarded_table.h"
#include "common/reg_file_cases.h"
#include "common/reg_file_generator.h"
#include "commands.h"
#include "password/password_format.h"
#include "password/scramble.h"
#include "reg_file.h"
#include "win/dll_fixture.h"
#include "tools/common/dll_beside_program.h"
#include "win/passwords_key_fixture.h"
#include "win/program_run.h"

namespace {

// The scrambled text of a password as the bytes of a string.
std::string ScrambledString(const std::string& typed) {
    const std::vector<std::uint8_t> bytes = ScrambledText(typed);
    return std::string(bytes.begin(), bytes.end());
}

// A text as a REG_SZ value line: regedit's two escapes.
std::string StringLine(const char* name, const std::string& text) {
    std::string line = std::string("\"") + name + "\"=\"";
    for (char c : text) {
        if (c == '\\' || c == '"') line += '\\';
        line += c;
    }
    return line + "\"\r\n";
}

// Bytes as a hex: value line, wrapped as regedit wraps it.
std::string HexLine(const char* name, const char* type, const std::string& bytes) {
    std::string line = std::string("\"") + name + "\"=" + type + ":";
    char digits[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(digits, sizeof(digits), "%02x", static_cast<unsigned char>(bytes[i]));
        line += digits;
        if (i + 1 < bytes.size()) line += (i + 1) % 25 == 0 ? ",\\\r\n  " : ",";
    }
    return line + "\r\n";
}

// Code page 1252 text as a version 5 file holds it: UTF-16LE after its mark.
std::string Utf16From1252(const std::string& text) {
    static const std::uint16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                            0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out = "\xff\xfe";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const std::uint16_t unit = byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte;
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

struct Stored {
    bool present = false;
    std::string bytes;
};

// The passwords key is the fixture's while a test runs; QV_CompPass is at
// hand.
class RegImportTest : public CompPassTest {
protected:
    static std::string TempPath() {
        char folder[MAX_PATH];
        char path[MAX_PATH];
        EXPECT_NE(GetTempPathA(sizeof(folder), folder), 0u);
        EXPECT_NE(GetTempFileNameA(folder, "reg", 0, path), 0u);
        return path;
    }

    static void Regedit(const std::string& arguments) {
        std::string command = "regedit.exe " + arguments;
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        const BOOL started =
            CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
        ASSERT_TRUE(started) << "regedit.exe did not start: error " << GetLastError();
        WaitForSingleObject(process.hProcess, 100000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }

    // Writes file and imports it as regedit /S does it from a setup script.
    static void Import(const std::string& file) {
        const std::string path = TempPath();
        HANDLE handle =
            CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        const BOOL wrote = WriteFile(handle, file.data(), static_cast<DWORD>(file.size()), &written, nullptr);
        CloseHandle(handle);
        ASSERT_TRUE(wrote && written == file.size());
        Regedit("/S \"" + path + "\"");
        DeleteFileA(path.c_str());
    }

    // The key as regedit /E writes it; empty when there is no such key.
    static std::string Export(const char* key) {
        const std::string path = TempPath();
        DeleteFileA(path.c_str());
        Regedit("/E \"" + path + "\" \"HKEY_LOCAL_MACHINE\\" + key + "\"");
        std::string text;
        HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return text;
        char buffer[4096];
        DWORD count = 0;
        while (ReadFile(handle, buffer, sizeof(buffer), &count, nullptr) && count > 0) text.append(buffer, count);
        CloseHandle(handle);
        DeleteFileA(path.c_str());
        return text;
    }

    // A value as RegQueryValueExA hands it over, without a read limit.
    static Stored Query(const char* name, const char* path = kPasswordsKey) {
        Stored stored;
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return stored;
        std::vector<std::uint8_t> data(8192);
        DWORD size = static_cast<DWORD>(data.size());
        stored.present = RegQueryValueExA(key, name, nullptr, nullptr, data.data(), &size) == ERROR_SUCCESS;
        RegCloseKey(key);
        if (stored.present) stored.bytes.assign(reinterpret_cast<const char*>(data.data()), size);
        return stored;
    }

    std::int32_t Check(const std::string& typed) {
        GuardedTable table(4, 16, 64);
        table.SetParam(typed.c_str());
        return compPass_(table.block());
    }

    // The reader's values of file against the imported ones; then, for each
    // password made into a value, QV_CompPass against what the description
    // says each of its characters counts for.
    void CheckFile(const std::string& file, const std::string& masterPassword, const std::string& accessPassword) {
        auto parse = std::make_unique<vezivod::RegParse>();
        vezivod::RegParseStart(parse.get());
        const bool parsed =
            vezivod::RegParseFeed(parse.get(), reinterpret_cast<const std::uint8_t*>(file.data()), file.size()) &&
            vezivod::RegParseFinish(parse.get());
        ASSERT_TRUE(parsed) << parse->error;
        RemoveKeys();
        ASSERT_NO_FATAL_FAILURE(Import(file));
        const vezivod::RegValue* values[] = {&parse->keys[0].master, &parse->keys[0].access};
        const char* const names[] = {"Master", "Access"};
        const std::string* passwords[] = {&masterPassword, &accessPassword};
        for (int v = 0; v < 2; ++v) {
            SCOPED_TRACE(names[v]);
            const Stored imported = Query(names[v]);
            // Into an empty key: a value the file does not set stays absent.
            ASSERT_EQ(values[v]->state == vezivod::RegValueState::kSet, imported.present);
            const std::string read(reinterpret_cast<const char*>(values[v]->bytes), values[v]->length);
            EXPECT_EQ(read, imported.bytes);
            if (passwords[v]->empty()) continue;
            const std::string& password = *passwords[v];
            auto kept = std::make_unique<StoredPasswordKept>();
            DescribeStoredPassword(values[v]->bytes, values[v]->length, kept.get());
            const bool accepted = kept->accepted[password.size()];
            EXPECT_EQ(Check(password), accepted ? 1 : 0);
            if (!accepted) continue;
            const PasswordKept& what = kept->kept[password.size()];
            for (std::size_t i = 0; i < password.size(); ++i) {
                std::string changed = password;
                changed[i] = static_cast<char>(changed[i] ^ 0x01);
                const bool checked = i >= what.cut && i < what.cut + what.checked;
                EXPECT_EQ(Check(changed), checked ? 0 : 1) << "character " << i + 1;
            }
        }
        vezivod::RegParseWipe(parse.get());
    }

};

const char kKeyLine[] = "[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords]\r\n";

TEST_F(RegImportTest, UnicodeExportWithStrings) {
    // REG_SZ in a UTF-16 file: the scrambled text of "@bce" (249 bytes with
    // its terminator) keeps every character; that of "Quorvane-77" needs 251
    // and reads as empty. hex(2) data are UTF-16 text.
    const std::string text = std::string("Windows Registry Editor Version 5.00\r\n\r\n") + kKeyLine +
                             StringLine("Master", ScrambledString("@bce")) +
                             HexLine("Access", "hex(2)", std::string("x\0\xac\x20\xe9\0\0\0", 8)) + "\r\n";
    CheckFile(Utf16From1252(text), "@bce", "");
    const std::string tooLong = std::string("Windows Registry Editor Version 5.00\r\n\r\n") + kKeyLine +
                                StringLine("Master", ScrambledString("Quorvane-77")) + "\r\n";
    CheckFile(Utf16From1252(tooLong), "Quorvane-77", "");
}

TEST_F(RegImportTest, AnsiExportWithStringAndWrappedHex) {
    // A REG_SZ of bytes above 127 with escapes, cut by an at sign; a
    // REG_BINARY over ten lines.
    const std::string text = std::string("REGEDIT4\r\n\r\n") + kKeyLine + StringLine("Master", ScrambledString("ab@e")) +
                             HexLine("Access", "hex", ScrambledString("Quorvane-77")) + "\r\n";
    CheckFile(text, "ab@e", "Quorvane-77");
}

TEST_F(RegImportTest, LaterLinesWin) {
    const std::string text = std::string("REGEDIT4\r\n\r\n") + kKeyLine + HexLine("Master", "hex", "x") +
                             HexLine("Access", "hex", "x") + "\"Master\"=-\r\n" + kKeyLine +
                             HexLine("access", "hex", ScrambledString(std::string(30, 'k'))) + "\r\n";
    CheckFile(text, "", std::string(30, 'k'));
}

// vezivod.exe audit, run as a user runs it; its standard output and exit code.
ProgramRun RunAudit(const std::string& arguments) {
    return RunProgram("\"" + ProgramFolder() + "vezivod.exe\" audit " + arguments);
}

std::string WriteTemp(const std::string& text) {
    char folder[MAX_PATH];
    char path[MAX_PATH];
    EXPECT_NE(GetTempPathA(sizeof(folder), folder), 0u);
    EXPECT_NE(GetTempFileNameA(folder, "reg", 0, path), 0u);
    HANDLE handle = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(handle);
    return path;
}

// The lines audit --registry prints of the view that a program of this
// width reads (the one regedit.exe of this width imports into), without the
// view's heading; and the exit status that goes with them. The status is
// that of the 32-bit view: on 64-bit Windows, where these imports land in
// the 64-bit view, the 32-bit product finds nothing there (3).
std::string OwnView(const std::string& out) {
    const char* heading = sizeof(void*) == 8 ? "64-bit view, " : "HKEY_LOCAL_MACHINE\\Software\\Denholt";
    const std::size_t at = out.find(heading);
    if (at == std::string::npos) return "no heading '" + std::string(heading) + "' in: " + out;
    std::string lines;
    std::size_t start = out.find('\n', at);
    while (start != std::string::npos && start + 1 < out.size()) {
        const std::size_t end = out.find('\n', start + 1);
        const std::string line = out.substr(start + 1, end == std::string::npos ? std::string::npos : end - start);
        if (line.rfind("Master: ", 0) != 0 && line.rfind("Access: ", 0) != 0) break;
        lines += line;
        start = end;
    }
    return lines;
}
DWORD OwnViewStatus(DWORD status) { return sizeof(void*) == 8 ? 3 : status; }

// audit --registry reads the values where QV_CompPass reads them: after an
// import, it says what audit of the file says where the file is certain,
// and the registry's own answer where the file cannot tell.
TEST_F(RegImportTest, AuditOfTheRegistryAfterAnImport) {
    const std::string header = std::string("REGEDIT4\r\n\r\n") + kKeyLine;
    const std::string weakMaster = HexLine("Master", "hex", ScrambledString("Quorvane-7"));
    const std::string weakAccess = HexLine("Access", "hex", ScrambledString("ab@d"));
    const std::string strongMaster = StringLine("Master", ScrambledString("@bce"));
    const char* const weakLines =
        "Master: 10 characters: 9 checked (1 to 9); character 10 has no slot: 4^9 x 255 passwords match\n"
        "Master: verdict: weak: only 9 of its 10 characters are checked\n"
        "Access: 4 characters: 2 checked (3 to 4); characters 1 to 2 are cut off by character 3, whose six low bits "
        "are zero: 4 x 3 x 255^2 passwords match\n"
        "Access: verdict: weak: only 2 of its 4 characters are checked\n";
    struct Case {
        const char* label;
        std::string file;  // imported after the key is removed (none: nothing imported)
        std::string out;   // what audit --registry prints
        DWORD status;
        bool sameAsFile;   // audit of the file prints the same
        DWORD fileStatus;  // audit of the file's exit code
    };
    const Case cases[] = {
        {"no key", "",
         "Master: no value\nMaster: verdict: none: no password is accepted through it\n"
         "Access: no value\nAccess: verdict: none: no password is accepted through it\n",
         3, false, 0},
        {"weak values", header + weakMaster + weakAccess, weakLines, 1, true, 1},
        {"a string and a deletion", header + weakAccess + strongMaster + "\"Access\"=-\r\n",
         "Master: 4 characters: all 4 checked: 4^3 x 3 passwords match\nMaster: verdict: ok: every character is checked, but by its six low bits only (4 and t, a and ! pass for each other): 4^3 x 3 passwords of 4 characters match\n"
         "Access: no value\nAccess: verdict: none: no password is accepted through it\n",
         0, false, 0},
        // The file is unsure of what a blank after '[' does; the registry is not.
        {"a key line read apart", header + weakAccess + "[ HKEY_LOCAL_MACHINE\\Software\\Other]\r\n" + weakMaster,
         weakLines, 1, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RemoveKeys();
        if (!c.file.empty()) {
            ASSERT_NO_FATAL_FAILURE(Import(c.file));
        }
        const ProgramRun registry = RunAudit("--registry");
        EXPECT_EQ(OwnView(registry.out), c.out);
        EXPECT_EQ(registry.status, OwnViewStatus(c.status));
        if (c.file.empty()) continue;
        const std::string path = WriteTemp(c.file);
        const ProgramRun file = RunAudit("\"" + path + "\"");
        DeleteFileA(path.c_str());
        EXPECT_EQ(file.out == OwnView(registry.out), c.sameAsFile) << file.out;
        EXPECT_EQ(file.status, c.fileStatus) << file.out;
    }

    // A value longer than audit keeps still reads as over QV_CompPass's limit.
    RemoveKeys();
    ASSERT_NO_FATAL_FAILURE(Store("Master", REG_BINARY, std::vector<std::uint8_t>(5000, 'x')));
    const ProgramRun big = RunAudit("--registry");
    const std::string own = OwnView(big.out);
    EXPECT_EQ(own.substr(0, own.find('\n')),
              "Master: 5000 bytes, more than the 250 that QV_CompPass reads: it reads as empty");
    EXPECT_EQ(big.status, OwnViewStatus(1));
}

// The passwords key under each path a file may reach, below HKLM.
const char* const kKeyPaths[2] = {"Software\\Denholt\\Quorvane\\Passwords",
                                  "Software\\Wow6432Node\\Denholt\\Quorvane\\Passwords"};

vezivod::RegValue RegistryValue(const Stored& stored) {
    vezivod::RegValue value;
    value.state = stored.present ? vezivod::RegValueState::kSet : vezivod::RegValueState::kAbsent;
    value.length = stored.bytes.size();
    std::memcpy(value.bytes, stored.bytes.data(), std::min(stored.bytes.size(), sizeof(value.bytes)));
    return value;
}

// Files imported over a weak value in both names of both keys: a value the
// file does not reach keeps it.
class RegeditOverWeakValues : public RegImportTest {
protected:
    void TearDown() override {
        RemoveAll();
        RegImportTest::TearDown();
    }

    static void RemoveAll() {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Denholt");
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Wow6432Node\\Denholt");
        RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Vezivod Test");
    }

    static void StoreSentinels(const std::string& sentinel) {
        for (const char* path : kKeyPaths) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            for (const char* name : {"Master", "Access"}) {
                RegSetValueExA(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(sentinel.data()),
                               static_cast<DWORD>(sentinel.size()));
            }
            RegCloseKey(key);
        }
    }
};

// The table, a group of files a test.
class RegeditTableTest : public RegeditOverWeakValues, public testing::WithParamInterface<const char*> {};

TEST_P(RegeditTableTest, RegeditLeavesWhatAuditReads) {
    // Any 18-character password opens it: a value that is kept must never
    // pass for a safe one.
    const std::string sentinel = ScrambledString(std::string(18, 's'));
    const char* qemu = std::getenv("VEZIVOD_WINE_QEMU");
    const bool emulated = qemu != nullptr && qemu[0] != '\0';
    std::size_t cases = 0;
    for (const reg_cases::RegCase& c : reg_cases::RegCases()) {
        if (std::string(c.group) != GetParam()) continue;
        ++cases;
        SCOPED_TRACE(c.label);
        RemoveAll();
        ASSERT_NO_FATAL_FAILURE(StoreSentinels(sentinel));
        ASSERT_NO_FATAL_FAILURE(Import(c.file));

        auto parse = std::make_unique<vezivod::RegParse>();
        vezivod::RegParseStart(parse.get());
        const bool read =
            vezivod::RegParseFeed(parse.get(), reinterpret_cast<const std::uint8_t*>(c.file.data()), c.file.size()) &&
            vezivod::RegParseFinish(parse.get());
        for (int k = 0; k < 2; ++k) {
            for (int v = 0; v < 2; ++v) {
                const char* name = v == 0 ? "Master" : "Access";
                SCOPED_TRACE(testing::Message() << name << " under " << kKeyPaths[k]);
                const Stored stored = Query(name, kKeyPaths[k]);
                if (!read) {
                    // A file audit refuses is one regedit imports nothing of.
                    EXPECT_TRUE(stored.present && stored.bytes == sentinel);
                    continue;
                }
                const vezivod::RegValue& value = v == 0 ? parse->keys[k].master : parse->keys[k].access;
                const std::string bytes(reinterpret_cast<const char*>(value.bytes),
                                        std::min(value.length, sizeof(value.bytes)));
                switch (value.state) {
                case vezivod::RegValueState::kSet:
                    EXPECT_TRUE(stored.present);
                    EXPECT_EQ(stored.bytes.size(), value.length);
                    EXPECT_EQ(stored.bytes.substr(0, bytes.size()), bytes);
                    break;
                case vezivod::RegValueState::kDeleted:
                    EXPECT_FALSE(stored.present);
                    break;
                case vezivod::RegValueState::kUntouched:
                    EXPECT_TRUE(stored.present && stored.bytes == sentinel);
                    break;
                default:
                    break;  // Registry Editors may differ: regedit is held to nothing
                }
                const vezivod::AuditVerdict fromFile = vezivod::JudgeStoredValue(value);
                const vezivod::AuditVerdict fromRegistry = vezivod::JudgeStoredValue(RegistryValue(stored));
                if (vezivod::IsSafeVerdict(fromFile)) {
                    EXPECT_EQ(fromFile, fromRegistry);
                }
            }
        }
        vezivod::RegParseWipe(parse.get());

        // regedit's own export of the key reads as the registry holds it.
        // Under qemu-i386 every program started costs seconds, and the export
        // is the same code as in the 64-bit suite: the import is what counts.
        if (emulated) continue;
        const std::string exported = Export(kKeyPaths[c.key]);
        if (exported.empty()) continue;
        auto again = std::make_unique<vezivod::RegParse>();
        vezivod::RegParseStart(again.get());
        const bool readAgain =
            vezivod::RegParseFeed(again.get(), reinterpret_cast<const std::uint8_t*>(exported.data()),
                                  exported.size()) &&
            vezivod::RegParseFinish(again.get());
        const Stored master = Query("Master", kKeyPaths[c.key]);
        const Stored access = Query("Access", kKeyPaths[c.key]);
        if (!master.present && !access.present) continue;  // an export with neither value
        ASSERT_TRUE(readAgain) << again->error;
        const vezivod::RegValue* values[2] = {&again->keys[c.key].master, &again->keys[c.key].access};
        const Stored* stored[2] = {&master, &access};
        for (int v = 0; v < 2; ++v) {
            SCOPED_TRACE(v == 0 ? "Master, exported" : "Access, exported");
            if (!stored[v]->present) {
                EXPECT_EQ(values[v]->state, vezivod::RegValueState::kUntouched);
                continue;
            }
            // regedit's export is of the exact forms; only a character 1252
            // lacks comes back in it as it is stored, and a line end in a
            // string as Wine's escape \n, both in doubt.
            bool lineEnd = false;
            for (const Stored* value : stored) lineEnd = lineEnd || value->bytes.find_first_of("\r\n") != std::string::npos;
            if (values[v]->doubt == vezivod::RegDoubt::kCharacter ||
                (lineEnd && values[v]->doubt == vezivod::RegDoubt::kString)) {
                continue;
            }
            EXPECT_EQ(values[v]->state, vezivod::RegValueState::kSet) << values[v]->doubtLine << ": " << exported;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(values[v]->bytes),
                                  std::min(values[v]->length, sizeof(values[v]->bytes))),
                      stored[v]->bytes.substr(0, sizeof(values[v]->bytes)));
        }
        vezivod::RegParseWipe(again.get());
    }
    EXPECT_GT(cases, 0u);
}

INSTANTIATE_TEST_SUITE_P(Groups, RegeditTableTest,
                         testing::Values("lines", "keys", "deletions", "values", "exact", "tricks", "files"));

// vezivod audit FILE, run in this process: its exit status, its output and
// messages sent to NUL.
int AuditStatus(const std::string& path) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = _dup(1);
    const int savedErr = _dup(2);
    const int nul = _open("NUL", _O_WRONLY);
    _dup2(nul, 1);
    _dup2(nul, 2);
    char program[] = "vezivod";
    char command[] = "audit";
    std::string file = path;
    char* argv[] = {program, command, &file[0], nullptr};
    const int status = vezivod::RunTool(3, argv);
    _dup2(savedOut, 1);
    _dup2(savedErr, 2);
    _close(nul);
    _close(savedOut);
    _close(savedErr);
    return status;
}

// Files from the grammar of exact forms and near-misses, each imported by
// regedit over weak values: where audit says "ok" (exit 0), every value of
// each key it reports is what audit read and safe; where the file is all of
// exact forms, every value is what audit read, weak or not; regedit's
// export of what the import left reads in full, as it is. One regedit run
// a file: the registry is read back between imports. VEZIVOD_REG_GENERATOR_FILES
// sets how many (default 120, 20 s to a minute under Wine; 6 under qemu-i386, where
// each regedit run takes seconds), VEZIVOD_REG_GENERATOR_SEED the seed.
TEST_F(RegeditOverWeakValues, GeneratedFilesNeverPassForSafeWhenTheImportIsNot) {
    const char* qemu = std::getenv("VEZIVOD_WINE_QEMU");
    const char* filesText = std::getenv("VEZIVOD_REG_GENERATOR_FILES");
    const char* seedText = std::getenv("VEZIVOD_REG_GENERATOR_SEED");
    const unsigned files = filesText != nullptr ? static_cast<unsigned>(std::strtoul(filesText, nullptr, 10))
                           : qemu != nullptr && qemu[0] != '\0' ? 6u
                                                                  : 120u;
    const std::uint64_t seed = seedText != nullptr ? std::strtoull(seedText, nullptr, 10) : 30;
    reg_gen::Generator generator(seed);
    const std::string sentinel = ScrambledString(std::string(18, 's'));
    std::size_t said[4] = {0, 0, 0, 0};
    std::size_t exact = 0;
    for (unsigned i = 0; i < files; ++i) {
        const reg_gen::Generated file = generator.Next();
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", file " << i << ": " << testing::PrintToString(file.bytes));
        RemoveAll();
        ASSERT_NO_FATAL_FAILURE(StoreSentinels(sentinel));
        const std::string path = WriteTemp(file.bytes);
        const int status = AuditStatus(path);
        Regedit("/S \"" + path + "\"");
        DeleteFileA(path.c_str());
        // 0 ok, 1 weak or unsure, 2 unreadable, 3 nothing stored.
        ASSERT_GE(status, 0);
        ASSERT_LE(status, 3);
        ++said[status];

        auto parse = std::make_unique<vezivod::RegParse>();
        vezivod::RegParseStart(parse.get());
        parse->codePage = GetACP();
        const bool read =
            vezivod::RegParseFeed(parse.get(), reinterpret_cast<const std::uint8_t*>(file.bytes.data()),
                                  file.bytes.size()) &&
            vezivod::RegParseFinish(parse.get());
        const bool certain = read && parse->doubt == vezivod::RegDoubt::kNone;
        if (certain) ++exact;
        EXPECT_TRUE(status != 0 || certain);
        for (int k = 0; k < 2 && read; ++k) {
            for (int v = 0; v < 2; ++v) {
                const char* name = v == 0 ? "Master" : "Access";
                SCOPED_TRACE(testing::Message() << name << " under " << kKeyPaths[k]);
                const Stored stored = Query(name, kKeyPaths[k]);
                const vezivod::RegValue& value = v == 0 ? parse->keys[k].master : parse->keys[k].access;
                if (status == 0 && vezivod::RegKeyReached(parse->keys[k])) {
                    EXPECT_TRUE(vezivod::IsSafeVerdict(vezivod::JudgeStoredValue(RegistryValue(stored))));
                }
                if (!certain) continue;
                switch (value.state) {
                case vezivod::RegValueState::kSet:
                    EXPECT_TRUE(stored.present);
                    EXPECT_EQ(stored.bytes.size(), value.length);
                    EXPECT_EQ(stored.bytes.substr(0, sizeof(value.bytes)),
                              std::string(reinterpret_cast<const char*>(value.bytes),
                                          std::min(value.length, sizeof(value.bytes))));
                    break;
                case vezivod::RegValueState::kDeleted:
                    EXPECT_FALSE(stored.present);
                    break;
                default:
                    EXPECT_TRUE(stored.present && stored.bytes == sentinel);
                    break;
                }
            }
        }
        vezivod::RegParseWipe(parse.get());
        if (HasFatalFailure()) return;

        // Every eighth registry as regedit exports it: read in full, as it is.
        if (i % 8 != 0) continue;
        const Stored master = Query("Master");
        const Stored access = Query("Access");
        if (!master.present && !access.present) continue;
        const std::string exported = Export(kPasswordsKey);
        vezivod::RegParseStart(parse.get());
        parse->codePage = GetACP();
        ASSERT_TRUE(vezivod::RegParseFeed(parse.get(), reinterpret_cast<const std::uint8_t*>(exported.data()),
                                          exported.size()) &&
                    vezivod::RegParseFinish(parse.get()))
            << parse->error;
        const bool lineEnd = (master.bytes + access.bytes).find_first_of("\r\n") != std::string::npos;
        if (parse->doubt == vezivod::RegDoubt::kCharacter || (lineEnd && parse->doubt == vezivod::RegDoubt::kString)) {
            continue;
        }
        EXPECT_EQ(parse->doubt, vezivod::RegDoubt::kNone) << "line " << parse->doubtLine << " of the export";
        const Stored* stored[] = {&master, &access};
        const vezivod::RegValue* values[] = {&parse->keys[0].master, &parse->keys[0].access};
        for (int v = 0; v < 2; ++v) {
            EXPECT_EQ(values[v]->state, stored[v]->present ? vezivod::RegValueState::kSet
                                                           : vezivod::RegValueState::kUntouched);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(values[v]->bytes),
                                  std::min(values[v]->length, sizeof(values[v]->bytes))),
                      stored[v]->bytes.substr(0, sizeof(values[v]->bytes)));
        }
        vezivod::RegParseWipe(parse.get());
    }
    std::printf("%u files: audit said ok of %zu, not ok of %zu, refused %zu, nothing stored of %zu; %zu read as "
                "certain\n",
                files, said[0], said[1], said[2], said[3], exact);
}

}  // namespace
