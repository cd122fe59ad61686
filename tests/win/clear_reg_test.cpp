// QV_ClearReg through the DLL, against the real Run and RunServices keys,
// which each test saves and puts back.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "win/dll_fixture.h"
#include "win/system_actions_fixture.h"

namespace {

// Both keys are opened under HKEY_LOCAL_MACHINE by every helper below, so the test needs write
// access to that hive.
constexpr char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char kRunServicesKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunServices";

// One registry value as raw bytes: data keeps whatever terminator was stored, so a REG_SZ read
// back includes its trailing NUL and compares byte for byte.
struct RegValue {
    std::string name;
    DWORD type;
    std::string data;
};

// A key's values, or false when the key cannot be opened.
bool ReadValues(const char* path, std::vector<RegValue>* values) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD longestName = 0;
    DWORD longestData = 0;
    // The longest name length excludes the terminator, hence the +1 on both buffers, which are
    // sized once for the whole enumeration.
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longestName, &longestData,
                     nullptr, nullptr);
    std::string name(longestName + 1, '\0');
    std::string data(longestData + 1, '\0');
    values->clear();
    // The lengths are reset each round because RegEnumValueA overwrites them with the sizes it
    // wrote; the loop ends at the first index that does not succeed, normally when the values run
    // out.
    for (DWORD i = 0;; ++i) {
        DWORD nameLength = longestName + 1;
        DWORD dataLength = longestData + 1;
        DWORD type = 0;
        if (RegEnumValueA(key, i, &name[0], &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]),
                          &dataLength) != ERROR_SUCCESS) {
            break;
        }
        // substr trims each buffer to what this value used, so a short value after a long one
        // carries none of the longer one's bytes.
        values->push_back({name.substr(0, nameLength), type, data.substr(0, dataLength)});
    }
    RegCloseKey(key);
    return true;
}

// The value names of a key, sorted; exists tells whether the key is there.
std::vector<std::string> ValueNames(const char* path, bool* exists) {
    std::vector<RegValue> values;
    *exists = ReadValues(path, &values);
    std::vector<std::string> names;
    for (const RegValue& v : values) names.push_back(v.name);
    std::sort(names.begin(), names.end());
    return names;
}

// Makes the key hold exactly the given values: it is created if missing, then every old value is
// deleted before the new ones are set.
void WriteKey(const char* path, const std::vector<RegValue>& values) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path;
    std::vector<RegValue> old;
    // The old names come from a separate read, so deleting through key does not shift the indices
    // of an enumeration still in progress.
    ReadValues(path, &old);
    for (const RegValue& v : old) RegDeleteValueA(key, v.name.c_str());
    for (const RegValue& v : values) {
        EXPECT_EQ(RegSetValueExA(key, v.name.c_str(), 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                                 static_cast<DWORD>(v.data.size())),
                  ERROR_SUCCESS)
            << path << " " << v.name;
    }
    RegCloseKey(key);
}

// A key holding the given names, each a program path as the product's own
// entries are.
void MakeKey(const char* path, const std::vector<std::string>& names) {
    std::vector<RegValue> values;
    for (const std::string& name : names) {
        const std::string data = "C:\\Program Files\\Quorvane\\" + name + ".exe";
        // The stored bytes include the NUL from c_str, as a REG_SZ written by a program would.
        values.push_back({name, REG_SZ, std::string(data.c_str(), data.size() + 1)});
    }
    WriteKey(path, values);
}

// Each test starts with neither key and puts back afterwards what the prefix
// held before, values and all.
class ClearRegTest : public SystemActionsTest {
protected:
    // Each key's values are saved before it is deleted; RegDeleteKeyA does not remove a key that
    // has subkeys, and the assertion stops the test in that case.
    void SetUp() override {
        SystemActionsTest::SetUp();
        for (Saved& s : saved_) {
            s.existed = ReadValues(s.path, &s.values);
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, s.path);
            bool exists = true;
            ValueNames(s.path, &exists);
            ASSERT_FALSE(exists) << s.path << " could not be removed for the test";
        }
    }
    // A key that existed gets back exactly its saved values; one that did not is deleted again,
    // since a case may have created it.
    void TearDown() override {
        for (const Saved& s : saved_) {
            if (s.existed) {
                WriteKey(s.path, s.values);
            } else {
                RegDeleteKeyA(HKEY_LOCAL_MACHINE, s.path);
            }
        }
        SystemActionsTest::TearDown();
    }

private:
    struct Saved {
        const char* path;
        bool existed;
        std::vector<RegValue> values;
    };
    Saved saved_[2] = {{kRunKey, false, {}}, {kRunServicesKey, false, {}}};
};

// The flags say which keys a case creates; runLeft and servicesLeft are sorted because ValueNames
// returns its names sorted.
struct ClearRegCase {
    const char* what;
    bool runKey;
    std::vector<std::string> runValues;
    bool servicesKey;
    std::vector<std::string> servicesValues;
    std::int32_t result;
    std::vector<std::string> runLeft;       // sorted
    std::vector<std::string> servicesLeft;  // sorted
};

// The results show that only the RunServices open decides the return. A missing Run key alone
// still gives ERROR_SUCCESS, while a missing RunServices key gives ERROR_FILE_NOT_FOUND even after
// the Run values are gone.
const ClearRegCase kClearRegCases[] = {
    {"both keys, every value; RunServices loses only QrvSentry",
     true, {"QrvGuard", "QrvSentry", "QrvFirmwareLock", "Other"},
     true, {"QrvSentry", "QrvGuard", "QrvFirmwareLock", "Other"},
     ERROR_SUCCESS, {"Other"}, {"Other", "QrvFirmwareLock", "QrvGuard"}},
    {"no RunServices key: the Run values go, the failed open is the result",
     true, {"QrvFirmwareLock", "QrvGuard", "QrvSentry", "Other"},
     false, {},
     ERROR_FILE_NOT_FOUND, {"Other"}, {}},
    {"no Run key",
     false, {},
     true, {"QrvSentry", "Other"},
     ERROR_SUCCESS, {}, {"Other"}},
    {"both keys, none of the values; look-alike names stay",
     true, {"QrvGuardian", "Qrv", "Sentry", "Other"},
     true, {"QrvSentry2", "Other"},
     ERROR_SUCCESS, {"Other", "Qrv", "QrvGuardian", "Sentry"}, {"Other", "QrvSentry2"}},
    {"both keys empty",
     true, {},
     true, {},
     ERROR_SUCCESS, {}, {}},
    {"neither key", false, {}, false, {}, ERROR_FILE_NOT_FOUND, {}, {}},
};

TEST_F(ClearRegTest, DeletesTheProductsEntries) {
    for (const ClearRegCase& c : kClearRegCases) {
        SCOPED_TRACE(c.what);
        // Both keys are removed before each case so that one case's values cannot leak into the
        // next.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kRunKey);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kRunServicesKey);
        if (c.runKey) MakeKey(kRunKey, c.runValues);
        if (c.servicesKey) MakeKey(kRunServicesKey, c.servicesValues);

        EXPECT_EQ(CallPlainExport("QV_ClearReg"), c.result);

        bool runExists = false;
        bool servicesExists = false;
        EXPECT_EQ(ValueNames(kRunKey, &runExists), c.runLeft);
        EXPECT_EQ(ValueNames(kRunServicesKey, &servicesExists), c.servicesLeft);
        // A missing key is passed over, never created.
        EXPECT_EQ(runExists, c.runKey);
        EXPECT_EQ(servicesExists, c.servicesKey);
    }
}

TEST_F(ClearRegTest, OtherValuesKeepTheirData) {
    // 25 bytes: the 24 characters and the literal's NUL, so the comparison covers the terminator
    // too.
    const std::string data("C:\\Tools\\keep.exe /quiet", 25);
    WriteKey(kRunKey, {{"Keep", REG_SZ, data}, {"QrvGuard", REG_SZ, std::string("x", 2)}});
    // QrvSentry is a REG_DWORD here and is still removed, so the match is by name alone; Keep as
    // REG_EXPAND_SZ must keep its type's bytes unchanged.
    WriteKey(kRunServicesKey, {{"Keep", REG_EXPAND_SZ, data}, {"QrvSentry", REG_DWORD, std::string(4, '\1')}});
    EXPECT_EQ(CallPlainExport("QV_ClearReg"), ERROR_SUCCESS);
    for (const char* path : {kRunKey, kRunServicesKey}) {
        SCOPED_TRACE(path);
        std::vector<RegValue> values;
        ASSERT_TRUE(ReadValues(path, &values));
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(values[0].name, "Keep");
        EXPECT_EQ(values[0].data, data);
    }
}

}  // namespace
