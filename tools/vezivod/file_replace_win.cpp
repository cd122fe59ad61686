// Replacing a user's file with Win32 calls (file_replace.h). The new file
// goes in place with MoveFileExA: ReplaceFileA would carry the old file's
// attributes over by itself, but Wine's fails on plain relative names and on
// read-only files, so the attributes are carried over here.
//
// The file to replace is held by a handle that shares reading and deleting
// but no writing: no other program can start writing it, and one that
// writes it keeps the tool waiting, then refused. Windows (before rename
// with POSIX semantics) and Wine rename over no file that is open, so the
// handle is closed just before the rename; the file must then still be the
// one taken, with the same size and last-write time.
#ifdef _WIN32

#include "file_replace.h"

#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "messages.h"
#include "tools/common/wide_io.h"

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
// Set once the result is in place: a Ctrl-C after that does not fail the run.
bool gCommitted = false;
// A handle that keeps the new file open until it is in place or removed:
// another run, which removes only a new file that it can open alone, never
// takes it for a leftover.
HANDLE gPendingHeld = INVALID_HANDLE_VALUE;

// While a new file is not finished it is hidden and a system file: that
// marks it as ours, for the runs after one that was killed.
constexpr DWORD kUnfinishedAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

char gMessage[kReplacePathMax + 512];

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
    // Once the result is in place the run has done its work: it ends as it
    // would have.
    if (gCommitted) {
        LeaveCriticalSection(&gPendingLock);
        return TRUE;
    }
    if (gPendingSet) DeleteFileA(gPendingPath);
    TerminateProcess(GetCurrentProcess(), CONTROL_C_EXIT);
    return TRUE;
}

// The name as the user gave it (UTF-8), for messages.
const char* gShownName = "";

const char* Refusal(const char* role, const char* kind) {
    std::snprintf(gMessage, sizeof gMessage, "%s '%s' is %s; only a regular file is read or replaced", role,
                  gShownName, kind);
    return gMessage;
}

// "WHAT 'NAME': the system's reason".
const char* SystemFailure(const char* what, const char* name, DWORD error) {
    char reason[256];
    SystemReason(error, reason, sizeof reason);
    std::snprintf(gMessage, sizeof gMessage, "%s '%s': %s", what, name, reason);
    return gMessage;
}

const char* FolderAsOut() {
    std::snprintf(gMessage, sizeof gMessage, "OUT '%s' is a folder: -o takes the name of the file to write",
                  gShownName);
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
    const bool out = std::strcmp(role, "OUT") == 0;
    if (std::strpbrk(name, "*?") != nullptr) {
        std::snprintf(gMessage, sizeof gMessage, "%s '%s' holds a wildcard ('*' or '?'), which names no one file",
                      role, gShownName);
        *message = gMessage;
        return false;
    }
    if (IsDeviceName(name)) {
        *message = Refusal(role, "a device");
        return false;
    }
    // A root ("C:\") is a folder that FindFirstFileA does not find, and an
    // OUT ending in a separator names a folder.
    const std::size_t length = std::strlen(name);
    const DWORD attributes = GetFileAttributesA(name);
    if ((attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) ||
        (out && length > 0 && (name[length - 1] == '\\' || name[length - 1] == '/'))) {
        *message = out ? FolderAsOut() : Refusal(role, "a folder");
        return false;
    }
    WIN32_FIND_DATAA data;
    const HANDLE search = FindFirstFileA(name, &data);
    *missing = search == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (*missing != ERROR_SUCCESS) return true;
    FindClose(search);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        *message = out ? FolderAsOut() : Refusal(role, "a folder");
        return false;
    }
    return true;
}

// The open file must be a file on a disk; target receives what it is and
// the path it has after links and junctions.
bool Inspect(HANDLE file, const char* role, ReplaceTarget* target, const char** message) {
    const DWORD type = GetFileType(file);
    if (type == FILE_TYPE_CHAR) *message = Refusal(role, "a device");
    if (type == FILE_TYPE_PIPE) *message = Refusal(role, "a pipe");
    if (type != FILE_TYPE_DISK) {
        if (type != FILE_TYPE_CHAR && type != FILE_TYPE_PIPE) *message = Refusal(role, "not a file on a disk");
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) {
        *message = SystemFailure("cannot look at", gShownName, GetLastError());
        return false;
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        *message = Refusal(role, "not a regular file");
        return false;
    }
    char path[kReplacePathMax];
    const DWORD length = GetFinalPathNameByHandleA(file, path, sizeof path, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= sizeof path) {
        *message = SystemFailure("cannot find the full path of", gShownName,
                                 length == 0 ? GetLastError() : static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
        return false;
    }
    // \\?\C:\dir\file -> C:\dir\file, \\?\UNC\server\share -> \\server\share.
    const char* plain = path;
    if (std::strncmp(path, "\\\\?\\UNC\\", 8) == 0) {
        plain = path + 6;
        path[6] = '\\';
    } else if (std::strncmp(path, "\\\\?\\", 4) == 0 && path[5] == ':') {
        plain = path + 4;
    }
    if (!CopyTargetName(plain, target)) {
        *message = SystemFailure("cannot take", gShownName, ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    target->exists = true;
    target->device = info.dwVolumeSerialNumber;
    target->inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    target->owner = 0;
    target->group = 0;
    target->mode = info.dwFileAttributes;
    target->size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    target->modified = static_cast<long long>((static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime)
                                               << 32) |
                                              info.ftLastWriteTime.dwLowDateTime);
    target->changed = 0;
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
    std::snprintf(gMessage, sizeof gMessage,
                  "the name '%s' cannot be written in the ANSI code page (code page %u), so no file has it here", name,
                  GetACP());
    *message = gMessage;
    return false;
}

// Why the file at target's name is no longer the one that was taken, or
// null when it still is.
const char* ChangedSince(const ReplaceTarget& target) {
    const HANDLE file = CreateFileA(target.path, FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? "it was removed"
                                                                                 : "it cannot be looked at";
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool read = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!read) return "it cannot be looked at";
    const unsigned long long index =
        (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    const unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const auto modified = static_cast<long long>(
        (static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime);
    if (info.dwVolumeSerialNumber != target.device || index != target.inode) return "another file took its name";
    if (size != target.size) return "its size changed";
    if (modified != target.modified) return "it was written to";
    return nullptr;
}

// Opens name for reading. Held: sharing no writing, and while another
// program writes the file, tried again for about a second.
HANDLE OpenForReading(const char* name, bool hold) {
    const DWORD share = hold ? FILE_SHARE_READ | FILE_SHARE_DELETE : FILE_SHARE_READ | FILE_SHARE_WRITE;
    for (int attempt = 1;; ++attempt) {
        const HANDLE file =
            CreateFileA(name, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || !hold || GetLastError() != ERROR_SHARING_VIOLATION ||
            attempt == kHoldTries) {
            return file;
        }
        Sleep(kHoldWaitMs);
    }
}

const char* OpenElsewhere(const char* role) {
    std::snprintf(gMessage, sizeof gMessage, "%s '%s' is open for writing in another program; it is left as it is",
                  role, gShownName);
    return gMessage;
}

// Removes the new file, whatever attributes it was given, and lets go of it.
void RemovePending() {
    PendingHeld held;
    if (gPendingSet) {
        SetFileAttributesA(gPendingPath, FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(gPendingPath);
    }
    gPendingSet = false;
    if (gPendingHeld != INVALID_HANDLE_VALUE) CloseHandle(gPendingHeld);
    gPendingHeld = INVALID_HANDLE_VALUE;
}

// Removes the new files that killed runs left beside target: plain files
// under its new files' names, still marked as unfinished, that no run holds
// open (a run at work holds its new file until it is in place).
void RemoveLeftovers(const ReplaceTarget& target) {
    char name[kReplacePathMax + 32];
    for (int n = 0; n < kNewNameTries; ++n) {
        FormatNewName(target, n, name, sizeof name);
        const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
        const DWORD found = GetFileAttributesA(name);
        if (found == INVALID_FILE_ATTRIBUTES || (found & notPlain) != 0 ||
            (found & kUnfinishedAttributes) != kUnfinishedAttributes) {
            continue;
        }
        const HANDLE alone =
            CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (alone == INVALID_HANDLE_VALUE) continue;
        BY_HANDLE_FILE_INFORMATION info;
        const bool leftOver = GetFileInformationByHandle(alone, &info) && info.nNumberOfLinks == 1 &&
                              (info.dwFileAttributes & notPlain) == 0 &&
                              (info.dwFileAttributes & kUnfinishedAttributes) == kUnfinishedAttributes;
        CloseHandle(alone);
        if (!leftOver) continue;
        SetFileAttributesA(name, FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(name);
    }
}

// Puts the new file at target's name: over the same file, as it was taken,
// or, where there was none, only while there still is none. A read-only old
// file has the bit cleared for the move (Windows replaces no read-only file)
// and set again when the move fails; a move refused because another program
// has the file open is tried again for about a second.
Commit MovePending(const ReplaceTarget& target, const char** message) {
    PendingHeld held;
    if (!target.exists) {
        if (!SetFileAttributesA(gPendingPath, FILE_ATTRIBUTE_ARCHIVE) ||
            !MoveFileExA(gPendingPath, target.path, MOVEFILE_WRITE_THROUGH)) {
            const DWORD error = GetLastError();
            if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
                std::snprintf(gMessage, sizeof gMessage,
                              "OUT '%s' was made by another program while the result was written; it is left as it is",
                              target.path);
                *message = gMessage;
            } else {
                *message = SystemFailure("cannot put the result in place of", target.path, error);
            }
            return Commit::kFailed;
        }
        gPendingSet = false;
        gCommitted = true;
        return Commit::kDone;
    }
    const DWORD oldAttributes = static_cast<DWORD>(target.mode);
    const DWORD kept = (oldAttributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE;
    const bool readOnly = (oldAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    for (int attempt = 1;; ++attempt) {
        if (const char* why = ChangedSince(target)) {
            std::snprintf(gMessage, sizeof gMessage,
                          "the file to replace changed while the result was written (%s); it is left as it is", why);
            *message = gMessage;
            return Commit::kChanged;
        }
        // The old file's attributes just before the move, so that the path
        // never names the file without them; marked as unfinished again if
        // the move must wait.
        if (!SetFileAttributesA(gPendingPath, kept)) {
            *message = SystemFailure("cannot give the old file's attributes to the new file", gPendingPath,
                                     GetLastError());
            return Commit::kFailed;
        }
        if (readOnly && !SetFileAttributesA(target.path, oldAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
            *message = SystemFailure("cannot clear the read-only attribute of", target.path, GetLastError());
            return Commit::kFailed;
        }
        if (MoveFileExA(gPendingPath, target.path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
        const DWORD error = GetLastError();
        if (readOnly) SetFileAttributesA(target.path, oldAttributes);
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == kHoldTries) {
            *message = SystemFailure("cannot put the result in place of", target.path, error);
            return Commit::kFailed;
        }
        SetFileAttributesA(gPendingPath, kUnfinishedAttributes);
        Sleep(kHoldWaitMs);
    }
    gPendingSet = false;
    gCommitted = true;
    return Commit::kDone;
}

}  // namespace

// A Ctrl-C during an in-place clean ends the process at once; the journal
// beside the file makes the next run finish or roll back.
void HoldEndingSignals() {}

void ReleaseEndingSignals(bool inPlace) {
    PendingHeld held;
    if (inPlace) gCommitted = true;
}

void PrepareFileWrites() {
    if (gLockReady) return;
    InitializeCriticalSection(&gPendingLock);
    gLockReady = true;
    SetConsoleCtrlHandler(RemovePendingAndEnd, TRUE);
}

bool OpenRegularFile(const char* utf8Name, int* fd, ReplaceTarget* target, const char** message) {
    char name[kReplacePathMax];
    gShownName = utf8Name;
    if (!AnsiName(utf8Name, name, sizeof name, message)) return false;
    target->guard = -1;
    target->held = false;
    DWORD missing = ERROR_SUCCESS;
    if (!CheckName(name, "FILE", &missing, message)) return false;
    if (missing != ERROR_SUCCESS) {
        *message = SystemFailure("cannot open FILE", utf8Name, missing);
        return false;
    }
    const HANDLE file = OpenForReading(name, false);
    if (file == INVALID_HANDLE_VALUE) {
        *message = SystemFailure("cannot open FILE", utf8Name, GetLastError());
        return false;
    }
    const int opened = Inspect(file, "FILE", target, message)
                           ? _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDONLY | _O_BINARY)
                           : -1;
    if (opened == -1) {
        CloseHandle(file);
        return false;
    }
    *fd = opened;
    return true;
}

bool ResolveOutput(const char* utf8Name, bool /*noLease*/, ReplaceTarget* target, const char** message) {
    char name[kReplacePathMax];
    gShownName = utf8Name;
    if (!AnsiName(utf8Name, name, sizeof name, message)) return false;
    target->guard = -1;
    target->held = false;
    DWORD missing = ERROR_SUCCESS;
    if (!CheckName(name, "OUT", &missing, message)) return false;
    if (missing != ERROR_SUCCESS) {
        if ((missing != ERROR_FILE_NOT_FOUND && missing != ERROR_PATH_NOT_FOUND) || !CopyTargetName(name, target)) {
            *message = SystemFailure("cannot reach OUT", utf8Name,
                                     missing == ERROR_FILE_NOT_FOUND || missing == ERROR_PATH_NOT_FOUND
                                         ? static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE)
                                         : missing);
            return false;
        }
        target->exists = false;
        return true;
    }
    // Held, sharing no writing: an OUT that cannot be held is left as it is.
    const HANDLE file = OpenForReading(name, true);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        *message = error == ERROR_SHARING_VIOLATION ? OpenElsewhere("OUT")
                                                    : SystemFailure("cannot open OUT", utf8Name, error);
        return false;
    }
    const int guard = Inspect(file, "OUT", target, message)
                          ? _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDONLY | _O_BINARY)
                          : -1;
    if (guard == -1) {
        CloseHandle(file);
        return false;
    }
    target->guard = guard;
    target->held = true;
    return true;
}

void ReleaseTarget(ReplaceTarget* target) {
    if (target->guard < 0) return;
    _close(target->guard);
    target->guard = -1;
}

void RemoveLeftoverNewFiles(const ReplaceTarget& target) { RemoveLeftovers(target); }

FILE* CreateReplacement(const ReplaceTarget& target, const char** message) {
    *message = nullptr;
    RemoveLeftovers(target);
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD lastError = ERROR_FILE_EXISTS;  // every name was taken
    {
        PendingHeld held;
        for (int n = 0; n < kNewNameTries && file == INVALID_HANDLE_VALUE; ++n) {
            FormatNewName(target, n, gPendingPath, sizeof gPendingPath);
            // Shared, for delete too: the Ctrl-C handler removes it while it
            // is open, and once in place it is the user's file.
            file = CreateFileA(gPendingPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, CREATE_NEW,
                               kUnfinishedAttributes, nullptr);
            const DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
            if (error != ERROR_SUCCESS && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
                lastError = error;
                break;
            }
        }
        if (file == INVALID_HANDLE_VALUE) {
            char folder[kReplacePathMax];
            FolderOf(target.path, folder, sizeof folder);
            if (lastError == ERROR_PATH_NOT_FOUND) {
                std::snprintf(gMessage, sizeof gMessage, "cannot write '%s': its folder '%s' does not exist",
                              target.path, folder);
                *message = gMessage;
            } else {
                char reason[256];
                SystemReason(lastError, reason, sizeof reason);
                std::snprintf(gMessage, sizeof gMessage, "cannot create a new file in '%s' to replace '%s': %s",
                              folder, target.path, reason);
                *message = gMessage;
            }
            return nullptr;
        }
        gPendingSet = true;
        gCommitted = false;
        if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &gPendingHeld, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
            gPendingHeld = INVALID_HANDLE_VALUE;
        }
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_BINARY);
    FILE* stream = fd == -1 ? nullptr : _fdopen(fd, "wb");
    if (stream == nullptr) {
        *message = SystemFailure("cannot write the result to", gPendingPath, ERROR_NOT_ENOUGH_MEMORY);
        if (fd == -1) {
            CloseHandle(file);
        } else {
            _close(fd);
        }
        RemovePending();
    }
    return stream;
}

Commit CommitReplacement(FILE* stream, ReplaceTarget* target, const char** message) {
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    SetLastError(ERROR_WRITE_FAULT);  // a write error that fflush no longer reports
    bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0 && FlushFileBuffers(file);
    const DWORD error = GetLastError();
    written = std::fclose(stream) == 0 && written;
    // Windows and Wine rename over no file that is open, ours included.
    ReleaseTarget(target);
    if (!written) {
        *message = SystemFailure("cannot write the result to", gPendingPath, error);
        RemovePending();
        return Commit::kFailed;
    }
    const Commit put = MovePending(*target, message);
    RemovePending();  // lets go of the new file; removes it unless it is in place
    return put;
}

void DiscardReplacement(FILE* stream) {
    std::fclose(stream);
    RemovePending();
}

}  // namespace vezivod

#endif  // _WIN32
