// The custom-action library (VezivodMsi.dll, beside the test program in
// msi\x86 or msi\x64) and what its entries need of Windows Installer: an
// installation session of this process, on a package that holds nothing but
// its Property table, and the lines the entries write to its log. Shared by
// msi_actions_test.cpp (the entries called here) and msi_install_test.cpp
// (the entries run by msiexec).
#pragma once

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "service/operations.h"
#include "tools/common/dll_beside_program.h"

// The folder of this width's custom-action library, as the release package
// lays it out.
inline std::string MsiArchFolder() { return sizeof(void*) == 8 ? "msi\\x64\\" : "msi\\x86\\"; }

inline std::string MsiDllPath() { return ProgramFolder() + MsiArchFolder() + "VezivodMsi.dll"; }

// Every entry, as a package names it in its DllEntry column: those of
// kOperations, in alphabetical order.
inline std::vector<std::string> MsiEntries() {
    std::vector<std::string> entries;
    for (const OperationEntry& row : kOperations) {
        if (row.msiEntry != nullptr) entries.emplace_back(row.msiEntry);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

using MsiEntry = UINT(__stdcall*)(MSIHANDLE);

// The library, loaded once per process; the test fails when it cannot load.
HMODULE VezivodMsiDll();
// An entry by name (nullptr when missing).
MsiEntry VezivodMsiEntry(const char* name);

// UTF-16 from ASCII test data.
std::wstring Wide(const std::string& ascii);
// UTF-16 from text in the given code page; empty when it holds a byte the
// page cannot convert.
std::wstring WideFromCodePage(unsigned codePage, const std::string& bytes);

// The informational lines that the session's actions wrote to its log, in
// order (INSTALLMESSAGE_INFO, as the installer's log receives them).
class MsiLog {
public:
    static void Start();  // clears what was recorded
    static std::vector<std::wstring> Lines();
};

// A session of this process on a package of its own (a file in the
// temporary folder, removed again), with the log recorded from Open on.
class MsiSession {
public:
    MsiSession() = default;
    ~MsiSession();
    MsiSession(const MsiSession&) = delete;
    MsiSession& operator=(const MsiSession&) = delete;

    // False (and the test failed) when the session cannot be had.
    bool Open();

    void Set(const char* property, const std::wstring& value);
    std::wstring Get(const char* property);
    // Calls the entry with the session's handle.
    UINT Call(const char* entry);

    MSIHANDLE handle() const { return handle_; }

private:
    MSIHANDLE handle_ = 0;
    std::wstring path_;
};

class MsiSessionTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(msi_.Open()); }

    MsiSession msi_;
};
