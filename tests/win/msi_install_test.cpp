// VezivodMsi.dll in packages that msiexec installs and removes silently
// (/qn): the package of tests/msi/actions.wxs, whose registry values show the
// properties the computations set, its deferred system actions on the
// prefix's startup file, windows and Run values; and the shipped example,
// msi/Examples/Setup.wxs. wixl builds both at build time, beside the test
// program in msi-tests\.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/password_vectors.h"
#include "win/msi_fixture.h"
#include "win/passwords_key_fixture.h"
#include "win/prefix_lock.h"
#include "win/startup_file_fixture.h"
#include "win/test_window.h"

namespace {

// One msiexec at a time: Windows Installer runs one installation per machine.
constexpr char kMsiexecLock[] = "VezivodTestMsiexec";
constexpr DWORD kMsiexecLimitMs = 100000;
constexpr DWORD kInstallFailure = 1603;

// The UpgradeCode of tests/msi/actions.wxs and of msi/Examples/Setup.wxs.
constexpr wchar_t kActionsUpgradeCode[] = L"{5C0F7A52-3B8E-4F4C-9D1E-7A2B6C3D4E51}";
constexpr wchar_t kExampleUpgradeCode[] = L"{9B4E2C71-0D3A-4F68-8E15-6C2A7D9F3B40}";

constexpr char kAnswersKey[] = "Software\\VezivodMsiTest";
constexpr char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

const std::string kStartupText = "@ECHO OFF\r\nREM ** Quorvane boot protection\r\nPATH C:\\DOS\r\nQRVDSK /load\r\n";
const std::string kCleanedText = "@ECHO OFF\r\nPATH C:\\DOS\r\n";

std::string PackagePath(const char* name) { return ProgramFolder() + "msi-tests\\" + name; }

std::string LogPath() {
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + "vezivod-msiexec-" + std::to_string(GetCurrentProcessId()) + ".log";
}

// The log msiexec wrote, as lines: ANSI, or UTF-16 after its mark.
std::vector<std::string> ReadLog(const std::string& path) {
    std::string bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char part[4096];
        std::size_t read = 0;
        while ((read = std::fread(part, 1, sizeof(part), file)) > 0) bytes.append(part, read);
        std::fclose(file);
    }
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::string narrow;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const unsigned unit = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
            narrow += unit < 0x80 ? static_cast<char>(unit) : '?';
        }
        bytes = narrow;
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Runs msiexec with arguments, silently and with a full log; its exit code.
DWORD Msiexec(const std::string& arguments) {
    std::string command = "msiexec.exe " + arguments + " /qn /l*v \"" + LogPath() + "\"";
    DeleteFileA(LogPath().c_str());
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
        ADD_FAILURE() << "cannot start msiexec: error " << GetLastError();
        return static_cast<DWORD>(-1);
    }
    CloseHandle(started.hThread);
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(started.hProcess, kMsiexecLimitMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(started.hProcess, &code);
    } else {
        ADD_FAILURE() << "msiexec did not end within " << kMsiexecLimitMs / 1000 << " s: " << arguments;
        TerminateProcess(started.hProcess, 1);
    }
    CloseHandle(started.hProcess);
    return code;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines) {
        if (l == line) return true;
    }
    return false;
}

// The log lines that hold secret, leaving out Wine's listing of every
// property at the end and of the values the package writes: Windows
// Installer shows the properties MsiHiddenProperties names as asterisks
// there, Wine shows them as they are. Everything else, the library's lines
// and the installer's account of each action among them, must hold none.
std::vector<std::string> LinesHolding(const std::vector<std::string>& lines, const std::string& secret) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (line.compare(0, 9, "Property(") == 0 || line.compare(0, 5, "Key: ") == 0) continue;
        if (line.find(secret) != std::string::npos) found.push_back(line);
    }
    return found;
}

std::string Shown(const std::vector<std::string>& lines) {
    std::string shown;
    for (const std::string& line : lines) {
        if (line.find("Vezivod") != std::string::npos || line.find("Return value 3") != std::string::npos) {
            shown += "\n  " + line;
        }
    }
    return shown;
}

// A string value under HKLM, or nothing (the flag) when missing.
std::pair<bool, std::string> RegistryText(const char* keyName, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) return {false, ""};
    char value[1024] = {};
    DWORD size = sizeof(value) - 1;
    DWORD type = 0;
    const LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return {false, ""};
    return {true, std::string(value)};
}

void SetRunValues() {
    HKEY run = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &run, nullptr),
              ERROR_SUCCESS);
    const char kProgram[] = "C:\\Quorvane\\guard.exe";
    for (const char* name : {"QrvGuard", "QrvSentry", "QrvFirmwareLock"}) {
        RegSetValueExA(run, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(kProgram), sizeof(kProgram));
    }
    RegCloseKey(run);
}

std::vector<std::string> RunValuesLeft() {
    std::vector<std::string> left;
    for (const char* name : {"QrvGuard", "QrvSentry", "QrvFirmwareLock"}) {
        if (RegistryText(kRunKey, name).first) left.push_back(name);
    }
    return left;
}

// Each test holds the startup file (which StartupFile saves and puts back),
// msiexec, and the windows and Run keys, in this order. Under qemu-i386
// scripts/check leaves these tests out: there msiexec crashes or hangs now
// and then, as it runs the threads of its custom-action server at once,
// which 32-bit Wine cannot do under that emulation (docs/testing.md, "Windows programs under Wine").
class MsiInstall : public StartupFile {
protected:
    void SetUp() override {
        ASSERT_TRUE(msiexec_.held());
        StartupFile::SetUp();
        ASSERT_TRUE(desktop_.held());
        TestWindow::RegisterClasses();
        RemoveInstalledPackages();
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kAnswersKey);
    }
    void TearDown() override {
        RemoveInstalledPackages();
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kAnswersKey);
        DeleteFileA(LogPath().c_str());
        StartupFile::TearDown();
    }

    static DWORD Install(const char* package, const std::string& properties) {
        return Msiexec("/i \"" + PackagePath(package) + "\" " + properties);
    }
    static DWORD Remove(const char* package, const std::string& properties = "") {
        return Msiexec("/x \"" + PackagePath(package) + "\" " + properties);
    }

private:
    // Every build of a package is another product (Id="*"): one left
    // installed by a test that did not end would keep the components that
    // the next one installs, and their values, when that one is removed.
    static void RemoveInstalledPackages() {
        for (const wchar_t* upgradeCode : {kActionsUpgradeCode, kExampleUpgradeCode}) {
            wchar_t product[39] = {};
            while (MsiEnumRelatedProductsW(upgradeCode, 0, 0, product) == ERROR_SUCCESS) {
                std::string code;
                for (const wchar_t* c = product; *c != L'\0'; ++c) code += static_cast<char>(*c);
                if (Msiexec("/x " + code) != 0) {
                    ADD_FAILURE() << "cannot remove " << code;
                    break;
                }
            }
        }
    }

    PrefixLock msiexec_{kMsiexecLock};
    PrefixLock desktop_{kDesktopAndRunKeysLock};
};

const PasswordVector& Vector(const char* key, const char* access, const char* password) {
    for (const PasswordVector& v : kPasswordVectors) {
        if (std::string(v.key) == key && std::string(v.password) == password &&
            (v.access == nullptr ? access == nullptr : access != nullptr && std::string(v.access) == access)) {
            return v;
        }
    }
    ADD_FAILURE() << "no vector for " << key << " / " << password;
    return kPasswordVectors[0];
}

TEST_F(MsiInstall, EveryEntryDoesItsPartAndTheLogKeepsTheSecrets) {
    const PasswordVector& plain = Vector("Setup*Key", nullptr, "Tr0ub4dor&3");
    const PasswordVector& data = Vector("Setup*Key", "open sesame", "master of all");
    Create(kStartupText, FILE_ATTRIBUTE_ARCHIVE);
    SetRunValues();
    const std::string title = "Quorvane Guard " + std::to_string(GetCurrentProcessId());
    TestWindow product(kPlainClass, title, 0);
    TestWindow editor(kPlainClass, "Registry Editor", 0);
    ASSERT_NE(product.hwnd(), nullptr);

    const DWORD code = Install("actions.msi", std::string("VEZIVOD_KEY=Setup*Key VEZIVOD_PASSWORD=Tr0ub4dor&3 ") +
                               "VEZIVOD_ACCESS_PASSWORD=\"open sesame\" VEZIVOD_SUPER_PASSWORD=\"master of all\" " +
                               "VEZIVOD_TYPED_PASSWORD=typed-Zq4 VEZIVOD_CODE=" + plain.code +
                               " VEZIVOD_WINDOW_TITLE=\"" + title + "\" " +
                               "CLEAN_STARTUP=1 CLEAR_RUN_KEYS=1 CLOSE_REGEDIT=1");
    const std::vector<std::string> log = ReadLog(LogPath());
    ASSERT_EQ(code, 0u) << Shown(log);

    // The computations, through the values the package wrote from their
    // properties.
    EXPECT_EQ(RegistryText(kAnswersKey, "Code").second, plain.code);
    EXPECT_EQ(RegistryText(kAnswersKey, "DataCode").second, data.code);
    EXPECT_EQ(RegistryText(kAnswersKey, "Decrypted").second, "Tr0ub4dor&3");
    EXPECT_EQ(RegistryText(kAnswersKey, "PasswordOk").second, "0");
    // The deferred system actions.
    EXPECT_EQ(Bytes(), kCleanedText);
    EXPECT_EQ(RunValuesLeft(), std::vector<std::string>{});
    const std::vector<Received> closes = product.Messages(WM_CLOSE);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].wParam, 1u);
    EXPECT_EQ(closes[0].lParam, 2947);
    EXPECT_EQ(editor.Messages(WM_CLOSE).size(), 1u);
    for (const char* line : {"VezivodCloseProductWindow: done (result 0)", "VezivodCleanStartup: done (result 0)",
                             "VezivodCloseRegedit: done (result 0)"}) {
        EXPECT_TRUE(HasLine(log, line)) << line << Shown(log);
    }
    for (const char* secret : {"Tr0ub4dor&3", "open sesame", "master of all", "typed-Zq4", plain.code, data.code}) {
        EXPECT_EQ(LinesHolding(log, secret), std::vector<std::string>{}) << secret;
    }

    ASSERT_EQ(Remove("actions.msi"), 0u) << Shown(ReadLog(LogPath()));
    EXPECT_FALSE(RegistryText(kAnswersKey, "Code").first);
}

TEST_F(MsiInstall, MissingStartupFileIsCreatedAndTheInstallSucceeds) {
    ASSERT_EQ(Install("actions.msi", "CLEAN_STARTUP=1"), 0u) << Shown(ReadLog(LogPath()));
    EXPECT_EQ(Bytes(), "");
    EXPECT_TRUE(HasLine(ReadLog(LogPath()), "VezivodCleanStartup: done (result 2)"));
    // Removal cleans it again, as a product's uninstall does.
    Create(kStartupText, FILE_ATTRIBUTE_ARCHIVE);
    ASSERT_EQ(Remove("actions.msi", "CLEAN_STARTUP=1"), 0u) << Shown(ReadLog(LogPath()));
    EXPECT_EQ(Bytes(), kCleanedText);
}

TEST_F(MsiInstall, StartupFileThatCannotBeCleanedFailsTheInstall) {
    Create(kStartupText, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    // Held open by another program, without delete sharing: it cannot be
    // replaced, and the action gives up after about a second.
    const HANDLE held = CreateFileA(kStartupFilePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const DWORD code = Install("actions.msi", "VEZIVOD_KEY=Setup*Key VEZIVOD_PASSWORD=Tr0ub4dor&3 CLEAN_STARTUP=1");
    CloseHandle(held);
    const std::vector<std::string> log = ReadLog(LogPath());
    EXPECT_EQ(code, kInstallFailure) << Shown(log);
    EXPECT_TRUE(HasLine(log,
                        "VezivodCleanStartup: the startup file could not be cleaned and is left as it was (result -1)"))
        << Shown(log);
    EXPECT_EQ(Bytes(), kStartupText);
    EXPECT_EQ(StartupFileAttributes(), Observed(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    // The installation was rolled back: the code it had written is gone.
    EXPECT_FALSE(RegistryText(kAnswersKey, "Code").first);
}

TEST_F(MsiInstall, RefusedInputAndAComputationRunDeferredFailTheInstall) {
    struct Case {
        const char* what;
        std::string properties;
        std::string line;
        const char* secret;
    };
    const Case cases[] = {
        {"a password of 25 characters", "VEZIVOD_KEY=Setup*Key VEZIVOD_PASSWORD=Tr0ub4dor-and-25-letters!",
         "VezivodEncrypt: the password is longer than 24 characters", "Tr0ub4dor-and-25-letters!"},
        {"an encryption scheduled as a deferred action",
         "VEZIVOD_KEY=Setup*Key VEZIVOD_PASSWORD=Tr0ub4dor&3 ENCRYPT_DEFERRED=1",
         "VezivodEncrypt: runs as an immediate action only: from the installation script it can set no "
         "VEZIVOD_CODE",
         "Tr0ub4dor&3"},
        // Windows Installer's [~] is a NUL inside the value: the DLL would
        // take "Zq9pw" alone.
        {"a NUL inside a property", "VEZIVOD_KEY=Setup*Key NUL_PASSWORD=1",
         "VezivodEncrypt: character 6 of VEZIVOD_PASSWORD is a NUL, where the DLL would cut the value", "Zq9pw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DWORD code = Install("actions.msi", c.properties);
        const std::vector<std::string> log = ReadLog(LogPath());
        EXPECT_EQ(code, kInstallFailure) << Shown(log);
        EXPECT_TRUE(HasLine(log, c.line)) << Shown(log);
        EXPECT_EQ(LinesHolding(log, c.secret), std::vector<std::string>{});
        EXPECT_FALSE(RegistryText(kAnswersKey, "Code").first);
    }
}

// The shipped example: its codes stored on installation, its own code kept
// through a reinstallation, and on removal the product's protections taken
// away only with the product's master or access password.
TEST_F(MsiInstall, ShippedExampleStoresCodesAndRemovesWithThePassword) {
    const PrefixLock passwordsLock(kPasswordsKeyLock);
    ASSERT_TRUE(passwordsLock.held());
    constexpr char kSetupKey[] = "Software\\Denholt\\Quorvane\\Setup";
    const PasswordVector& plain = Vector("Setup*Key", nullptr, "Tr0ub4dor&3");
    const PasswordVector& data = Vector("Setup*Key", "open sesame", "master of all");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPasswordsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::vector<std::uint8_t> master = ScrambledText("Mst-8vQz!north");
    RegSetValueExA(key, "Master", 0, REG_BINARY, master.data(), static_cast<DWORD>(master.size()));
    RegCloseKey(key);

    ASSERT_EQ(Install("example.msi", "VEZIVOD_KEY=Setup*Key VEZIVOD_PASSWORD=Tr0ub4dor&3 "
                             "VEZIVOD_ACCESS_PASSWORD=\"open sesame\" VEZIVOD_SUPER_PASSWORD=\"master of all\""),
              0u)
        << Shown(ReadLog(LogPath()));
    EXPECT_EQ(RegistryText(kSetupKey, "PasswordCode").second, plain.code);
    EXPECT_EQ(RegistryText(kSetupKey, "DataCode").second, data.code);

    Create(kStartupText, FILE_ATTRIBUTE_ARCHIVE);
    SetRunValues();
    const std::string title = "Quorvane Guard " + std::to_string(GetCurrentProcessId());
    TestWindow product(kPlainClass, title, 0);
    const std::string removal = " VEZIVOD_WINDOW_TITLE=\"" + title + "\"";
    // A wrong password: the product goes, its protections stay.
    ASSERT_EQ(Remove("example.msi", "VEZIVOD_TYPED_PASSWORD=Mst-8vQz!south" + removal), 0u)
        << Shown(ReadLog(LogPath()));
    EXPECT_FALSE(RegistryText(kSetupKey, "PasswordCode").first);
    EXPECT_EQ(Bytes(), kStartupText);
    EXPECT_EQ(RunValuesLeft(), (std::vector<std::string>{"QrvGuard", "QrvSentry", "QrvFirmwareLock"}));
    EXPECT_TRUE(product.Messages(WM_CLOSE).empty());

    // An earlier installation's code, and no password given: it is decrypted
    // and its password kept.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSetupKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "PasswordCode", 0, REG_SZ, reinterpret_cast<const BYTE*>(plain.code),
                   static_cast<DWORD>(std::strlen(plain.code) + 1));
    RegCloseKey(key);
    ASSERT_EQ(Install("example.msi", "VEZIVOD_KEY=Setup*Key"), 0u) << Shown(ReadLog(LogPath()));
    EXPECT_EQ(RegistryText(kSetupKey, "PasswordCode").second, plain.code);

    // The master password: everything the removal does.
    ASSERT_EQ(Remove("example.msi", "VEZIVOD_TYPED_PASSWORD=Mst-8vQz!north" + removal), 0u)
        << Shown(ReadLog(LogPath()));
    EXPECT_EQ(Bytes(), kCleanedText);
    EXPECT_EQ(RunValuesLeft(), std::vector<std::string>{});
    const std::vector<Received> closes = product.Messages(WM_CLOSE);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].lParam, 2947);

    for (const char* name : kKeysToRemove) RegDeleteKeyA(HKEY_LOCAL_MACHINE, name);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kSetupKey);
}

}  // namespace
