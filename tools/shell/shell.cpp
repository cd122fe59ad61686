// The password functions of the shells: the exports themselves, run on a
// variable table of the shell's own, after the checks that keep their
// answers honest.
#include "shell.h"

#include <cstring>

#include "common/text_length.h"
#include "host/exports.h"
#include "shell_table.h"

namespace {

// The longest value the exports read from a script variable.
constexpr std::size_t kMaxValueLength = kScriptValueSize - 1;

// A null text becomes the empty text, so a missing value runs through the checks and into the
// block as an empty variable rather than being refused.
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// True when text has more than limit characters; never reads past
// text[limit].
bool Exceeds(const char* text, std::size_t limit) { return TextLength(text, limit + 1) > limit; }

// GetScriptVar copies the named variable into answer->text, bounded by the answer buffer's size.
// The result is always kDone. ShellDecrypt ignores that result and judges the copied text itself.
ShellStatus Done(const ShellTable& table, const char* variable, ShellAnswer* answer) {
    GetScriptVar(&table.block, variable, answer->text, sizeof(answer->text));
    return ShellStatus::kDone;
}

// A control character or an undefined byte in a decrypted password is the
// mark of a wrong key: a typed password holds none, and the setup would take
// the bytes for one.
bool IsText(unsigned codePage, const char* text) {
    // Each byte goes to CodePageByteIsText as unsigned, so bytes above 127 are not passed as
    // negative chars. The empty text holds no byte to reject, so it counts as text.
    for (const char* p = text; *p != '\0'; ++p) {
        if (!CodePageByteIsText(codePage, static_cast<std::uint8_t>(*p))) return false;
    }
    return true;
}

// One body serves both 16-bit unit types. detail is filled whatever the outcome, so a caller can
// word the failing character. On any failure out is wiped, so no partly converted key or password
// stays in it.
template <typename Unit>
ShellStatus TextFromUtf16(unsigned codePage, const Unit* text, std::size_t length, char (&out)[kShellTextSize],
                          CodePageResult* detail) {
    const CodePageResult result = Utf16ToCodePage(codePage, text, length, out, sizeof(out));
    if (detail != nullptr) *detail = result;
    if (result.status == CodePageStatus::kOk) return ShellStatus::kDone;
    SecureWipe(out);
    switch (result.status) {
    case CodePageStatus::kUnmapped: return ShellStatus::kNotInCodePage;
    case CodePageStatus::kInvalidInput: return ShellStatus::kInvalidText;
    // Every failure other than unmapped or invalid input is reported as too long.
    default: return ShellStatus::kTextTooLong;
    }
}

// At most kShellAnswerSize - 1 bytes of answer are read. The length from the converter is reported
// on success and replaced by 0 on any failure.
template <typename Unit>
ShellStatus AnswerToUtf16(unsigned codePage, const char* answer, Unit (&out)[kShellAnswerSize],
                          std::size_t* length) {
    const CodePageResult result =
        CodePageToUtf16(codePage, answer, TextLength(answer, kShellAnswerSize - 1), out, kShellAnswerSize);
    *length = result.length;
    if (result.status == CodePageStatus::kOk) return ShellStatus::kDone;
    SecureWipe(out);
    *length = 0;
    return ShellStatus::kNotText;
}

}  // namespace

// The final return covers a value outside the enumerators, such as one cast from a number.
const char* ShellStatusText(ShellStatus status) {
    switch (status) {
    case ShellStatus::kDone: return "done";
    case ShellStatus::kTextTooLong: return "a text is longer than 1023 characters";
    case ShellStatus::kNotInCodePage: return "a text holds a character that the code page of the DLL lacks";
    case ShellStatus::kInvalidText: return "a text is not UTF-16: it holds a lone surrogate";
    case ShellStatus::kKeyTooLong: return "the key is longer than the 255 characters a script variable holds";
    case ShellStatus::kAccessTooLong:
        return "the access password is longer than the 255 characters a script variable holds";
    case ShellStatus::kPasswordTooLong: return "the password is longer than 24 characters";
    case ShellStatus::kTypedTooLong: return "the typed password is longer than 250 characters";
    case ShellStatus::kCodeTooLong: return "the code is longer than the 255 characters a script variable holds";
    case ShellStatus::kCodeNotWhole: return "a password code holds 24 numbers separated by commas";
    case ShellStatus::kNotText: return "the code does not decrypt to text under this key";
    case ShellStatus::kActionFailed: return "the action failed";
    case ShellStatus::kMissingInput: return "a value is missing";
    }
    return "unknown status";
}

// The answer is cleared first, so every refusal below leaves the empty text and 0. Both length
// checks run before the block is filled or the export called.
ShellStatus ShellEncrypt(const char* key, const char* password, ShellAnswer* answer) {
    *answer->text = '\0';
    answer->number = 0;
    key = OrEmpty(key);
    password = OrEmpty(password);
    // Exceeds reads at most limit + 1 characters. With a limit of 24, a 25-character password
    // gives TextLength 25 > 24 and is refused, while a 24-character one gives 24 and passes.
    if (Exceeds(key, kMaxValueLength)) return ShellStatus::kKeyTooLong;
    if (Exceeds(password, kMaxPasswordLength)) return ShellStatus::kPasswordTooLong;
    ShellTable table;
    SetScriptVar(&table.block, "KEY", key);
    SetScriptVar(&table.block, "PWD1", password);
    QV_DESEncrypt(&table.block);
    return Done(table, "ENCPWD", answer);
}

// The checks run in the order key, access, password, and the first failing one decides the status.
ShellStatus ShellEncryptData(const char* key, const char* access, const char* password, ShellAnswer* answer) {
    *answer->text = '\0';
    answer->number = 0;
    key = OrEmpty(key);
    access = OrEmpty(access);
    password = OrEmpty(password);
    if (Exceeds(key, kMaxValueLength)) return ShellStatus::kKeyTooLong;
    if (Exceeds(access, kMaxValueLength)) return ShellStatus::kAccessTooLong;
    if (Exceeds(password, kMaxPasswordLength)) return ShellStatus::kPasswordTooLong;
    // Each call fills a block of its own, so nothing set by an earlier call reaches this export.
    ShellTable table;
    SetScriptVar(&table.block, "KEY", key);
    SetScriptVar(&table.block, "ACCESSPWD", access);
    SetScriptVar(&table.block, "SUPERPWD", password);
    QV_DESEncryptData(&table.block);
    return Done(table, "ENCPWD", answer);
}

ShellStatus ShellDecrypt(unsigned codePage, const char* key, const char* code, ShellAnswer* answer) {
    *answer->text = '\0';
    answer->number = 0;
    key = OrEmpty(key);
    code = OrEmpty(code);
    if (Exceeds(key, kMaxValueLength)) return ShellStatus::kKeyTooLong;
    if (Exceeds(code, kMaxValueLength)) return ShellStatus::kCodeTooLong;
    // The export leaves PWD empty for such a code, and an empty password
    // would look like a real answer.
    std::uint8_t cipher[kPasswordBlockSize];
    // Only a code that parses to exactly kPasswordBlockSize bytes is whole. The parsed bytes are
    // needed only for this count, so they are wiped before the branch and never stay on the stack.
    const bool whole = ParsePasswordCode(code, cipher) == kPasswordBlockSize;
    SecureWipe(cipher);
    if (!whole) return ShellStatus::kCodeNotWhole;

    ShellTable table;
    SetScriptVar(&table.block, "KEY", key);
    SetScriptVar(&table.block, "ENCPWD", code);
    QV_DESDecrypt(&table.block);
    // The status of Done is dropped, because IsText alone decides whether PWD is a real password.
    Done(table, "PWD", answer);
    if (!IsText(codePage, answer->text)) {
        // The whole buffer is wiped, not just its first byte, since the decrypted bytes may still
        // be part of the key's output.
        SecureWipe(answer->text);
        return ShellStatus::kNotText;
    }
    return ShellStatus::kDone;
}

ShellStatus ShellTextFromUtf16(unsigned codePage, const char16_t* text, std::size_t length,
                               char (&out)[kShellTextSize], CodePageResult* detail) {
    return TextFromUtf16(codePage, text, length, out, detail);
}

ShellStatus ShellAnswerToUtf16(unsigned codePage, const char* answer, char16_t (&out)[kShellAnswerSize],
                               std::size_t* length) {
    return AnswerToUtf16(codePage, answer, out, length);
}

#if defined(_WIN32)
// On Windows wchar_t is a 16-bit unit, so the same template converts it as it does char16_t.
ShellStatus ShellTextFromUtf16(unsigned codePage, const wchar_t* text, std::size_t length,
                               char (&out)[kShellTextSize], CodePageResult* detail) {
    return TextFromUtf16(codePage, text, length, out, detail);
}

// This overload forwards to the same conversion as the char16_t version, so both unit types give
// the same statuses and lengths.
ShellStatus ShellAnswerToUtf16(unsigned codePage, const char* answer, wchar_t (&out)[kShellAnswerSize],
                               std::size_t* length) {
    return AnswerToUtf16(codePage, answer, out, length);
}
#endif
