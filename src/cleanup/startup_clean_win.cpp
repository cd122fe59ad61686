// QV_AutoAppend: the startup file rewritten without the product's lines,
// created empty when it is missing.
//
// The old file is never cut: it is read whole, cleaned in memory, and the
// cleaned text goes to a new file beside it, which is flushed and then
// renamed over the old one in one step. Until that rename the path names the
// old file, whole; after it, the new one, whole. Any failure on the way
// removes the new file and leaves the old one as it was.
#include <windows.h>

#include <cstdint>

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
// While we read, others may read, write, and rename over the file: a call
// running beside us must be able to put its result in place.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The attributes that SetFileAttributesA can give a file.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                      FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;

// A file that appears or goes between the look-up and the open sends the
// call back to the look-up; a path that keeps changing fails it.
constexpr unsigned kLookUps = 4;
// Names tried for the new file before giving up.
constexpr unsigned kNewNames = 100;
// The rename fails while another program has the old file open (a call
// beside us that is still reading it, say). It is tried again for about a
// second, then the call fails and the old file stays.
constexpr unsigned kRenameAttempts = 50;
constexpr DWORD kRenameWaitMs = 20;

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

// Removes a new file of ours that did not make it into place.
void RemoveNewFile(const char* path) {
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path);
}

// Writes text to a new file in the target's folder, under a name that no
// file had (created exclusively, so never through a link), flushed to disk
// and closed. False, with nothing left behind, when any step fails.
bool WriteNewFile(const char* target, const StartupBuffer& text, char (&newPath)[kPathSize]) {
    std::size_t folder = TextLength(target, kPathSize);
    while (folder > 0 && target[folder - 1] != '\\' && target[folder - 1] != '/') --folder;
    if (folder == 0) return false;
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
            CreateFileA(newPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return false;
        }
        const bool written = WriteAll(file, text) && FlushFileBuffers(file);
        const bool closed = CloseHandle(file) != 0;
        if (written && closed) return true;
        RemoveNewFile(newPath);
        return false;
    }
    return false;
}

// Renames the new file over the target in one step. Windows refuses to
// rename over a read-only file, so on a refusal the target's read-only bit
// is cleared and the rename tried again; a refusal because the target is
// open elsewhere is waited out for a while. On failure the target has its
// attributes back.
bool RenameOver(const char* newPath, const char* target, DWORD attributes) {
    bool cleared = false;
    for (unsigned attempt = 0; attempt < kRenameAttempts; ++attempt) {
        if (MoveFileExA(newPath, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
        if (!cleared && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            const DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
            cleared = SetFileAttributesA(target, Settable(writable)) != 0;
            if (cleared) continue;
        }
        Sleep(kRenameWaitMs);
    }
    if (cleared) SetFileAttributesA(target, Settable(attributes));
    return false;
}

// The existing file: read, cleaned, and replaced by the cleaned text.
std::int32_t Rewrite(HANDLE file, const char* path) {
    BY_HANDLE_FILE_INFORMATION info{};
    char target[kPathSize];
    StartupBuffer content{};
    // Only a regular file is read and replaced: a device or a pipe that
    // answers to the name is left alone.
    const bool read = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && TargetPath(file, path, target) &&
                      ReadWholeFile(file, &content);
    // Closed before the rename: our own handle would hold it off.
    const bool closed = CloseHandle(file) != 0;
    StartupBuffer cleaned{};
    const bool done = read && closed && CleanStartupText(content.bytes, content.size, &cleaned, nullptr, nullptr);
    ReleaseStartupBuffer(&content);
    char newPath[kPathSize];
    bool written = done && WriteNewFile(target, cleaned, newPath);
    ReleaseStartupBuffer(&cleaned);
    if (!written) return kFailed;

    // The new file takes the old one's attributes before it takes its place,
    // so that the path never names the file without them. Should that fail,
    // the attributes are given once more after the rename.
    const DWORD attributes = Settable(info.dwFileAttributes);
    const bool given = SetFileAttributesA(newPath, attributes) != 0;
    if (!RenameOver(newPath, target, info.dwFileAttributes)) {
        RemoveNewFile(newPath);
        return kFailed;
    }
    if (!given) SetFileAttributesA(target, attributes);
    return 0;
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
        const HANDLE file = CreateFileA(kStartupFilePath, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_NOT_FOUND) continue;  // gone since the look-up
            return kFailed;
        }
        return Rewrite(file, kStartupFilePath);
    }
    return kFailed;
}
