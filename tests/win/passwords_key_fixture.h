// The tests of QV_CompPass against the real registry: the fixture that
// owns the passwords key while a test runs, the values it stores there and
// the call. Shared by compare_pass_test.cpp and bad_input_test.cpp.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/guarded_table.h"
#include "common/text_length.h"
#include "password/scramble.h"
#include "win/dll_fixture.h"
#include "win/prefix_lock.h"

constexpr char kPasswordsKey[] = "Software\\Denholt\\Quorvane\\Passwords";
// Removed deepest first; a parent that still holds other keys stays.
constexpr const char* kKeysToRemove[] = {
    "Software\\Denholt\\Quorvane\\Passwords",
    "Software\\Denholt\\Quorvane",
    "Software\\Denholt",
};

// The scrambled text of a password, without its terminator.
inline std::vector<std::uint8_t> ScrambledText(const std::string& typed) {
    std::uint8_t field[kScrambledPasswordSize];
    EXPECT_TRUE(ScramblePassword(typed.c_str(), field));
    return std::vector<std::uint8_t>(field, field + TextLength(field, sizeof(field)));
}

inline std::vector<std::uint8_t> WithTerminator(std::vector<std::uint8_t> bytes) {
    bytes.push_back(0);
    return bytes;
}

// Each test starts without the passwords key, holding the prefix's lock on
// it, and removes the key again; it has QV_CompPass at hand.
class CompPassTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test of the passwords key holds its lock while it owns the key.
        ASSERT_TRUE(keyLock_.held());
        RemoveKeys();
        compPass_ = BlockFn("QV_CompPass");
        ASSERT_NE(compPass_, nullptr);
    }
    void TearDown() override {
        RemoveKeys();
    }

    static void RemoveKeys() {
        for (const char* key : kKeysToRemove) RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
    }

    static void CreateKey() {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPasswordsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    static void Store(const char* name, DWORD type, const std::vector<std::uint8_t>& data) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPasswordsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        // For string types RegSetValueExA counts a terminator that the caller
        // left out when a zero byte follows the data; a byte that is not zero
        // after it keeps the value at exactly the bytes given.
        std::vector<std::uint8_t> guarded = data;
        guarded.push_back('#');
        const LONG status = RegSetValueExA(key, name, 0, type, guarded.data(), static_cast<DWORD>(data.size()));
        RegCloseKey(key);
        ASSERT_EQ(status, ERROR_SUCCESS);
    }

    // A scrambled text of 250 bytes leaves no room for a terminator within
    // the read limit, so both types hold the text's bytes alone.
    static void StoreText(const char* name, DWORD type, const std::string& password) {
        Store(name, type, ScrambledText(password));
    }
    static void StoreBinary(const char* name, const std::string& password) {
        StoreText(name, REG_BINARY, password);
    }

    std::int32_t Check(const std::string& typed) {
        GuardedTable table(4, 16, 64);
        table.SetParam(typed.c_str());
        return compPass_(table.block());
    }

    ExportFn compPass_ = nullptr;
    PrefixLock keyLock_{kPasswordsKeyLock};
};

