#include "registry_read.h"

#include <windows.h>

#include <cstdio>

namespace vezivod {
namespace {

constexpr char kPasswordsKey[] = "Software\\Denholt\\Quorvane\\Passwords";

void Describe(LONG status, const char* what, char* message, std::size_t size, const char* verb = "read") {
    char text[256] = "";
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(status), 0, text, sizeof(text), nullptr);
    // FormatMessage ends its text with a period and a line end.
    std::size_t end = length;
    while (end > 0 &&
           (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == '.' || text[end - 1] == ' ')) {
        --end;
    }
    text[end] = '\0';
    std::snprintf(message, size, "cannot %s %s: %s (error %ld)", verb, what, end > 0 ? text : "unknown error",
                  static_cast<long>(status));
}

bool ReadValue(HKEY key, const char* name, RegValue* value, char* message, std::size_t size) {
    DWORD length = sizeof(value->bytes);
    const LONG status = RegQueryValueExA(key, name, nullptr, nullptr, value->bytes, &length);
    if (status == ERROR_FILE_NOT_FOUND) {
        value->state = RegValueState::kAbsent;
        value->length = 0;
        return true;
    }
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
        char what[80];
        std::snprintf(what, sizeof(what), "value '%s'", name);
        Describe(status, what, message, size);
        return false;
    }
    // A value longer than the bytes kept keeps its length: QV_CompPass reads
    // anything over its limit as empty.
    value->state = RegValueState::kSet;
    value->length = status == ERROR_MORE_DATA && length <= sizeof(value->bytes) ? sizeof(value->bytes) + 1 : length;
    return true;
}

REGSAM ViewFlag(RegistryView view) { return view == RegistryView::k32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY; }

bool WriteValue(HKEY key, const char* name, const StoredValueWrite& write, char* message, std::size_t size) {
    LONG status = ERROR_SUCCESS;
    if (write.action == StoredValueWrite::kSet) {
        // REG_BINARY, the type of the hex: lines of the registry file.
        status = RegSetValueExA(key, name, 0, REG_BINARY, write.bytes, static_cast<DWORD>(write.length));
    } else if (write.action == StoredValueWrite::kDelete) {
        status = RegDeleteValueA(key, name);
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    }
    if (status == ERROR_SUCCESS) return true;
    char what[80];
    std::snprintf(what, sizeof(what), "value '%s'", name);
    Describe(status, what, message, size, "write");
    return false;
}

}  // namespace

bool RegistryHasTwoViews() {
#ifdef _WIN64
    return true;
#else
    // IsWow64Process is in every Windows since XP SP2; a 32-bit program on
    // 64-bit Windows runs under WOW64.
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

RegistryRead WriteStoredPasswords(RegistryView view, const StoredValueWrite& master, const StoredValueWrite& access,
                                  char* message, std::size_t size) {
    HKEY key = nullptr;
    const LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPasswordsKey, 0, nullptr, 0,
                                        KEY_SET_VALUE | ViewFlag(view), nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        Describe(status, "HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords", message, size, "write");
        return RegistryRead::kFailed;
    }
    const bool written =
        WriteValue(key, "Master", master, message, size) && WriteValue(key, "Access", access, message, size);
    RegCloseKey(key);
    return written ? RegistryRead::kOk : RegistryRead::kFailed;
}

RegistryRead ReadStoredPasswords(RegistryView view, RegValue* master, RegValue* access, char* message,
                                 std::size_t size) {
    master->state = RegValueState::kAbsent;
    access->state = RegValueState::kAbsent;
    HKEY key = nullptr;
    const LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPasswordsKey, 0, KEY_READ | ViewFlag(view), &key);
    if (status == ERROR_FILE_NOT_FOUND) return RegistryRead::kOk;
    if (status != ERROR_SUCCESS) {
        Describe(status, "HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords", message, size);
        return RegistryRead::kFailed;
    }
    const bool read =
        ReadValue(key, "Master", master, message, size) && ReadValue(key, "Access", access, message, size);
    RegCloseKey(key);
    return read ? RegistryRead::kOk : RegistryRead::kFailed;
}

}  // namespace vezivod
