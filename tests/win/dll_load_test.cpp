// Loading and unloading the DLL: it takes one thread-local storage slot, for
// the scramble generator's per-thread state, and gives it back when it is
// unloaded; with no slot free, the load fails instead of the first check.
// Each test loads a copy of the DLL under a name of its own, so that the
// load runs the DLL's process attach however the suite's other tests have
// loaded VEZIVOD.dll.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/guarded_table.h"
#include "password/scramble.h"
#include "win/dll_fixture.h"
#include "win/prefix_lock.h"

namespace {

// Takes every free slot, for as long as the object lives.
class AllSlotsTaken {
public:
    AllSlotsTaken() {
        for (;;) {
            const DWORD slot = TlsAlloc();
            if (slot == TLS_OUT_OF_INDEXES) break;
            slots_.push_back(slot);
        }
    }
    ~AllSlotsTaken() { Release(); }
    AllSlotsTaken(const AllSlotsTaken&) = delete;
    AllSlotsTaken& operator=(const AllSlotsTaken&) = delete;

    void Release() {
        for (DWORD slot : slots_) TlsFree(slot);
        slots_.clear();
    }
    std::size_t count() const { return slots_.size(); }

private:
    std::vector<DWORD> slots_;
};

std::size_t FreeSlots() { return AllSlotsTaken().count(); }

// VEZIVOD.dll copied to a name of its own beside the test program, removed
// again at the end.
class DllCopy {
public:
    explicit DllCopy(const char* suffix) {
        const std::string original = DllBesideProgram();
        path_ = original.substr(0, original.size() - 4) + "-" + suffix + "-" + std::to_string(GetCurrentProcessId()) +
                ".dll";
        copied_ = CopyFileA(original.c_str(), path_.c_str(), FALSE) != FALSE;
    }
    ~DllCopy() { DeleteFileA(path_.c_str()); }
    DllCopy(const DllCopy&) = delete;
    DllCopy& operator=(const DllCopy&) = delete;

    bool copied() const { return copied_; }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
    bool copied_ = false;
};

constexpr char kPasswordsKey[] = "Software\\Denholt\\Quorvane\\Passwords";
constexpr char kStoredPassword[] = "Dll-load-7Qx#";

// The stored master password, its scrambled text without the terminator, for
// the time of a test (its caller holds the passwords key's lock).
class StoredMaster {
public:
    StoredMaster() {
        std::uint8_t field[kScrambledPasswordSize];
        EXPECT_TRUE(ScramblePassword(kStoredPassword, field));
        HKEY key = nullptr;
        stored_ = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPasswordsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                  nullptr) == ERROR_SUCCESS &&
                  RegSetValueExA(key, "Master", 0, REG_BINARY, field,
                                 static_cast<DWORD>(std::strlen(reinterpret_cast<const char*>(field)))) ==
                      ERROR_SUCCESS;
        if (key != nullptr) RegCloseKey(key);
    }
    ~StoredMaster() {
        for (const char* name : {"Software\\Denholt\\Quorvane\\Passwords", "Software\\Denholt\\Quorvane",
                                 "Software\\Denholt"}) {
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, name);
        }
    }
    StoredMaster(const StoredMaster&) = delete;
    StoredMaster& operator=(const StoredMaster&) = delete;

    bool stored() const { return stored_; }

private:
    bool stored_ = false;
};

// QV_CompPass of a loaded copy.
std::int32_t CompPassOf(HMODULE module, const char* typed) {
    const auto compPass = reinterpret_cast<ExportFn>(reinterpret_cast<void*>(GetProcAddress(module, "QV_CompPass")));
    EXPECT_NE(compPass, nullptr);
    if (compPass == nullptr) return -1;
    GuardedTable table(4, 16, 64);
    table.SetParam(typed);
    return compPass(table.block());
}

TEST(DllLoad, TakesOneSlotAndGivesItBackWhenUnloaded) {
    const PrefixLock lock(kPasswordsKeyLock);
    ASSERT_TRUE(lock.held());
    const StoredMaster master;
    ASSERT_TRUE(master.stored());
    DllCopy copy("slot");
    ASSERT_TRUE(copy.copied()) << copy.path();
    const std::size_t before = FreeSlots();
    ASSERT_GT(before, 0u);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("load " + std::to_string(round + 1));
        HMODULE module = LoadLibraryA(copy.path());
        ASSERT_NE(module, nullptr) << "error " << GetLastError();
        EXPECT_EQ(FreeSlots(), before - 1);
        // The check scrambles, and keeps the generator's state in the slot.
        EXPECT_EQ(CompPassOf(module, kStoredPassword), 1);
        EXPECT_EQ(CompPassOf(module, "Dll-load-7Qx?"), 0);
        EXPECT_TRUE(FreeLibrary(module));
        EXPECT_EQ(FreeSlots(), before) << "the slot was not given back";
    }
}

TEST(DllLoad, FailsWhenNoSlotIsFree) {
    DllCopy copy("noslot");
    ASSERT_TRUE(copy.copied()) << copy.path();
    AllSlotsTaken taken;
    ASSERT_GT(taken.count(), 0u);
    SetLastError(0);
    HMODULE refused = LoadLibraryA(copy.path());
    const DWORD error = GetLastError();
    taken.Release();
    if (refused != nullptr) FreeLibrary(refused);
    EXPECT_EQ(refused, nullptr) << "loaded without a slot for the scramble state";
    // The library's own entry point refused, not the loader.
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_DLL_INIT_FAILED));

    // With slots free again the same file loads and works.
    HMODULE module = LoadLibraryA(copy.path());
    ASSERT_NE(module, nullptr) << "error " << GetLastError();
    EXPECT_EQ(CompPassOf(module, "Dll-load-7Qx?"), 0);
    EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
