// The setup helpers for hosts other than the script-driven setup program:
// the NSIS plugin and the Windows Installer custom actions. Each function
// takes texts already in the DLL's code page, refuses what the exports cannot
// take (or would turn into an empty variable), runs the exports on a block of
// its own, and wipes every buffer that held a key, a password or a code.
//
// A shell only moves texts between its host and these functions: it converts
// them, pops or reads them, pushes or writes the answer. Every rule about
// keys, passwords, codes and the startup file is here or in the core, so the
// hosts cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/secure_wipe.h"
#include "host/script_vars.h"
#include "password/password_code.h"
#include "tools/common/code_page.h"

enum class ShellStatus : std::uint8_t {
    kDone,             // the answer holds the result
    kTextTooLong,      // a text longer than the shells' buffers (kShellTextSize)
    kNotInCodePage,    // a text with a character the DLL's code page lacks
    kInvalidText,      // a text that is not UTF-16: a lone surrogate
    kKeyTooLong,       // a key of more than 255 characters
    kAccessTooLong,    // an access password of more than 255 characters
    kPasswordTooLong,  // a password of more than 24 characters
    kTypedTooLong,     // a typed password of more than 250 characters
    kCodeTooLong,      // a code of more than 255 characters
    kCodeNotWhole,     // a code without 24 numbers
    kNotText,          // a code that decrypts to bytes that are not text: a wrong key
    kActionFailed,     // the action was carried out and failed; the answer holds its result
    kMissingInput,     // the host passed fewer texts than the function takes
};

// True for the statuses that refuse the input: nothing was run, and the
// answer is the empty text.
constexpr bool IsRefusal(ShellStatus status) {
    return status != ShellStatus::kDone && status != ShellStatus::kActionFailed;
}

// One line for a host's log or error message, without a line end.
const char* ShellStatusText(ShellStatus status);

// The longest text a shell hands in, and its terminator: NSIS's usual string
// size. Longer texts are refused with kTextTooLong by the shells.
constexpr std::size_t kShellTextSize = 1024;

// The texts an entry takes (at most EncryptData's three), in the DLL's code
// page, wiped when the call is done.
constexpr std::size_t kShellMaxInputs = 3;
struct ShellInputs {
    char text[kShellMaxInputs][kShellTextSize] = {};

    ShellInputs() = default;
    ShellInputs(const ShellInputs&) = delete;
    ShellInputs& operator=(const ShellInputs&) = delete;
    ~ShellInputs() { SecureWipe(text); }
};

// The longest answer is a password code; a number, a decrypted password and
// the empty text fit as well.
constexpr std::size_t kShellAnswerSize = kPasswordCodeSize;

// What a function hands back: its text (a code, a password, or a number in
// decimal) and, for the functions whose result is a number, that number. A
// refused call leaves the empty text and 0. The text may hold a password, so
// it is wiped when the answer goes.
struct ShellAnswer {
    char text[kShellAnswerSize] = {};
    std::int32_t number = 0;

    ShellAnswer() = default;
    ShellAnswer(const ShellAnswer&) = delete;
    ShellAnswer& operator=(const ShellAnswer&) = delete;
    ~ShellAnswer() { SecureWipe(text); }
};

// The password code of password under key, as QV_DESEncrypt leaves it in
// ENCPWD.
ShellStatus ShellEncrypt(const char* key, const char* password, ShellAnswer* answer);

// The code of password under the data key made of access and key, as
// QV_DESEncryptData leaves it in ENCPWD.
ShellStatus ShellEncryptData(const char* key, const char* access, const char* password, ShellAnswer* answer);

// The password that code decrypts to under key, as QV_DESDecrypt leaves it
// in PWD. Refused unless it is text in codePage (the DLL's, the machine's
// ANSI code page): a control character or a byte the page leaves undefined
// comes from a wrong key or a foreign code, and would pass for a password.
ShellStatus ShellDecrypt(unsigned codePage, const char* key, const char* code, ShellAnswer* answer);

// Texts of a host that speaks UTF-16 (the Unicode NSIS flavours, Windows
// Installer): length units of text into a shell input in codePage, exactly
// (no look-alikes): kNotInCodePage for a character the page lacks,
// kInvalidText for a lone surrogate, kTextTooLong when it does not fit.
// detail, when given, tells which character (DescribeCodePageFailure words
// it). On a refusal out is wiped and empty.
ShellStatus ShellTextFromUtf16(unsigned codePage, const char16_t* text, std::size_t length,
                               char (&out)[kShellTextSize], CodePageResult* detail = nullptr);
// An answer into UTF-16, *length units and a terminator in out.
// kNotText for a byte that the page gives no character (an ASCII-only page).
ShellStatus ShellAnswerToUtf16(unsigned codePage, const char* answer, char16_t (&out)[kShellAnswerSize],
                               std::size_t* length);
#if defined(_WIN32)
ShellStatus ShellTextFromUtf16(unsigned codePage, const wchar_t* text, std::size_t length,
                               char (&out)[kShellTextSize], CodePageResult* detail = nullptr);
ShellStatus ShellAnswerToUtf16(unsigned codePage, const char* answer, wchar_t (&out)[kShellAnswerSize],
                               std::size_t* length);
#endif

// The Windows functions (shell_win.cpp). Each answer is the number the
// export returns, and its decimal text.

// QV_CompPass on the typed password: 1 when it matches the stored master or
// access password, else 0.
ShellStatus ShellCheckPassword(const char* typed, ShellAnswer* answer);

// QV_AutoAppend: 0 (cleaned) or 2 (created); kActionFailed with -1 when the
// startup file could not be cleaned (it is then untouched).
ShellStatus ShellCleanStartup(ShellAnswer* answer);

// QV_ClearReg, QV_CloseRegedit and QV_Reboot: their results, whatever they
// are (each is the answer of a Win32 call, not a verdict).
ShellStatus ShellClearRunKeys(ShellAnswer* answer);
ShellStatus ShellCloseRegedit(ShellAnswer* answer);
ShellStatus ShellLogoff(ShellAnswer* answer);

// QV_BootKeys with the product window's title.
ShellStatus ShellCloseProductWindow(const char* title, ShellAnswer* answer);
