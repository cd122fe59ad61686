#include "registry_read.h"

#include <windows.h>

#include <cstdio>

namespace vezivod {
namespace {

constexpr char kPasswordsKey[] = "Software\\Denholt\\Quorvane\\Passwords";

void Describe(LONG status, const char* what, char* message, std::size_t size) {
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
    std::snprintf(message, size, "cannot read %s: %s (error %ld)", what, end > 0 ? text : "unknown error",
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

}  // namespace

RegistryRead ReadStoredPasswords(RegValue* master, RegValue* access, char* message, std::size_t size) {
    master->state = RegValueState::kAbsent;
    access->state = RegValueState::kAbsent;
    HKEY key = nullptr;
    const LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPasswordsKey, 0, KEY_READ, &key);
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
