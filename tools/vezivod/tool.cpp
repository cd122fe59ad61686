// The table of commands (what --help prints and what the parser accepts),
// the choice of a command, and the tool's standard output.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "command_line.h"
#include "commands.h"
#include "output.h"
#include "platform.h"
#include "tools/common/code_page.h"
#include "vezivod_version.h"

namespace vezivod {
namespace {

// How secrets get in, for the help of every command that takes one.
#define VEZIVOD_SECRET_NOTES                                                                              \
    "A value's FILE gives its first line, without the line end; '-' as FILE, or as the operand, reads\n" \
    "standard input (only one value can come from it), with a prompt and no echo on a terminal.\n"       \
    "An empty value is taken only as an argument (''), never from a file, standard input or the prompt.\n" \
    "Values on the command line show in the process list: prefer the file forms."

// How text becomes the DLL's, for the help of the commands that take text.
#ifdef _WIN32
#define VEZIVOD_DEFAULT_PAGE "the machine's ANSI code page"
#else
#define VEZIVOD_DEFAULT_PAGE "1252"
#endif
#define VEZIVOD_TEXT_NOTES                                                                                   \
    "Text is read as UTF-8 (a byte-order mark dropped; a file with a UTF-16 mark as UTF-16) and converted\n" \
    "to the code page that the DLL is handed, without best fit: a character the page lacks is refused.\n"  \
    "Lengths count the characters of the converted text.\n"
#define VEZIVOD_CODEPAGE_OPTION                                                                        \
    {kOptCodepage, "codepage", 0, "N",                                                                 \
     "the code page of the DLL's text: 874, 1250 to 1258 (default: " VEZIVOD_DEFAULT_PAGE ")"}

const OptionSpec kEncryptOptions[] = {
    {kOptKey, "key", 0, "KEY", "the key text, at most 255 characters; its first 8 make the DES key"},
    {kOptKeyFile, "key-file", 0, "FILE", "read the key text from FILE"},
    {kOptPasswordFile, "password-file", 0, "FILE", "read PASSWORD from FILE (instead of the operand)"},
    VEZIVOD_CODEPAGE_OPTION,
};
const OptionChoice kKeyChoice[] = {{kOptKey, kOptKeyFile, true}};

const OptionSpec kDecryptOptions[] = {
    {kOptKey, "key", 0, "KEY", "the key text, at most 255 characters; its first 8 make the DES key"},
    {kOptKeyFile, "key-file", 0, "FILE", "read the key text from FILE"},
    {kOptCodeFile, "code-file", 0, "FILE", "read CODE from FILE (instead of the operand)"},
    {kOptHex, "hex", 0, nullptr, "print the bytes the DLL leaves in PWD in hex, whatever they are"},
    {kOptUnverified, "unverified", 0, nullptr, "print 24 characters too, which no terminator or filler confirms"},
    VEZIVOD_CODEPAGE_OPTION,
};

const OptionSpec kEncryptDataOptions[] = {
    {kOptKey, "key", 0, "KEY", "the key text; its first 3 characters count"},
    {kOptKeyFile, "key-file", 0, "FILE", "read the key text from FILE"},
    {kOptAccess, "access", 0, "ACCESSPWD", "the access password; its first 4 characters count"},
    {kOptAccessFile, "access-file", 0, "FILE", "read the access password from FILE"},
    {kOptPasswordFile, "password-file", 0, "FILE", "read PASSWORD from FILE (instead of the operand)"},
    VEZIVOD_CODEPAGE_OPTION,
};
const OptionChoice kEncryptDataChoices[] = {{kOptKey, kOptKeyFile, true}, {kOptAccess, kOptAccessFile, true}};

const OptionSpec kDesOptions[] = {
    {kOptEncrypt, "encrypt", 0, nullptr, "encrypt the blocks"},
    {kOptDecrypt, "decrypt", 0, nullptr, "decrypt the blocks"},
    {kOptKey, "key", 0, "HEX16", "the key, 16 hex digits (parity bits are not read)"},
    {kOptKeyFile, "key-file", 0, "FILE", "read the key from FILE"},
    {kOptDataFile, "data-file", 0, "FILE", "read HEX from FILE (instead of the operand)"},
};
const OptionChoice kDesChoices[] = {{kOptEncrypt, kOptDecrypt, true}, {kOptKey, kOptKeyFile, true}};

const OptionSpec kScrambleOptions[] = {
    {kOptReg, "reg", 0, nullptr, "print a registry file (REGEDIT4) that stores the passwords"},
    {kOptWriteRegistry, "write-registry", 0, nullptr,
     "store the passwords in the registry where the 32-bit product reads them (vezivod.exe only)"},
    {kOptView, "view", 0, "32|64",
     "with --write-registry: the registry view, 32 (default: the 32-bit DLL's) or 64 (a 64-bit host's)"},
    {kOptMaster, "master", 0, "PASSWORD", "with --reg or --write-registry: the master password"},
    {kOptMasterFile, "master-file", 0, "FILE", "with --reg or --write-registry: read the master password from FILE"},
    {kOptAccess, "access", 0, "PASSWORD", "with --reg or --write-registry: the access password"},
    {kOptAccessFile, "access-file", 0, "FILE", "with --reg or --write-registry: read the access password from FILE"},
    {kOptKeepAccess, "keep-access", 0, nullptr,
     "no access password: leave the stored Access value (default: delete it)"},
    {kOptAllowWeak, "allow-weak", 0, nullptr, "store a password that keeps fewer than all its characters"},
    {kOptPasswordFile, "password-file", 0, "FILE", "read PASSWORD from FILE (instead of the operand)"},
    VEZIVOD_CODEPAGE_OPTION,
};
const OptionChoice kScrambleChoices[] = {{kOptReg, kOptWriteRegistry, false},
                                         {kOptMaster, kOptMasterFile, false},
                                         {kOptAccess, kOptAccessFile, false},
                                         {kOptKeepAccess, kOptAccess, false},
                                         {kOptKeepAccess, kOptAccessFile, false}};

const OptionSpec kVerifyOptions[] = {
    {kOptMasterHex, "master-hex", 0, "HEX", "the stored Master value, two hex digits a byte ('' for none)"},
    {kOptMasterHexFile, "master-hex-file", 0, "FILE", "read the stored Master value from FILE"},
    {kOptAccessHex, "access-hex", 0, "HEX", "the stored Access value"},
    {kOptAccessHexFile, "access-hex-file", 0, "FILE", "read the stored Access value from FILE"},
    {kOptPasswordFile, "password-file", 0, "FILE", "read PASSWORD from FILE (instead of the operand)"},
    VEZIVOD_CODEPAGE_OPTION,
};
const OptionChoice kVerifyChoices[] = {{kOptMasterHex, kOptMasterHexFile, true},
                                       {kOptAccessHex, kOptAccessHexFile, false}};
// audit takes a registry file, the stored values, or the registry itself;
// strings of a Unicode registry file reach the DLL in its code page.
const OptionSpec kAuditOptions[] = {
    {kOptMasterHex, "master-hex", 0, "HEX", "the stored Master value, two hex digits a byte ('' for none)"},
    {kOptMasterHexFile, "master-hex-file", 0, "FILE", "read the stored Master value from FILE"},
    {kOptAccessHex, "access-hex", 0, "HEX", "the stored Access value"},
    {kOptAccessHexFile, "access-hex-file", 0, "FILE", "read the stored Access value from FILE"},
    {kOptRegistry, "registry", 0, nullptr, "read the values where QV_CompPass reads them (vezivod.exe only)"},
    VEZIVOD_CODEPAGE_OPTION,
};
const OptionChoice kAuditChoices[] = {{kOptMasterHex, kOptMasterHexFile, false},
                                      {kOptAccessHex, kOptAccessHexFile, false}};

const OptionSpec kCleanOptions[] = {
    {kOptOut, nullptr, 'o', "OUT", "write the result to OUT ('-': standard output), not over FILE"},
    {kOptDryRun, "dry-run", 0, nullptr,
     "change nothing; list each dropped piece: line, keyword, text (and 'also drops N other entries')"},
    {kOptNoLease, "no-lease", 0, nullptr,
     "where no lease holds other programs off (not the owner, NFS), go on without one (natively)"},
};
const OptionChoice kCleanChoices[] = {{kOptOut, kOptDryRun, false}, {kOptNoLease, kOptDryRun, false}};

template <std::size_t N>
constexpr std::size_t Count(const OptionSpec (&)[N]) {
    static_assert(N <= kMaxCommandOptions, "the parser has room for kMaxCommandOptions options a command");
    return N;
}
template <std::size_t N>
constexpr std::size_t Count(const OptionChoice (&)[N]) {
    return N;
}

const CommandSpec kCommands[] = {
    {"encrypt", CmdEncrypt, "Print the password code that QV_DESEncrypt stores in ENCPWD for PASSWORD",
     "encrypt (--key KEY | --key-file FILE) (PASSWORD | --password-file FILE)", kEncryptOptions, Count(kEncryptOptions), kKeyChoice,
     Count(kKeyChoice), "PASSWORD", 1, 1,
     "PASSWORD has at most 24 characters.\n" VEZIVOD_TEXT_NOTES VEZIVOD_SECRET_NOTES, kOptPasswordFile},
    {"encrypt-data", CmdEncryptData,
     "Print the password code that QV_DESEncryptData stores in ENCPWD for PASSWORD",
     "encrypt-data (--key KEY | --key-file FILE) (--access ACCESSPWD | --access-file FILE)\n"
     "             (PASSWORD | --password-file FILE)",
     kEncryptDataOptions, Count(kEncryptDataOptions), kEncryptDataChoices, Count(kEncryptDataChoices),
     "PASSWORD", 1, 1,
     "PASSWORD has at most 24 characters; KEY and ACCESSPWD at most 255.\n" VEZIVOD_TEXT_NOTES
     VEZIVOD_SECRET_NOTES, kOptPasswordFile},
    {"decrypt", CmdDecrypt, "Print the password that QV_DESDecrypt stores in PWD for CODE",
     "decrypt [--hex | --unverified] (--key KEY | --key-file FILE) (CODE | --code-file FILE)", kDecryptOptions, Count(kDecryptOptions), kKeyChoice,
     Count(kKeyChoice), "CODE", 1, 1,
     "CODE is 24 numbers separated by commas; one that starts with '-' goes after '--'.\n"
     "The password is printed in UTF-8 when its code checks out: text, a terminator and the filler to the\n"
     "end of the block. When the code does not decrypt to a password under the key (a wrong key), one line\n"
     "on stderr says so and the exit status is 1. A password of 24 characters leaves nothing to check it\n"
     "by: it is printed only with --unverified (one line on stderr says so), else the exit status is 1;\n"
     "--hex prints the bytes.\n" VEZIVOD_TEXT_NOTES VEZIVOD_SECRET_NOTES, kOptCodeFile},
    {"des", CmdDes, "Encrypt or decrypt whole 8-byte blocks with DES (ECB) and print them in hex",
     "des (--encrypt | --decrypt) (--key HEX16 | --key-file FILE) (HEX | --data-file FILE)", kDesOptions, Count(kDesOptions),
     kDesChoices, Count(kDesChoices), "HEX", 1, 1,
     "HEX is 1 to 65535 blocks, 16 hex digits each.\n" VEZIVOD_SECRET_NOTES, kOptDataFile},
    {"scramble", CmdScramble,
     "Print the scrambled form of PASSWORD in hex, or a registry file that stores the passwords",
     "scramble (PASSWORD | --password-file FILE)\n"
     "scramble (--reg | --write-registry [--view 32|64]) [--allow-weak]\n"
     "         (--master PASSWORD | --master-file FILE) [--access PASSWORD | --access-file FILE | --keep-access]",
     kScrambleOptions, Count(kScrambleOptions), kScrambleChoices, Count(kScrambleChoices), "PASSWORD", 0, 1,
     "A password has 1 to 250 characters. When its length or a character whose six low bits are zero\n"
     "('@', bytes 128 and 192) leaves some of its characters out of the check, a warning on stderr says\n"
     "which, and --reg and --write-registry refuse it unless --allow-weak is given.\n"
     "Both state both passwords: without an access password the Access value is deleted (the file\n"
     "holds \"Access\"=-), with a line on stderr, unless --keep-access is given.\n"
     "The 32-bit product reads the 32-bit registry view (Software\\Wow6432Node on 64-bit Windows):\n"
     "import the file with 'reg import FILE /reg:32' or the 32-bit regedit (%windir%\\SysWOW64\\regedit.exe),\n"
     "as its comment line and stderr say; the 64-bit regedit writes the 64-bit view, where it never reads.\n"
     "--write-registry (vezivod.exe, as an administrator) writes the 32-bit view whatever the tool's width.\n"
     VEZIVOD_TEXT_NOTES
     VEZIVOD_SECRET_NOTES, kOptPasswordFile},
    {"verify", CmdVerify, "Print 1 if QV_CompPass accepts PASSWORD against the stored values, 0 if not",
     "verify (--master-hex HEX | --master-hex-file FILE) [--access-hex HEX | --access-hex-file FILE]\n"
     "       (PASSWORD | --password-file FILE)",
     kVerifyOptions, Count(kVerifyOptions), kVerifyChoices, Count(kVerifyChoices), "PASSWORD", 1, 1,
     "A stored value of more than 250 bytes reads as empty, as in QV_CompPass. PASSWORD has at\n"
     "most 250 characters.\n" VEZIVOD_TEXT_NOTES VEZIVOD_SECRET_NOTES, kOptPasswordFile},
    {"audit", CmdAudit, "Say how much of each password the stored Master and Access values check",
     "audit FILE\n"
     "audit (--master-hex HEX | --master-hex-file FILE) [--access-hex HEX | --access-hex-file FILE]\n"
     "audit --registry",
     kAuditOptions, Count(kAuditOptions), kAuditChoices, Count(kAuditChoices), "FILE", 0, 1,
     "FILE is a registry file (REGEDIT4, or version 5.00 in UTF-16), read as Registry Editor imports it;\n"
     "'-' reads standard input, but not a terminal. Only the values Master and Access of\n"
     "HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords count (or of the same key under\n"
     "Software\\Wow6432Node). A value the file does not set, or sets in a form Registry Editors read\n"
     "differently, is 'unsure'. The strings of a UTF-16 file reach the DLL in the code page of\n"
     "'--codepage'. '--registry' (vezivod.exe) reads the values as QV_CompPass does, in the 32-bit\n"
     "registry view that the 32-bit product reads, and says what the 64-bit view holds on 64-bit Windows.\n"
     "Each value gets the lengths of password that match it, how many characters are checked, how many\n"
     "passwords match (4 for each checked character: six bits of it are kept; 255 for one not checked),\n"
     "and a verdict: ok, weak, unsure, none or broken.\n"
     "Exit status: 0 when each stored password keeps every character; 1 when one does not, may not,\n"
     "or matches no password at all; 2 when the input cannot be read; 3 when nothing is stored: neither\n"
     "value accepts a password (no value, deleted or empty; with '--registry', in the 32-bit view).\n"
     VEZIVOD_SECRET_NOTES, kOptionCount},
    {"clean-startup", CmdCleanStartup,
     "Remove the product's lines from FILE as QV_AutoAppend cleans the startup file",
     "clean-startup [-o OUT | --dry-run] [--no-lease] FILE", kCleanOptions, Count(kCleanOptions), kCleanChoices,
     Count(kCleanChoices), "FILE", 1, 1,
     "FILE is cleaned in place, held so that no other program writes it meanwhile, with its old bytes in\n"
     "the journal FILE.qvjournal until the cleaned text is on disk; a run that finds a journal left by a\n"
     "crash finishes or rolls back first. -o OUT writes a new file beside OUT and renames it over OUT.\n"
     "A line that holds a keyword is dropped whole, whoever wrote it: the dry run marks a PATH or SET\n"
     "line whose other ';'-separated entries go with it ('also drops 2 other entries' after its text).\n",
     kOptionCount},
};

void PrintToolHelp() {
    std::printf(
        "usage: vezivod COMMAND [OPTION]... OPERAND\n"
        "       vezivod --help | --version\n"
        "\n"
        "commands:\n");
    for (const CommandSpec& command : kCommands) std::printf("  %-15s%s\n", command.name, command.summary);
    std::printf(
        "\n'vezivod COMMAND --help' shows a command's synopsis and options.\n"
        "%s\n"
        "%s"
        "Exit status: 0 on success; 1 from audit when a stored password keeps fewer than all its\n"
        "characters or may, and from decrypt when the code does not decrypt to a password under the key\n"
        "(or to 24 unchecked characters, without --unverified); 2 for bad usage, refused input, or a file\n"
        "or output that could not be read or written (with one line on stderr); 3 from audit when\n"
        "nothing is stored.\n",
        VEZIVOD_SECRET_NOTES, VEZIVOD_TEXT_NOTES);
}

const CommandSpec* FindCommand(const char* name) {
    for (const CommandSpec& command : kCommands) {
        if (std::strcmp(command.name, name) == 0) return &command;
    }
    return nullptr;
}

unsigned gTextCodePage = kNativeDefaultCodePage;

}  // namespace

void SetTextCodePage(unsigned codePage) { gTextCodePage = codePage; }

unsigned TextCodePage() { return gTextCodePage; }

int RunTool(int argc, char** argv) {
    SetMessageCommand(nullptr);
    DropWarnings();
    if (argc < 2) return UsageError("no command given");
    const char* first = argv[1];
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0 || std::strcmp(first, "help") == 0) {
        if (argc == 2) {
            PrintToolHelp();
            return kExitOk;
        }
        if (argc > 3) return UsageError("'%s' takes one command name at most", first);
        const CommandSpec* command = FindCommand(argv[2]);
        if (command == nullptr) return UsageError("unknown command '%s'", argv[2]);
        PrintCommandHelp(*command, stdout);
        return kExitOk;
    }
    if (std::strcmp(first, "--version") == 0) {
        if (argc > 2) return UsageError("'--version' takes no operand");
        std::printf("vezivod %s\n", VEZIVOD_VERSION);
        return kExitOk;
    }
    const CommandSpec* command = FindCommand(first);
    if (command == nullptr) {
        if (first[0] == '-') {
            // "vezivod --key-file K encrypt x": the options of a command go after it.
            for (int i = 2; i < argc; ++i) {
                const CommandSpec* later = FindCommand(argv[i]);
                if (later == nullptr) continue;
                char options[512];
                SpellOptions(*later, i - 1, argv + 1, options, sizeof(options));
                return Refuse("options go after the command: write 'vezivod %s%s%s' (see 'vezivod %s --help')",
                              later->name, options, i + 1 < argc ? " ..." : "", later->name);
            }
            return UsageError("unknown option '%.*s'", static_cast<int>(std::strcspn(first, "=")), first);
        }
        return UsageError("unknown command '%s'", first);
    }
    SetMessageCommand(command->name);
    Args args;
    int status = kExitOk;
    if (!ParseCommandLine(*command, argc - 1, argv + 1, &args, &status)) return status;
    unsigned codePage = DefaultCodePage();
    if (args.Has(kOptCodepage) && !ParseCodePage(args.Value(kOptCodepage), &codePage)) {
        return UsageError("option '--codepage' takes 874 or 1250 to 1258, not '%s'", args.Value(kOptCodepage));
    }
    SetTextCodePage(codePage);
    return command->run(args);
}

int FinishOutput(int status) {
    int error = OutputError();
    bool failed = error != 0 || std::fflush(stdout) != 0;
    if (failed && error == 0) error = errno;
    failed = failed || std::ferror(stdout) != 0;
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    if (!failed) {
        if (status != kExitUsage) PrintWarnings();
        return status;
    }
    DropWarnings();
    // A command that failed has said why already; one that did not has not.
    if (status != kExitUsage) {
        if (error != 0) {
            Refuse("cannot write standard output: %s", std::strerror(error));
        } else {
            Refuse("cannot write standard output");
        }
    }
    return kExitUsage;
}

}  // namespace vezivod
