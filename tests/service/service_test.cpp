// The service's password functions (src/service): the codes and passwords
// the exports give, the input they refuse, the wrong-key rule, and no secret
// left behind on the stack. Run natively; the Windows suites run the same
// functions through the NSIS plugin and the custom actions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/host_cases.h"
#include "common/password_vectors.h"
#include "common/stack_scan.h"
#include "crypto/des.h"
#include "password/password_code.h"
#include "password/scramble.h"
#include "service/service.h"

namespace {

using stack_scan::Secrets;

// Picks the export from the vector: with no access password the key text goes straight to
// ServiceEncrypt, otherwise ServiceEncryptData combines key and access. Every call here uses code
// page 1252.
ServiceStatus Encrypt(const PasswordVector& v, ServiceAnswer* answer) {
    return v.access == nullptr ? ServiceEncrypt(1252, v.key, v.password, answer)
                               : ServiceEncryptData(1252, v.key, v.access, v.password, answer);
}

// The DES key a code is made under: a data key for ServiceEncryptData.
std::string DecryptKey(const PasswordVector& v) {
    // A vector without an access password was encrypted under its own key text, so decrypting
    // takes that text unchanged.
    if (v.access == nullptr) return v.key;
    std::uint8_t dataKey[kDataKeySize];
    // dataKey is filled from access and key. The string made below starts at byte 1 and stops at
    // the first zero byte, so only those bytes reach the returned key text.
    BuildDataKey(v.access, v.key, dataKey);
    // As a key text: a star in front again, which becomes byte 0's letter.
    return "*" + std::string(reinterpret_cast<const char*>(dataKey) + 1);
}

// Each known vector must encrypt to its stored code. Where its decryption is tried, the code must
// come back to its password under both accept modes.
TEST(Service, GivesTheKnownCodesAndTheirPasswords) {
    for (const PasswordVector& v : kPasswordVectors) {
        SCOPED_TRACE(std::string(v.key) + " / " + v.password);
        ServiceAnswer code;
        ASSERT_EQ(Encrypt(v, &code), ServiceStatus::kDone);
        EXPECT_STREQ(code.text, v.code);
        ServiceAnswer password;
        // Data vectors whose access password is under 4 characters, or whose key is under 3, are
        // checked only for their code; their decryption is not tried.
        if (v.access != nullptr && (std::strlen(v.access) < 4 || std::strlen(v.key) < 3)) continue;
        // 24 characters leave nothing to check: given only when asked for.
        const bool full = std::strlen(v.password) == kMaxPasswordLength;
        // Under kVerifiedOnly a password that fills all 24 places is held back as kUnverified, and
        // any shorter one comes back kDone. For example, a 24-character password gives kUnverified
        // and a 23-character one gives kDone.
        EXPECT_EQ(ServiceDecrypt(1252, DecryptKey(v).c_str(), v.code, DecryptAccept::kVerifiedOnly, &password),
                  full ? ServiceStatus::kUnverified : ServiceStatus::kDone);
        // The same answer is reused. This call asks with kUnverifiedToo, which must succeed for
        // every vector, full or not, and its text is what is compared below.
        ASSERT_EQ(ServiceDecrypt(1252, DecryptKey(v).c_str(), v.code, DecryptAccept::kUnverifiedToo, &password),
                  ServiceStatus::kDone);
        EXPECT_STREQ(password.text, v.password);
        // The unverified flag is set exactly for the full 24-character passwords and clear for all
        // the others.
        EXPECT_EQ(password.unverified, full);
    }
}

// Input each function refuses, and the longest it takes, side by side.
struct Case {
    const char* what;
    int function;  // 0 Encrypt (a, b), 1 EncryptData (a, b, c), 2 Decrypt (a, b)
    // Only the arguments the chosen function reads are filled in; the others stay empty in the
    // table.
    std::string a, b, c;
    ServiceStatus status;
};

// Twenty-four comma-separated signed byte values; its last sixteen numbers are two equal runs of
// eight. The decrypt cases build longer, shorter and malformed codes from it.
const std::string kCode = "2,-69,-15,-65,-75,-41,-55,59,42,-50,-88,118,63,-120,-77,-53,42,-50,-88,118,63,-120,-77,-53";

// Decrypt cases always ask with kVerifiedOnly, so no unverified password is accepted here.
ServiceStatus RunCase(const Case& c, ServiceAnswer* answer) {
    switch (c.function) {
    case 0: return ServiceEncrypt(1252, c.a.c_str(), c.b.c_str(), answer);
    case 1: return ServiceEncryptData(1252, c.a.c_str(), c.b.c_str(), c.c.c_str(), answer);
    default: return ServiceDecrypt(1252, c.a.c_str(), c.b.c_str(), DecryptAccept::kVerifiedOnly, answer);
    }
}

TEST(Service, RefusesWhatTheExportsCannotTake) {
    // 255 characters is the longest key or access password accepted; one more is refused.
    const std::string max = std::string(255, 'k');
    const std::string over = max + "k";
    // Worked length for "code of 256": kCode, a comma and 255 - kCode.size() zeros add up to
    // kCode.size() + 1 + 255 - kCode.size() = 256 characters. Text after the 24th number is
    // ignored, while a missing number or a space before a comma makes the code not whole. Decrypt
    // does not refuse a control character in the key as such: a newline in it yields kWrongKey.
    const Case cases[] = {
        {"key of 255", 0, max, "pw", "", ServiceStatus::kDone},
        {"key of 256", 0, over, "pw", "", ServiceStatus::kKeyTooLong},
        {"password of 24", 0, "k", std::string(24, 'p'), "", ServiceStatus::kDone},
        {"password of 25", 0, "k", std::string(25, 'p'), "", ServiceStatus::kPasswordTooLong},
        {"data: key of 256", 1, over, "acc", "pw", ServiceStatus::kKeyTooLong},
        {"data: access of 255", 1, "k", max, "pw", ServiceStatus::kDone},
        {"data: access of 256", 1, "k", over, "pw", ServiceStatus::kAccessTooLong},
        {"data: password of 25", 1, "k", "acc", std::string(25, 'p'), ServiceStatus::kPasswordTooLong},
        {"decrypt: key of 256", 2, over, kCode, "", ServiceStatus::kKeyTooLong},
        {"decrypt: code of 256", 2, "", kCode + "," + std::string(255 - kCode.size(), '0'), "",
         ServiceStatus::kCodeTooLong},
        {"decrypt: text after the 24th number", 2, "", kCode + ",99 and more", "", ServiceStatus::kDone},
        {"decrypt: 23 numbers", 2, "", kCode.substr(0, kCode.rfind(',')), "", ServiceStatus::kCodeNotWhole},
        {"decrypt: a space before a comma", 2, "", "2 " + kCode.substr(1), "", ServiceStatus::kCodeNotWhole},
        {"decrypt: empty code", 2, "k", "", "", ServiceStatus::kCodeNotWhole},
        {"decrypt: under a wrong key", 2, "wrong key", kCode, "", ServiceStatus::kWrongKey},
        {"tab in the key", 0, "k\tey", "pw", "", ServiceStatus::kControlInKey},
        {"DEL in the password", 0, "k", "pw\x7f", "", ServiceStatus::kControlInPassword},
        {"U+0081 (undefined) in the password", 0, "k", "pw\x81", "", ServiceStatus::kControlInPassword},
        {"CR in the password", 0, "k", "pw\r", "", ServiceStatus::kControlInPassword},
        {"data: control in the access password", 1, "k", "a\x1b", "pw", ServiceStatus::kControlInAccess},
        {"data: control in the password", 1, "k", "acc", "\x01", ServiceStatus::kControlInPassword},
        {"data: an undefined byte in the key", 1, "\x8d", "acc", "pw", ServiceStatus::kControlInKey},
        {"decrypt: control in the key", 2, "k\n", kCode, "", ServiceStatus::kWrongKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceAnswer answer;
        // The answer is pre-filled with "stale" and 7 so the checks below can tell whether the
        // call cleared or overwrote it.
        std::strcpy(answer.text, "stale");
        answer.number = 7;
        const ServiceStatus status = RunCase(c, &answer);
        EXPECT_EQ(status, c.status) << ServiceStatusText(status);
        // A refusal must leave the text empty and must be a status that IsRefusal recognises.
        if (c.status != ServiceStatus::kDone) {
            EXPECT_STREQ(answer.text, "");
            EXPECT_TRUE(IsRefusal(c.status));
        } else {
            // On success the call must have written its own text over "stale".
            EXPECT_STRNE(answer.text, "stale");
        }
        // The number is reset to 0 whatever the outcome.
        EXPECT_EQ(answer.number, 0);
    }
}

TEST(Service, ADecryptedPasswordIsTextOrRefused) {
    // Control characters and bytes the page leaves undefined mark a wrong
    // key; the page's letters above 0x7F come back. The codes are made by
    // the export itself, which takes any bytes: the service would refuse to
    // make those it calls not text.
    struct Row {
        unsigned codePage;
        std::string password;
        ServiceStatus status;
    };
    // Byte 0xDB is undefined in page 874, but 0xD9 is a letter in 1253: it is capital omega, as
    // the UTF-16 test shows. Twenty-three characters and a DEL are judged a wrong key even though
    // they do not fill the block.
    const Row rows[] = {
        {1252, "plain", ServiceStatus::kDone},
        {1252, "caf\xe9 \xff\x80\xdb", ServiceStatus::kDone},
        {1252, "tab\there", ServiceStatus::kWrongKey},
        {1252, "del\x7f", ServiceStatus::kWrongKey},
        {1252, "\x1f", ServiceStatus::kWrongKey},
        {1252, "undefined \x81", ServiceStatus::kWrongKey},
        {874, "undefined \xdb", ServiceStatus::kWrongKey},
        {1253, "\xd9mega", ServiceStatus::kDone},
        {1252, "", ServiceStatus::kDone},
        {1252, std::string(23, 'x'), ServiceStatus::kDone},
        {1252, std::string(24, 'x'), ServiceStatus::kUnverified},
        {1252, std::string(23, 'x') + "\x7f", ServiceStatus::kWrongKey},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.password + " in " + std::to_string(row.codePage));
        char code[kPasswordCodeSize];
        // The code is made with the raw eight-byte DES key: "key" and five zero bytes. The decrypt
        // below passes the key text "key", so these rows rely on the service turning that text
        // into the same eight bytes.
        ASSERT_TRUE(EncryptPasswordCode(reinterpret_cast<const std::uint8_t*>("key\0\0\0\0\0"), row.password.c_str(),
                                        code));
        ServiceAnswer password;
        EXPECT_EQ(ServiceDecrypt(row.codePage, "key", code, DecryptAccept::kVerifiedOnly, &password), row.status);
        // Only kDone returns the password. The 24-'x' row expects an empty text too, since
        // kVerifiedOnly does not hand out a full-length password.
        EXPECT_EQ(password.text, row.status == ServiceStatus::kDone ? row.password : std::string());
    }
}

// The plain bytes a code decrypts to, and the verdict on them: only the
// terminator and the whole "A" filler make a password verified.
TEST(Service, JudgesThePlainBlock) {
    struct Row {
        const char* what;
        std::string plain;  // padded with 'A' to 24 bytes
        PlainVerdict verdict;
    };
    // The rows cover a terminator followed by all 'A', a full 24 bytes with no terminator, and
    // filler broken at either end or by a second zero.
    const Row rows[] = {
        {"empty password", std::string(1, '\0'), PlainVerdict::kVerified},
        {"a password and its filler", std::string("PASS\0", 5), PlainVerdict::kVerified},
        {"23 characters and the terminator", std::string(23, 'p') + '\0', PlainVerdict::kVerified},
        {"24 characters", std::string(24, 'p'), PlainVerdict::kUnverified},
        {"24 with a control character", std::string(23, 'p') + '\t', PlainVerdict::kWrongKey},
        {"filler broken at its end", std::string("PASS\0", 5) + std::string(18, 'A') + 'B', PlainVerdict::kWrongKey},
        {"filler broken at its start", std::string("PASS\0B", 6), PlainVerdict::kWrongKey},
        {"a second terminator in the filler", std::string("PASS\0AA\0", 8), PlainVerdict::kWrongKey},
        {"a control character before the terminator", std::string("PA\x1bS\0", 5), PlainVerdict::kWrongKey},
        {"an undefined byte before it", std::string("PA\x8fS\0", 5), PlainVerdict::kWrongKey},
        {"a letter above 0x7F", std::string("caf\xe9\0", 5), PlainVerdict::kVerified},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string plain = row.plain;
        // resize pads each row with 'A' up to kPasswordBlockSize, so "PASS\0" becomes those five
        // bytes and nineteen 'A'. The "broken at its end" row is 5 bytes, 18 'A' and a 'B',
        // exactly 24 bytes, so only its last byte breaks the filler.
        plain.resize(kPasswordBlockSize, 'A');
        EXPECT_EQ(JudgePlainBlock(1252, reinterpret_cast<const std::uint8_t*>(plain.data())), row.verdict);
    }
}

// A code whose plain bytes are "PASS", a terminator and bytes that are not
// the filler: the export gives "PASS", the service refuses it.
TEST(Service, RefusesAPasswordWhoseFillerIsNotTheExports) {
    // Eight key bytes, "key" followed by five zeros, as in the test above.
    std::uint8_t key[8] = {'k', 'e', 'y'};
    std::uint8_t plain[kPasswordBlockSize] = {'P', 'A', 'S', 'S', 0};
    // Bytes 5 to 23 are 'Z' instead of 'A', so the text before the terminator is ordinary while
    // the filler is wrong.
    for (std::size_t i = 5; i < kPasswordBlockSize; ++i) plain[i] = 'Z';
    std::uint8_t cipher[kPasswordBlockSize];
    // The 24-byte block is encrypted as three 8-byte DES blocks under the raw key, without going
    // through the service's own encrypt.
    DesEncryptBlocks(key, plain, cipher, 3);
    char code[kPasswordCodeSize];
    FormatPasswordCode(cipher, code);
    ServiceAnswer answer;
    // Even kUnverifiedToo does not relax the filler check: a terminator followed by anything but
    // the filler is a wrong key.
    EXPECT_EQ(ServiceDecrypt(1252, "key", code, DecryptAccept::kUnverifiedToo, &answer), ServiceStatus::kWrongKey);
    EXPECT_STREQ(answer.text, "");
}

// Wrong keys through the service: no code made under one key decrypts to a
// verified password under another. 1,536 keys by default; the long form
// (VEZIVOD_WRONG_KEYS=N) tries N.
TEST(Service, WrongKeysGiveNoVerifiedPassword) {
    std::size_t keys = 1536;
    // strtoul gives 0 for text that holds no number. In that case no key is tried and every count
    // stays 0.
    if (const char* env = std::getenv("VEZIVOD_WRONG_KEYS")) keys = std::strtoul(env, nullptr, 10);
    // The lengths are 7, 0, 23 and 24; the last is the full case, which can only ever come back
    // unverified.
    const char* const passwords[] = {"Secret1", "", "abcdefghijklmnopqrstuvw", "abcdefghijklmnopqrstuvwx"};
    std::size_t verified = 0;
    std::size_t unverified = 0;
    std::size_t tried = 0;
    for (const char* password : passwords) {
        ServiceAnswer code;
        ASSERT_EQ(ServiceEncrypt(1252, "right", password, &code), ServiceStatus::kDone);
        for (std::size_t i = 0; i < keys; ++i) {
            // Key texts look like "K15838#x" for i = 2. Since 7919 shares no factor with 100000, i
            // * 7919 % 100000 differs for every i below 100000, so the default 1,536 keys are all
            // distinct and none equals "right".
            const std::string key = "K" + std::to_string(i * 7919 % 100000) + "#x";
            ServiceAnswer answer;
            const ServiceStatus status = ServiceDecrypt(1252, key.c_str(), code.text, DecryptAccept::kUnverifiedToo,
                                                        &answer);
            ++tried;
            if (status == ServiceStatus::kDone && !answer.unverified) ++verified;
            if (status == ServiceStatus::kDone && answer.unverified) ++unverified;
            // Any status other than kDone must be kWrongKey.
            if (status != ServiceStatus::kDone) {
                EXPECT_EQ(status, ServiceStatus::kWrongKey);
            }
        }
    }
    // verified is the one count that must stay zero.
    EXPECT_EQ(verified, 0u) << "of " << tried;
    // 24 bytes of text without a zero come often from a wrong key (about one
    // in twenty here: the filler's two blocks decrypt alike), which is why
    // no host takes them unasked.
    RecordProperty("tried", static_cast<int>(tried));
    // The counts are recorded as test properties and also printed. The unverified count is only
    // reported, never checked.
    RecordProperty("unverified", static_cast<int>(unverified));
    std::printf("%zu wrong keys: 0 verified, %zu unverified\n", tried, unverified);
}

TEST(Service, RefusalsNamePlaceAndPageNeverTheCharacter) {
    struct Row {
        const char* what;
        int function;  // 0 Encrypt, 1 EncryptData
        std::string key, access, password;
        ServiceStatus status;
        // The full sentence the description must produce.
        const char* line;
    };
    // Positions count from 1: the DEL in "ab\x7f" is character 3, and the 0x9D in "acce\x9d" is
    // character 5.
    const Row rows[] = {
        {"password", 0, "k", "", "ab\x7f", ServiceStatus::kControlInPassword,
         "character 3 of the password is a control character or undefined in code page 1252"},
        {"key", 0, "\x01key", "", "pw", ServiceStatus::kControlInKey,
         "character 1 of the key is a control character or undefined in code page 1252"},
        {"access", 1, "k", "acce\x9d", "pw", ServiceStatus::kControlInAccess,
         "character 5 of the access password is a control character or undefined in code page 1252"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ServiceAnswer answer;
        const ServiceStatus status =
            row.function == 0 ? ServiceEncrypt(1252, row.key.c_str(), row.password.c_str(), &answer)
                              : ServiceEncryptData(1252, row.key.c_str(), row.access.c_str(), row.password.c_str(), &answer);
        EXPECT_EQ(status, row.status);
        char line[200];
        // The description is built from the status and from the answer the refused call returned,
        // so the place of the fault has to travel in that answer. The output is bounded by the
        // 200-byte buffer.
        DescribeServiceStatus(status, answer, 1252, line, sizeof(line));
        EXPECT_STREQ(line, row.line);
    }
}

TEST(Service, ScramblesOnlyText) {
    std::uint8_t field[kScrambledPasswordSize];
    ServiceAnswer answer;
    // Scrambling refuses an empty typed password, unlike encrypt, which takes empty text.
    EXPECT_EQ(ServiceScramble(1252, "", field, &answer), ServiceStatus::kTypedEmpty);
    EXPECT_EQ(ServiceScramble(1252, "pa\tss", field, &answer), ServiceStatus::kControlInTyped);
    // The tab sits at index 2 of "pa\tss" and is reported as 3, a 1-based position.
    EXPECT_EQ(answer.at, 3u);
    // 251 characters are too many for a typed password.
    EXPECT_EQ(ServiceScramble(1252, std::string(251, 'p').c_str(), field, &answer), ServiceStatus::kTypedTooLong);
    ASSERT_EQ(ServiceScramble(1252, "secret", field, &answer), ServiceStatus::kDone);
    std::uint8_t expected[kScrambledPasswordSize];
    ASSERT_TRUE(ScramblePassword("secret", expected));
    // number is the scrambled length, taken here as strlen of the library's own output, so the
    // expected bytes must hold no zero before their end.
    EXPECT_EQ(answer.number, static_cast<std::int32_t>(std::strlen(reinterpret_cast<const char*>(expected))));
    // Only the first number bytes of field are compared with ScramblePassword's result.
    EXPECT_EQ(std::memcmp(field, expected, static_cast<std::size_t>(answer.number)), 0);
}

TEST(Service, TakesUtf16TextExactlyOrRefusesIt) {
    struct Row {
        const char* what;
        unsigned codePage;
        std::u16string text;
        ServiceStatus status;
        std::string bytes;
        std::uint32_t character;  // the one at fault
    };
    // Mappings are exact: U+20AC becomes 0x80 in 1252, but U+0141 is refused rather than replaced
    // by a plain L. A character outside the BMP is reported as the whole code point, 0x1F600, not
    // as a surrogate.
    const Row rows[] = {
        {"code-page letters", 1252, u"P\u00e4ssw\u00f6rd \u20ac", ServiceStatus::kDone, "P\xe4ssw\xf6rd \x80", 0},
        {"a letter of another page", 1252, u"\u03a9mega", ServiceStatus::kNotInCodePage, "", 0x3A9},
        {"in its own page", 1253, u"\u03a9mega", ServiceStatus::kDone, "\xd9mega", 0},
        {"no look-alike", 1252, u"\u0141\u00f3d\u017a", ServiceStatus::kNotInCodePage, "", 0x141},
        {"outside the BMP", 1252, u"x\U0001F600", ServiceStatus::kNotInCodePage, "", 0x1F600},
        {"a lone surrogate", 1252, std::u16string(u"ab") + char16_t(0xD800) + u"c", ServiceStatus::kInvalidText, "",
         0xD800},
        {"a NUL inside", 1252, std::u16string(u"pw") + char16_t(0) + u"x", ServiceStatus::kNulInText, "", 0},
        {"a NUL at the end", 1252, std::u16string(u"pw") + char16_t(0), ServiceStatus::kNulInText, "", 0},
        {"1023 characters", 1252, std::u16string(1023, u'x'), ServiceStatus::kDone, std::string(1023, 'x'), 0},
        {"1024 characters", 1252, std::u16string(1024, u'x'), ServiceStatus::kTextTooLong, "", 0},
        {"ASCII on a page of none of the ten", 932, u"plain", ServiceStatus::kDone, "plain", 0},
        {"more on such a page", 932, u"caf\u00e9", ServiceStatus::kNotInCodePage, "", 0xE9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        char out[kServiceTextSize];
        // Filling the buffer with '#' first means a refusal must clear the whole buffer, not just
        // write a leading zero.
        std::memset(out, '#', sizeof(out));
        CodePageResult detail;
        EXPECT_EQ(ServiceTextFromUtf16(row.codePage, row.text.data(), row.text.size(), out, &detail), row.status);
        EXPECT_EQ(std::string(out), row.bytes);
        if (row.status != ServiceStatus::kDone) {
            // Nothing of the text is left behind in the buffer.
            EXPECT_EQ(std::string(out, sizeof(out)), std::string(sizeof(out), '\0'));
            // Rows with character 0 (the NUL and length rows) skip the check on the reported
            // character.
            if (row.character != 0) {
                EXPECT_EQ(detail.character, row.character);
            }
        }
    }
}

TEST(Service, GivesAnswersBackInUtf16) {
    char16_t out[kServiceAnswerSize];
    // length starts at 99 so the checks show that the function set it.
    std::size_t length = 99;
    ASSERT_EQ(ServiceAnswerToUtf16(1252, "caf\xe9 \x80", out, &length), ServiceStatus::kDone);
    EXPECT_EQ(std::u16string(out, length), u"caf\u00e9 \u20ac");
    EXPECT_EQ(out[length], 0);
    // Page 1251 maps 0xC0 to U+0410.
    ASSERT_EQ(ServiceAnswerToUtf16(1251, "\xc0", out, &length), ServiceStatus::kDone);
    EXPECT_EQ(std::u16string(out, length), u"\u0410");
    // A page none of the ten: its high bytes are unknown here.
    EXPECT_EQ(ServiceAnswerToUtf16(932, "caf\xe9", out, &length), ServiceStatus::kNotText);
    // A refusal leaves length 0 and an empty, terminated output.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(out[0], 0);
    // Plain ASCII still converts on such a page.
    ASSERT_EQ(ServiceAnswerToUtf16(932, "-1", out, &length), ServiceStatus::kDone);
    EXPECT_EQ(std::u16string(out, length), u"-1");
}

TEST(Service, NullTextsAreEmpty) {
    ServiceAnswer a;
    ServiceAnswer b;
    // A null key or password is taken as empty text and gives the same code as "".
    ASSERT_EQ(ServiceEncrypt(1252, nullptr, nullptr, &a), ServiceStatus::kDone);
    ASSERT_EQ(ServiceEncrypt(1252, "", "", &b), ServiceStatus::kDone);
    EXPECT_STREQ(a.text, b.text);
    ASSERT_EQ(ServiceEncryptData(1252, nullptr, nullptr, nullptr, &a), ServiceStatus::kDone);
    ASSERT_EQ(ServiceEncryptData(1252, "", "", "", &b), ServiceStatus::kDone);
    EXPECT_STREQ(a.text, b.text);
    // A null code is treated like an empty one and refused as not whole.
    EXPECT_EQ(ServiceDecrypt(1252, nullptr, nullptr, DecryptAccept::kVerifiedOnly, &a), ServiceStatus::kCodeNotWhole);
}

TEST(Service, EveryStatusHasItsOwnText) {
    std::vector<std::string> texts;
    // Walks every value from 0 to kMissingInput, so this covers all statuses only while
    // kMissingInput is the highest. Each text must differ from all the texts before it.
    for (int s = 0; s <= static_cast<int>(ServiceStatus::kMissingInput); ++s) {
        const std::string text = ServiceStatusText(static_cast<ServiceStatus>(s));
        EXPECT_EQ(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
        texts.push_back(text);
    }
}

// The table every host runs (common/host_cases.h): here its verdicts come
// from the service itself.
TEST(Service, GivesTheHostsVerdicts) {
    using host_cases::Operation;
    for (const host_cases::Case& c : host_cases::Cases()) {
        SCOPED_TRACE(c.what);
        ServiceAnswer answer;
        // Seeded with kMissingInput, which any operation outside the switch would leave in place
        // and so fail the comparison.
        ServiceStatus status = ServiceStatus::kMissingInput;
        switch (c.operation) {
        case Operation::kEncrypt: status = ServiceEncrypt(1252, c.key.c_str(), c.text.c_str(), &answer); break;
        case Operation::kEncryptData:
            status = ServiceEncryptData(1252, c.key.c_str(), c.access.c_str(), c.text.c_str(), &answer);
            break;
        case Operation::kDecrypt:
            status = ServiceDecrypt(1252, c.key.c_str(), c.text.c_str(), DecryptAccept::kVerifiedOnly, &answer);
            break;
        case Operation::kDecryptUnverified:
            status = ServiceDecrypt(1252, c.key.c_str(), c.text.c_str(), DecryptAccept::kUnverifiedToo, &answer);
            break;
        }
        EXPECT_EQ(status, c.status) << ServiceStatusText(status);
        // The expected answer text is compared as a std::string, for refused cases as well.
        EXPECT_EQ(answer.text, c.answer);
    }
}

// --- No secret left on the stack ---------------------------------------------

const char kKeyText[] = "Kq7#zW2p-vault";
// Three distinct texts that the wipe tests search the stack for.
const char kAccess[] = "acc9Ss-door";
const char kPassword[] = "Tr0ub4dor&3-horse";

// A shell's call as a shell makes it: the answer in the caller's frame,
// gone (and wiped) when the call returns.
struct ServiceCall {
    // 0 encrypts, 1 encrypts with data, and any other value decrypts code.
    int function;
    const char* code;
    // Written back by RunService so the test can check that the call succeeded.
    ServiceStatus status;
};

// The answer is a local of this function. After it returns, its frame is the stack region the scan
// examines for anything the service left behind.
STACK_SCAN_NOINLINE void RunService(void* context) {
    auto* call = static_cast<ServiceCall*>(context);
    ServiceAnswer answer;
    switch (call->function) {
    case 0: call->status = ServiceEncrypt(1252, kKeyText, kPassword, &answer); break;
    case 1: call->status = ServiceEncryptData(1252, kKeyText, kAccess, kPassword, &answer); break;
    // Decrypts the code made before the scan, under the same key text.
    default: call->status = ServiceDecrypt(1252, kKeyText, call->code, DecryptAccept::kVerifiedOnly, &answer); break;
    }
}

// Expands to a bare if statement, so it stands first in a test body.
#define SKIP_UNDER_ASAN()                                                                      \
    if (STACK_SCAN_UNDER_ASAN)                                                                 \
    GTEST_SKIP() << "under AddressSanitizer locals live on its fake stack, not on the stack " \
                    "this test scans; the native suite runs it"

// A control for the scanner: a secret that LeaveOnStack leaves on the stack must be found, or the
// empty results below would prove nothing.
TEST(ServiceWipe, FindsASecretLeftOnTheStack) {
    SKIP_UNDER_ASAN();
    std::string secret = kPassword;
    Secrets secrets;
    secrets.Add("left on the stack", secret);
    EXPECT_NE(secrets.FoundIn(stack_scan::AfterCall(stack_scan::LeaveOnStack, &secret)), std::vector<std::string>{});
}

TEST(ServiceWipe, PasswordFunctionsLeaveNoSecret) {
    SKIP_UNDER_ASAN();
    ServiceAnswer code;
    ASSERT_EQ(ServiceEncrypt(1252, kKeyText, kPassword, &code), ServiceStatus::kDone);
    ServiceAnswer dataCode;
    ASSERT_EQ(ServiceEncryptData(1252, kKeyText, kAccess, kPassword, &dataCode), ServiceStatus::kDone);
    std::uint8_t block[kPasswordBlockSize + 1];
    // The 24-byte plain block of the password is searched for too. One byte is allocated beyond
    // kPasswordBlockSize, but only kPasswordBlockSize bytes are added as a secret.
    BuildPasswordBlock(kPassword, block);
    for (int function = 0; function < 3; ++function) {
        SCOPED_TRACE(function);
        Secrets secrets;
        secrets.Add("key text", kKeyText);
        secrets.Add("access password", kAccess);
        secrets.Add("password", kPassword);
        secrets.Add("password block", block, kPasswordBlockSize);
        // The code searched for is the one the function deals with: the data code for function 1,
        // and the plain code for encrypt and decrypt.
        secrets.Add("code", function == 1 ? dataCode.text : code.text);
        // Status starts as kMissingInput so a call that never ran fails the check below.
        ServiceCall call{function, code.text, ServiceStatus::kMissingInput};
        EXPECT_EQ(secrets.FoundIn(stack_scan::AfterCall(RunService, &call)), std::vector<std::string>{});
        EXPECT_EQ(call.status, ServiceStatus::kDone);
    }
}

}  // namespace
