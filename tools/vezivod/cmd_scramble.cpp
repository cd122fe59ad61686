// Scrambled passwords from the command line: the stored form of a password,
// a registry file that stores it where QV_CompPass looks, and the check that
// QV_CompPass makes against given stored bytes.
#include <cstdint>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "commands.h"
#include "common/secure_wipe.h"
#include "password/scramble.h"
#include "secret_input.h"

namespace vezivod {
namespace {

// A password, the CR of a CR LF line end and the terminator.
constexpr std::size_t kPasswordSecretSize = kMaxScrambleLength + 2;
// Stored values given on the command line may be longer than the read
// limit (they then count as empty, as the failed read does); this bounds
// their hex text.
constexpr std::size_t kStoredArgSize = 4096;
constexpr std::size_t kStoredSecretSize = 2 * kStoredArgSize + 2;
// Bytes per line of a hex value, as Registry Editor writes them.
constexpr std::size_t kRegBytesPerLine = 25;

const SecretKind kPasswordKind = {"password", kMaxScrambleLength,
                                  "password longer than 250 characters has no scrambled form"};
const SecretKind kMasterKind = {"master password", kMaxScrambleLength,
                                "master password longer than 250 characters has no scrambled form"};
const SecretKind kAccessKind = {"access password", kMaxScrambleLength,
                                "access password longer than 250 characters has no scrambled form"};
const SecretKind kStoredMasterKind = {"stored master value", 2 * kStoredArgSize,
                                      "stored master value longer than 4096 bytes"};
const SecretKind kStoredAccessKind = {"stored access value", 2 * kStoredArgSize,
                                      "stored access value longer than 4096 bytes"};

constexpr char kRegHeader[] = "REGEDIT4";
constexpr char kRegKey[] = "[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords]";
// Registry files end their lines with CR LF, whatever the platform.
constexpr char kRegLineEnd[] = "\r\n";

// The scrambled text of a password (its bytes before the first zero byte) in
// field; 0 after one line on stderr when the password has no scrambled form.
std::size_t ScrambleText(const char* password, const char* noun, std::uint8_t (&field)[kScrambledPasswordSize]) {
    if (!ScramblePassword(password, field)) {
        Refuse("empty %s has no scrambled form", noun);
        return 0;
    }
    std::size_t length = 0;
    while (field[length] != 0) ++length;
    return length;
}

void PrintRegValue(const char* name, const std::uint8_t* bytes, std::size_t length) {
    std::printf("\"%s\"=hex:", name);
    for (std::size_t i = 0; i < length; ++i) {
        std::printf("%02x", bytes[i]);
        if (i + 1 == length) break;
        std::printf(",");
        if ((i + 1) % kRegBytesPerLine == 0) std::printf("\\%s  ", kRegLineEnd);
    }
    std::printf("%s", kRegLineEnd);
}

int PrintRegFile(const Args& args) {
    const SecretSource sources[] = {OptionSource(args, kOptMaster, kOptMasterFile),
                                    OptionSource(args, kOptAccess, kOptAccessFile)};
    if (!AtMostOneFromStdin({sources[0], sources[1]})) return kExitUsage;
    const char* const names[] = {"Master", "Access"};
    const SecretKind* const kinds[] = {&kMasterKind, &kAccessKind};
    std::uint8_t fields[2][kScrambledPasswordSize];
    std::size_t lengths[2] = {0, 0};
    int status = kExitOk;
    for (int v = 0; v < 2 && status == kExitOk; ++v) {
        if (sources[v].text == nullptr && sources[v].file == nullptr) continue;
        Secret<kPasswordSecretSize> password;
        if (!ReadSecret(sources[v], *kinds[v], &password)) {
            status = kExitUsage;
        } else {
            lengths[v] = ScrambleText(password.text, kinds[v]->noun, fields[v]);
            if (lengths[v] == 0) status = kExitUsage;
        }
    }
    if (status == kExitOk) {
#ifdef _WIN32
        std::fflush(stdout);
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        std::printf("%s%s%s%s%s", kRegHeader, kRegLineEnd, kRegLineEnd, kRegKey, kRegLineEnd);
        for (int v = 0; v < 2; ++v) {
            if (lengths[v] != 0) PrintRegValue(names[v], fields[v], lengths[v]);
        }
        std::printf("%s", kRegLineEnd);
    }
    SecureWipe(fields);
    return status;
}

}  // namespace

int CmdScramble(const Args& args) {
    if (args.Has(kOptReg)) {
        if (args.operandCount != 0) return UsageError("'--reg' takes no PASSWORD operand; give '--master'");
        if (!args.Has(kOptMaster) && !args.Has(kOptMasterFile)) {
            return UsageError("option '--master' or '--master-file' is required with '--reg'");
        }
        return PrintRegFile(args);
    }
    const OptionId regOnly[] = {kOptMaster, kOptMasterFile, kOptAccess, kOptAccessFile};
    for (OptionId id : regOnly) {
        if (args.Has(id)) return UsageError("option '%s' needs '--reg'", OptionName(*args.command, id));
    }
    if (args.operandCount == 0) return UsageError("missing PASSWORD");

    Secret<kPasswordSecretSize> password;
    if (!ReadSecret(OperandSource(args.operands[0]), kPasswordKind, &password)) return kExitUsage;
    std::uint8_t field[kScrambledPasswordSize];
    const std::size_t length = ScrambleText(password.text, "password", field);
    if (length != 0) {
        char hex[2 * kScrambledPasswordSize + 1];
        EncodeHex(field, length, hex);
        WriteLine(hex, 2 * length);
        SecureWipe(hex);
    }
    SecureWipe(field);
    return length != 0 ? kExitOk : kExitUsage;
}

int CmdVerify(const Args& args) {
    const SecretSource masterSource = OptionSource(args, kOptMasterHex, kOptMasterHexFile);
    const SecretSource accessSource = OptionSource(args, kOptAccessHex, kOptAccessHexFile);
    const SecretSource passwordSource = OperandSource(args.operands[0]);
    if (!AtMostOneFromStdin({masterSource, accessSource, passwordSource})) return kExitUsage;
    Secret<kStoredSecretSize> masterHex;
    Secret<kStoredSecretSize> accessHex;
    Secret<kPasswordSecretSize> password;
    if (!ReadSecret(masterSource, kStoredMasterKind, &masterHex)) return kExitUsage;
    if (!ReadSecret(accessSource, kStoredAccessKind, &accessHex)) return kExitUsage;
    if (!ReadSecret(passwordSource, kPasswordKind, &password)) return kExitUsage;

    std::uint8_t master[kStoredArgSize];
    std::uint8_t access[kStoredArgSize];
    std::size_t masterLength = 0;
    std::size_t accessLength = 0;
    int status = kExitOk;
    if (!DecodeHex(masterHex.text, master, sizeof(master), &masterLength) ||
        !DecodeHex(accessHex.text, access, sizeof(access), &accessLength)) {
        status = Fail("a stored value is written as hex digits, two for each byte");
    } else {
        // An empty password matches nothing, as in QV_CompPass.
        const bool matches = TypedPasswordMatches(password.text, master, masterLength, access, accessLength);
        WriteLine(matches ? "1" : "0", 1);
    }
    SecureWipe(master);
    SecureWipe(access);
    return status;
}

}  // namespace vezivod
