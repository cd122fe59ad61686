// The tests of QV_AutoAppend on the real startup file of the test machine's
// C: drive: the fixture that saves the file and puts it back, and the reads
// and writes of it. Shared by startup_clean_test.cpp and bad_input_test.cpp.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cleanup/startup_clean.h"
#include "win/dll_fixture.h"
#include "win/prefix_lock.h"
#include "win/running_on_wine.h"

inline bool ReadBytes(const char* path, std::string* bytes) {
    const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bytes->clear();
    char part[4096];
    DWORD read = 0;
    bool done = true;
    while ((done = ReadFile(file, part, sizeof(part), &read, nullptr) != 0) && read > 0) bytes->append(part, read);
    CloseHandle(file);
    return done;
}

inline bool WriteBytes(const char* path, const std::string& bytes) {
    const HANDLE file =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool done = bytes.empty() ||
                      (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                       written == bytes.size());
    return CloseHandle(file) && done;
}

// A file's attribute set as it can be observed. Wine reports every regular
// file as archived, whatever was set, so there the archive bit is left out;
// a set left empty reads as FILE_ATTRIBUTE_NORMAL.
inline DWORD Observed(DWORD attributes) {
    static const bool onWine = RunningOnWine();
    if (attributes == INVALID_FILE_ATTRIBUTES || !onWine) return attributes;
    attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE);
    return attributes == 0 ? static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL) : attributes;
}

inline DWORD StartupFileAttributes() {
    return Observed(GetFileAttributesA(kStartupFilePath));
}

// The startup file, and its journal should a test have left one.
inline void RemoveStartupFile() {
    SetFileAttributesA(kStartupFilePath, FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(kStartupFilePath);
    RemoveDirectoryA(kStartupFilePath);
    DeleteFileA("C:\\Autoexec.bat.qvjournal");
    RemoveDirectoryA("C:\\Autoexec.bat.qvjournal");
}

// Each test starts without a startup file, holding the prefix's lock on it,
// and puts back what was there, bytes and attributes.
class StartupFile : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lock_.held());

        const DWORD attributes = GetFileAttributesA(kStartupFilePath);
        hadFile_ = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        if (hadFile_) {
            savedAttributes_ = attributes;
            ASSERT_TRUE(ReadBytes(kStartupFilePath, &savedBytes_));
        }
        RemoveStartupFile();
        ASSERT_EQ(GetFileAttributesA(kStartupFilePath), INVALID_FILE_ATTRIBUTES);
    }

    void TearDown() override {
        if (!lock_.held()) return;
        RemoveStartupFile();
        if (hadFile_) {
            EXPECT_TRUE(WriteBytes(kStartupFilePath, savedBytes_));
            SetFileAttributesA(kStartupFilePath, savedAttributes_);
        }
    }

    static void Create(const std::string& bytes, DWORD attributes) {
        ASSERT_TRUE(WriteBytes(kStartupFilePath, bytes));
        ASSERT_TRUE(SetFileAttributesA(kStartupFilePath, attributes));
    }

    static std::string Bytes() {
        std::string bytes;
        EXPECT_TRUE(ReadBytes(kStartupFilePath, &bytes));
        return bytes;
    }

    // As a setup program calls it: with its block pushed all the same.
    static std::int32_t AutoAppend() { return CallPlainExport("QV_AutoAppend"); }

private:
    PrefixLock lock_{kStartupFileLock};
    bool hadFile_ = false;
    DWORD savedAttributes_ = 0;
    std::string savedBytes_;
};

