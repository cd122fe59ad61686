// What the stored password check keeps of the passwords stored under the
// values Master and Access: as an import of a registry file leaves them, as
// the registry holds them (vezivod.exe), or given in hex. For each value:
// the lengths of password that match it, how many of their characters are
// checked, and a verdict; exit 1 when one keeps fewer than all, or when the
// file does not tell what an import leaves in it.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "audit_report.h"
#include "commands.h"
#include "messages.h"
#include "common/secure_wipe.h"
#include "password/password_format.h"
#include "platform.h"
#include "reg_file.h"
#include "registry_read.h"
#include "secret_input.h"

namespace vezivod {
namespace {

constexpr std::size_t kStoredHexSize = 2 * kRegValueLimit + 2;
const SecretKind kStoredMasterKind = {"stored master value", 2 * kRegValueLimit,
                                      "stored master value longer than 4096 bytes"};
const SecretKind kStoredAccessKind = {"stored access value", 2 * kRegValueLimit,
                                      "stored access value longer than 4096 bytes"};

using Verdict = AuditVerdict;

void Print(const char* format, ...)
#if defined(__MINGW32__)
    // MinGW-w64's C++ runtime prints with its own printf, which takes %zu.
    __attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

void Print(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (length < 0) return;
    WriteLine(line, static_cast<std::size_t>(length) < sizeof(line) ? static_cast<std::size_t>(length)
                                                                      : sizeof(line) - 1);
}

const char* Characters(std::size_t count) { return count == 1 ? "character" : "characters"; }

// One line for the passwords of one length that match, or of a run of
// lengths whose text ends below every slot (none of their characters is
// checked).
void PrintLengths(const char* name, std::size_t first, std::size_t last, const PasswordKept& kept) {
    char lengths[48];
    if (first == last) {
        std::snprintf(lengths, sizeof(lengths), "%zu %s", first, Characters(first));
    } else {
        std::snprintf(lengths, sizeof(lengths), "%zu to %zu characters", first, last);
    }
    if (kept.checked == 0) {
        Print("%s: %s: none checked: %s", name, lengths,
              kept.lengthClass == PasswordLengthClass::kLastCharacterLost
                  ? "a single character has no slot"
                  : "the text ends at the lowest slot, below every character's");
        return;
    }
    if (KeepsEveryCharacter(kept)) {
        Print("%s: %s: all %zu checked", name, lengths, kept.checked);
        return;
    }
    char range[48];
    if (kept.checked == 1) {
        std::snprintf(range, sizeof(range), "%zu", kept.cut + 1);
    } else {
        std::snprintf(range, sizeof(range), "%zu to %zu", kept.cut + 1, kept.cut + kept.checked);
    }
    char cut[128] = "";
    if (kept.cut != 0) {
        std::snprintf(cut, sizeof(cut), "; %s %s%zu %s cut off by character %zu, whose six low bits are zero",
                      Characters(kept.cut), kept.cut == 1 ? "" : "1 to ", kept.cut, kept.cut == 1 ? "is" : "are",
                      kept.cut + 1);
    }
    char noSlot[64] = "";
    if (kept.lengthClass == PasswordLengthClass::kLastCharacterLost) {
        std::snprintf(noSlot, sizeof(noSlot), "; character %zu has no slot", kept.length);
    }
    Print("%s: %s: %zu checked (%s)%s%s", name, lengths, kept.checked, range, cut, noSlot);
}

// The verdict on a value that some passwords match: ok when every length
// that fits keeps every character, unsure when some do and some do not,
// weak when none does.
Verdict PasswordsVerdict(const StoredPasswordKept& stored) {
    bool anyOk = false;
    bool anyWeak = false;
    for (std::size_t length = 1; length <= kMaxScrambleLength; ++length) {
        if (!stored.accepted[length]) continue;
        if (KeepsEveryCharacter(stored.kept[length])) {
            anyOk = true;
        } else {
            anyWeak = true;
        }
    }
    if (!anyWeak) return Verdict::kOk;
    return anyOk ? Verdict::kUnsure : Verdict::kWeak;
}

// The lines of a value that some passwords match, and its verdict.
Verdict ReportPasswords(const char* name, const StoredPasswordKept& stored) {
    std::size_t okLengths[kMaxScrambleLength + 1];
    std::size_t okCount = 0;
    std::size_t weakCount = 0;
    std::size_t mostChecked = 0;
    std::size_t noneFirst = 0;  // the first run of lengths none of whose characters is checked
    std::size_t noneLast = 0;
    std::size_t onlyLength = 0;
    for (std::size_t length = 1; length <= kMaxScrambleLength; ++length) {
        if (!stored.accepted[length]) continue;
        const PasswordKept& kept = stored.kept[length];
        if (KeepsEveryCharacter(kept)) {
            okLengths[okCount++] = length;
        } else {
            ++weakCount;
        }
        onlyLength = length;
        if (kept.checked > mostChecked) mostChecked = kept.checked;
        if (kept.checked == 0) {
            // A run goes on while the next length is accepted with none checked.
            std::size_t end = length;
            while (end < kMaxScrambleLength && stored.accepted[end + 1] && stored.kept[end + 1].checked == 0) {
                ++end;
                ++weakCount;
            }
            PrintLengths(name, length, end, kept);
            if (noneFirst == 0) {
                noneFirst = length;
                noneLast = end;
            }
            length = end;
        } else {
            PrintLengths(name, length, length, kept);
        }
    }
    if (weakCount == 0) {
        Print("%s: verdict: ok: every character is checked (by its six low bits)", name);
        return Verdict::kOk;
    }
    if (okCount != 0) {
        char lengths[256] = "";
        std::size_t used = 0;
        for (std::size_t i = 0; i < okCount && used < sizeof(lengths); ++i) {
            const int n = std::snprintf(lengths + used, sizeof(lengths) - used, "%s%zu", i == 0 ? "" : " or ",
                                        okLengths[i]);
            if (n > 0) used += static_cast<std::size_t>(n);
        }
        Print("%s: verdict: unsure: every character is checked only if the password has %s characters", name,
              lengths);
        return Verdict::kUnsure;
    }
    if (noneFirst != 0 && noneFirst == noneLast) {
        Print("%s: verdict: weak: any %zu-character password is accepted", name, noneFirst);
    } else if (noneFirst != 0) {
        Print("%s: verdict: weak: any password of %zu to %zu characters is accepted", name, noneFirst, noneLast);
    } else if (weakCount == 1) {
        Print("%s: verdict: weak: only %zu of its %zu characters are checked", name, mostChecked, onlyLength);
    } else {
        Print("%s: verdict: weak: at most %zu characters are checked", name, mostChecked);
    }
    return Verdict::kWeak;
}

Verdict ReportValue(const char* name, const RegValue& value, unsigned codePage) {
    char line[400];
    switch (value.state) {
    case RegValueState::kAbsent:
        Print("%s: no value", name);
        Print("%s: verdict: none: no password is accepted through it", name);
        return Verdict::kNone;
    case RegValueState::kDeleted:
        Print("%s: no value: line %zu deletes it", name, value.line);
        Print("%s: verdict: none: no password is accepted through it", name);
        return Verdict::kNone;
    case RegValueState::kUntouched:
        Print("%s: not in the file: an import leaves the value the registry holds", name);
        Print("%s: verdict: unsure: the file does not set it; audit the registry after the import "
              "(vezivod.exe audit --registry)", name);
        return Verdict::kUnsure;
    case RegValueState::kUnknown:
        DescribeRegDoubt(value, codePage, line, sizeof(line));
        Print("%s: %s", name, line);
        Print("%s: verdict: unsure: audit reads only the forms regedit writes; audit the registry after the "
              "import (vezivod.exe audit --registry)", name);
        return Verdict::kUnsure;
    case RegValueState::kSet:
        break;
    }
    StoredPasswordKept stored;
    // Only the first kRegValueLimit bytes are kept; a longer value is over
    // the read limit of QV_CompPass all the same.
    DescribeStoredPassword(value.bytes, value.length < kRegValueLimit ? value.length : kRegValueLimit, &stored);
    switch (stored.state) {
    case StoredPasswordState::kEmpty:
        Print("%s: empty", name);
        Print("%s: verdict: none: no password is accepted through it", name);
        return Verdict::kNone;
    case StoredPasswordState::kOverReadLimit:
        Print("%s: %zu bytes, more than the %zu that QV_CompPass reads: it reads as empty", name, value.length,
              kStoredPasswordLimit);
        Print("%s: verdict: broken: no password is accepted through it", name);
        return Verdict::kBroken;
    case StoredPasswordState::kNoPassword:
        Print("%s: %zu bytes of text that no password scrambles to", name, stored.textLength);
        Print("%s: verdict: broken: no password is accepted through it", name);
        return Verdict::kBroken;
    case StoredPasswordState::kPasswords:
        break;
    }
    return ReportPasswords(name, stored);
}

int Report(const RegValue& master, const RegValue& access, unsigned codePage) {
    const Verdict verdicts[] = {ReportValue("Master", master, codePage), ReportValue("Access", access, codePage)};
    for (Verdict verdict : verdicts) {
        if (verdict != Verdict::kOk && verdict != Verdict::kNone) return kExitWeak;
    }
    return kExitOk;
}

int AuditFile(const char* path) {
    const bool fromStdin = std::strcmp(path, "-") == 0;
    const char* shown = fromStdin ? "standard input" : path;
    // A registry file is not typed in: on a terminal the tool would only wait.
    if (fromStdin && IsTerminal(kStdinFd)) {
        return Refuse("standard input is a terminal: give the registry file as FILE, or redirect it");
    }
    const int fd = fromStdin ? kStdinFd : OpenForReading(path);
    if (fd < 0) {
        const int error = errno;
        return Refuse("cannot open '%s': %s%s", path, std::strerror(error),
                      error == ENOENT && LooksLikeWindowsPath(path) ? WindowsPathHint() : "");
    }
    RegParse parse;
    RegParseStart(&parse);
    parse.codePage = TextCodePage();
    std::uint8_t part[4096];
    bool parsed = true;
    int readError = 0;
    for (;;) {
        const long count = ReadSome(fd, part, sizeof(part));
        if (count < 0) {
            readError = errno;
            break;
        }
        if (count == 0) break;
        if (!RegParseFeed(&parse, part, static_cast<std::size_t>(count))) {
            parsed = false;
            break;
        }
    }
    SecureWipe(part);
    if (!fromStdin) CloseFd(fd);
    int status = kExitUsage;
    if (readError != 0) {
        Refuse("cannot read %s%s%s: %s", fromStdin ? "" : "'", shown, fromStdin ? "" : "'",
               std::strerror(readError));
    } else if (!parsed || !RegParseFinish(&parse)) {
        Refuse("%s: %s", shown, parse.error);
    } else {
        // Usually one key; when the file reaches both, each gets its lines
        // under its path, and the worse answer counts.
        const bool both = RegKeyReached(parse.keys[0]) && RegKeyReached(parse.keys[1]);
        status = kExitOk;
        for (int k = 0; k < 2; ++k) {
            const RegPasswordsKey& key = parse.keys[k];
            if (!RegKeyReached(key)) continue;
            if (both) Print("%s:", RegPasswordsKeyPath(k));
            if (Report(key.master, key.access, parse.codePage) != kExitOk) status = kExitWeak;
        }
    }
    RegParseWipe(&parse);
    return status;
}

// A stored value given in hex; absent when neither of its options is.
bool ReadHexValue(const SecretSource& source, const SecretKind& kind, RegValue* value) {
    value->state = RegValueState::kAbsent;
    value->length = 0;
    if (source.text == nullptr && source.file == nullptr) return true;
    Secret<kStoredHexSize> hex;
    if (!ReadSecret(source, kind, &hex)) return false;
    if (!DecodeHex(hex.text, value->bytes, sizeof(value->bytes), &value->length)) {
        Fail("a stored value is written as hex digits, two for each byte");
        return false;
    }
    value->state = RegValueState::kSet;
    return true;
}

// The values as the registry holds them, where QV_CompPass reads them.
int AuditRegistry() {
    RegValue master;
    RegValue access;
    char message[300] = "";
    int status = kExitUsage;
    switch (ReadStoredPasswords(&master, &access, message, sizeof(message))) {
    case RegistryRead::kOk:
        status = Report(master, access, 0);
        break;
    case RegistryRead::kNoRegistry:
        Refuse("option '--registry' reads the Windows registry: run vezivod.exe on Windows, or audit an "
               "export of the key (regedit /E FILE HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords)");
        break;
    case RegistryRead::kFailed:
        Refuse("%s", message);
        break;
    }
    SecureWipe(&master, sizeof(master));
    SecureWipe(&access, sizeof(access));
    return status;
}

}  // namespace

AuditVerdict JudgeStoredValue(const RegValue& value) {
    switch (value.state) {
    case RegValueState::kAbsent:
    case RegValueState::kDeleted:
        return Verdict::kNone;
    case RegValueState::kUntouched:
    case RegValueState::kUnknown:
        return Verdict::kUnsure;
    case RegValueState::kSet:
        break;
    }
    auto stored = std::make_unique<StoredPasswordKept>();
    DescribeStoredPassword(value.bytes, value.length < kRegValueLimit ? value.length : kRegValueLimit, stored.get());
    switch (stored->state) {
    case StoredPasswordState::kEmpty:
        return Verdict::kNone;
    case StoredPasswordState::kOverReadLimit:
    case StoredPasswordState::kNoPassword:
        return Verdict::kBroken;
    case StoredPasswordState::kPasswords:
        break;
    }
    return PasswordsVerdict(*stored);
}

int CmdAudit(const Args& args) {
    const bool hexForm = args.Has(kOptMasterHex) || args.Has(kOptMasterHexFile) || args.Has(kOptAccessHex) ||
                         args.Has(kOptAccessHexFile);
    if (args.Has(kOptRegistry)) {
        if (hexForm || args.operandCount != 0) {
            return UsageError("give FILE, the stored values in hex or '--registry', one of them");
        }
        return AuditRegistry();
    }
    if (args.operandCount == 1) {
        if (hexForm) return UsageError("give FILE or the stored values in hex, not both");
        return AuditFile(args.operands[0]);
    }
    if (!args.Has(kOptMasterHex) && !args.Has(kOptMasterHexFile)) {
        return UsageError("missing FILE, option '--master-hex' or '--master-hex-file', or '--registry'");
    }
    const SecretSource masterSource = OptionSource(args, kOptMasterHex, kOptMasterHexFile);
    const SecretSource accessSource = OptionSource(args, kOptAccessHex, kOptAccessHexFile);
    if (!AtMostOneFromStdin({masterSource, accessSource})) return kExitUsage;
    RegValue master;
    RegValue access;
    int status = kExitUsage;
    if (ReadHexValue(masterSource, kStoredMasterKind, &master) &&
        ReadHexValue(accessSource, kStoredAccessKind, &access)) {
        status = Report(master, access, 0);
    }
    SecureWipe(&master, sizeof(master));
    SecureWipe(&access, sizeof(access));
    return status;
}

}  // namespace vezivod
