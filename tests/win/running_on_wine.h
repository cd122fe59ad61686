// Whether the tests run under Wine, where some of Windows' behaviour
// differs (file attributes, renames over open files, the log-off request).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

inline bool RunningOnWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Under qemu-i386 (run-win32 sets VEZIVOD_WINE_QEMU there), threads of one
// process that run Wine code at the same time can crash the emulator: a test
// that needs several at once skips there, and runs in the 64-bit suite.
inline bool ThreadsUnsafeUnderEmulation() {
    const char* qemu = std::getenv("VEZIVOD_WINE_QEMU");
    return qemu != nullptr && qemu[0] != '\0';
}
#define VEZIVOD_SKIP_THREADS_UNDER_EMULATION()                                             \
    if (ThreadsUnsafeUnderEmulation())                                                     \
    GTEST_SKIP() << "several threads in Wine at once are not safe under qemu-i386; the " \
                    "64-bit suite runs this test"
