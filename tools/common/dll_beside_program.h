// Where a host finds the library unless told otherwise: VEZIVOD.dll in the
// folder of the running program. Shared by qvhost and the Windows tests.
// Win32 only.
#pragma once

#include <windows.h>

#include <string>

// The folder of the running program, with its trailing separator.
inline std::string ProgramFolder() {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string program(path, length);
    const std::size_t slash = program.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

inline std::string DllBesideProgram() { return ProgramFolder() + "VEZIVOD.dll"; }
