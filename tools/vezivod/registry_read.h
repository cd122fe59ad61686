// The stored passwords in the registry: the values Master and Access of
// HKEY_LOCAL_MACHINE\Software\Denholt\Quorvane\Passwords, read or written in
// a registry view named explicitly. The 32-bit product reads the 32-bit view
// (Software\Wow6432Node on 64-bit Windows) whatever the width of the program
// that wrote it, so the tool never leaves the view to its own width. Win32 in
// registry_read_win.cpp; natively there is no registry
// (registry_read_posix.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "reg_file.h"

namespace vezivod {

enum class RegistryView : unsigned char {
    k32,  // where the 32-bit DLL reads (KEY_WOW64_32KEY)
    k64,  // where a 64-bit host reads (KEY_WOW64_64KEY)
};

enum class RegistryRead : unsigned char {
    kOk,          // each value kSet (up to kRegValueLimit bytes kept) or kAbsent
    kNoRegistry,  // not on Windows
    kFailed,      // message says why
};

// A missing key or value reads as kAbsent, as QV_CompPass finds it empty;
// any other failure (access denied) is kFailed, since QV_CompPass, run by a
// setup program with other rights, may read what this program cannot.
RegistryRead ReadStoredPasswords(RegistryView view, RegValue* master, RegValue* access, char* message,
                                 std::size_t size);

// False on 32-bit Windows, where there is one registry view and both names
// reach it; true on 64-bit Windows.
bool RegistryHasTwoViews();

// What a write does to one value.
struct StoredValueWrite {
    enum Action : unsigned char { kLeave, kSet, kDelete } action;
    const std::uint8_t* bytes;  // kSet: the scrambled text, without its terminator
    std::size_t length;
};

// Creates the key in view and applies both writes (Master first); a value
// to delete that is not there is no failure. kFailed (message says why,
// with the Win32 error) leaves what was written before the failing call.
RegistryRead WriteStoredPasswords(RegistryView view, const StoredValueWrite& master, const StoredValueWrite& access,
                                  char* message, std::size_t size);

}  // namespace vezivod
