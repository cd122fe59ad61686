// Replacing a user's file with Win32 calls (file_replace.h). The new file
// goes in place with MoveFileExA: ReplaceFileA would carry the old file's
// attributes over by itself, but Wine's fails on plain relative names and on
// read-only files, so the attributes are carried over here.
#ifdef _WIN32

#include "file_replace.h"

#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace vezivod {
namespace {

// What the new file takes from the old one; it is marked changed (archive)
// as any rewritten file is.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The new file while it is not yet in place, for the Ctrl-C handler, which
// runs on a thread of its own: the lock keeps it out while the new file is
// made, put in place or removed.
CRITICAL_SECTION gPendingLock;
bool gLockReady = false;
char gPendingPath[kReplacePathMax + 32];
bool gPendingSet = false;

char gMessage[160];

class PendingHeld {
public:
    PendingHeld() { EnterCriticalSection(&gPendingLock); }
    ~PendingHeld() { LeaveCriticalSection(&gPendingLock); }
    PendingHeld(const PendingHeld&) = delete;
    PendingHeld& operator=(const PendingHeld&) = delete;
};

// Ctrl-C, Ctrl-Break, a closed console: the new file is removed (the write
// handle allows it; the file goes when the handle closes) and the process
// ends at once, with the lock still held so that nothing is put in place.
BOOL WINAPI RemovePendingAndEnd(DWORD /*event*/) {
    EnterCriticalSection(&gPendingLock);
    if (gPendingSet) DeleteFileA(gPendingPath);
    TerminateProcess(GetCurrentProcess(), CONTROL_C_EXIT);
    return TRUE;
}

const char* Refusal(const char* role, const char* kind) {
    std::snprintf(gMessage, sizeof gMessage, "%s is %s; only a regular file is read or replaced", role, kind);
    return gMessage;
}

// A name the system takes for a device (NUL, CON, COM1, \\.\...), known
// without opening it.
bool IsDeviceName(const char* name) {
    char full[kReplacePathMax];
    const DWORD length = GetFullPathNameA(name, sizeof full, full, nullptr);
    return length > 0 && length < sizeof full && std::strncmp(full, "\\\\.\\", 4) == 0;
}

// What a name is before anything opens it: false with message set for a
// wildcard, a device name or a folder. missing receives why a name that is
// not there is not (ERROR_SUCCESS when it is).
bool CheckName(const char* name, const char* role, DWORD* missing, const char** message) {
    if (std::strpbrk(name, "*?") != nullptr) return false;
    if (IsDeviceName(name)) {
        *message = Refusal(role, "a device");
        return false;
    }
    WIN32_FIND_DATAA data;
    const HANDLE search = FindFirstFileA(name, &data);
    *missing = search == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (*missing != ERROR_SUCCESS) return true;
    FindClose(search);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        *message = Refusal(role, "a folder");
        return false;
    }
    return true;
}

// The open file must be a file on a disk; target receives what it is and
// the path it has after links and junctions.
bool Inspect(HANDLE file, const char* role, ReplaceTarget* target, const char** message) {
    const DWORD type = GetFileType(file);
    if (type == FILE_TYPE_CHAR) *message = Refusal(role, "a device");
    if (type == FILE_TYPE_PIPE) *message = Refusal(role, "a FIFO");
    if (type != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return false;
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        *message = Refusal(role, "not a regular file");
        return false;
    }
    char path[kReplacePathMax];
    const DWORD length = GetFinalPathNameByHandleA(file, path, sizeof path, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= sizeof path) return false;
    // \\?\C:\dir\file -> C:\dir\file, \\?\UNC\server\share -> \\server\share.
    const char* plain = path;
    if (std::strncmp(path, "\\\\?\\UNC\\", 8) == 0) {
        plain = path + 6;
        path[6] = '\\';
    } else if (std::strncmp(path, "\\\\?\\", 4) == 0 && path[5] == ':') {
        plain = path + 4;
    }
    if (!CopyTargetName(plain, target)) return false;
    target->exists = true;
    target->device = info.dwVolumeSerialNumber;
    target->inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    target->owner = 0;
    target->group = 0;
    target->mode = info.dwFileAttributes;
    return true;
}

// The tool takes names in UTF-8; the calls here are the ANSI ones. A name
// the ANSI code page cannot write (without best fit) names no file here.
bool AnsiName(const char* name, char* ansi, std::size_t size, const char** message) {
    wchar_t wide[kReplacePathMax];
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, kReplacePathMax);
    BOOL usedDefault = FALSE;
    const int bytes = units > 0 ? WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, ansi,
                                                      static_cast<int>(size), nullptr, &usedDefault)
                                : 0;
    if (bytes > 0 && !usedDefault) return true;
    *message = "the file name cannot be written in the ANSI code page";
    return false;
}

// Whether path still leads to the file that target describes.
bool StillTheSame(const ReplaceTarget& target) {
    const HANDLE file = CreateFileA(target.path, FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool same = GetFileInformationByHandle(file, &info) && info.dwVolumeSerialNumber == target.device &&
                      ((static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) ==
                          target.inode;
    CloseHandle(file);
    return same;
}

// Removes the new file, whatever attributes it was given.
void RemovePending() {
    PendingHeld held;
    if (gPendingSet) {
        SetFileAttributesA(gPendingPath, FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(gPendingPath);
    }
    gPendingSet = false;
}

// Puts the new file at target's name: over the same file that was checked,
// or, where there was none, only while there still is none. A read-only old
// file has the bit cleared for the move (Windows replaces no read-only file)
// and set again when the move fails. Null when done, else why not.
const char* MovePending(const ReplaceTarget& target) {
    PendingHeld held;
    if (!target.exists) {
        if (!MoveFileExA(gPendingPath, target.path, MOVEFILE_WRITE_THROUGH)) {
            const DWORD error = GetLastError();
            return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                       ? "OUT was made while the result was written; it is left as it is"
                       : "cannot put the result in place";
        }
        gPendingSet = false;
        return nullptr;
    }
    if (!StillTheSame(target)) return "the file to replace changed while the result was written; it is left as it is";
    const DWORD oldAttributes = static_cast<DWORD>(target.mode);
    const DWORD kept = (oldAttributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE;
    if (!SetFileAttributesA(gPendingPath, kept)) return "cannot give the new file the old one's attributes";
    const bool readOnly = (oldAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly && !SetFileAttributesA(target.path, oldAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
        return "cannot put the result in place of a read-only file";
    }
    if (!MoveFileExA(gPendingPath, target.path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        if (readOnly) SetFileAttributesA(target.path, oldAttributes);
        return "cannot put the result in place";
    }
    gPendingSet = false;
    return nullptr;
}

}  // namespace

void PrepareFileWrites() {
    if (gLockReady) return;
    InitializeCriticalSection(&gPendingLock);
    gLockReady = true;
    SetConsoleCtrlHandler(RemovePendingAndEnd, TRUE);
}

bool OpenRegularFile(const char* utf8Name, FILE** stream, ReplaceTarget* target, const char** message) {
    char name[kReplacePathMax];
    if (!AnsiName(utf8Name, name, sizeof name, message)) return false;
    *message = "cannot open the file";
    DWORD missing = ERROR_SUCCESS;
    if (!CheckName(name, "FILE", &missing, message) || missing != ERROR_SUCCESS) return false;
    const HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const int fd = Inspect(file, "FILE", target, message)
                       ? _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDONLY | _O_BINARY)
                       : -1;
    if (fd == -1) {
        CloseHandle(file);
        return false;
    }
    *stream = _fdopen(fd, "rb");
    if (*stream == nullptr) _close(fd);
    return *stream != nullptr;
}

bool ResolveOutput(const char* utf8Name, ReplaceTarget* target, const char** message) {
    char name[kReplacePathMax];
    if (!AnsiName(utf8Name, name, sizeof name, message)) return false;
    *message = "cannot reach OUT";
    DWORD missing = ERROR_SUCCESS;
    if (!CheckName(name, "OUT", &missing, message)) return false;
    if (missing != ERROR_SUCCESS) {
        if (missing != ERROR_FILE_NOT_FOUND && missing != ERROR_PATH_NOT_FOUND) return false;
        target->exists = false;
        return CopyTargetName(name, target);
    }
    const HANDLE file = CreateFileA(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool inspected = Inspect(file, "OUT", target, message);
    CloseHandle(file);
    return inspected;
}

FILE* CreateReplacement(const ReplaceTarget& target, const char** message) {
    *message = "cannot create the new file beside the file it replaces";
    HANDLE file = INVALID_HANDLE_VALUE;
    {
        PendingHeld held;
        for (int n = 0; n < kNewNameTries && file == INVALID_HANDLE_VALUE; ++n) {
            FormatNewName(target, n, gPendingPath, sizeof gPendingPath);
            // Shared for delete only: the Ctrl-C handler removes it while open.
            file = CreateFileA(gPendingPath, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            const DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
            if (error != ERROR_SUCCESS && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
        }
        if (file == INVALID_HANDLE_VALUE) return nullptr;
        gPendingSet = true;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_BINARY);
    FILE* stream = fd == -1 ? nullptr : _fdopen(fd, "wb");
    if (stream == nullptr) {
        if (fd == -1) {
            CloseHandle(file);
        } else {
            _close(fd);
        }
        RemovePending();
    }
    return stream;
}

bool CommitReplacement(FILE* stream, const ReplaceTarget& target, const char** message) {
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0 && FlushFileBuffers(file);
    written = std::fclose(stream) == 0 && written;
    if (!written) {
        *message = "cannot write the result";
        RemovePending();
        return false;
    }
    const char* notMoved = MovePending(target);
    if (notMoved != nullptr) {
        *message = notMoved;
        RemovePending();
        return false;
    }
    return true;
}

void DiscardReplacement(FILE* stream) {
    std::fclose(stream);
    RemovePending();
}

}  // namespace vezivod

#endif  // _WIN32
