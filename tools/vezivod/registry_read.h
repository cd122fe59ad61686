// The stored passwords read where QV_CompPass reads them: the values Master
// and Access of HKEY_LOCAL_MACHINE\Software\Denholt\Quorvane\Passwords,
// opened with KEY_READ in the registry view of the running program (a
// 32-bit vezivod.exe sees what the 32-bit DLL sees, Software\Wow6432Node on
// 64-bit Windows). Win32 in registry_read_win.cpp; natively there is no
// registry (registry_read_posix.cpp).
#pragma once

#include <cstddef>

#include "reg_file.h"

namespace vezivod {

enum class RegistryRead : unsigned char {
    kOk,          // each value kSet (up to kRegValueLimit bytes kept) or kAbsent
    kNoRegistry,  // not on Windows
    kFailed,      // message says why
};

// A missing key or value reads as kAbsent, as QV_CompPass finds it empty;
// any other failure (access denied) is kFailed, since QV_CompPass, run by a
// setup program with other rights, may read what this program cannot.
RegistryRead ReadStoredPasswords(RegValue* master, RegValue* access, char* message, std::size_t size);

}  // namespace vezivod
