// A program started as a user starts it, its standard output and error in a
// temporary file: what it printed (without CRs) and its exit code.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

struct ProgramRun {
    DWORD status = 0xFFFFFFFFu;
    std::string out;  // standard output and error, without CRs
};

// A new temporary file's path, its name starting with prefix.
inline std::string TempPath(const char* prefix) {
    char folder[MAX_PATH];
    char path[MAX_PATH];
    EXPECT_NE(GetTempPathA(sizeof(folder), folder), 0u);
    EXPECT_NE(GetTempFileNameA(folder, prefix, 0, path), 0u);
    return path;
}

inline std::string ReadFileText(const std::string& path) {
    std::string text;
    HANDLE in =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return text;
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(in, buffer, sizeof(buffer), &count, nullptr) && count > 0) text.append(buffer, count);
    CloseHandle(in);
    return text;
}

// Runs command (a whole command line) and waits up to five minutes for it.
inline ProgramRun RunProgram(std::string command) {
    ProgramRun run;
    const std::string path = TempPath("out");
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE out =
        CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(out, INVALID_HANDLE_VALUE);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(out);
    EXPECT_TRUE(started) << command << " did not start: error " << GetLastError();
    if (started) {
        WaitForSingleObject(process.hProcess, 300000);
        GetExitCodeProcess(process.hProcess, &run.status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    for (char c : ReadFileText(path)) {
        if (c != '\r') run.out += c;
    }
    DeleteFileA(path.c_str());
    return run;
}
