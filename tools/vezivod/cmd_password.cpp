// Password codes and raw DES from the command line. The code commands run
// the library's own exports on a variable table of their own, so they print
// exactly what the script variable would hold; input that a script variable
// cannot hold, or that the exports would turn into an empty variable, is
// refused instead.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "commands.h"
#include "common/secure_wipe.h"
#include "crypto/des.h"
#include "host/exports.h"
#include "host/script_vars.h"
#include "password/password_code.h"
#include "secret_input.h"
#include "tools/common/code_page.h"

namespace vezivod {
namespace {

// The longest value a script variable hands to an export.
constexpr std::size_t kMaxValueLength = kScriptValueSize - 1;
// A value, the CR of a CR LF line end and the terminator.
constexpr std::size_t kValueSecretSize = kMaxValueLength + 2;

const SecretKind kKeyKind = {"key", kMaxValueLength, "key longer than the 255 characters a script variable holds"};
const SecretKind kAccessKind = {"access password", kMaxValueLength,
                                "access password longer than the 255 characters a script variable holds"};
const SecretKind kPasswordKind = {"password", kMaxPasswordLength, "password longer than 24 characters"};
const SecretKind kCodeKind = {"code", kMaxValueLength, "code longer than the 255 characters a script variable holds"};

constexpr std::size_t kDesKeyDigits = 2 * kDesBlockSize;
constexpr std::size_t kMaxDesBlocks = 0xFFFF;  // the block count of the DES engine is 16 bits
constexpr std::size_t kMaxDesDigits = 2 * kDesBlockSize * kMaxDesBlocks;
const SecretKind kDesKeyKind = {"key", kDesKeyDigits, "the key must be 16 hex digits"};
const SecretKind kDesDataKind = {"data", kMaxDesDigits, "data longer than 65535 blocks"};

// A setup program's variable table with room for the variables of one
// export call, value slots as wide as the exports read; wiped when done.
struct CodeTable {
    static constexpr std::uint32_t kVariables = 4;
    static constexpr std::uint32_t kNameWidth = 16;

    char names[kVariables][kNameWidth] = {};
    char values[kVariables][kScriptValueSize] = {};
    ScriptCallBlock block = {};

    CodeTable() {
        block.varCapacity = kVariables;
        block.nameSlotSize = kNameWidth;
        block.valueSlotSize = kScriptValueSize;
        block.nameSlots = &names[0][0];
        block.valueSlots = &values[0][0];
    }
    CodeTable(const CodeTable&) = delete;
    CodeTable& operator=(const CodeTable&) = delete;
    ~CodeTable() {
        SecureWipe(names);
        SecureWipe(values);
    }
};

int PrintVariable(const CodeTable& table, const char* name) {
    char value[kScriptValueSize];
    GetScriptVar(&table.block, name, value, sizeof(value));
    WriteLine(value, std::strlen(value));
    SecureWipe(value);
    return kExitOk;
}

int RunEncrypt(const Args& args, bool data) {
    const SecretSource keySource = OptionSource(args, kOptKey, kOptKeyFile);
    const SecretSource accessSource = data ? OptionSource(args, kOptAccess, kOptAccessFile) : SecretSource{};
    const SecretSource passwordSource = OperandSource(args);
    if (!AtMostOneFromStdin({keySource, accessSource, passwordSource})) return kExitUsage;
    Secret<kValueSecretSize> key;
    Secret<kValueSecretSize> access;
    Secret<kValueSecretSize> password;
    if (!ReadSecret(keySource, kKeyKind, &key)) return kExitUsage;
    if (data && !ReadSecret(accessSource, kAccessKind, &access)) return kExitUsage;
    if (!ReadSecret(passwordSource, kPasswordKind, &password)) return kExitUsage;

    CodeTable table;
    SetScriptVar(&table.block, "KEY", key.text);
    if (data) {
        SetScriptVar(&table.block, "ACCESSPWD", access.text);
        SetScriptVar(&table.block, "SUPERPWD", password.text);
        QV_DESEncryptData(&table.block);
    } else {
        SetScriptVar(&table.block, "PWD1", password.text);
        QV_DESEncrypt(&table.block);
    }
    return PrintVariable(table, "ENCPWD");
}

// Heap room for a secret too long for the stack, wiped before it is freed.
struct HeapSecret {
    std::unique_ptr<char[]> text;
    std::size_t size;
    std::size_t length = 0;

    explicit HeapSecret(std::size_t bytes) : text(new (std::nothrow) char[bytes]), size(bytes) {}
    HeapSecret(const HeapSecret&) = delete;
    HeapSecret& operator=(const HeapSecret&) = delete;
    ~HeapSecret() {
        if (text != nullptr) SecureWipe(text.get(), size);
    }
};

// Whether code decrypts under keyText to what QV_DESEncrypt makes of a
// password: text of the code page (no control characters, no bytes the page
// leaves undefined), then, when shorter than the block, its terminator and
// the "A" filler. A wrong key gives 24 bytes of noise, which almost never
// look like that.
bool DecryptsToPassword(const char* keyText, const char* code) {
    std::uint8_t key[kScriptValueSize] = {};
    std::memcpy(key, keyText, std::strlen(keyText));
    SubstituteKeyStars(key);
    char plain[kPasswordBlockSize + 1];
    DecryptPasswordCode(key, code, plain);
    std::size_t length = 0;
    while (length < kPasswordBlockSize && plain[length] != '\0') ++length;
    bool text = true;
    for (std::size_t i = 0; i < length; ++i) {
        text = text && CodePageByteIsText(TextCodePage(), static_cast<std::uint8_t>(plain[i]));
    }
    for (std::size_t i = length + 1; i < kPasswordBlockSize; ++i) text = text && plain[i] == 'A';
    SecureWipe(key);
    SecureWipe(plain);
    return text;
}

}  // namespace

int CmdEncrypt(const Args& args) { return RunEncrypt(args, false); }

int CmdEncryptData(const Args& args) { return RunEncrypt(args, true); }

int CmdDecrypt(const Args& args) {
    const SecretSource keySource = OptionSource(args, kOptKey, kOptKeyFile);
    const SecretSource codeSource = OperandSource(args);
    if (!AtMostOneFromStdin({keySource, codeSource})) return kExitUsage;
    Secret<kValueSecretSize> key;
    Secret<kValueSecretSize> code;
    if (!ReadSecret(keySource, kKeyKind, &key) || !ReadSecret(codeSource, kCodeKind, &code)) return kExitUsage;
    // The export leaves PWD empty for such a code; an empty password would
    // look like a real answer.
    std::uint8_t cipher[kPasswordBlockSize];
    const bool whole = ParsePasswordCode(code.text, cipher) == kPasswordBlockSize;
    SecureWipe(cipher);
    if (!whole) return Fail("a password code holds 24 numbers separated by commas");

    CodeTable table;
    SetScriptVar(&table.block, "KEY", key.text);
    SetScriptVar(&table.block, "ENCPWD", code.text);
    QV_DESDecrypt(&table.block);
    char value[kScriptValueSize];
    GetScriptVar(&table.block, "PWD", value, sizeof(value));
    const std::size_t length = std::strlen(value);
    int status = kExitOk;
    if (args.Has(kOptHex)) {
        char hex[2 * kScriptValueSize + 1];
        EncodeHex(reinterpret_cast<const unsigned char*>(value), length, hex);
        WriteLine(hex, 2 * length);
        SecureWipe(hex);
    } else if (!DecryptsToPassword(key.text, code.text)) {
        // Under a wrong key the bytes are noise: written raw they would
        // garble a terminal, and taken for a password they mislead.
        Refuse("the code does not decrypt to text under this key ('--hex' shows the bytes)");
        status = kExitNotText;
    } else {
        char text[3 * kScriptValueSize + 1];
        const CodePageResult shown = CodePageToUtf8(TextCodePage(), value, length, text, sizeof(text));
        WriteLine(text, shown.length);
        SecureWipe(text);
    }
    SecureWipe(value);
    return status;
}

int CmdDes(const Args& args) {
    const SecretSource keySource = OptionSource(args, kOptKey, kOptKeyFile);
    const SecretSource dataSource = OperandSource(args);
    if (!AtMostOneFromStdin({keySource, dataSource})) return kExitUsage;
    Secret<kDesKeyDigits + 2> keyText;
    if (!ReadSecret(keySource, kDesKeyKind, &keyText)) return kExitUsage;
    std::uint8_t key[kDesBlockSize];
    std::size_t keyLength = 0;
    const bool keyRead = DecodeHex(keyText.text, key, sizeof(key), &keyLength) && keyLength == kDesBlockSize;
    if (!keyRead) {
        SecureWipe(key);
        return Fail("the key must be 16 hex digits");
    }

    // The hex text, then the blocks decoded from it; the result is written
    // back over the text.
    HeapSecret data(kMaxDesDigits + 2);
    HeapSecret blocks(kMaxDesDigits / 2);
    if (data.text == nullptr || blocks.text == nullptr) {
        SecureWipe(key);
        return Fail("out of memory");
    }
    int status = kExitOk;
    std::size_t length = 0;
    auto* bytes = reinterpret_cast<std::uint8_t*>(blocks.text.get());
    if (!ReadSecret(dataSource, kDesDataKind, data.text.get(), data.size, &data.length)) {
        status = kExitUsage;
    } else if (data.length == 0) {
        status = Fail("no data: give whole 8-byte blocks, 16 hex digits each");
    } else if (!DecodeHex(data.text.get(), bytes, blocks.size, &length) || length % kDesBlockSize != 0) {
        status = Fail("the data must be whole 8-byte blocks in hex (16 digits a block)");
    } else {
        const auto count = static_cast<std::uint16_t>(length / kDesBlockSize);
        if (args.Has(kOptEncrypt)) {
            DesEncryptBlocks(key, bytes, bytes, count);
        } else {
            DesDecryptBlocks(key, bytes, bytes, count);
        }
        EncodeHex(bytes, length, data.text.get());
        WriteLine(data.text.get(), 2 * length);
    }
    SecureWipe(key);
    return status;
}

}  // namespace vezivod
