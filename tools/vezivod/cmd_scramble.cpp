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
#include "output.h"
#include "common/secure_wipe.h"
#include "password/password_format.h"
#include "password/scramble.h"
#include "secret_input.h"
#include "service/service.h"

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
// field, from the service; 0 after one line on stderr when it refuses the
// password (empty, or holding a control character).
std::size_t ScrambleText(const char* password, const char* noun, std::uint8_t (&field)[kScrambledPasswordSize]) {
    ServiceAnswer answer;
    const ServiceStatus status = ServiceScramble(TextCodePage(), password, field, &answer);
    if (status == ServiceStatus::kTypedEmpty) {
        Refuse("empty %s has no scrambled form", noun);
        return 0;
    }
    if (status == ServiceStatus::kControlInTyped) {
        Refuse("character %u of the %s is a control character or undefined in code page %u", static_cast<unsigned>(answer.at), noun,
               TextCodePage());
        return 0;
    }
    if (status != ServiceStatus::kDone) {
        Refuse("%s", ServiceStatusText(status));
        return 0;
    }
    return static_cast<std::size_t>(answer.number);
}

// What the check keeps of a password that loses some of its characters, and
// the nearest way to keep them all, as one line; false when it keeps all.
// noun: "password", "master password", ...
bool DescribeLoss(const char* password, const char* noun, char* text, std::size_t size) {
    const PasswordKept kept = DescribeTypedPassword(password);
    if (kept.lengthClass == PasswordLengthClass::kNoScrambledForm || KeepsEveryCharacter(kept)) return false;
    const std::size_t nearest = NearestLengthKeepingAll(kept.length);
    if (kept.checked == 0) {
        std::snprintf(text, size,
                      "any %zu-character %s will be accepted: no character of it takes part; "
                      "%zu characters keep every one",
                      kept.length, noun, nearest);
        return true;
    }
    char cut[160] = "";
    char last[80] = "";
    if (kept.cut == 1) {
        std::snprintf(cut, sizeof(cut), "character 1 is cut off");
    } else if (kept.cut > 1) {
        std::snprintf(cut, sizeof(cut), "characters 1 to %zu are cut off", kept.cut);
    }
    if (kept.cut != 0) {
        const std::size_t used = std::strlen(cut);
        std::snprintf(cut + used, sizeof(cut) - used,
                      " by character %zu, whose six low bits are zero (an '@', byte 128 or 192)", kept.cut + 1);
    }
    const bool lastLost = kept.lengthClass == PasswordLengthClass::kLastCharacterLost;
    if (lastLost) {
        std::snprintf(last, sizeof(last), "character %zu has no slot, as %zu divides 250", kept.length, kept.length);
    }
    char advice[80];
    if (kept.cut != 0 && lastLost) {
        std::snprintf(advice, sizeof(advice), "%zu characters without such a character keep every one", nearest);
    } else if (kept.cut != 0) {
        std::snprintf(advice, sizeof(advice), "without such a character every one is kept");
    } else {
        std::snprintf(advice, sizeof(advice), "%zu characters keep every one", nearest);
    }
    std::snprintf(text, size, "only %zu of the %zu characters of the %s are checked: %s%s%s; %s", kept.checked,
                  kept.length, noun, cut, kept.cut != 0 && lastLost ? ", and " : "", last, advice);
    return true;
}

void PrintRegValue(const char* name, const std::uint8_t* bytes, std::size_t length) {
    PrintOut("\"%s\"=hex:", name);
    for (std::size_t i = 0; i < length; ++i) {
        PrintOut("%02x", bytes[i]);
        if (i + 1 == length) break;
        PrintOut(",");
        if ((i + 1) % kRegBytesPerLine == 0) PrintOut("\\%s  ", kRegLineEnd);
    }
    PrintOut("%s", kRegLineEnd);
}

int PrintRegFile(const Args& args) {
    const SecretSource sources[] = {OptionSource(args, kOptMaster, kOptMasterFile),
                                    OptionSource(args, kOptAccess, kOptAccessFile)};
    if (!AtMostOneFromStdin({sources[0], sources[1]})) return kExitUsage;
    const bool allowWeak = args.Has(kOptAllowWeak);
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
            char loss[400];
            if (lengths[v] == 0) {
                status = kExitUsage;
            } else if (DescribeLoss(password.text, kinds[v]->noun, loss, sizeof(loss))) {
                if (allowWeak) {
                    Warn("%s", loss);
                } else {
                    status = Refuse("%s ('--allow-weak' stores it anyway)", loss);
                }
            }
        }
    }
    if (status == kExitOk) {
#ifdef _WIN32
        std::fflush(stdout);
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        PrintOut("%s%s%s%s%s", kRegHeader, kRegLineEnd, kRegLineEnd, kRegKey, kRegLineEnd);
        for (int v = 0; v < 2; ++v) {
            if (lengths[v] != 0) PrintRegValue(names[v], fields[v], lengths[v]);
        }
        // The file states both passwords: imported over an older one, a file
        // without Access would leave the old access password working.
        const bool noAccess = sources[1].text == nullptr && sources[1].file == nullptr;
        if (noAccess && !args.Has(kOptKeepAccess)) {
            PrintOut("\"Access\"=-%s", kRegLineEnd);
            Warn("no access password given: the file deletes the stored Access value ('--keep-access' leaves it)");
        }
        PrintOut("%s", kRegLineEnd);
    }
    SecureWipe(fields);
    return status;
}

}  // namespace

int CmdScramble(const Args& args) {
    if (args.Has(kOptReg)) {
        if (args.operandCount != 0 || args.Has(kOptPasswordFile)) {
            return UsageError("'--reg' takes no PASSWORD operand; give '--master' or '--master-file'");
        }
        if (!args.Has(kOptMaster) && !args.Has(kOptMasterFile)) {
            return UsageError("option '--master' or '--master-file' is required with '--reg'");
        }
        return PrintRegFile(args);
    }
    const OptionId regOnly[] = {kOptMaster, kOptMasterFile, kOptAccess, kOptAccessFile, kOptAllowWeak, kOptKeepAccess};
    for (OptionId id : regOnly) {
        if (args.Has(id)) return UsageError("option '%s' needs '--reg'", OptionName(*args.command, id));
    }
    if (args.operandCount == 0 && !args.Has(kOptPasswordFile)) {
        return UsageError("missing PASSWORD (or '--password-file FILE')");
    }

    Secret<kPasswordSecretSize> password;
    if (!ReadSecret(OperandSource(args), kPasswordKind, &password)) return kExitUsage;
    std::uint8_t field[kScrambledPasswordSize];
    const std::size_t length = ScrambleText(password.text, "password", field);
    if (length != 0) {
        char loss[400];
        if (DescribeLoss(password.text, "password", loss, sizeof(loss))) Warn("%s", loss);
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
    const SecretSource passwordSource = OperandSource(args);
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
