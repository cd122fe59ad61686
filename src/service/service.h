// The service: every answer the hosts give about keys, passwords and codes,
// and the system actions, decided here once. A host (the offline tool,
// qvhost, the NSIS plugin, the Windows Installer custom actions) is an
// adapter: it converts its texts into the DLL's code page, calls one
// function per operation, and reports the status and answer it gets back.
// No host re-checks an answer. The exports themselves still take any bytes;
// these functions refuse what a person could not have meant, run the
// exports on a variable table of their own, and wipe every buffer that held
// a key, a password or a code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/secure_wipe.h"
#include "host/script_vars.h"
#include "password/password_code.h"
#include "tools/common/code_page.h"

enum class ServiceStatus : std::uint8_t {
    kDone,               // the answer holds the result
    kTextTooLong,        // a text longer than the hosts' buffers (kServiceTextSize)
    kNotInCodePage,      // a text with a character the DLL's code page lacks
    kInvalidText,        // a text that is not UTF-16: a lone surrogate
    kNulInText,          // a NUL inside a value: the DLL would end the value there
    kKeyTooLong,         // a key of more than 255 characters
    kAccessTooLong,      // an access password of more than 255 characters
    kPasswordTooLong,    // a password of more than 24 characters
    kTypedTooLong,       // a typed password of more than 250 characters
    kCodeTooLong,        // a code of more than 255 characters
    kControlInKey,       // a key with a control character (answer.at says where)
    kControlInAccess,    // an access password with one
    kControlInPassword,  // a password with one: its code would not decrypt to text
    kControlInTyped,     // a typed password with one
    kTypedEmpty,         // an empty password to scramble: it has no scrambled form
    kCodeNotWhole,       // a code without 24 numbers
    kWrongKey,           // a code that does not decrypt to a password under the key
    kUnverified,         // 24 characters, with no terminator or filler to check them by
    kNotText,            // an answer holding a byte the host's page shows as no character
    kActionFailed,       // the action was carried out and failed; the answer holds its result
    kMissingInput,       // the host passed fewer texts than the function takes
};

// True for the statuses that refuse the input: nothing was run, and the
// answer is the empty text.
constexpr bool IsRefusal(ServiceStatus status) {
    return status != ServiceStatus::kDone && status != ServiceStatus::kActionFailed;
}

// One line for a host's log or error message, without a line end.
const char* ServiceStatusText(ServiceStatus status);

// The longest text a host hands in, and its terminator: NSIS's usual string
// size. Longer texts are refused with kTextTooLong by the hosts.
constexpr std::size_t kServiceTextSize = 1024;

// The texts an operation takes (at most EncryptData's three), in the DLL's
// code page, wiped when the call is done.
constexpr std::size_t kServiceMaxInputs = 3;
struct ServiceInputs {
    char text[kServiceMaxInputs][kServiceTextSize] = {};

    ServiceInputs() = default;
    ServiceInputs(const ServiceInputs&) = delete;
    ServiceInputs& operator=(const ServiceInputs&) = delete;
    ~ServiceInputs() { SecureWipe(text); }
};

// The longest answer is a password code; a number, a decrypted password and
// the empty text fit as well.
constexpr std::size_t kServiceAnswerSize = kPasswordCodeSize;

// What a function hands back: its text (a code, a password, or a number in
// decimal) and, for the functions whose result is a number, that number. A
// refused call leaves the empty text and 0; for a refused character, at is
// its place in its text, from 1 (never the character: it is part of a
// secret). The text may hold a password, so it is wiped when the answer goes.
struct ServiceAnswer {
    char text[kServiceAnswerSize] = {};
    std::int32_t number = 0;
    std::size_t at = 0;
    bool unverified = false;  // a decrypted password taken with kUnverifiedToo that could not be checked

    ServiceAnswer() = default;
    ServiceAnswer(const ServiceAnswer&) = delete;
    ServiceAnswer& operator=(const ServiceAnswer&) = delete;
    ~ServiceAnswer() { SecureWipe(text); }
};

// One line for a refusal, naming the place and the code page where a
// character is at fault ("character 4 of the password is a control character
// (code page 1252)"), else ServiceStatusText's line.
void DescribeServiceStatus(ServiceStatus status, const ServiceAnswer& answer, unsigned codePage, char* line,
                           std::size_t size);

// The text rule, the same for what goes in and what comes out: a key or a
// password holds characters of codePage a person can type, no control
// character (C0, DEL, C1) and no byte the page leaves undefined. Returns 0
// when text obeys it, else the place of the first byte that does not (from 1).
std::size_t FirstNonTextByte(unsigned codePage, const char* text);

// The password code of password under key, as QV_DESEncrypt leaves it in
// ENCPWD.
ServiceStatus ServiceEncrypt(unsigned codePage, const char* key, const char* password, ServiceAnswer* answer);

// The code of password under the data key made of access and key, as
// QV_DESEncryptData leaves it in ENCPWD.
ServiceStatus ServiceEncryptData(unsigned codePage, const char* key, const char* access, const char* password,
                                 ServiceAnswer* answer);

// What a code's 24 plain bytes say of the key they were decrypted under.
enum class PlainVerdict : std::uint8_t {
    kVerified,    // text, its terminator and the "A" filler to the end: what QV_DESEncrypt writes
    kUnverified,  // 24 bytes of text: no terminator or filler is left to check
    kWrongKey,    // anything else: a wrong key's noise, or a code made of something else
};
// plain: the kPasswordBlockSize bytes DES gives back.
PlainVerdict JudgePlainBlock(unsigned codePage, const std::uint8_t* plain);

// Whether a host takes an unverified password: only when its user asked.
enum class DecryptAccept : std::uint8_t { kVerifiedOnly, kUnverifiedToo };

// The password that code decrypts to under key, as QV_DESDecrypt leaves it
// in PWD, when JudgePlainBlock finds it verified: kWrongKey otherwise, or
// kUnverified for 24 characters unless accept is kUnverifiedToo (then kDone
// with answer->unverified set).
ServiceStatus ServiceDecrypt(unsigned codePage, const char* key, const char* code, DecryptAccept accept,
                             ServiceAnswer* answer);

// The scrambled text of a typed password (its bytes before the first zero
// byte; kScrambledPasswordSize bytes of room), its length in answer->number.
ServiceStatus ServiceScramble(unsigned codePage, const char* typed, std::uint8_t* field, ServiceAnswer* answer);

// Texts of a host that speaks UTF-16 (the Unicode NSIS flavours, Windows
// Installer): length units of text into a host's input in codePage, exactly
// (no look-alikes): kNotInCodePage for a character the page lacks,
// kInvalidText for a lone surrogate, kNulInText for a NUL unit anywhere,
// kTextTooLong when it does not fit.
// detail, when given, tells which character (DescribeCodePageFailure words
// it). On a refusal out is wiped and empty.
ServiceStatus ServiceTextFromUtf16(unsigned codePage, const char16_t* text, std::size_t length,
                               char (&out)[kServiceTextSize], CodePageResult* detail = nullptr);
// An answer into UTF-16, *length units and a terminator in out.
// kNotText for a byte that the page gives no character (an ASCII-only page).
ServiceStatus ServiceAnswerToUtf16(unsigned codePage, const char* answer, char16_t (&out)[kServiceAnswerSize],
                               std::size_t* length);
#if defined(_WIN32)
ServiceStatus ServiceTextFromUtf16(unsigned codePage, const wchar_t* text, std::size_t length,
                               char (&out)[kServiceTextSize], CodePageResult* detail = nullptr);
ServiceStatus ServiceAnswerToUtf16(unsigned codePage, const char* answer, wchar_t (&out)[kServiceAnswerSize],
                               std::size_t* length);
#endif

// The Windows functions (service_win.cpp). Each answer is the number the
// export returns, and its decimal text.

// QV_CompPass on the typed password: 1 when it matches the stored master or
// access password, else 0. Such a password obeys the text rule.
ServiceStatus ServiceCheckPassword(unsigned codePage, const char* typed, ServiceAnswer* answer);

// QV_AutoAppend: 0 (cleaned) or 2 (created); kActionFailed with -1 when the
// startup file could not be cleaned (it is then untouched).
ServiceStatus ServiceCleanStartup(ServiceAnswer* answer);

// QV_ClearReg, QV_CloseRegedit and QV_Reboot: their results, whatever they
// are (each is the answer of a Win32 call, not a verdict).
ServiceStatus ServiceClearRunKeys(ServiceAnswer* answer);
ServiceStatus ServiceCloseRegedit(ServiceAnswer* answer);
ServiceStatus ServiceLogoff(ServiceAnswer* answer);

// QV_BootKeys with the product window's title.
ServiceStatus ServiceCloseProductWindow(const char* title, ServiceAnswer* answer);
