// QV_AutoAppend: the startup file rewritten without the product's lines,
// created empty when it is missing.
//
// The file is cleaned in place by the engine of startup_rewrite.h: held with
// a share mode that admits readers only, so that every other writer waits
// and writes after us, and made whole-or-nothing by a rollback journal
// beside it (C:\Autoexec.bat.qvjournal), which the next call finishes or
// rolls back when a call was cut short. The file stays the same file, with
// its attributes, ACL and links.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "cleanup/startup_clean.h"
#include "cleanup/startup_rewrite.h"
#include "common/text_length.h"
#include "host/exports.h"

namespace {

constexpr std::int32_t kFailed = -1;
// The result when the file was missing and has been created: the number a
// failed existence test leaves in errno (ENOENT), kept for setup scripts.
constexpr std::int32_t kCreated = 2;

// The share mode of the create of a missing file.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A file that appears or goes between the look-up and the open sends the
// call back to the look-up; a path that keeps changing fails it.
constexpr unsigned kLookUps = 4;

// Room for a full path, a name beside it and a terminator.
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

// Appends text to the path in path[0..*length); false when it does not fit.
// No more of text is read than would fit.
bool Append(char* path, std::size_t* length, const char* text) {
    const std::size_t more = TextLength(text, kPathSize - *length);
    if (*length + more >= kPathSize) return false;
    for (std::size_t i = 0; i <= more; ++i) path[*length + i] = text[i];
    *length += more;
    return true;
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

// A name as those calls made them: ~qv, three groups of 8 hex digits joined
// by '-', .tmp.
bool IsNewFileName(const char* name) {
    if (TextLength(name, 40) != 33) return false;
    return name[0] == '~' && name[1] == 'q' && name[2] == 'v' && IsHexDigits(name + 3, 8) && name[11] == '-' &&
           IsHexDigits(name + 12, 8) && name[20] == '-' && IsHexDigits(name + 21, 8) && name[29] == '.' &&
           name[30] == 't' && name[31] == 'm' && name[32] == 'p';
}

// Removes the new files that calls of older versions, which renamed a new
// file over the old one, left in the target's folder when they never
// finished. A call of theirs at work holds its new file open until it is in
// place, so a file that cannot be opened alone is still needed and is left;
// so is anything that is not a plain file under the names those calls made.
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
            // A journal without its file belongs to no text we could finish.
            if (JournalNameTaken(kStartupFilePath)) return kFailed;
            bool appeared = false;
            const std::int32_t result = Create(kStartupFilePath, &appeared);
            if (!appeared) return result;
            continue;  // created by someone else since: cleaned as any other
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kFailed;
        // The whole file read at once: one larger than memory fails before
        // anything is written.
        const RewriteOptions options{false, 0};
        RewriteReport report;
        if (RewriteStartupFile(kStartupFilePath, options, &report) != RewriteResult::kCleaned) {
            if (GetLastError() == ERROR_FILE_NOT_FOUND && !JournalNameTaken(kStartupFilePath)) continue;
            return kFailed;
        }
        RemoveLeftovers(report.path);
        return 0;
    }
    return kFailed;
}
