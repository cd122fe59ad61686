// QV_AutoAppend: the startup file rewritten without the product's lines,
// created empty when it is missing.
//
// The old file is never cut: it is read whole, cleaned in memory, and the
// cleaned text goes to a new file beside it, which is flushed and then
// renamed over the old one in one step. Until that rename the path names the
// old file, whole; after it, the new one, whole. Any failure on the way
// removes the new file and leaves the old one as it was.
//
// Nobody's writes are lost to the rename: the old file is held, sharing no
// writing, from before it is read until just before the rename, so no other
// program can start writing it meanwhile (one that has it open for writing
// makes the call wait, and then fail); and just before the rename it must
// still be the file that was read, with the same size and last-write time,
// or it is read and cleaned again.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "cleanup/startup_clean.h"
#include "common/text_length.h"
#include "host/exports.h"

namespace {

constexpr std::int32_t kFailed = -1;
// The result when the file was missing and has been created: the number a
// failed existence test leaves in errno (ENOENT), kept for setup scripts.
constexpr std::int32_t kCreated = 2;

// The most asked of one ReadFile or WriteFile.
constexpr std::size_t kMostPerCall = 1u << 30;
// The share mode of the create of a missing file.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// While we hold the old file, others may read it and rename over it, but not
// write it; and it cannot be opened while another program writes it.
constexpr DWORD kShareNoWriters = FILE_SHARE_READ | FILE_SHARE_DELETE;
// The attributes that SetFileAttributesA can give a file.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                      FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;

// A file that appears or goes between the look-up and the open sends the
// call back to the look-up; a path that keeps changing fails it.
constexpr unsigned kLookUps = 4;
// Names tried for the new file before giving up.
constexpr unsigned kNewNames = 100;
// The old file cannot be opened while another program writes it, and the
// rename fails while another program has it open (a call beside us that is
// still reading it, say). Each is tried again for about a second, then the
// call fails and the old file stays.
constexpr unsigned kWaitAttempts = 50;
constexpr DWORD kWaitMs = 20;
// The most times the file is read and cleaned again because it changed
// before the rename (another call put its result in place, say).
constexpr unsigned kCleanAttempts = 4;

// Room for a full path, the new file's name beside it and a terminator.
constexpr std::size_t kPathSize = MAX_PATH + 64;

enum class Found { kFile, kMissing, kUnknown };

// One look-up of the path. Only "no such file" counts as missing: a look-up
// that fails for any other reason (access denied, say) must never lead to a
// new empty file in place of one that may be there.
Found LookUp(const char* path, DWORD* attributes) {
    WIN32_FIND_DATAA entry;
    const HANDLE find = FindFirstFileA(path, &entry);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES ? Found::kMissing : Found::kUnknown;
    }
    FindClose(find);
    *attributes = entry.dwFileAttributes;
    return Found::kFile;
}

DWORD Settable(DWORD attributes) {
    const DWORD settable = attributes & kSettableAttributes;
    return settable != 0 ? settable : FILE_ATTRIBUTE_NORMAL;
}

// Appends text to the path in path[0..*length); false when it does not fit.
// No more of text is read than would fit.
bool Append(char* path, std::size_t* length, const char* text) {
    const std::size_t more = TextLength(text, kPathSize - *length);
    if (*length + more >= kPathSize) return false;
    for (std::size_t i = 0; i <= more; ++i) path[*length + i] = text[i];
    *length += more;
    return true;
}

bool AppendHex(char* path, std::size_t* length, DWORD value) {
    char digits[9];
    for (int i = 7; i >= 0; --i, value >>= 4) digits[i] = "0123456789abcdef"[value & 15u];
    digits[8] = '\0';
    return Append(path, length, digits);
}

// The path of the file that the handle reads: the startup file itself, or,
// when the path is a link, the file it leads to, which is then the one
// rewritten (the link stays a link). Systems before GetFinalPathNameByHandleA
// have no such links; there the path is taken as it is.
bool TargetPath(HANDLE file, const char* path, char (&target)[kPathSize]) {
    using FinalPathFn = DWORD(WINAPI*)(HANDLE, LPSTR, DWORD, DWORD);
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const auto finalPath = kernel == nullptr
                               ? nullptr
                               : reinterpret_cast<FinalPathFn>(
                                     reinterpret_cast<void*>(GetProcAddress(kernel, "GetFinalPathNameByHandleA")));
    if (finalPath != nullptr) {
        const DWORD length = finalPath(file, target, MAX_PATH, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length > 0 && length < MAX_PATH) return true;
        // A path too long to name: nothing is written.
        if (length >= MAX_PATH) return false;
        // A file system that cannot say: the path as it is.
    }
    std::size_t length = 0;
    target[0] = '\0';
    return Append(target, &length, path);
}

// Reads the open file to its end into content; the size it had when opened
// sizes the first allocation, and a file that grows is still read whole.
bool ReadWholeFile(HANDLE file, StartupBuffer* content) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) return false;
    // One byte more than the size, so that the end shows as a read of nothing.
    // A size that memory cannot hold fails here, before anything is written.
    const auto bytes = static_cast<unsigned long long>(size.QuadPart);
    if (bytes >= SIZE_MAX || !ReserveStartupBuffer(content, static_cast<std::size_t>(bytes) + 1)) return false;
    for (;;) {
        if (content->size == content->capacity) {
            const std::size_t grown = content->capacity + content->capacity / 2 + 4096;
            if (grown <= content->capacity || !ReserveStartupBuffer(content, grown)) return false;
        }
        const std::size_t room = content->capacity - content->size;
        DWORD read = 0;
        if (!ReadFile(file, content->bytes + content->size,
                      static_cast<DWORD>(room < kMostPerCall ? room : kMostPerCall), &read, nullptr)) {
            return false;
        }
        if (read == 0) return true;
        content->size += read;
    }
}

bool WriteAll(HANDLE file, const StartupBuffer& text) {
    for (std::size_t at = 0; at < text.size;) {
        const std::size_t left = text.size - at;
        const auto asked = static_cast<DWORD>(left < kMostPerCall ? left : kMostPerCall);
        DWORD written = 0;
        if (!WriteFile(file, text.bytes + at, asked, &written, nullptr) || written != asked) return false;
        at += written;
    }
    return true;
}

// Removes a new file of ours that did not make it into place and lets go of
// it (the handle that holds it open).
void RemoveNewFile(const char* path, HANDLE held) {
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path);
    CloseHandle(held);
}

// The folder part of path, its last separator included, in path[0..*length).
bool FolderOf(const char* path, std::size_t* length) {
    std::size_t folder = TextLength(path, kPathSize);
    while (folder > 0 && path[folder - 1] != '\\' && path[folder - 1] != '/') --folder;
    *length = folder;
    return folder > 0;
}

bool IsHexDigits(const char* text, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A name as WriteNewFile makes them: ~qv, three groups of 8 hex digits
// joined by '-', .tmp.
bool IsNewFileName(const char* name) {
    if (TextLength(name, 40) != 33) return false;
    return name[0] == '~' && name[1] == 'q' && name[2] == 'v' && IsHexDigits(name + 3, 8) && name[11] == '-' &&
           IsHexDigits(name + 12, 8) && name[20] == '-' && IsHexDigits(name + 21, 8) && name[29] == '.' &&
           name[30] == 't' && name[31] == 'm' && name[32] == 'p';
}

// Removes the new files that calls which never finished (a process killed
// while it cleaned the file) left in the target's folder. A call at work
// holds its new file open until it is in place, so a file that cannot be
// opened alone is still needed and is left; so is anything that is not a
// plain file under the names those calls make.
void RemoveLeftovers(const char* target) {
    std::size_t folder = 0;
    if (!FolderOf(target, &folder)) return;
    char pattern[kPathSize];
    std::size_t length = 0;
    pattern[0] = '\0';
    for (std::size_t i = 0; i < folder; ++i) pattern[length++] = target[i];
    pattern[length] = '\0';
    if (!Append(pattern, &length, "~qv*.tmp")) return;
    WIN32_FIND_DATAA entry;
    const HANDLE find = FindFirstFileA(pattern, &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
        if ((entry.dwFileAttributes & notPlain) != 0 || !IsNewFileName(entry.cFileName)) continue;
        char path[kPathSize];
        std::size_t used = 0;
        path[0] = '\0';
        for (std::size_t i = 0; i < folder; ++i) path[used++] = target[i];
        path[used] = '\0';
        if (!Append(path, &used, entry.cFileName)) continue;
        const HANDLE alone = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (alone == INVALID_HANDLE_VALUE) continue;
        CloseHandle(alone);
        SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
}

// Writes text to a new file in the target's folder, under a name that no
// file had (created exclusively, so never through a link), flushed to disk.
// The new file stays open in *held until it is in place or removed; others
// may open it too (once it is in place it is the startup file), but never
// alone, which is how a call tells a new file still needed from one left by
// a call that never finished. False, with nothing left behind, when any
// step fails.
bool WriteNewFile(const char* target, const StartupBuffer& text, char (&newPath)[kPathSize], HANDLE* held) {
    std::size_t folder = 0;
    if (!FolderOf(target, &folder)) return false;
    for (unsigned attempt = 0; attempt < kNewNames; ++attempt) {
        // The process, the thread and a count: calls at once never pick the
        // same name, and a name left by a crash is passed over.
        std::size_t length = 0;
        newPath[0] = '\0';
        for (std::size_t i = 0; i < folder; ++i) newPath[length++] = target[i];
        newPath[length] = '\0';
        if (!Append(newPath, &length, "~qv") || !AppendHex(newPath, &length, GetCurrentProcessId()) ||
            !Append(newPath, &length, "-") || !AppendHex(newPath, &length, GetCurrentThreadId()) ||
            !Append(newPath, &length, "-") || !AppendHex(newPath, &length, attempt) ||
            !Append(newPath, &length, ".tmp")) {
            return false;
        }
        const HANDLE file =
            CreateFileA(newPath, GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return false;
        }
        if (WriteAll(file, text) && FlushFileBuffers(file)) {
            *held = file;
            return true;
        }
        RemoveNewFile(newPath, file);
        return false;
    }
    return false;
}

// Opens the file at path for reading, sharing no writing: while another
// program writes it, the open is tried again for about a second.
HANDLE OpenHeld(const char* path) {
    for (unsigned attempt = 1;; ++attempt) {
        const HANDLE file = CreateFileA(path, GENERIC_READ, kShareNoWriters, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || attempt == kWaitAttempts) {
            return file;
        }
        Sleep(kWaitMs);
    }
}

// Whether the file at path is still the one taken: the same file, size and
// last-write time.
bool StillAsTaken(const char* path, const BY_HANDLE_FILE_INFORMATION& taken) {
    const HANDLE file = CreateFileA(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION now;
    const bool same = GetFileInformationByHandle(file, &now) &&
                      now.dwVolumeSerialNumber == taken.dwVolumeSerialNumber &&
                      now.nFileIndexHigh == taken.nFileIndexHigh && now.nFileIndexLow == taken.nFileIndexLow &&
                      now.nFileSizeHigh == taken.nFileSizeHigh && now.nFileSizeLow == taken.nFileSizeLow &&
                      CompareFileTime(&now.ftLastWriteTime, &taken.ftLastWriteTime) == 0;
    CloseHandle(file);
    return same;
}

enum class Put { kDone, kChanged, kRefused };

// Renames the new file over the target in one step, as long as the target
// is still the file taken. Windows refuses to rename over a read-only file,
// so on a refusal the target's read-only bit is cleared and the rename tried
// again; a refusal because the target is open elsewhere is waited out for a
// while. Unless done, the target has its attributes back.
Put RenameOver(const char* newPath, const char* target, const BY_HANDLE_FILE_INFORMATION& taken) {
    const DWORD attributes = taken.dwFileAttributes;
    bool cleared = false;
    Put result = Put::kRefused;
    for (unsigned attempt = 0; attempt < kWaitAttempts; ++attempt) {
        if (!StillAsTaken(target, taken)) {
            result = Put::kChanged;
            break;
        }
        if (MoveFileExA(newPath, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return Put::kDone;
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
        if (!cleared && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            const DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
            cleared = SetFileAttributesA(target, Settable(writable)) != 0;
            if (cleared) continue;
        }
        Sleep(kWaitMs);
    }
    if (cleared) SetFileAttributesA(target, Settable(attributes));
    return result;
}

// The existing file, opened held: read, cleaned, and replaced by the cleaned
// text. A file that changed before the rename is read and cleaned again;
// when what it holds then is already clean, there is nothing to replace.
std::int32_t Rewrite(HANDLE file, const char* path) {
    char target[kPathSize];
    for (unsigned attempt = 0; attempt < kCleanAttempts; ++attempt) {
        if (attempt > 0) file = OpenHeld(target);
        if (file == INVALID_HANDLE_VALUE) return kFailed;
        BY_HANDLE_FILE_INFORMATION info{};
        StartupBuffer content{};
        // Only a regular file is read and replaced: a device or a pipe that
        // answers to the name is left alone.
        const bool read = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                          (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                          (attempt > 0 || TargetPath(file, path, target)) && ReadWholeFile(file, &content);
        StartupBuffer cleaned{};
        const bool done = read && CleanStartupText(content.bytes, content.size, &cleaned, nullptr, nullptr);
        const bool alreadyClean = done && attempt > 0 && cleaned.size == content.size &&
                                  (cleaned.size == 0 || std::memcmp(cleaned.bytes, content.bytes, cleaned.size) == 0);
        ReleaseStartupBuffer(&content);
        if (done && !alreadyClean) RemoveLeftovers(target);
        char newPath[kPathSize];
        HANDLE held = INVALID_HANDLE_VALUE;
        const bool written = done && !alreadyClean && WriteNewFile(target, cleaned, newPath, &held);
        ReleaseStartupBuffer(&cleaned);
        // Closed before the rename: Windows and Wine rename over no file that
        // is open, ours included.
        const bool closed = CloseHandle(file) != 0;
        if (alreadyClean && closed) return 0;
        if (!written || !closed) {
            if (written) RemoveNewFile(newPath, held);
            return kFailed;
        }

        // The new file takes the old one's attributes before it takes its
        // place, so that the path never names the file without them. Should
        // that fail, the attributes are given once more after the rename.
        const DWORD attributes = Settable(info.dwFileAttributes);
        const bool given = SetFileAttributesA(newPath, attributes) != 0;
        const Put put = RenameOver(newPath, target, info);
        if (put != Put::kDone) {
            RemoveNewFile(newPath, held);
            if (put == Put::kChanged) continue;
            return kFailed;
        }
        CloseHandle(held);
        if (!given) SetFileAttributesA(target, attributes);
        return 0;
    }
    return kFailed;
}

// The missing file: created empty, never over a file that appeared since
// the look-up; appeared tells when one did.
std::int32_t Create(const char* path, bool* appeared) {
    const HANDLE file = CreateFileA(path, GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        *appeared = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return kFailed;
    }
    if (!CloseHandle(file)) return kFailed;
    return SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL) ? kCreated : 0;
}

}  // namespace

extern "C" std::int32_t QV_CALL QV_AutoAppend() {
    for (unsigned lookUp = 0; lookUp < kLookUps; ++lookUp) {
        DWORD attributes = 0;
        const Found found = LookUp(kStartupFilePath, &attributes);
        if (found == Found::kUnknown) return kFailed;
        if (found == Found::kMissing) {
            bool appeared = false;
            const std::int32_t result = Create(kStartupFilePath, &appeared);
            if (!appeared) return result;
            continue;  // created by someone else since: cleaned as any other
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kFailed;
        const HANDLE file = OpenHeld(kStartupFilePath);
        if (file == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_NOT_FOUND) continue;  // gone since the look-up
            return kFailed;
        }
        return Rewrite(file, kStartupFilePath);
    }
    return kFailed;
}
