// The shells' password functions (tools/shell): the codes and passwords the
// exports give, the input they refuse, and no secret left behind on the
// stack. Run natively; the Windows suites run the same functions through the
// NSIS plugin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/password_vectors.h"
#include "common/stack_scan.h"
#include "password/password_code.h"
#include "shell/shell.h"

namespace {

using stack_scan::Secrets;

// Same selection as the service suite, but ShellEncrypt and ShellEncryptData take no code page.
ShellStatus Encrypt(const PasswordVector& v, ShellAnswer* answer) {
    return v.access == nullptr ? ShellEncrypt(v.key, v.password, answer)
                               : ShellEncryptData(v.key, v.access, v.password, answer);
}

// The DES key a code is made under: a data key for ShellEncryptData.
std::string DecryptKey(const PasswordVector& v) {
    // Plain vectors decrypt under their own key text.
    if (v.access == nullptr) return v.key;
    std::uint8_t dataKey[kDataKeySize];
    // The string below takes dataKey from byte 1 up to its first zero byte.
    BuildDataKey(v.access, v.key, dataKey);
    // As a key text: a star in front again, which becomes byte 0's letter.
    return "*" + std::string(reinterpret_cast<const char*>(dataKey) + 1);
}

// Every known vector must encrypt to its stored code and, where tried, decrypt back. Unlike the
// service there is no accept mode, and a 24-character password comes back as kDone.
TEST(Shell, GivesTheKnownCodesAndTheirPasswords) {
    for (const PasswordVector& v : kPasswordVectors) {
        SCOPED_TRACE(std::string(v.key) + " / " + v.password);
        ShellAnswer code;
        ASSERT_EQ(Encrypt(v, &code), ShellStatus::kDone);
        EXPECT_STREQ(code.text, v.code);
        ShellAnswer password;
        // Data vectors with an access password under 4 characters, or a key under 3, are checked
        // only for their code.
        if (v.access != nullptr && (std::strlen(v.access) < 4 || std::strlen(v.key) < 3)) continue;
        ASSERT_EQ(ShellDecrypt(1252, DecryptKey(v).c_str(), v.code, &password), ShellStatus::kDone);
        EXPECT_STREQ(password.text, v.password);
    }
}

// Input each function refuses, and the longest it takes, side by side.
struct Case {
    const char* what;
    int function;  // 0 Encrypt (a, b), 1 EncryptData (a, b, c), 2 Decrypt (a, b)
    // Only the arguments the function reads are filled in; the rest are empty.
    std::string a, b, c;
    ShellStatus status;
};

// The same 24-number code as the service suite; its last sixteen numbers are two equal runs of
// eight.
const std::string kCode = "2,-69,-15,-65,-75,-41,-55,59,42,-50,-88,118,63,-120,-77,-53,42,-50,-88,118,63,-120,-77,-53";

ShellStatus RunCase(const Case& c, ShellAnswer* answer) {
    switch (c.function) {
    case 0: return ShellEncrypt(c.a.c_str(), c.b.c_str(), answer);
    case 1: return ShellEncryptData(c.a.c_str(), c.b.c_str(), c.c.c_str(), answer);
    // Only decrypt takes a code page here.
    default: return ShellDecrypt(1252, c.a.c_str(), c.b.c_str(), answer);
    }
}

TEST(Shell, RefusesWhatTheExportsCannotTake) {
    // 255 is the longest key or access text taken; 256 is refused.
    const std::string max = std::string(255, 'k');
    const std::string over = max + "k";
    // The code-of-256 row is kCode, a comma and 255 - kCode.size() zeros, exactly 256 characters.
    // A wrong key shows here as kNotText, where the service reports kWrongKey.
    const Case cases[] = {
        {"key of 255", 0, max, "pw", "", ShellStatus::kDone},
        {"key of 256", 0, over, "pw", "", ShellStatus::kKeyTooLong},
        {"password of 24", 0, "k", std::string(24, 'p'), "", ShellStatus::kDone},
        {"password of 25", 0, "k", std::string(25, 'p'), "", ShellStatus::kPasswordTooLong},
        {"data: key of 256", 1, over, "acc", "pw", ShellStatus::kKeyTooLong},
        {"data: access of 255", 1, "k", max, "pw", ShellStatus::kDone},
        {"data: access of 256", 1, "k", over, "pw", ShellStatus::kAccessTooLong},
        {"data: password of 25", 1, "k", "acc", std::string(25, 'p'), ShellStatus::kPasswordTooLong},
        {"decrypt: key of 256", 2, over, kCode, "", ShellStatus::kKeyTooLong},
        {"decrypt: code of 256", 2, "", kCode + "," + std::string(255 - kCode.size(), '0'), "",
         ShellStatus::kCodeTooLong},
        {"decrypt: text after the 24th number", 2, "", kCode + ",99 and more", "", ShellStatus::kDone},
        {"decrypt: 23 numbers", 2, "", kCode.substr(0, kCode.rfind(',')), "", ShellStatus::kCodeNotWhole},
        {"decrypt: a space before a comma", 2, "", "2 " + kCode.substr(1), "", ShellStatus::kCodeNotWhole},
        {"decrypt: empty code", 2, "k", "", "", ShellStatus::kCodeNotWhole},
        {"decrypt: under a wrong key", 2, "wrong key", kCode, "", ShellStatus::kNotText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShellAnswer answer;
        // Pre-filled so the checks can see whether the call cleared or replaced the answer.
        std::strcpy(answer.text, "stale");
        answer.number = 7;
        const ShellStatus status = RunCase(c, &answer);
        EXPECT_EQ(status, c.status) << ShellStatusText(status);
        // A refusal empties the text and must count as a refusal for IsRefusal.
        if (c.status != ShellStatus::kDone) {
            EXPECT_STREQ(answer.text, "");
            EXPECT_TRUE(IsRefusal(c.status));
        } else {
            EXPECT_STRNE(answer.text, "stale");
        }
        // number is 0 after every call, refused or not.
        EXPECT_EQ(answer.number, 0);
    }
}

TEST(Shell, ADecryptedPasswordIsTextOrRefused) {
    // Control characters and bytes the page leaves undefined mark a wrong
    // key; the page's letters above 0x7F come back.
    struct Row {
        unsigned codePage;
        std::string password;
        ShellStatus status;
    };
    // 0xDB is undefined in page 874, while 0xD9 is a letter in 1253. Only decryption judges the
    // text against the page.
    const Row rows[] = {
        {1252, "plain", ShellStatus::kDone},
        {1252, "caf\xe9 \xff\x80\xdb", ShellStatus::kDone},
        {1252, "tab\there", ShellStatus::kNotText},
        {1252, "del\x7f", ShellStatus::kNotText},
        {1252, "\x1f", ShellStatus::kNotText},
        {1252, "undefined \x81", ShellStatus::kNotText},
        {874, "undefined \xdb", ShellStatus::kNotText},
        {1253, "\xd9mega", ShellStatus::kDone},
        {1252, "", ShellStatus::kDone},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.password + " in " + std::to_string(row.codePage));
        ShellAnswer code;
        // The codes come from ShellEncrypt, which here accepts a tab, a DEL or an undefined byte
        // and takes no code page. Every row's code is therefore made the same way, whatever page
        // later decrypts it.
        ASSERT_EQ(ShellEncrypt("key", row.password.c_str(), &code), ShellStatus::kDone);
        ShellAnswer password;
        EXPECT_EQ(ShellDecrypt(row.codePage, "key", code.text, &password), row.status);
        // Only kDone returns the password; kNotText leaves the text empty.
        EXPECT_EQ(password.text, row.status == ShellStatus::kDone ? row.password : std::string());
    }
}

TEST(Shell, TakesUtf16TextExactlyOrRefusesIt) {
    struct Row {
        const char* what;
        unsigned codePage;
        std::u16string text;
        ShellStatus status;
        std::string bytes;
        std::uint32_t character;  // the one at fault
    };
    // Same exact mapping rules as the service: U+20AC becomes 0x80, U+0141 is refused rather than
    // replaced, and a character outside the BMP is reported whole as 0x1F600. Page 932 takes ASCII
    // only.
    const Row rows[] = {
        {"code-page letters", 1252, u"P\u00e4ssw\u00f6rd \u20ac", ShellStatus::kDone, "P\xe4ssw\xf6rd \x80", 0},
        {"a letter of another page", 1252, u"\u03a9mega", ShellStatus::kNotInCodePage, "", 0x3A9},
        {"in its own page", 1253, u"\u03a9mega", ShellStatus::kDone, "\xd9mega", 0},
        {"no look-alike", 1252, u"\u0141\u00f3d\u017a", ShellStatus::kNotInCodePage, "", 0x141},
        {"outside the BMP", 1252, u"x\U0001F600", ShellStatus::kNotInCodePage, "", 0x1F600},
        {"a lone surrogate", 1252, std::u16string(u"ab") + char16_t(0xD800) + u"c", ShellStatus::kInvalidText, "",
         0xD800},
        {"1023 characters", 1252, std::u16string(1023, u'x'), ShellStatus::kDone, std::string(1023, 'x'), 0},
        {"1024 characters", 1252, std::u16string(1024, u'x'), ShellStatus::kTextTooLong, "", 0},
        {"ASCII on a page of none of the ten", 932, u"plain", ShellStatus::kDone, "plain", 0},
        {"more on such a page", 932, u"caf\u00e9", ShellStatus::kNotInCodePage, "", 0xE9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        char out[kShellTextSize];
        // '#' everywhere first, so a refusal has to zero the whole buffer.
        std::memset(out, '#', sizeof(out));
        CodePageResult detail;
        EXPECT_EQ(ShellTextFromUtf16(row.codePage, row.text.data(), row.text.size(), out, &detail), row.status);
        EXPECT_EQ(std::string(out), row.bytes);
        if (row.status != ShellStatus::kDone) {
            // Nothing of the text is left behind in the buffer.
            EXPECT_EQ(std::string(out, sizeof(out)), std::string(sizeof(out), '\0'));
            // Rows with character 0 do not check the reported character.
            if (row.character != 0) {
                EXPECT_EQ(detail.character, row.character);
            }
        }
    }
}

TEST(Shell, GivesAnswersBackInUtf16) {
    char16_t out[kShellAnswerSize];
    // Starting at 99 shows whether the function set the length.
    std::size_t length = 99;
    ASSERT_EQ(ShellAnswerToUtf16(1252, "caf\xe9 \x80", out, &length), ShellStatus::kDone);
    EXPECT_EQ(std::u16string(out, length), u"caf\u00e9 \u20ac");
    EXPECT_EQ(out[length], 0);
    ASSERT_EQ(ShellAnswerToUtf16(1251, "\xc0", out, &length), ShellStatus::kDone);
    EXPECT_EQ(std::u16string(out, length), u"\u0410");
    // A page none of the ten: its high bytes are unknown here.
    EXPECT_EQ(ShellAnswerToUtf16(932, "caf\xe9", out, &length), ShellStatus::kNotText);
    // When refused, length is 0 and the output is empty and terminated.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(out[0], 0);
    ASSERT_EQ(ShellAnswerToUtf16(932, "-1", out, &length), ShellStatus::kDone);
    EXPECT_EQ(std::u16string(out, length), u"-1");
}

TEST(Shell, NullTextsAreEmpty) {
    ShellAnswer a;
    ShellAnswer b;
    // Null texts encrypt as empty ones and give identical codes.
    ASSERT_EQ(ShellEncrypt(nullptr, nullptr, &a), ShellStatus::kDone);
    ASSERT_EQ(ShellEncrypt("", "", &b), ShellStatus::kDone);
    EXPECT_STREQ(a.text, b.text);
    ASSERT_EQ(ShellEncryptData(nullptr, nullptr, nullptr, &a), ShellStatus::kDone);
    ASSERT_EQ(ShellEncryptData("", "", "", &b), ShellStatus::kDone);
    EXPECT_STREQ(a.text, b.text);
    // A null code is refused as not whole, like an empty one.
    EXPECT_EQ(ShellDecrypt(1252, nullptr, nullptr, &a), ShellStatus::kCodeNotWhole);
}

TEST(Shell, EveryStatusHasItsOwnText) {
    std::vector<std::string> texts;
    // Covers all statuses only while kMissingInput is the last value; every text must be new.
    for (int s = 0; s <= static_cast<int>(ShellStatus::kMissingInput); ++s) {
        const std::string text = ShellStatusText(static_cast<ShellStatus>(s));
        EXPECT_EQ(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
        texts.push_back(text);
    }
}

// --- No secret left on the stack ---------------------------------------------

const char kKeyText[] = "Kq7#zW2p-vault";
// Distinct texts that the wipe tests search for.
const char kAccess[] = "acc9Ss-door";
const char kPassword[] = "Tr0ub4dor&3-horse";

// A shell's call as a shell makes it: the answer in the caller's frame,
// gone (and wiped) when the call returns.
struct ShellCall {
    // 0 encrypts, 1 encrypts with data, and any other value decrypts code.
    int function;
    const char* code;
    ShellStatus status;
};

// The answer lives in this function's frame, which the scan examines once the call returns.
STACK_SCAN_NOINLINE void RunShell(void* context) {
    auto* call = static_cast<ShellCall*>(context);
    ShellAnswer answer;
    switch (call->function) {
    case 0: call->status = ShellEncrypt(kKeyText, kPassword, &answer); break;
    case 1: call->status = ShellEncryptData(kKeyText, kAccess, kPassword, &answer); break;
    // Decrypts the code made up front, under the same key text and on page 1252.
    default: call->status = ShellDecrypt(1252, kKeyText, call->code, &answer); break;
    }
}

// Expands to a bare if, so it belongs first in a test body.
#define SKIP_UNDER_ASAN()                                                                      \
    if (STACK_SCAN_UNDER_ASAN)                                                                 \
    GTEST_SKIP() << "under AddressSanitizer locals live on its fake stack, not on the stack " \
                    "this test scans; the native suite runs it"

// A control for the scanner: a secret that LeaveOnStack leaves behind must be found, or the empty
// results below would mean nothing.
TEST(ShellWipe, FindsASecretLeftOnTheStack) {
    SKIP_UNDER_ASAN();
    std::string secret = kPassword;
    Secrets secrets;
    secrets.Add("left on the stack", secret);
    EXPECT_NE(secrets.FoundIn(stack_scan::AfterCall(stack_scan::LeaveOnStack, &secret)), std::vector<std::string>{});
}

TEST(ShellWipe, PasswordFunctionsLeaveNoSecret) {
    SKIP_UNDER_ASAN();
    ShellAnswer code;
    ASSERT_EQ(ShellEncrypt(kKeyText, kPassword, &code), ShellStatus::kDone);
    ShellAnswer dataCode;
    ASSERT_EQ(ShellEncryptData(kKeyText, kAccess, kPassword, &dataCode), ShellStatus::kDone);
    std::uint8_t block[kPasswordBlockSize + 1];
    // The 24-byte plain block of the password is searched for as well; the extra byte beyond
    // kPasswordBlockSize is not part of the secret.
    BuildPasswordBlock(kPassword, block);
    for (int function = 0; function < 3; ++function) {
        SCOPED_TRACE(function);
        Secrets secrets;
        secrets.Add("key text", kKeyText);
        secrets.Add("access password", kAccess);
        secrets.Add("password", kPassword);
        secrets.Add("password block", block, kPasswordBlockSize);
        // Function 1 deals with the data code; encrypt and decrypt deal with the plain one.
        secrets.Add("code", function == 1 ? dataCode.text : code.text);
        // Starts at kMissingInput so a call that never ran fails the status check.
        ShellCall call{function, code.text, ShellStatus::kMissingInput};
        EXPECT_EQ(secrets.FoundIn(stack_scan::AfterCall(RunShell, &call)), std::vector<std::string>{});
        EXPECT_EQ(call.status, ShellStatus::kDone);
    }
}

}  // namespace
