// Pieces of the tool's error messages that several commands share: how a
// file name written for the other system is recognised, what to say about
// it, and a file name's folder.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace vezivod {

// "C:\...", "C:/...", "\\server\..." or a name with a backslash: spelled for
// Windows. Only the native tool says so: there a backslash is an ordinary
// character of a name, so such a name is almost never what was meant.
inline bool LooksLikeWindowsPath(const char* name) {
#ifdef _WIN32
    (void)name;
    return false;
#else
    const bool drive = ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
                       name[1] == ':' && (name[2] == '\\' || name[2] == '/');
    return drive || std::strchr(name, '\\') != nullptr;
#endif
}

inline const char* WindowsPathHint() {
    return " (a Windows path: this vezivod takes paths with '/', such as /mnt/c/...; vezivod.exe takes Windows "
           "paths)";
}

// The folder that holds path: what comes before its last separator, "." for
// a name without one.
inline void FolderOf(const char* path, char* folder, std::size_t size) {
    std::snprintf(folder, size, "%s", path);
    char* last = std::strrchr(folder, '/');
#ifdef _WIN32
    char* backslash = std::strrchr(folder, '\\');
    if (backslash != nullptr && (last == nullptr || backslash > last)) last = backslash;
    if (last == nullptr && folder[0] != '\0' && folder[1] == ':') last = folder + 1;
#endif
    if (last == nullptr) {
        std::snprintf(folder, size, ".");
    } else {
        last[last == folder ? 1 : 0] = '\0';
        if (last == folder + 1 && folder[1] == ':') folder[2] = '\0';
    }
}

}  // namespace vezivod
