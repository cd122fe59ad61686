// The 32-bit product reads its passwords in the 32-bit registry view
// (Software\Wow6432Node on 64-bit Windows), whatever wrote them. Each route
// the guide gives is taken as a user takes it (vezivod.exe, reg.exe and
// regedit.exe started as programs), and afterwards the 32-bit DLL's check
// must accept the password: QV_CompPass itself in the 32-bit build; in the
// 64-bit build, whose DLL reads the 64-bit view, the same comparison
// (TypedPasswordMatches, which QV_CompPass calls) over the values read in
// the 32-bit view. The 64-bit regedit's import must leave the 32-bit
// product refusing, and audit --registry must say where the values are.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "password/scramble.h"
#include "tools/common/dll_beside_program.h"
#include "registry_read.h"
#include "win/passwords_key_fixture.h"
#include "win/program_run.h"

namespace {

constexpr char kMaster[] = "M4ster!Pass9";
constexpr char kAccess[] = "open sesame";

void WriteFileText(const std::string& path, const std::string& text) {
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    const BOOL wrote = WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(handle);
    ASSERT_TRUE(wrote && written == text.size());
}

ProgramRun Vezivod(const std::string& arguments) { return RunProgram("\"" + ProgramFolder() + "vezivod.exe\" " + arguments); }

std::string SystemFolder() {
    char folder[MAX_PATH];
    EXPECT_NE(GetWindowsDirectoryA(folder, sizeof(folder)), 0u);
    return folder;
}

// The 32-bit regedit: in SysWOW64 on 64-bit Windows, where the folder named
// System32 holds the 64-bit one; the only one on 32-bit Windows.
std::string Regedit32() {
    return vezivod::RegistryHasTwoViews() ? SystemFolder() + "\\SysWOW64\\regedit.exe" : SystemFolder() + "\\regedit.exe";
}

class RegistryViews : public CompPassTest {
protected:
    void SetUp() override {
        CompPassTest::SetUp();
        RemoveBothViews();
        masterFile_ = TempPath("pw");
        accessFile_ = TempPath("pw");
        ASSERT_NO_FATAL_FAILURE(WriteFileText(masterFile_, std::string(kMaster) + "\r\n"));
        ASSERT_NO_FATAL_FAILURE(WriteFileText(accessFile_, std::string(kAccess) + "\r\n"));
    }
    void TearDown() override {
        RemoveBothViews();
        DeleteFileA(masterFile_.c_str());
        DeleteFileA(accessFile_.c_str());
        CompPassTest::TearDown();
    }

    static void RemoveBothViews() {
        for (REGSAM view : {REGSAM{KEY_WOW64_32KEY}, REGSAM{KEY_WOW64_64KEY}}) {
            for (const char* key : kKeysToRemove) RegDeleteKeyExA(HKEY_LOCAL_MACHINE, key, view, 0);
        }
    }

    // A value as it stands in one view; empty when absent.
    static std::vector<std::uint8_t> Value(REGSAM view, const char* name) {
        std::vector<std::uint8_t> data;
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPasswordsKey, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return data;
        data.resize(300);
        DWORD size = static_cast<DWORD>(data.size());
        if (RegQueryValueExA(key, name, nullptr, nullptr, data.data(), &size) == ERROR_SUCCESS) {
            data.resize(size);
        } else {
            data.clear();
        }
        RegCloseKey(key);
        return data;
    }

    static void Store32(const char* name, const std::string& password) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPasswordsKey, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const std::vector<std::uint8_t> text = ScrambledText(password);
        const LONG status = RegSetValueExA(key, name, 0, REG_BINARY, text.data(), static_cast<DWORD>(text.size()));
        RegCloseKey(key);
        ASSERT_EQ(status, ERROR_SUCCESS);
    }

    // Whether the 32-bit product accepts typed.
    bool Accepted32(const std::string& typed) {
#ifdef _WIN64
        const std::vector<std::uint8_t> master = Value(KEY_WOW64_32KEY, "Master");
        const std::vector<std::uint8_t> access = Value(KEY_WOW64_32KEY, "Access");
        return TypedPasswordMatches(typed.c_str(), master.data(), master.size(), access.data(), access.size());
#else
        return Check(typed) == 1;
#endif
    }

    // A registry file for both passwords, as scramble --reg prints it.
    std::string RegFile() {
        const ProgramRun run = Vezivod("scramble --reg --master-file \"" + masterFile_ + "\" --access-file \"" + accessFile_ +
                                "\"");
        EXPECT_EQ(run.status, 0u) << run.out;
        // The file's comment and the line on stderr name the 32-bit routes.
        EXPECT_NE(run.out.find("; For the 32-bit product: reg import FILE /reg:32, or the 32-bit regedit"),
                  std::string::npos);
        EXPECT_NE(run.out.find("warning: import this file for the 32-bit product with 'reg import FILE /reg:32'"),
                  std::string::npos);
        // What regedit reads: the file without the stderr line.
        std::string file;
        std::size_t start = 0;
        while (start < run.out.size()) {
            std::size_t end = run.out.find('\n', start);
            if (end == std::string::npos) end = run.out.size();
            const std::string line = run.out.substr(start, end - start);
            if (line.rfind("vezivod:", 0) != 0) file += line + "\r\n";
            start = end + 1;
        }
        const std::string path = TempPath("reg");
        WriteFileText(path, file);
        return path;
    }

    std::string masterFile_;
    std::string accessFile_;
};

TEST_F(RegistryViews, WriteRegistryStoresWhereThe32BitProductReads) {
    const ProgramRun run = Vezivod("scramble --write-registry --master-file \"" + masterFile_ + "\" --access-file \"" +
                            accessFile_ + "\"");
    ASSERT_EQ(run.status, 0u) << run.out;
    EXPECT_NE(run.out.find(vezivod::RegistryHasTwoViews() ? "Software\\Wow6432Node\\Denholt\\Quorvane\\Passwords (the 32-bit view"
                                      : "Software\\Denholt\\Quorvane\\Passwords (the only registry view"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(Accepted32(kMaster));
    EXPECT_TRUE(Accepted32(kAccess));
    EXPECT_TRUE(Accepted32("Mtster!Pass9"));  // '4' and 't' share their six low bits
    EXPECT_FALSE(Accepted32("M5ster!Pass9"));
    if (vezivod::RegistryHasTwoViews()) {
        EXPECT_TRUE(Value(KEY_WOW64_64KEY, "Master").empty());
    }
    const ProgramRun audit = Vezivod("audit --registry");
    EXPECT_EQ(audit.status, 0u) << audit.out;
    EXPECT_NE(audit.out.find("Master: verdict: ok: every character is checked, but by its six low bits only"),
              std::string::npos)
        << audit.out;
}

TEST_F(RegistryViews, WriteRegistryStatesTheAccessPassword) {
    // Without an access password the stored one goes, unless --keep-access.
    const struct {
        const char* options;
        bool accessStays;
    } cases[] = {{"", false}, {" --keep-access", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_NO_FATAL_FAILURE(Store32("Access", "old access"));
        const ProgramRun run = Vezivod("scramble --write-registry --master-file \"" + masterFile_ + "\"" + c.options);
        ASSERT_EQ(run.status, 0u) << run.out;
        EXPECT_EQ(run.out.find("the stored Access value is deleted") != std::string::npos, !c.accessStays) << run.out;
        EXPECT_TRUE(Accepted32(kMaster));
        EXPECT_EQ(Accepted32("old access"), c.accessStays);
    }
}

TEST_F(RegistryViews, ImportsForThe32BitProduct) {
    const std::string file = RegFile();
    const struct {
        const char* label;
        std::string command;
    } routes[] = {
        {"reg import /reg:32", SystemFolder() + "\\system32\\reg.exe import \"" + file + "\" /reg:32"},
        {"the 32-bit regedit", "\"" + Regedit32() + "\" /S \"" + file + "\""},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.label);
        RemoveBothViews();
        ASSERT_FALSE(Accepted32(kMaster));
        const ProgramRun run = RunProgram(route.command);
        EXPECT_EQ(run.status, 0u) << run.out;
        EXPECT_TRUE(Accepted32(kMaster));
        EXPECT_TRUE(Accepted32(kAccess));
    }
    DeleteFileA(file.c_str());
}

// The guide's old step on 64-bit Windows: the 64-bit regedit (or reg import
// /reg:64, or --view 64) writes the 64-bit view; the 32-bit product refuses
// the right password, and audit --registry says where the values went. On
// 32-bit Windows the same routes reach the one view, and the product accepts.
TEST_F(RegistryViews, SixtyFourBitRoutesMissTheProductOnlyWhereThereAreTwoViews) {
    const bool two = vezivod::RegistryHasTwoViews();
    const std::string file = RegFile();
    const struct {
        const char* label;
        std::string command;
    } routes[] = {
        {"the regedit of System32", "\"" + SystemFolder() + "\\regedit.exe\" /S \"" + file + "\""},
        {"reg import /reg:64", SystemFolder() + "\\system32\\reg.exe import \"" + file + "\" /reg:64"},
        {"vezivod --write-registry --view 64", "\"" + ProgramFolder() + "vezivod.exe\" scramble --write-registry "
                                               "--view 64 --master-file \"" + masterFile_ + "\" --access-file \"" +
                                               accessFile_ + "\""},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.label);
        RemoveBothViews();
        const ProgramRun run = RunProgram(route.command);
        EXPECT_EQ(run.status, 0u) << run.out;
        EXPECT_FALSE(Value(KEY_WOW64_64KEY, "Master").empty());
        EXPECT_EQ(Accepted32(kMaster), !two);
        // The DLL of this build's width reads its own view and accepts it.
        EXPECT_EQ(Check(kMaster), sizeof(void*) == 8 || !two ? 1 : 0);
        const ProgramRun audit = Vezivod("audit --registry");
        if (!two) {
            EXPECT_EQ(audit.status, 0u) << audit.out;
            EXPECT_EQ(audit.out.find("64-bit view"), std::string::npos) << audit.out;
            continue;
        }
        EXPECT_EQ(audit.status, 3u) << audit.out;  // nothing stored where the product reads
        const std::size_t view64 = audit.out.find("64-bit view, HKEY_LOCAL_MACHINE\\Software\\Denholt");
        ASSERT_NE(view64, std::string::npos) << audit.out;
        EXPECT_LT(audit.out.find("Master: no value"), view64) << audit.out;
        EXPECT_NE(audit.out.find("Master: 12 characters: all 12 checked", view64), std::string::npos) << audit.out;
        EXPECT_NE(audit.out.find("the 32-bit product finds no password: the values stand in the 64-bit view only"),
                  std::string::npos)
            << audit.out;
    }
    DeleteFileA(file.c_str());
}

}  // namespace
