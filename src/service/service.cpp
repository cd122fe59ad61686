// The service's password functions: the exports themselves, run on a
// variable table of the service's own, after the checks that keep their
// answers honest.
#include "service/service.h"

#include <cstdio>
#include <cstring>

#include "common/text_length.h"
#include "crypto/des.h"
#include "host/exports.h"
#include "password/scramble.h"
#include "service/service_table.h"

namespace {

// The longest value the exports read from a script variable.
constexpr std::size_t kMaxValueLength = kScriptValueSize - 1;

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// True when text has more than limit characters; never reads past
// text[limit].
bool Exceeds(const char* text, std::size_t limit) { return TextLength(text, limit + 1) > limit; }

ServiceStatus Done(const ServiceTable& table, const char* variable, ServiceAnswer* answer) {
    GetScriptVar(&table.block, variable, answer->text, sizeof(answer->text));
    return ServiceStatus::kDone;
}

void Clear(ServiceAnswer* answer) {
    SecureWipe(answer->text);
    answer->number = 0;
    answer->at = 0;
    answer->unverified = false;
}

// The text rule on one input: status, with the place, for the first byte
// that breaks it.
ServiceStatus CheckText(unsigned codePage, const char* text, ServiceStatus status, ServiceAnswer* answer) {
    answer->at = FirstNonTextByte(codePage, text);
    return answer->at == 0 ? ServiceStatus::kDone : status;
}

template <typename Unit>
ServiceStatus TextFromUtf16(unsigned codePage, const Unit* text, std::size_t length, char (&out)[kServiceTextSize],
                          CodePageResult* detail) {
    const CodePageResult result = Utf16ToCodePage(codePage, text, length, out, sizeof(out));
    if (detail != nullptr) *detail = result;
    if (result.status == CodePageStatus::kOk) {
        // The DLL takes texts up to their first NUL: the rest would be
        // dropped without a word.
        if (std::memchr(out, '\0', result.length) == nullptr) return ServiceStatus::kDone;
        if (detail != nullptr) {
            // One byte of the page is one character: the NUL's place.
            const auto* nul = static_cast<const char*>(std::memchr(out, '\0', result.length));
            detail->characters = static_cast<std::size_t>(nul - out);
        }
        SecureWipe(out);
        return ServiceStatus::kNulInText;
    }
    SecureWipe(out);
    switch (result.status) {
    case CodePageStatus::kUnmapped: return ServiceStatus::kNotInCodePage;
    case CodePageStatus::kInvalidInput: return ServiceStatus::kInvalidText;
    default: return ServiceStatus::kTextTooLong;
    }
}

template <typename Unit>
ServiceStatus AnswerToUtf16(unsigned codePage, const char* answer, Unit (&out)[kServiceAnswerSize],
                          std::size_t* length) {
    const CodePageResult result =
        CodePageToUtf16(codePage, answer, TextLength(answer, kServiceAnswerSize - 1), out, kServiceAnswerSize);
    *length = result.length;
    if (result.status == CodePageStatus::kOk) return ServiceStatus::kDone;
    SecureWipe(out);
    *length = 0;
    return ServiceStatus::kNotText;
}

}  // namespace

const char* ServiceStatusText(ServiceStatus status) {
    switch (status) {
    case ServiceStatus::kDone: return "done";
    case ServiceStatus::kTextTooLong: return "a text is longer than 1023 characters";
    case ServiceStatus::kNotInCodePage: return "a text holds a character that the code page of the DLL lacks";
    case ServiceStatus::kInvalidText: return "a text is not UTF-16: it holds a lone surrogate";
    case ServiceStatus::kNulInText: return "a text holds a NUL character, where the DLL would cut it";
    case ServiceStatus::kKeyTooLong: return "the key is longer than the 255 characters a script variable holds";
    case ServiceStatus::kAccessTooLong:
        return "the access password is longer than the 255 characters a script variable holds";
    case ServiceStatus::kPasswordTooLong: return "the password is longer than 24 characters";
    case ServiceStatus::kTypedTooLong: return "the typed password is longer than 250 characters";
    case ServiceStatus::kCodeTooLong: return "the code is longer than the 255 characters a script variable holds";
    case ServiceStatus::kControlInKey: return "the key holds a control character";
    case ServiceStatus::kControlInAccess: return "the access password holds a control character";
    case ServiceStatus::kControlInPassword: return "the password holds a control character";
    case ServiceStatus::kControlInTyped: return "the typed password holds a control character";
    case ServiceStatus::kTypedEmpty: return "an empty password has no scrambled form";
    case ServiceStatus::kCodeNotWhole: return "a password code holds 24 numbers separated by commas";
    case ServiceStatus::kWrongKey: return "the code does not decrypt to a password under this key";
    case ServiceStatus::kUnverified:
        return "the code decrypts to 24 characters, which cannot be checked: a wrong key may give them";
    case ServiceStatus::kNotText: return "the answer holds a byte that the code page shows as no character";
    case ServiceStatus::kActionFailed: return "the action failed";
    case ServiceStatus::kMissingInput: return "a value is missing";
    }
    return "unknown status";
}

void DescribeServiceStatus(ServiceStatus status, const ServiceAnswer& answer, unsigned codePage, char* line,
                           std::size_t size) {
    const char* what = nullptr;
    switch (status) {
    case ServiceStatus::kControlInKey: what = "the key"; break;
    case ServiceStatus::kControlInAccess: what = "the access password"; break;
    case ServiceStatus::kControlInPassword: what = "the password"; break;
    case ServiceStatus::kControlInTyped: what = "the typed password"; break;
    default: break;
    }
    if (what != nullptr && answer.at != 0) {
        std::snprintf(line, size, "character %u of %s is a control character or undefined in code page %u",
                      static_cast<unsigned>(answer.at), what, codePage);
    } else {
        std::snprintf(line, size, "%s", ServiceStatusText(status));
    }
}

std::size_t FirstNonTextByte(unsigned codePage, const char* text) {
    for (std::size_t i = 0; text[i] != '\0'; ++i) {
        if (!CodePageByteIsText(codePage, static_cast<std::uint8_t>(text[i]))) return i + 1;
    }
    return 0;
}

ServiceStatus ServiceEncrypt(unsigned codePage, const char* key, const char* password, ServiceAnswer* answer) {
    Clear(answer);
    key = OrEmpty(key);
    password = OrEmpty(password);
    if (Exceeds(key, kMaxValueLength)) return ServiceStatus::kKeyTooLong;
    if (Exceeds(password, kMaxPasswordLength)) return ServiceStatus::kPasswordTooLong;
    ServiceStatus status = CheckText(codePage, key, ServiceStatus::kControlInKey, answer);
    if (status == ServiceStatus::kDone) status = CheckText(codePage, password, ServiceStatus::kControlInPassword, answer);
    if (status != ServiceStatus::kDone) return status;
    ServiceTable table;
    SetScriptVar(&table.block, "KEY", key);
    SetScriptVar(&table.block, "PWD1", password);
    QV_DESEncrypt(&table.block);
    return Done(table, "ENCPWD", answer);
}

ServiceStatus ServiceEncryptData(unsigned codePage, const char* key, const char* access, const char* password,
                                 ServiceAnswer* answer) {
    Clear(answer);
    key = OrEmpty(key);
    access = OrEmpty(access);
    password = OrEmpty(password);
    if (Exceeds(key, kMaxValueLength)) return ServiceStatus::kKeyTooLong;
    if (Exceeds(access, kMaxValueLength)) return ServiceStatus::kAccessTooLong;
    if (Exceeds(password, kMaxPasswordLength)) return ServiceStatus::kPasswordTooLong;
    ServiceStatus status = CheckText(codePage, key, ServiceStatus::kControlInKey, answer);
    if (status == ServiceStatus::kDone) status = CheckText(codePage, access, ServiceStatus::kControlInAccess, answer);
    if (status == ServiceStatus::kDone) status = CheckText(codePage, password, ServiceStatus::kControlInPassword, answer);
    if (status != ServiceStatus::kDone) return status;
    ServiceTable table;
    SetScriptVar(&table.block, "KEY", key);
    SetScriptVar(&table.block, "ACCESSPWD", access);
    SetScriptVar(&table.block, "SUPERPWD", password);
    QV_DESEncryptData(&table.block);
    return Done(table, "ENCPWD", answer);
}

PlainVerdict JudgePlainBlock(unsigned codePage, const std::uint8_t* plain) {
    std::size_t length = 0;
    while (length < kPasswordBlockSize && plain[length] != 0) ++length;
    for (std::size_t i = 0; i < length; ++i) {
        if (!CodePageByteIsText(codePage, plain[i])) return PlainVerdict::kWrongKey;
    }
    if (length == kPasswordBlockSize) return PlainVerdict::kUnverified;
    for (std::size_t i = length + 1; i < kPasswordBlockSize; ++i) {
        if (plain[i] != 'A') return PlainVerdict::kWrongKey;
    }
    return PlainVerdict::kVerified;
}

ServiceStatus ServiceDecrypt(unsigned codePage, const char* key, const char* code, DecryptAccept accept,
                             ServiceAnswer* answer) {
    Clear(answer);
    key = OrEmpty(key);
    code = OrEmpty(code);
    if (Exceeds(key, kMaxValueLength)) return ServiceStatus::kKeyTooLong;
    if (Exceeds(code, kMaxValueLength)) return ServiceStatus::kCodeTooLong;
    // The export leaves PWD empty for such a code, and an empty password
    // would look like a real answer.
    std::uint8_t cipher[kPasswordBlockSize];
    const bool whole = ParsePasswordCode(code, cipher) == kPasswordBlockSize;
    if (!whole) {
        SecureWipe(cipher);
        return ServiceStatus::kCodeNotWhole;
    }
    // The verdict needs the bytes after the terminator, which PWD does not
    // hold: the same decryption as the export's, on the key as it reads it.
    std::uint8_t desKey[kScriptValueSize] = {};
    std::memcpy(desKey, key, std::strlen(key));
    SubstituteKeyStars(desKey);
    std::uint8_t plain[kPasswordBlockSize];
    DesDecryptBlocks(desKey, cipher, plain, static_cast<std::uint16_t>(kPasswordBlockSize / kDesBlockSize));
    const PlainVerdict verdict = JudgePlainBlock(codePage, plain);
    SecureWipe(desKey);
    SecureWipe(cipher);
    SecureWipe(plain);
    if (verdict == PlainVerdict::kWrongKey) return ServiceStatus::kWrongKey;
    if (verdict == PlainVerdict::kUnverified && accept != DecryptAccept::kUnverifiedToo) {
        return ServiceStatus::kUnverified;
    }

    ServiceTable table;
    SetScriptVar(&table.block, "KEY", key);
    SetScriptVar(&table.block, "ENCPWD", code);
    QV_DESDecrypt(&table.block);
    Done(table, "PWD", answer);
    answer->unverified = verdict == PlainVerdict::kUnverified;
    return ServiceStatus::kDone;
}

ServiceStatus ServiceScramble(unsigned codePage, const char* typed, std::uint8_t* field, ServiceAnswer* answer) {
    Clear(answer);
    typed = OrEmpty(typed);
    if (Exceeds(typed, kMaxScrambleLength)) return ServiceStatus::kTypedTooLong;
    const ServiceStatus status = CheckText(codePage, typed, ServiceStatus::kControlInTyped, answer);
    if (status != ServiceStatus::kDone) return status;
    if (!ScramblePassword(typed, field)) return ServiceStatus::kTypedEmpty;
    std::size_t length = 0;
    while (field[length] != 0) ++length;
    answer->number = static_cast<std::int32_t>(length);
    return ServiceStatus::kDone;
}

ServiceStatus ServiceTextFromUtf16(unsigned codePage, const char16_t* text, std::size_t length,
                               char (&out)[kServiceTextSize], CodePageResult* detail) {
    return TextFromUtf16(codePage, text, length, out, detail);
}

ServiceStatus ServiceAnswerToUtf16(unsigned codePage, const char* answer, char16_t (&out)[kServiceAnswerSize],
                               std::size_t* length) {
    return AnswerToUtf16(codePage, answer, out, length);
}

#if defined(_WIN32)
ServiceStatus ServiceTextFromUtf16(unsigned codePage, const wchar_t* text, std::size_t length,
                               char (&out)[kServiceTextSize], CodePageResult* detail) {
    return TextFromUtf16(codePage, text, length, out, detail);
}

ServiceStatus ServiceAnswerToUtf16(unsigned codePage, const char* answer, wchar_t (&out)[kServiceAnswerSize],
                               std::size_t* length) {
    return AnswerToUtf16(codePage, answer, out, length);
}
#endif
