// The stack-scan tests of every function that handles a key, a password,
// cipher bytes or a scrambled password: after the call, the stack where its
// frames were holds none of them (common/stack_scan.h). Included by the
// native tests and by the Windows tests, which run the same core code as the
// DLL and call the password exports through the DLL; the includer defines
// WipeTestExport, which finds an export by name.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/guarded_table.h"
#include "common/reference_permute.h"
#include "common/stack_scan.h"
#include "crypto/des.h"
#include "crypto/des_tables.h"
#include "host/exports.h"
#include "password/password_code.h"
#include "password/scramble.h"

ExportFn WipeTestExport(const char* name);

namespace {

using stack_scan::Secrets;

// Keys and texts whose every 8-byte window is unlike anything else the
// process keeps on its stack.
const char kKeyText[] = "Kq7#zW2p-vault";
const char kPassword[] = "Tr0ub4dor&3-horse";
const char kAccess[] = "acc9Ss-door";

std::vector<std::string> ScanAfter(void (*fn)(void*), void* context, const Secrets& secrets) {
    return secrets.FoundIn(stack_scan::AfterCall(fn, context));
}

#define SKIP_UNDER_ASAN()                                                                       \
    if (STACK_SCAN_UNDER_ASAN)                                                                  \
    GTEST_SKIP() << "under AddressSanitizer locals live on its fake stack, not on the stack "  \
                    "this test scans; the native and Windows suites run it"

TEST(StackScan, FindsASecretLeftOnTheStack) {
    SKIP_UNDER_ASAN();
    // Bytes above 0x7F too: secrets are bytes, not text.
    std::string secret = "positive-control-7Qx\xD1\x93\xF9\xE5";
    Secrets secrets;
    secrets.Add("left on the stack", secret);
    EXPECT_NE(ScanAfter(stack_scan::LeaveOnStack, &secret, secrets), std::vector<std::string>{});
}

// The DES key of a password code: the key text's first 8 bytes, stars
// substituted.
void CodeKey(const char* keyText, std::uint8_t* key) {
    std::memset(key, 0, 8);
    std::memcpy(key, keyText, std::min<std::size_t>(std::strlen(keyText), 8));
    SubstituteKeyStars(key);
}

// What a password code's call handles: the password block and its cipher.
void AddCodeSecrets(Secrets* secrets, const std::uint8_t* key, const char* password) {
    std::uint8_t block[kPasswordBlockSize + 1];
    std::uint8_t cipher[kPasswordBlockSize];
    char code[kPasswordCodeSize];
    BuildPasswordBlock(password, block);
    DesEncryptBlocks(key, block, cipher, 3);
    FormatPasswordCode(cipher, code);
    secrets->Add("password block", block, kPasswordBlockSize);
    secrets->Add("cipher", cipher, kPasswordBlockSize);
    secrets->Add("code", code);
    secrets->AddDesBlocks("DES", key, block, 3);
}

struct ExportCall {
    ExportFn fn;
    HostTable* table;
};

void RunExport(void* context) {
    auto* call = static_cast<ExportCall*>(context);
    call->fn(call->table->block());
}

TEST(Wipe, DesEncryptLeavesNoSecret) {
    SKIP_UNDER_ASAN();
    GuardedTable table(8, 32, 256);
    table.Set("KEY", kKeyText);
    table.Set("PWD1", kPassword);
    std::uint8_t key[8];
    CodeKey(kKeyText, key);
    Secrets secrets;
    secrets.Add("key text", kKeyText);
    secrets.Add("password", kPassword);
    AddCodeSecrets(&secrets, key, kPassword);
    ExportCall call{WipeTestExport("QV_DESEncrypt"), &table};
    ASSERT_NE(call.fn, nullptr);
    EXPECT_EQ(ScanAfter(RunExport, &call, secrets), std::vector<std::string>{});
    EXPECT_NE(table.Get("ENCPWD"), "");
}

TEST(Wipe, DesEncryptDataLeavesNoSecret) {
    SKIP_UNDER_ASAN();
    GuardedTable table(8, 32, 256);
    table.Set("KEY", kKeyText);
    table.Set("ACCESSPWD", kAccess);
    table.Set("SUPERPWD", kPassword);
    std::uint8_t dataKey[kDataKeySize];
    BuildDataKey(kAccess, kKeyText, dataKey);
    Secrets secrets;
    secrets.Add("key text", kKeyText);
    secrets.Add("access password", kAccess);
    secrets.Add("password", kPassword);
    secrets.Add("data key", dataKey, 8);
    AddCodeSecrets(&secrets, dataKey, kPassword);
    ExportCall call{WipeTestExport("QV_DESEncryptData"), &table};
    ASSERT_NE(call.fn, nullptr);
    EXPECT_EQ(ScanAfter(RunExport, &call, secrets), std::vector<std::string>{});
    EXPECT_NE(table.Get("ENCPWD"), "");
}

TEST(Wipe, DesDecryptLeavesNoSecret) {
    SKIP_UNDER_ASAN();
    std::uint8_t key[8];
    CodeKey(kKeyText, key);
    char code[kPasswordCodeSize];
    ASSERT_TRUE(EncryptPasswordCode(key, kPassword, code));
    GuardedTable table(8, 32, 256);
    table.Set("KEY", kKeyText);
    table.Set("ENCPWD", code);
    Secrets secrets;
    secrets.Add("key text", kKeyText);
    secrets.Add("decrypted password", kPassword);
    AddCodeSecrets(&secrets, key, kPassword);
    ExportCall call{WipeTestExport("QV_DESDecrypt"), &table};
    ASSERT_NE(call.fn, nullptr);
    EXPECT_EQ(ScanAfter(RunExport, &call, secrets), std::vector<std::string>{});
    EXPECT_EQ(table.Get("PWD"), kPassword);
}

// The core, called directly: the DES engine on blocks of its caller's.
struct DesCall {
    bool decrypt;
    const std::uint8_t* key;
    const std::uint8_t* input;
    std::uint8_t* output;
};

void RunDes(void* context) {
    auto* call = static_cast<DesCall*>(context);
    if (call->decrypt) {
        DesDecryptBlocks(call->key, call->input, call->output, 2);
    } else {
        DesEncryptBlocks(call->key, call->input, call->output, 2);
    }
}

TEST(Wipe, DesBlocksLeaveNoRoundKeyOrState) {
    SKIP_UNDER_ASAN();
    const std::uint8_t key[8] = {0x3B, 0x81, 0xC4, 0x5E, 0x97, 0x2A, 0xF0, 0x6D};
    const std::uint8_t plain[16] = {'p', 'l', 'a', 'i', 'n', '-', '1', '2', 0x90, 0x0D, 0xB7, 0x44,
                                    0x21, 0xEE, 0x73, 0x5A};
    std::uint8_t cipher[16];
    DesEncryptBlocks(key, plain, cipher, 2);
    Secrets secrets;
    secrets.AddDesBlocks("DES", key, plain, 2);
    for (bool decrypt : {false, true}) {
        SCOPED_TRACE(decrypt ? "decrypt" : "encrypt");
        std::uint8_t output[16];
        DesCall call{decrypt, key, decrypt ? cipher : plain, output};
        EXPECT_EQ(ScanAfter(RunDes, &call, secrets), std::vector<std::string>{});
        EXPECT_EQ(0, std::memcmp(output, decrypt ? plain : cipher, 16));
    }
}

// The building blocks of a round, as the tests of the engine call them: the
// key halves behind a round key and the expanded half mixed with it.
struct RoundCall {
    const std::uint8_t* key;
    const std::uint8_t* half;
    std::uint8_t roundKey[6];
    std::uint8_t result[4];
};

void RunRound(void* context) {
    auto* call = static_cast<RoundCall*>(context);
    DesRoundKey(9, call->key, call->roundKey);
    DesRoundFunction(call->roundKey, call->half, call->result);
}

TEST(Wipe, RoundBuildingBlocksLeaveNoKeyHalvesOrExpandedHalf) {
    SKIP_UNDER_ASAN();
    const std::uint8_t key[8] = {0x3B, 0x81, 0xC4, 0x5E, 0x97, 0x2A, 0xF0, 0x6D};
    const std::uint8_t half[4] = {0xA7, 0x19, 0x6C, 0xD2};
    std::uint8_t cd[7];
    std::uint8_t roundKey[6];
    std::uint8_t expanded[6];
    ReferencePermute(kDesRoundKeySelection[9].data(), 56, key, cd);
    DesRoundKey(9, key, roundKey);
    ReferencePermute(kDesExpansion.data(), 48, half, expanded);
    for (unsigned i = 0; i < 6; ++i) expanded[i] ^= roundKey[i];
    Secrets secrets;
    secrets.Add("CnDn", cd, 7);
    secrets.Add("expanded half", expanded, 6);
    RoundCall call{key, half, {}, {}};
    EXPECT_EQ(ScanAfter(RunRound, &call, secrets), std::vector<std::string>{});
    EXPECT_EQ(0, std::memcmp(call.roundKey, roundKey, 6));
}

// The password code core, called directly.
struct CodeCall {
    const std::uint8_t* key;
    const char* password;
    char code[kPasswordCodeSize];
    char decrypted[kPasswordBlockSize + 1];
};

void RunEncryptCode(void* context) {
    auto* call = static_cast<CodeCall*>(context);
    EncryptPasswordCode(call->key, call->password, call->code);
}

void RunDecryptCode(void* context) {
    auto* call = static_cast<CodeCall*>(context);
    DecryptPasswordCode(call->key, call->code, call->decrypted);
}

TEST(Wipe, PasswordCodeCoreLeavesNoBlockOrCipher) {
    SKIP_UNDER_ASAN();
    std::uint8_t key[8];
    CodeKey(kKeyText, key);
    std::uint8_t block[kPasswordBlockSize + 1];
    std::uint8_t cipher[kPasswordBlockSize];
    BuildPasswordBlock(kPassword, block);
    DesEncryptBlocks(key, block, cipher, 3);
    Secrets secrets;
    secrets.Add("password block", block, kPasswordBlockSize);
    secrets.Add("cipher", cipher, kPasswordBlockSize);
    secrets.AddDesBlocks("DES", key, block, 3);
    CodeCall call{key, kPassword, {}, {}};
    EXPECT_EQ(ScanAfter(RunEncryptCode, &call, secrets), std::vector<std::string>{}) << "encrypting";
    EXPECT_EQ(ScanAfter(RunDecryptCode, &call, secrets), std::vector<std::string>{}) << "decrypting";
    EXPECT_STREQ(call.decrypted, kPassword);
}

// The check of a typed password: the scrambled field is the secret.
struct MatchCall {
    const char* typed;
    const std::uint8_t* stored;
    std::size_t storedLength;
    bool matches;
};

void RunMatch(void* context) {
    auto* call = static_cast<MatchCall*>(context);
    call->matches = TypedPasswordMatches(call->typed, call->stored, call->storedLength, nullptr, 0);
}

TEST(Wipe, PasswordCheckLeavesNoScrambledField) {
    SKIP_UNDER_ASAN();
    std::uint8_t field[kScrambledPasswordSize];
    ASSERT_TRUE(ScramblePassword(kPassword, field));
    const std::size_t length = std::strlen(reinterpret_cast<const char*>(field));
    std::uint8_t other[kScrambledPasswordSize];
    ASSERT_TRUE(ScramblePassword("a different one", other));
    for (bool same : {true, false}) {
        SCOPED_TRACE(same ? "matching" : "not matching");
        Secrets secrets;
        secrets.Add("scrambled field", field, kScrambledPasswordSize);
        MatchCall call{kPassword, same ? field : other, length, !same};
        const std::vector<unsigned char> area = stack_scan::AfterCall(RunMatch, &call);
        EXPECT_EQ(call.matches, same);
        EXPECT_EQ(secrets.FoundIn(area), std::vector<std::string>{});
    }
}

}  // namespace
