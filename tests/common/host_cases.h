// One table of password cases that every host runs with the same verdict:
// the service itself, the offline tool (native and .exe), the NSIS plugin
// and the custom actions. A host only converts texts and reports; where one
// gave another answer than the service, it would be deciding for itself.
// Texts are ASCII, so that every host and code page carries them alike;
// values are never empty (the custom actions refuse an empty property, which
// they cannot tell from an unset one).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/des.h"
#include "password/password_code.h"
#include "service/service.h"

namespace host_cases {

enum class Operation { kEncrypt, kEncryptData, kDecrypt, kDecryptUnverified };

struct Case {
    std::string what;
    Operation operation;
    std::string key;
    std::string access;  // kEncryptData only
    std::string text;    // the password, or the code
    ServiceStatus status;
    std::string answer;  // for kDone
};

// The code of plain (24 bytes) under an unstarred key of up to 8 characters.
inline std::string CodeOfBlock(const std::string& key, const std::uint8_t* plain) {
    std::uint8_t desKey[8] = {};
    std::memcpy(desKey, key.data(), key.size() < 8 ? key.size() : 8);
    std::uint8_t cipher[kPasswordBlockSize];
    DesEncryptBlocks(desKey, plain, cipher, kPasswordBlockSize / kDesBlockSize);
    char code[kPasswordCodeSize];
    FormatPasswordCode(cipher, code);
    return code;
}

// What QV_DESEncrypt makes of password under key.
inline std::string CodeOf(const std::string& key, const std::string& password) {
    std::uint8_t block[kPasswordBlockSize + 1];
    BuildPasswordBlock(password.c_str(), block);
    return CodeOfBlock(key, block);
}

inline std::vector<Case> Cases() {
    const std::string full(24, 'p');
    const std::string hello = CodeOf("k3y", "hello");
    std::uint8_t otherFiller[kPasswordBlockSize] = {'p', 'w', 0};
    for (std::size_t i = 3; i < kPasswordBlockSize; ++i) otherFiller[i] = 'B';
    std::uint8_t noTerminator[kPasswordBlockSize];
    std::memset(noTerminator, 'p', sizeof(noTerminator));
    noTerminator[23] = '\t';
    std::uint8_t dataKey[kDataKeySize];
    BuildDataKey("open sesame", "Setup*Key", dataKey);
    std::uint8_t dataBlock[kPasswordBlockSize + 1];
    BuildPasswordBlock("master of all", dataBlock);
    std::uint8_t dataCipher[kPasswordBlockSize];
    DesEncryptBlocks(dataKey, dataBlock, dataCipher, kPasswordBlockSize / kDesBlockSize);
    char dataCode[kPasswordCodeSize];
    FormatPasswordCode(dataCipher, dataCode);
    using O = Operation;
    using S = ServiceStatus;
    return {
        {"encrypt", O::kEncrypt, "k3y", "", "hello", S::kDone, hello},
        {"encrypt 24 characters", O::kEncrypt, "k3y", "", full, S::kDone, CodeOf("k3y", full)},
        {"encrypt-data", O::kEncryptData, "Setup*Key", "open sesame", "master of all", S::kDone, dataCode},
        {"decrypt", O::kDecrypt, "k3y", "", hello, S::kDone, "hello"},
        {"decrypt, unverified asked for", O::kDecryptUnverified, "k3y", "", hello, S::kDone, "hello"},
        {"decrypt under a wrong key", O::kDecrypt, "k3z", "", hello, S::kWrongKey, ""},
        {"decrypt 24 characters", O::kDecrypt, "k3y", "", CodeOf("k3y", full), S::kUnverified, ""},
        {"decrypt 24 characters, asked for", O::kDecryptUnverified, "k3y", "", CodeOf("k3y", full), S::kDone, full},
        {"a filler the DLL never writes", O::kDecryptUnverified, "key", "", CodeOfBlock("key", otherFiller),
         S::kWrongKey, ""},
        {"24 bytes ending in a tab", O::kDecryptUnverified, "key", "", CodeOfBlock("key", noTerminator),
         S::kWrongKey, ""},
        {"a code of 23 numbers", O::kDecrypt, "k3y", "", hello.substr(0, hello.rfind(',')), S::kCodeNotWhole, ""},
        {"a code of 256 characters", O::kDecrypt, "k3y", "", hello + "," + std::string(255 - hello.size(), '0'),
         S::kCodeTooLong, ""},
        {"a tab in the password", O::kEncrypt, "k3y", "", "hel\tlo", S::kControlInPassword, ""},
        {"DEL in the key", O::kEncrypt, "k3\x7f", "", "hello", S::kControlInKey, ""},
        {"an escape in the access password", O::kEncryptData, "Setup*Key", "open\x1bsesame", "pw",
         S::kControlInAccess, ""},
        {"a password of 25", O::kEncrypt, "k3y", "", std::string(25, 'p'), S::kPasswordTooLong, ""},
        {"a key of 256", O::kEncrypt, std::string(256, 'k'), "", "pw", S::kKeyTooLong, ""},
    };
}

}  // namespace host_cases
