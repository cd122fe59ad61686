// What audit reads from a registry file is what QV_CompPass reads once
// Registry Editor has imported it: each file is imported with regedit /S,
// the values RegQueryValueExA hands over must be the bytes the reader gives,
// and QV_CompPass must accept a password, and one changed in a single
// character, exactly as the description of the stored value says.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/guarded_table.h"
#include "password/password_format.h"
#include "password/scramble.h"
#include "reg_file.h"
#include "win/dll_fixture.h"
#include "win/passwords_key_fixture.h"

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
    // Writes file and imports it as regedit /S does it from a setup script.
    static void Import(const std::string& file) {
        char folder[MAX_PATH];
        char path[MAX_PATH];
        ASSERT_NE(GetTempPathA(sizeof(folder), folder), 0u);
        ASSERT_NE(GetTempFileNameA(folder, "reg", 0, path), 0u);
        HANDLE handle = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        const BOOL wrote = WriteFile(handle, file.data(), static_cast<DWORD>(file.size()), &written, nullptr);
        CloseHandle(handle);
        ASSERT_TRUE(wrote && written == file.size());
        std::string command = std::string("regedit.exe /S \"") + path + "\"";
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        const BOOL started =
            CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
        if (started) {
            WaitForSingleObject(process.hProcess, 100000);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
        DeleteFileA(path);
        ASSERT_TRUE(started) << "regedit.exe did not start: error " << GetLastError();
    }

    // A value as RegQueryValueExA hands it over, without a read limit.
    static Stored Query(const char* name) {
        Stored stored;
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPasswordsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return stored;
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
        const vezivod::RegValue* values[] = {&parse->keys[parse->chosen].master, &parse->keys[parse->chosen].access};
        const char* const names[] = {"Master", "Access"};
        const std::string* passwords[] = {&masterPassword, &accessPassword};
        for (int v = 0; v < 2; ++v) {
            SCOPED_TRACE(names[v]);
            const Stored imported = Query(names[v]);
            ASSERT_EQ(values[v]->present, imported.present);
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

}  // namespace
