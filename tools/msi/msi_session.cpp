#include "msi_session.h"

#include <cstdarg>
#include <cstdio>

#include "common/secure_wipe.h"
#include "common/text_length.h"
#include "tools/common/code_page.h"

namespace {

// A value read as UTF-16, wiped when the read is done.
struct WideValue {
    wchar_t text[kServiceTextSize] = {};

    WideValue() = default;
    WideValue(const WideValue&) = delete;
    WideValue& operator=(const WideValue&) = delete;
    ~WideValue() { SecureWipe(text); }
};

// An answer as UTF-16, wiped when it has been handed over.
struct WideAnswer {
    wchar_t text[kServiceAnswerSize] = {};

    WideAnswer() = default;
    WideAnswer(const WideAnswer&) = delete;
    WideAnswer& operator=(const WideAnswer&) = delete;
    ~WideAnswer() { SecureWipe(text); }
};

// A property's name as the installer takes it.
struct WideName {
    wchar_t text[72] = {};  // the longest name a package's Property column holds, and its terminator

    explicit WideName(const char* name) {
        const std::size_t length = TextLength(name, sizeof(text) / sizeof(text[0]) - 1);
        for (std::size_t i = 0; i < length; ++i) {
            text[i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
        }
    }
};

}  // namespace

bool RunsFromScript(MSIHANDLE handle) {
    return MsiGetMode(handle, MSIRUNMODE_SCHEDULED) || MsiGetMode(handle, MSIRUNMODE_ROLLBACK) ||
           MsiGetMode(handle, MSIRUNMODE_COMMIT);
}

PropertyRead ReadProperty(const MsiSession& session, const char* name, char (&out)[kServiceTextSize]) {
    const WideName wideName(name);
    PropertyRead read;
    out[0] = '\0';
    // The size first: an empty buffer of size 0 makes the installer tell the
    // value's length (ERROR_MORE_DATA), or say that there is none.
    wchar_t none[1] = {L'\0'};
    DWORD length = 0;
    UINT status = MsiGetPropertyW(session.handle, wideName.text, none, &length);
    if (status == ERROR_SUCCESS || (status == ERROR_MORE_DATA && length == 0)) return read;
    if (status != ERROR_MORE_DATA) {
        read.status = ServiceStatus::kMissingInput;
        read.error = status;
        return read;
    }
    if (length >= kServiceTextSize) {
        read.status = ServiceStatus::kTextTooLong;
        return read;
    }
    // The value itself, which the second call gives whole or not at all: a
    // value that grew meanwhile beyond the buffer comes back cut, with
    // ERROR_MORE_DATA, and is refused.
    WideValue value;
    DWORD got = kServiceTextSize;
    status = MsiGetPropertyW(session.handle, wideName.text, value.text, &got);
    if (status != ERROR_SUCCESS) {
        read.status = status == ERROR_MORE_DATA ? ServiceStatus::kTextTooLong : ServiceStatus::kMissingInput;
        read.error = status;
        return read;
    }
    CodePageResult detail;
    read.status = ServiceTextFromUtf16(session.codePage, value.text, got, out, &detail);
    if (read.status != ServiceStatus::kDone) read.at = detail.characters + 1;
    return read;
}

ServiceStatus SetProperty(const MsiSession& session, const char* name, const char* text, UINT* error) {
    *error = ERROR_SUCCESS;
    WideAnswer wide;
    std::size_t length = 0;
    const ServiceStatus status = ServiceAnswerToUtf16(session.codePage, text, wide.text, &length);
    if (status != ServiceStatus::kDone) return status;
    *error = MsiSetPropertyW(session.handle, WideName(name).text, wide.text);
    return *error == ERROR_SUCCESS ? ServiceStatus::kDone : ServiceStatus::kActionFailed;
}

void LogLine(const MsiSession& session, const char* format, ...) {
    char line[512];
    const int length = std::snprintf(line, sizeof(line), "%s: ", session.entry);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof(line)) return;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line + length, sizeof(line) - static_cast<std::size_t>(length), format, arguments);
    va_end(arguments);

    // The lines are ASCII: each byte is its own UTF-16 unit.
    wchar_t wide[sizeof(line)];
    std::size_t i = 0;
    for (; i + 1 < sizeof(line) && line[i] != '\0'; ++i) {
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(line[i]));
    }
    wide[i] = L'\0';

    // Field 0 is the message's template: the text itself, which holds none of
    // the brackets or braces a template would expand.
    const MSIHANDLE record = MsiCreateRecord(0);
    if (record == 0) return;
    MsiRecordSetStringW(record, 0, wide);
    MsiProcessMessage(session.handle, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
}
