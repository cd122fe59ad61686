// Scrambled passwords from the command line: the stored form of a password,
// a registry file that stores it where QV_CompPass looks, and the check that
// QV_CompPass makes against given stored bytes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "audit_report.h"
#include "commands.h"
#include "output.h"
#include "common/secure_wipe.h"
#include "password/password_format.h"
#include "password/scramble.h"
#include "registry_read.h"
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
// Two hex digits for each of up to 4096 stored bytes, then the CR of a CR LF line end and the
// terminator: 2 * 4096 + 2 = 8194 bytes of room.
constexpr std::size_t kStoredSecretSize = 2 * kStoredArgSize + 2;
// Bytes per line of a hex value, as Registry Editor writes them.
constexpr std::size_t kRegBytesPerLine = 25;

// Each kind gives ReadSecret the noun used in messages, the longest text it reads and the line it
// prints for longer text; the three password kinds share the scramble limit.
const SecretKind kPasswordKind = {"password", kMaxScrambleLength,
                                  "password longer than 250 characters has no scrambled form"};
const SecretKind kMasterKind = {"master password", kMaxScrambleLength,
                                "master password longer than 250 characters has no scrambled form"};
const SecretKind kAccessKind = {"access password", kMaxScrambleLength,
                                "access password longer than 250 characters has no scrambled form"};
// The limit counts hex digits, so 8192 digits decode to at most 4096 bytes, the size of the
// buffers CmdVerify decodes into.
const SecretKind kStoredMasterKind = {"stored master value", 2 * kStoredArgSize,
                                      "stored master value longer than 4096 bytes"};
const SecretKind kStoredAccessKind = {"stored access value", 2 * kStoredArgSize,
                                      "stored access value longer than 4096 bytes"};

constexpr char kRegHeader[] = "REGEDIT4";
constexpr char kRegKey[] = "[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords]";
// The 64-bit regedit, run by a double click or "regedit /S" on 64-bit
// Windows, writes the 64-bit view, where the 32-bit product never reads.
constexpr char kRegImportComment[] =
    "; For the 32-bit product: reg import FILE /reg:32, or the 32-bit regedit "
    "(%windir%\\SysWOW64\\regedit.exe /S FILE) on 64-bit Windows";
// Printed on stderr, not in the file, after the file has been written to stdout.
constexpr char kRegImportAdvice[] =
    "import this file for the 32-bit product with 'reg import FILE /reg:32' or the 32-bit regedit "
    "(%windir%\\SysWOW64\\regedit.exe) on 64-bit Windows; the 64-bit regedit writes where it does not read "
    "('vezivod.exe scramble --write-registry' writes the right place)";
// Registry files end their lines with CR LF, whatever the platform.
constexpr char kRegLineEnd[] = "\r\n";

// The scrambled text of a password (its bytes before the first zero byte) in
// field, from the service; 0 after one line on stderr when it refuses the
// password (empty, or holding a control character).
std::size_t ScrambleText(const char* password, const char* noun, std::uint8_t (&field)[kScrambledPasswordSize]) {
    ServiceAnswer answer;
    // On success the service fills field and returns the scrambled length in answer.number; on
    // refusal, answer.at holds the position of the refused character.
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
    // Callers take 0 as refusal, so a success always yields a length of at least one byte.
    return static_cast<std::size_t>(answer.number);
}

// What the check keeps of a password that loses some of its characters, and
// the nearest way to keep them all, as one line; false when it keeps all.
// noun: "password", "master password", ...
bool DescribeLoss(const char* password, const char* noun, char* text, std::size_t size) {
    // kept describes how the check treats this password: its length, how many characters it
    // checks, how many leading ones are cut off and its length class.
    const PasswordKept kept = DescribeTypedPassword(password);
    // Returning false prints nothing, both when no scrambled form exists (already refused
    // elsewhere) and when the check keeps every character.
    if (kept.lengthClass == PasswordLengthClass::kNoScrambledForm || KeepsEveryCharacter(kept)) return false;
    const std::size_t nearest = NearestLengthKeepingAll(kept.length);
    // With no checked character, the stored value accepts every password of the same length, so
    // that case gets its own wording.
    if (kept.checked == 0) {
        std::snprintf(text, size,
                      "any %zu-character %s will be accepted: no character of it takes part; "
                      "%zu characters keep every one",
                      kept.length, noun, nearest);
        return true;
    }
    // Both parts start empty, so the final format can splice them in whether or not they apply.
    char cut[160] = "";
    char last[80] = "";
    if (kept.cut == 1) {
        std::snprintf(cut, sizeof(cut), "character 1 is cut off");
    } else if (kept.cut > 1) {
        std::snprintf(cut, sizeof(cut), "characters 1 to %zu are cut off", kept.cut);
    }
    // Adds the cause after the count phrase: with kept.cut 3 the text reads "characters 1 to 3 are
    // cut off by character 4, whose six low bits are zero ...".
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
    // The advice matches the causes found: both causes, only the cut, or only the lost last
    // character, where changing the length is enough.
    if (kept.cut != 0 && lastLost) {
        std::snprintf(advice, sizeof(advice), "%zu characters without such a character keep every one", nearest);
    } else if (kept.cut != 0) {
        std::snprintf(advice, sizeof(advice), "without such a character every one is kept");
    } else {
        std::snprintf(advice, sizeof(advice), "%zu characters keep every one", nearest);
    }
    // For kept.cut 3, length 10 and checked 7 the line reads "only 7 of the 10 characters of the
    // password are checked: characters 1 to 3 are cut off by character 4, ...; without such a
    // character every one is kept".
    std::snprintf(text, size, "only %zu of the %zu characters of the %s are checked: %s%s%s; %s", kept.checked,
                  kept.length, noun, cut, kept.cut != 0 && lastLost ? ", and " : "", last, advice);
    return true;
}

void PrintRegValue(const char* name, const std::uint8_t* bytes, std::size_t length) {
    // Writes "Name"=hex:aa,bb,... in the form Registry Editor reads.
    PrintOut("\"%s\"=hex:", name);
    for (std::size_t i = 0; i < length; ++i) {
        PrintOut("%02x", bytes[i]);
        // Stopping after the last byte keeps a trailing comma and a trailing continuation off the
        // value; with 30 bytes, the first line ends ",\" after byte 25 and five bytes follow.
        if (i + 1 == length) break;
        PrintOut(",");
        if ((i + 1) % kRegBytesPerLine == 0) PrintOut("\\%s  ", kRegLineEnd);
    }
    PrintOut("%s", kRegLineEnd);
}

// The passwords of --reg and --write-registry, read and scrambled into
// fields; lengths[v] is 0 for a value not given. kExitOk, or kExitUsage
// after one line on stderr.
int ReadStoredFields(const Args& args, std::uint8_t (&fields)[2][kScrambledPasswordSize], std::size_t (&lengths)[2]) {
    const SecretSource sources[] = {OptionSource(args, kOptMaster, kOptMasterFile),
                                    OptionSource(args, kOptAccess, kOptAccessFile)};
    // Only one of the two values may come from stdin, since both would need the same stream.
    if (!AtMostOneFromStdin({sources[0], sources[1]})) return kExitUsage;
    const bool allowWeak = args.Has(kOptAllowWeak);
    const SecretKind* const kinds[] = {&kMasterKind, &kAccessKind};
    lengths[0] = lengths[1] = 0;
    int status = kExitOk;
    // The loop stops at the first failure, so a refused master password leaves the access password
    // unread.
    for (int v = 0; v < 2 && status == kExitOk; ++v) {
        // A value not given keeps its length 0, which callers take as "nothing to store".
        if (sources[v].text == nullptr && sources[v].file == nullptr) continue;
        Secret<kPasswordSecretSize> password;
        if (!ReadSecret(sources[v], *kinds[v], &password)) {
            status = kExitUsage;
        } else {
            // ScrambleText has already printed its reason when it returns 0.
            lengths[v] = ScrambleText(password.text, kinds[v]->noun, fields[v]);
            char loss[400];
            if (lengths[v] == 0) {
                status = kExitUsage;
            } else if (DescribeLoss(password.text, kinds[v]->noun, loss, sizeof(loss))) {
                // A weak password is stored with a warning under --allow-weak; otherwise Refuse's
                // non-zero status ends the loop and nothing is written.
                if (allowWeak) {
                    Warn("%s", loss);
                } else {
                    status = Refuse("%s ('--allow-weak' stores it anyway)", loss);
                }
            }
        }
    }
    return status;
}

// Both passwords are stated: written over older ones, a write without
// Access would leave the old access password working.
bool DeletesAccess(const Args& args) {
    return !args.Has(kOptAccess) && !args.Has(kOptAccessFile) && !args.Has(kOptKeepAccess);
}

int PrintRegFile(const Args& args) {
    const char* const names[] = {"Master", "Access"};
    std::uint8_t fields[2][kScrambledPasswordSize];
    std::size_t lengths[2];
    const int status = ReadStoredFields(args, fields, lengths);
    if (status == kExitOk) {
#ifdef _WIN32
        // The flush writes anything already buffered before the switch, and binary mode stops the
        // C runtime from turning each CR LF into CR CR LF.
        std::fflush(stdout);
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        // Header line, the import comment, a blank line, then the key the values go under.
        PrintOut("%s%s%s%s%s%s%s", kRegHeader, kRegLineEnd, kRegImportComment, kRegLineEnd, kRegLineEnd, kRegKey,
                 kRegLineEnd);
        for (int v = 0; v < 2; ++v) {
            if (lengths[v] != 0) PrintRegValue(names[v], fields[v], lengths[v]);
        }
        if (DeletesAccess(args)) {
            // In a registry file, a value set to "-" deletes that value when the file is imported.
            PrintOut("\"Access\"=-%s", kRegLineEnd);
            Warn("no access password given: the file deletes the stored Access value ('--keep-access' leaves it)");
        }
        PrintOut("%s", kRegLineEnd);
        Warn("%s", kRegImportAdvice);
    }
    // The scrambled bytes are wiped whether or not the file was printed.
    SecureWipe(fields);
    return status;
}

// The values written straight into the registry view the product reads.
int WriteRegistry(const Args& args) {
    // The 32-bit view is the default; --view takes exactly "32" or "64", and anything else is a
    // usage error.
    RegistryView view = RegistryView::k32;
    if (args.Has(kOptView)) {
        const char* asked = args.Value(kOptView);
        if (std::strcmp(asked, "64") == 0) {
            view = RegistryView::k64;
        } else if (std::strcmp(asked, "32") != 0) {
            return UsageError("option '--view' takes 32 or 64, not '%s'", asked);
        }
    }
    std::uint8_t fields[2][kScrambledPasswordSize];
    std::size_t lengths[2];
    int status = ReadStoredFields(args, fields, lengths);
    if (status == kExitOk) {
        // CmdScramble requires a master password, and ReadStoredFields succeeds only after
        // scrambling it, so Master is always set here with a non-zero length.
        const StoredValueWrite master = {StoredValueWrite::kSet, fields[0], lengths[0]};
        // Access is left as it is unless a new value is given or DeletesAccess asks for deletion;
        // --keep-access leads to this default.
        StoredValueWrite access = {StoredValueWrite::kLeave, nullptr, 0};
        if (lengths[1] != 0) {
            access = {StoredValueWrite::kSet, fields[1], lengths[1]};
        } else if (DeletesAccess(args)) {
            access.action = StoredValueWrite::kDelete;
        }
        char message[300] = "";
        // message receives the reason text only when the write fails.
        switch (WriteStoredPasswords(view, master, access, message, sizeof(message))) {
        case RegistryRead::kOk: {
            const bool two = RegistryHasTwoViews();
            char line[300];
            // On a system with two views, the 32-bit view shows as Software\Wow6432Node, so the
            // printed path names the key that was actually written.
            std::snprintf(line, sizeof(line), "%s written to HKEY_LOCAL_MACHINE\\%s\\Denholt\\Quorvane\\Passwords%s",
                          lengths[1] != 0 ? "Master and Access" : "Master",
                          two && view == RegistryView::k32 ? "Software\\Wow6432Node" : "Software",
                          !two                           ? " (the only registry view of 32-bit Windows)"
                          : view == RegistryView::k32    ? " (the 32-bit view, where the 32-bit product reads)"
                                                         : " (the 64-bit view, where a 64-bit host reads)");
            WriteLine(line, std::strlen(line));
            if (access.action == StoredValueWrite::kDelete) {
                Warn("no access password given: the stored Access value is deleted ('--keep-access' leaves it)");
            }
            break;
        }
        case RegistryRead::kNoRegistry:
            status = Refuse("option '--write-registry' writes the Windows registry: run vezivod.exe on Windows, "
                            "or print a registry file with '--reg'");
            break;
        case RegistryRead::kFailed:
            // The administrator hint is added only when the message contains the text "(error 5)".
            status = Refuse("%s%s", message, std::strstr(message, "(error 5)") != nullptr
                                                 ? ": run vezivod.exe as an administrator"
                                                 : "");
            break;
        }
    }
    SecureWipe(fields);
    return status;
}

// On stderr: how many passwords of the typed length the value that took
// the password accepts (six bits of each checked character are kept).
void NoteMatching(const char* typed, const std::uint8_t* master, std::size_t masterLength,
                  const std::uint8_t* access, std::size_t accessLength) {
    const std::size_t length = std::strlen(typed);
    // The description of a stored value is allocated on the heap, and it is refilled for each
    // value that matches.
    auto stored = std::make_unique<StoredPasswordKept>();
    const char* const names[] = {"Master", "Access"};
    const std::uint8_t* const values[] = {master, access};
    const std::size_t lengths[] = {masterLength, accessLength};
    for (int v = 0; v < 2; ++v) {
        // Each value is tested alone, with the other passed as null and 0, so a note names the
        // value that took the password; if both took it, both get a note.
        if (!TypedPasswordMatches(typed, v == 0 ? values[v] : nullptr, v == 0 ? lengths[v] : 0,
                                  v == 1 ? values[v] : nullptr, v == 1 ? lengths[v] : 0)) {
            continue;
        }
        DescribeStoredPassword(values[v], lengths[v], stored.get());
        // The length is checked before it indexes accepted and kept, and a length the stored value
        // does not accept gets no note.
        if (length > kMaxScrambleLength || !stored->accepted[length]) continue;
        char count[64];
        // The count is written as text by FormatMatchingCount, so a count too large for a plain
        // number can still be shown.
        FormatMatchingCount(stored->kept[length], count, sizeof(count));
        char note[256];
        std::snprintf(note, sizeof(note), "the stored %s value accepts %s passwords of %zu %s, this one among them (%s)",
                      names[v], count, length, length == 1 ? "character" : "characters",
                      KeepsEveryCharacter(stored->kept[length])
                          ? "every character is checked, but by its six low bits only"
                          : "not every character is checked: see 'vezivod audit'");
        Note("%s", note);
    }
}

}  // namespace

int CmdScramble(const Args& args) {
    const bool toRegistry = args.Has(kOptWriteRegistry);
    // --view means nothing without --write-registry, so it is refused instead of ignored.
    if (args.Has(kOptView) && !toRegistry) return UsageError("option '--view' needs '--write-registry'");
    if (args.Has(kOptReg) || toRegistry) {
        const char* mode = toRegistry ? "--write-registry" : "--reg";
        // Both registry modes read passwords only from their options, so a PASSWORD operand or
        // --password-file would be ignored and is refused.
        if (args.operandCount != 0 || args.Has(kOptPasswordFile)) {
            return UsageError("'%s' takes no PASSWORD operand; give '--master' or '--master-file'", mode);
        }
        if (!args.Has(kOptMaster) && !args.Has(kOptMasterFile)) {
            return UsageError("option '--master' or '--master-file' is required with '%s'", mode);
        }
        return toRegistry ? WriteRegistry(args) : PrintRegFile(args);
    }
    // These options only shape registry output, so the plain mode refuses each one instead of
    // ignoring it.
    const OptionId regOnly[] = {kOptMaster, kOptMasterFile, kOptAccess, kOptAccessFile, kOptAllowWeak, kOptKeepAccess};
    for (OptionId id : regOnly) {
        if (args.Has(id)) {
            return UsageError("option '%s' needs '--reg' or '--write-registry'", OptionName(*args.command, id));
        }
    }
    if (args.operandCount == 0 && !args.Has(kOptPasswordFile)) {
        return UsageError("missing PASSWORD (or '--password-file FILE')");
    }

    Secret<kPasswordSecretSize> password;
    if (!ReadSecret(OperandSource(args), kPasswordKind, &password)) return kExitUsage;
    std::uint8_t field[kScrambledPasswordSize];
    // A return of 0 means the service refused the password and a line is already on stderr; the
    // exit status is then kExitUsage.
    const std::size_t length = ScrambleText(password.text, "password", field);
    if (length != 0) {
        char loss[400];
        // Unlike the registry modes, this mode prints the scrambled form even when characters are
        // lost, with only a warning.
        if (DescribeLoss(password.text, "password", loss, sizeof(loss))) Warn("%s", loss);
        char hex[2 * kScrambledPasswordSize + 1];
        // Only the bytes before the first zero byte are printed, two hex digits each.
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
    // Two stored values and the password could each come from stdin; at most one may.
    if (!AtMostOneFromStdin({masterSource, accessSource, passwordSource})) return kExitUsage;
    Secret<kStoredSecretSize> masterHex;
    Secret<kStoredSecretSize> accessHex;
    Secret<kPasswordSecretSize> password;
    if (!ReadSecret(masterSource, kStoredMasterKind, &masterHex)) return kExitUsage;
    if (!ReadSecret(accessSource, kStoredAccessKind, &accessHex)) return kExitUsage;
    if (!ReadSecret(passwordSource, kPasswordKind, &password)) return kExitUsage;

    // These buffers match the 8192-digit read limit, so DecodeHex has room for every value
    // ReadSecret accepts.
    std::uint8_t master[kStoredArgSize];
    std::uint8_t access[kStoredArgSize];
    std::size_t masterLength = 0;
    std::size_t accessLength = 0;
    int status = kExitOk;
    // One bad value fails the whole check; no partial answer is printed.
    if (!DecodeHex(masterHex.text, master, sizeof(master), &masterLength) ||
        !DecodeHex(accessHex.text, access, sizeof(access), &accessLength)) {
        status = Fail("a stored value is written as hex digits, two for each byte");
    } else {
        // An empty password matches nothing, as in QV_CompPass.
        const bool matches = TypedPasswordMatches(password.text, master, masterLength, access, accessLength);
        // The answer on stdout is just "1" or "0", so a script can read it directly.
        WriteLine(matches ? "1" : "0", 1);
        // The note goes to the warning buffer and explains how loose the match is, for matches
        // only.
        if (matches) NoteMatching(password.text, master, masterLength, access, accessLength);
    }
    // Both decoded values are wiped on every path, including failed decoding.
    SecureWipe(master);
    SecureWipe(access);
    return status;
}

}  // namespace vezivod
