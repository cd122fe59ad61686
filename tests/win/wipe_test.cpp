// The stack-scan tests (common/wipe_cases.h) through the DLL: the password
// exports found in the DLL, the core as both are compiled for Windows;
// QV_CompPass, which reads the stored passwords from the registry, and
// vezivod.exe audit --registry, which reads them to judge them.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "common/wipe_cases.h"
#include "win/dll_fixture.h"
#include "win/prefix_lock.h"

ExportFn WipeTestExport(const char* name) { return BlockFn(name); }

namespace {

constexpr char kPasswordsKey[] = "Software\\Denholt\\Quorvane\\Passwords";

struct CompPassCall {
    ExportFn fn;
    HostTable* table;
    std::int32_t result;
};

void RunCompPass(void* context) {
    auto* call = static_cast<CompPassCall*>(context);
    call->result = call->fn(call->table->block());
}

std::string Scrambled(const char* password) {
    std::uint8_t field[kScrambledPasswordSize];
    EXPECT_TRUE(ScramblePassword(password, field));
    return std::string(reinterpret_cast<const char*>(field));
}

// Stores the Master and Access values as REG_SZ without a terminator: a byte
// that is not zero after the data keeps RegSetValueExA from counting one.
void StoreAsText(HKEY key, const std::string& master, const std::string& access) {
    for (const auto& value : {std::make_pair("Master", master), std::make_pair("Access", access)}) {
        const std::string guarded = value.second + "#";
        EXPECT_EQ(RegSetValueExA(key, value.first, 0, REG_SZ, reinterpret_cast<const BYTE*>(guarded.data()),
                                 static_cast<DWORD>(value.second.size())),
                  ERROR_SUCCESS);
    }
}

TEST(Wipe, CompPassLeavesNoStoredOrScrambledPassword) {
    SKIP_UNDER_ASAN();
    const PrefixLock lock(kPasswordsKeyLock);
    ASSERT_TRUE(lock.held());
    const ExportFn compPass = WipeTestExport("QV_CompPass");
    ASSERT_NE(compPass, nullptr);

    const char kMasterPassword[] = "Mst-8vQz!north";
    const char kAccessPassword[] = "Acc-3kLw?south";
    const std::string master = Scrambled(kMasterPassword);
    const std::string access = Scrambled(kAccessPassword);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPasswordsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // As text, so that Wine's registry code holds it in UTF-16 and only the
    // library's buffers can hold it as it is compared. 250 bytes fill the
    // read limit.
    StoreAsText(key, master, access);
    RegCloseKey(key);

    struct Case {
        const char* typed;
        std::int32_t result;
    };
    for (const Case& c : {Case{"Typed-5pRx#east", 0}, Case{kAccessPassword, 1}}) {
        SCOPED_TRACE(c.typed);
        Secrets secrets;
        secrets.Add("stored master", master);
        secrets.Add("stored access", access);
        secrets.Add("typed password", c.typed);
        secrets.Add("typed, scrambled", Scrambled(c.typed));
        GuardedTable table(4, 16, 64);
        table.SetParam(c.typed);
        CompPassCall call{compPass, &table, -1};
        EXPECT_EQ(ScanAfter(RunCompPass, &call, secrets), std::vector<std::string>{});
        EXPECT_EQ(call.result, c.result);
    }
    // A stored value longer than the read limit is refused; whatever the
    // failed read left in the library's buffer is wiped all the same.
    {
        const std::string tooLong = master + std::string(60, 'Z') + "#";
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPasswordsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        for (const char* name : {"Master", "Access"}) {
            EXPECT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(tooLong.data()),
                                     static_cast<DWORD>(tooLong.size() - 1)),
                      ERROR_SUCCESS);
        }
        RegCloseKey(key);
        Secrets secrets;
        secrets.Add("stored master, too long", tooLong.substr(0, tooLong.size() - 1));
        GuardedTable table(4, 16, 64);
        table.SetParam(kMasterPassword);
        CompPassCall call{compPass, &table, -1};
        EXPECT_EQ(ScanAfter(RunCompPass, &call, secrets), std::vector<std::string>{}) << "a value too long";
        EXPECT_EQ(call.result, 0);
    }
    for (const char* name : {"Software\\Denholt\\Quorvane\\Passwords", "Software\\Denholt\\Quorvane",
                             "Software\\Denholt"}) {
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, name);
    }
}

struct AuditCall {
    int status;
};

// vezivod audit --registry, in this process.
void RunAuditOfTheRegistry(void* context) {
    char program[] = "vezivod";
    char command[] = "audit";
    char option[] = "--registry";
    char* argv[] = {program, command, option, nullptr};
    static_cast<AuditCall*>(context)->status = vezivod::RunTool(3, argv);
}

// The positive control: the stored value read as audit reads it, into a
// buffer of the frame that is not wiped.
STACK_SCAN_NOINLINE void ReadWithoutWiping(void*) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPasswordsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    volatile BYTE data[512];
    DWORD size = sizeof(data);
    RegQueryValueExA(key, "Master", nullptr, nullptr, const_cast<BYTE*>(data), &size);
    RegCloseKey(key);
}

TEST(Wipe, AuditOfTheRegistryLeavesNoStoredValue) {
    SKIP_UNDER_ASAN();
    const PrefixLock lock(kPasswordsKeyLock);
    ASSERT_TRUE(lock.held());
    const std::string master = Scrambled("Mst-8vQz!north");
    const std::string access = Scrambled("Acc-3kLw?south");
    // In both registry views: audit reads both (on 32-bit Windows they are one).
    for (const REGSAM view : {REGSAM{KEY_WOW64_32KEY}, REGSAM{KEY_WOW64_64KEY}}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPasswordsKey, 0, nullptr, 0, KEY_WRITE | view, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        // As text, as QV_CompPass's test stores them: Wine's registry code then
        // holds them in UTF-16, and only the tool's buffers in these bytes.
        StoreAsText(key, master, access);
        RegCloseKey(key);
    }
    Secrets secrets;
    secrets.Add("stored master", master);
    secrets.Add("stored access", access);

    EXPECT_NE(ScanAfter(ReadWithoutWiping, nullptr, secrets), std::vector<std::string>{});
    // What audit prints goes to NUL; its verdict is in its exit status.
    std::fflush(stdout);
    const int saved = _dup(1);
    const int nul = _open("NUL", _O_WRONLY);
    _dup2(nul, 1);
    AuditCall call{-1};
    const std::vector<std::string> found = ScanAfter(RunAuditOfTheRegistry, &call, secrets);
    _dup2(saved, 1);
    _close(nul);
    _close(saved);
    EXPECT_EQ(found, std::vector<std::string>{});
    EXPECT_EQ(call.status, 0);  // both 14 characters long: every one is checked
    for (const REGSAM view : {REGSAM{KEY_WOW64_32KEY}, REGSAM{KEY_WOW64_64KEY}}) {
        for (const char* name : {"Software\\Denholt\\Quorvane\\Passwords", "Software\\Denholt\\Quorvane",
                                 "Software\\Denholt"}) {
            RegDeleteKeyExA(HKEY_LOCAL_MACHINE, name, view, 0);
        }
    }
}

}  // namespace
