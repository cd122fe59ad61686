// Whether the tests run under Wine, where some of Windows' behaviour
// differs (file attributes, renames over open files, the log-off request).
#pragma once

#include <windows.h>

#include <cstdlib>

inline bool RunningOnWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Under qemu-i386 run-win32 sets VEZIVOD_WINE_QEMU: there, threads of one
// process that run Wine code at the same time can crash the emulator, and
// the tests that need them are left out (main.cpp).
inline bool ThreadsUnsafeUnderEmulation() {
    const char* qemu = std::getenv("VEZIVOD_WINE_QEMU");
    return qemu != nullptr && qemu[0] != '\0';
}
