// Password codes and raw DES from the command line. The code commands hand
// their texts to the service, which runs the library's own exports, so they
// print exactly what the script variable would hold; what the service
// refuses is refused here with its reason.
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
#include "service/service.h"
#include "service/service_table.h"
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

// One line for the service's refusal; the exit status.
int RefuseService(ServiceStatus status, const ServiceAnswer& answer) {
    char line[200];
    DescribeServiceStatus(status, answer, TextCodePage(), line, sizeof(line));
    return Fail(line);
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

    ServiceAnswer answer;
    const ServiceStatus status = data ? ServiceEncryptData(TextCodePage(), key.text, access.text, password.text, &answer)
                                      : ServiceEncrypt(TextCodePage(), key.text, password.text, &answer);
    if (status != ServiceStatus::kDone) return RefuseService(status, answer);
    WriteLine(answer.text, std::strlen(answer.text));
    return kExitOk;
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

}  // namespace

int CmdEncrypt(const Args& args) { return RunEncrypt(args, false); }

int CmdEncryptData(const Args& args) { return RunEncrypt(args, true); }

// --hex: the bytes the export leaves in PWD, whatever they are.
int PrintDecryptedHex(const char* key, const char* code) {
    ServiceTable table;
    SetScriptVar(&table.block, "KEY", key);
    SetScriptVar(&table.block, "ENCPWD", code);
    QV_DESDecrypt(&table.block);
    char value[kScriptValueSize];
    GetScriptVar(&table.block, "PWD", value, sizeof(value));
    const std::size_t length = std::strlen(value);
    char hex[2 * kScriptValueSize + 1];
    EncodeHex(reinterpret_cast<const unsigned char*>(value), length, hex);
    WriteLine(hex, 2 * length);
    SecureWipe(hex);
    SecureWipe(value);
    return kExitOk;
}

int CmdDecrypt(const Args& args) {
    const SecretSource keySource = OptionSource(args, kOptKey, kOptKeyFile);
    const SecretSource codeSource = OperandSource(args);
    if (!AtMostOneFromStdin({keySource, codeSource})) return kExitUsage;
    if (args.Has(kOptHex) && args.Has(kOptUnverified)) return Fail("--hex and --unverified do not go together");
    Secret<kValueSecretSize> key;
    Secret<kValueSecretSize> code;
    if (!ReadSecret(keySource, kKeyKind, &key) || !ReadSecret(codeSource, kCodeKind, &code)) return kExitUsage;
    // The export leaves PWD empty for such a code; an empty password would
    // look like a real answer.
    std::uint8_t cipher[kPasswordBlockSize];
    const bool whole = ParsePasswordCode(code.text, cipher) == kPasswordBlockSize;
    SecureWipe(cipher);
    if (!whole) return Fail(ServiceStatusText(ServiceStatus::kCodeNotWhole));
    if (args.Has(kOptHex)) return PrintDecryptedHex(key.text, code.text);

    ServiceAnswer answer;
    const DecryptAccept accept = args.Has(kOptUnverified) ? DecryptAccept::kUnverifiedToo : DecryptAccept::kVerifiedOnly;
    const ServiceStatus status = ServiceDecrypt(TextCodePage(), key.text, code.text, accept, &answer);
    if (status == ServiceStatus::kWrongKey) {
        // Under a wrong key the bytes are noise: written raw they would
        // garble a terminal, and taken for a password they mislead.
        Refuse("the code does not decrypt to a password under this key ('--hex' shows the bytes)");
        return kExitNotText;
    }
    if (status == ServiceStatus::kUnverified) {
        Refuse("the code decrypts to 24 characters, which cannot be checked: no terminator or filler follows "
               "them, and a wrong key may give them ('--unverified' prints them)");
        return kExitNotText;
    }
    if (status != ServiceStatus::kDone) return RefuseService(status, answer);
    if (answer.unverified) Warn("the password could not be checked: 24 characters leave no terminator or filler");
    char text[3 * kScriptValueSize + 1];
    const CodePageResult shown =
        CodePageToUtf8(TextCodePage(), answer.text, std::strlen(answer.text), text, sizeof(text));
    WriteLine(text, shown.length);
    SecureWipe(text);
    return kExitOk;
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
