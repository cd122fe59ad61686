// Whether the tests run under Wine, where some of Windows' behaviour
// differs (file attributes, renames over open files, the log-off request).
#pragma once

#include <windows.h>

inline bool RunningOnWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
