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

// "B^E" or "B", after " x " when something came before.
void AppendPower(unsigned base, std::size_t exponent, char* text, std::size_t size) {
    if (exponent == 0) return;
    const std::size_t used = std::strlen(text);
    if (used >= size) return;
    const char* times = used != 0 ? " x " : "";
    if (exponent == 1) {
        std::snprintf(text + used, size - used, "%s%u", times, base);
    } else {
        std::snprintf(text + used, size - used, "%s%u^%zu", times, base, exponent);
    }
}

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
        Print("%s: %s: none checked: %s; every password of %s matches", name, lengths,
              kept.lengthClass == PasswordLengthClass::kLastCharacterLost
                  ? "a single character has no slot"
                  : "the text ends at the lowest slot, below every character's",
              first == last ? "this length" : "these lengths");
        return;
    }
    char count[64];
    FormatMatchingCount(kept, count, sizeof(count));
    if (KeepsEveryCharacter(kept)) {
        Print("%s: %s: all %zu checked: %s passwords match", name, lengths, kept.checked, count);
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
    Print("%s: %s: %zu checked (%s)%s%s: %s passwords match", name, lengths, kept.checked, range, cut, noSlot,
          count);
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
        // Six bits of each character are kept: 4 bytes pass for each typed
        // character ('4' and 't', 'a' and '!'), 3 for one whose six low bits
        // are zero.
        char counts[200] = "";
        std::size_t used = 0;
        for (std::size_t i = 0; i < okCount && used < sizeof(counts); ++i) {
            char count[64];
            FormatMatchingCount(stored.kept[okLengths[i]], count, sizeof(count));
            const int n = std::snprintf(counts + used, sizeof(counts) - used,
                                        i == 0 ? "%s passwords of %zu characters" : " or %s of %zu", count,
                                        okLengths[i]);
            if (n > 0) used += static_cast<std::size_t>(n);
        }
        Print("%s: verdict: ok: every character is checked, but by its six low bits only (4 and t, a and ! pass for "
              "each other): %s match", name, counts);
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

// kExitNothingStored when neither value accepts a password (no value, or
// empty): a check that passes nothing is not "ok".
int Report(const RegValue& master, const RegValue& access, unsigned codePage) {
    const Verdict verdicts[] = {ReportValue("Master", master, codePage), ReportValue("Access", access, codePage)};
    for (Verdict verdict : verdicts) {
        if (verdict != Verdict::kOk && verdict != Verdict::kNone) return kExitWeak;
    }
    return verdicts[0] == Verdict::kNone && verdicts[1] == Verdict::kNone ? kExitNothingStored : kExitOk;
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
        // Worst first: weak, then nothing stored, then ok.
        status = kExitOk;
        for (int k = 0; k < 2; ++k) {
            const RegPasswordsKey& key = parse.keys[k];
            if (!RegKeyReached(key)) continue;
            if (both) Print("%s:", RegPasswordsKeyPath(k));
            const int one = Report(key.master, key.access, parse.codePage);
            if (one == kExitWeak || (one == kExitNothingStored && status == kExitOk)) status = one;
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

// One registry view's values: kExitOk with *anything false when neither
// value is there; kExitUsage after one line on stderr.
int ReadView(RegistryView view, RegValue* master, RegValue* access, bool* anything) {
    char message[300] = "";
    switch (ReadStoredPasswords(view, master, access, message, sizeof(message))) {
    case RegistryRead::kOk:
        *anything = master->state != RegValueState::kAbsent || access->state != RegValueState::kAbsent;
        return kExitOk;
    case RegistryRead::kNoRegistry:
        return Refuse("option '--registry' reads the Windows registry: run vezivod.exe on Windows, or audit an "
                      "export of the key (regedit /E FILE HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords)");
    case RegistryRead::kFailed:
        break;
    }
    return Refuse("%s", message);
}

// The values as the registry holds them, in the view the 32-bit product
// reads (its verdict is the exit status), and on 64-bit Windows what the
// other view holds, which only a 64-bit host reads.
int AuditRegistry() {
    RegValue values[2][2];  // [32-bit view, 64-bit view][Master, Access]
    bool anything[2] = {false, false};
    const bool two = RegistryHasTwoViews();
    int status = ReadView(RegistryView::k32, &values[0][0], &values[0][1], &anything[0]);
    if (status == kExitOk && two) status = ReadView(RegistryView::k64, &values[1][0], &values[1][1], &anything[1]);
    if (status == kExitOk) {
        if (!two) {
            Print("HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords (32-bit Windows: one registry view, "
                  "the product's):");
        } else {
            Print("32-bit view, HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Denholt\\Quorvane\\Passwords "
                  "(the 32-bit product reads here):");
        }
        status = Report(values[0][0], values[0][1], 0);
        if (two) {
            Print("64-bit view, HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords (only a 64-bit host "
                  "reads here):");
            Report(values[1][0], values[1][1], 0);
            if (!anything[0] && anything[1]) {
                Print("the 32-bit product finds no password: the values stand in the 64-bit view only (the 64-bit "
                      "regedit's import); import with 'reg import FILE /reg:32' or run 'vezivod.exe scramble "
                      "--write-registry'");
            }
        }
    }
    SecureWipe(values, sizeof(values));
    return status;
}

}  // namespace

void FormatMatchingCount(const PasswordKept& kept, char* text, std::size_t size) {
    if (size == 0) return;
    text[0] = '\0';
    const MatchingPasswords count = CountMatchingPasswords(kept);
    AppendPower(4, count.fours, text, size);
    AppendPower(3, count.threes, text, size);
    AppendPower(255, count.any, text, size);
}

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
