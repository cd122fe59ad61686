// The in-place rewrite's system calls, with Win32 (startup_io.h).
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "cleanup/startup_io.h"
#include "common/bounded_format.h"

namespace {

// Another program that has the file open for writing is waited for this
// many times, this far apart: about a second.
constexpr unsigned kHoldTries = 50;
constexpr DWORD kHoldWaitMs = 20;
// The most asked of one ReadFile or WriteFile.
constexpr DWORD kMostPerCall = 1u << 30;
// The attributes that SetFileAttributesA can give a file.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                      FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;

HANDLE AsHandle(IoFile file) { return reinterpret_cast<HANDLE>(file.handle); }

DWORD Settable(DWORD attributes) {
    const DWORD settable = attributes & kSettableAttributes;
    return settable != 0 ? settable : FILE_ATTRIBUTE_NORMAL;
}

OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

// The path of the file that the handle reads: the file itself, or, when the
// path is a link, the file it leads to. Systems before
// GetFinalPathNameByHandleA have no such links: the path as it is.
bool FinalPath(HANDLE file, const char* path, char* target, std::size_t size) {
    using FinalPathFn = DWORD(WINAPI*)(HANDLE, LPSTR, DWORD, DWORD);
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const auto finalPath = kernel == nullptr
                               ? nullptr
                               : reinterpret_cast<FinalPathFn>(
                                     reinterpret_cast<void*>(GetProcAddress(kernel, "GetFinalPathNameByHandleA")));
    if (finalPath != nullptr) {
        const DWORD length = finalPath(file, target, static_cast<DWORD>(size), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length >= size) return false;
        if (length > 0) {
            // \\?\C:\dir\file -> C:\dir\file, \\?\UNC\server\share -> \\server\share.
            if (std::strncmp(target, "\\\\?\\UNC\\", 8) == 0) {
                std::memmove(target + 1, target + 7, std::strlen(target + 7) + 1);
            } else if (std::strncmp(target, "\\\\?\\", 4) == 0 && target[5] == ':') {
                std::memmove(target, target + 4, std::strlen(target + 4) + 1);
            }
            return true;
        }
    }
    const int written = BoundedFormat(target, size, "%s", path);
    return written >= 0 && static_cast<std::size_t>(written) < size;
}

// Opens the file for reading and writing, sharing reading alone. A
// read-only file has the bit cleared for the open (and back on a refusal).
HANDLE OpenShared(const char* path, DWORD* attributes, bool* cleared) {
    *cleared = false;
    *attributes = GetFileAttributesA(path);
    if (*attributes != INVALID_FILE_ATTRIBUTES && (*attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        *cleared = SetFileAttributesA(path, Settable(*attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) != 0;
    }
    const HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && *cleared) {
        const DWORD error = GetLastError();
        SetFileAttributesA(path, Settable(*attributes));
        *cleared = false;
        SetLastError(error);
    }
    return file;
}

}  // namespace

bool IoHold(const char* path, const RewriteOptions& /*options*/, HeldFile* held, char* message, std::size_t size,
            bool* warning) {
    *warning = false;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD attributes = 0;
    bool cleared = false;
    for (unsigned attempt = 1;; ++attempt) {
        // The attributes are looked at again each time: a call beside us may
        // have had read-only cleared while it worked.
        file = OpenShared(path, &attributes, &cleared);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || attempt == kHoldTries) break;
        Sleep(kHoldWaitMs);
    }
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION) {
            BoundedFormat(message, size, "FILE '%s' is open for writing in another program; it is left as it is", path);
        } else {
            char reason[256];
            IoReason(reason, sizeof reason);
            BoundedFormat(message, size, "cannot open FILE '%s' for writing: %s", path, reason);
        }
        return false;
    }
    // Only a regular file is cleaned: a device or a pipe that answers to the
    // name is left alone.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 ||
        !FinalPath(file, path, held->path, sizeof held->path)) {
        CloseHandle(file);
        if (cleared) SetFileAttributesA(path, Settable(attributes));
        BoundedFormat(message, size, "FILE '%s' is not a regular file; only a regular file is cleaned in place", path);
        return false;
    }
    held->file.handle = reinterpret_cast<std::intptr_t>(file);
    held->owner = 0;
    held->mode = 0;
    held->attributes = attributes;
    held->clearedReadOnly = cleared;
    held->leased = false;
    return true;
}

bool IoStillHeld(const HeldFile& /*held*/) { return true; }
bool IoStillNamed(const HeldFile& /*held*/) { return true; }

void IoRelease(HeldFile* held) {
    if (held->file.handle == kNoIoFile) return;
    // The read-only bit goes back while the file is still held, so that a
    // call beside us never sees it cleared once we are done.
    if (held->clearedReadOnly) SetFileAttributesA(held->path, Settable(held->attributes));
    CloseHandle(AsHandle(held->file));
    held->file.handle = kNoIoFile;
}

bool IoRead(IoFile file, std::uint64_t offset, void* bytes, std::size_t size, std::size_t* got) {
    *got = 0;
    auto* at = static_cast<unsigned char*>(bytes);
    while (*got < size) {
        const std::size_t left = size - *got;
        DWORD read = 0;
        OVERLAPPED where = At(offset + *got);
        if (!ReadFile(AsHandle(file), at + *got, static_cast<DWORD>(left < kMostPerCall ? left : kMostPerCall), &read,
                      &where)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return false;
        }
        if (read == 0) break;
        *got += read;
    }
    return true;
}

bool IoWrite(IoFile file, std::uint64_t offset, const void* bytes, std::size_t size) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    std::size_t done = 0;
    while (done < size) {
        const std::size_t left = size - done;
        const auto asked = static_cast<DWORD>(left < kMostPerCall ? left : kMostPerCall);
        DWORD written = 0;
        OVERLAPPED where = At(offset + done);
        if (!WriteFile(AsHandle(file), at + done, asked, &written, &where)) return false;
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        done += written;
    }
    return true;
}

bool IoSetLength(IoFile file, std::uint64_t length) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(length);
    return SetFilePointerEx(AsHandle(file), at, nullptr, FILE_BEGIN) && SetEndOfFile(AsHandle(file));
}

bool IoFlush(IoFile file) { return FlushFileBuffers(AsHandle(file)) != 0; }

bool IoLength(IoFile file, std::uint64_t* length) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(AsHandle(file), &size) || size.QuadPart < 0) return false;
    *length = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

void IoClose(IoFile file) {
    if (file.handle != kNoIoFile) CloseHandle(AsHandle(file));
}

JournalFound IoOpenJournal(const char* journalPath, const HeldFile& /*held*/, IoFile* journal) {
    const HANDLE file = CreateFileA(journalPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return JournalFound::kNone;
        // A folder of that name cannot be opened as a file.
        const DWORD attributes = GetFileAttributesA(journalPath);
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                   ? JournalFound::kNotOurs
                   : JournalFound::kError;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & notPlain) != 0 || info.nNumberOfLinks != 1) {
        CloseHandle(file);
        return JournalFound::kNotOurs;
    }
    journal->handle = reinterpret_cast<std::intptr_t>(file);
    return JournalFound::kFile;
}

bool IoCreateJournal(const char* journalPath, IoFile* journal) {
    const HANDLE file = CreateFileA(journalPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    journal->handle = reinterpret_cast<std::intptr_t>(file);
    return true;
}

bool IoRemove(const char* path) { return DeleteFileA(path) != 0; }

// Windows offers no flush of a folder to programs; NTFS logs the create.
bool IoFlushFolder(const char* /*path*/) { return true; }

bool IoNameTaken(const char* path) {
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

void IoBlockSignals() {}
bool IoSignalPending() { return false; }
void IoUnblockSignals(bool /*dropPending*/) {}

void IoReason(char* text, std::size_t size) {
    const DWORD error = GetLastError();
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        text, static_cast<DWORD>(size), nullptr);
    if (length == 0) {
        BoundedFormat(text, size, "error %lu", static_cast<unsigned long>(error));
        return;
    }
    // One line: the message's own line end goes.
    for (DWORD i = length; i > 0 && (text[i - 1] == '\r' || text[i - 1] == '\n' || text[i - 1] == '.'); --i) {
        text[i - 1] = '\0';
    }
}
