// qvhost: loads VEZIVOD.dll the way a setup program does and runs its exports
// on one ScriptCallBlock, from the command line or from a small script.
//
// The DLL works on text of one code page, the setup program's ANSI code page;
// a person writes UTF-8. Every text qvhost is handed (its command line
// through the wide form, @FILE values, standard input, scripts; a UTF-8
// byte-order mark dropped, UTF-16 after its mark) is converted into that page
// without best fit, and what it prints goes back to UTF-8 (a console gets
// the wide form).
#include <windows.h>

#include <fcntl.h>
#include <getopt.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/exports.h"
#include "password/password_code.h"
#include "service/operations.h"
#include "tools/common/code_page.h"
#include "tools/common/dll_beside_program.h"
#include "tools/common/host_table.h"
#include "tools/common/wide_io.h"
#include "vezivod_version.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitError = 2;

// The table's limits. Each array (names, values) is capacity x width bytes,
// counted in 64 bits so that no geometry wraps on a 32-bit build, and at most
// kMaxArrayBytes: both fit any process, so allocating them cannot fail.
constexpr unsigned long kMaxCapacity = 65535;
constexpr unsigned long kMaxNameWidth = 1ul << 20;
constexpr unsigned long kMaxValueWidth = 1ul << 24;
constexpr std::uint64_t kMaxArrayBytes = 64ull << 20;

// The longest line of a script, of an @FILE or of standard input, line end
// not counted.
constexpr std::size_t kMaxLine = 1u << 20;

// Lines are read into these fixed buffers, never into growing strings, so a
// secret leaves no copies behind in freed memory; each is wiped after use.
// The stdio buffers are ours for the same reason.
char g_scriptLine[kMaxLine + 1];
char g_valueLine[kMaxLine + 1];
char g_stdinBuffer[4096];
char g_stdoutBuffer[4096];
char g_fileBuffer[4096];
char g_scriptBuffer[4096];
char g_consoleBuffer[512];

// The code page of the DLL's text: --codepage, else the ANSI code page.
unsigned g_codePage = 0;

void Wipe(void* data, std::size_t size) {
    if (size != 0) SecureZeroMemory(data, size);
}

// Wipes the whole of a string's storage, not only its current text.
void Wipe(std::string& text) {
    text.resize(text.capacity());
    Wipe(&text[0], text.size());
    text.clear();
}

// One line to standard error, in UTF-8: a message may name a character of
// the user's text.
int Fail(const std::string& message) {
    const std::string line = "qvhost: " + message + "\n";
    WriteUtf8(stderr, line.data(), line.size());
    return kExitError;
}

// Converts text (UTF-8) into the code page, in place; false with a message
// naming what it is and the character at fault. The caller wipes text.
bool ToCodePage(std::string* text, const std::string& what, std::string* error) {
    const CodePageResult result =
        Utf8ToCodePage(g_codePage, text->data(), text->size(), text->data(), text->size() + 1);
    if (result.status == CodePageStatus::kOk) {
        text->resize(result.length);
        return true;
    }
    char line[400];
    DescribeCodePageFailure(result, g_codePage, what.c_str(), "UTF-8", line, sizeof(line));
    *error = line;
    if (result.status == CodePageStatus::kUnmapped) *error += " (--codepage names the setup's code page)";
    Wipe(line, sizeof(line));
    return false;
}

// Text of the code page as UTF-8, for printing; a byte no character stands
// for (only in a page other than the ten) shows as U+FFFD.
std::string Shown(const std::string& text) {
    std::string shown;
    shown.reserve(3 * text.size());
    for (char byte : text) {
        std::uint32_t c = 0xFFFD;
        CodePageCharacterOf(g_codePage, static_cast<std::uint8_t>(byte), &c);
        char bytes[4];
        shown.append(bytes, EncodeUtf8(c, bytes));
    }
    return shown;
}

// --- Options ----------------------------------------------------------------

enum OptionKey : int {
    kOptDll = 256,
    kOptCapacity,
    kOptNameWidth,
    kOptValueWidth,
    kOptParam,
    kOptScript,
    kOptCodepage,
    kOptShowSecrets,
    kOptVersion,
    kOptHelp = 'h',
};

// The one table that both the parser and --help read.
struct OptionSpec {
    const char* name;
    const char* valueName;  // nullptr: the option takes no value
    int key;
    const char* help;
};

const OptionSpec kOptions[] = {
    {"dll", "PATH", kOptDll, "the DLL to load (default: VEZIVOD.dll beside qvhost.exe)"},
    {"capacity", "N", kOptCapacity, "variables in the table, 0 to 65535 (default 64)"},
    {"name-width", "N", kOptNameWidth, "bytes in a name slot, 0 to 1048576 (default 32)"},
    {"value-width", "N", kOptValueWidth, "bytes in a value slot, 0 to 16777216 (default 256)"},
    {"param", "TEXT", kOptParam, "the parameter text (QV_CompPass: the typed password)"},
    {"script", "FILE", kOptScript, "run the commands in FILE instead of operands"},
    {"codepage", "N", kOptCodepage, "the DLL's code page: 874, 1250 to 1258 (default: the ANSI code page)"},
    {"show-secrets", nullptr, kOptShowSecrets, "print the values of secret variables too (see below)"},
    {"help", nullptr, kOptHelp, "print this help and exit"},
    {"version", nullptr, kOptVersion, "print the version and exit"},
};
constexpr int kOptionCount = sizeof(kOptions) / sizeof(kOptions[0]);

const char kSynopsis[] =
    "usage: qvhost [OPTION]... [NAME=VALUE]... EXPORT...\n"
    "       qvhost [OPTION]... --script FILE\n";

const char kDescription[] =
    "\n"
    "Loads the DLL, sets the variables and calls each EXPORT (a name or\n"
    "#ordinal) in order on one block; prints \"EXPORT = RESULT\" after each\n"
    "call and, after the last, each variable the calls wrote (added or changed)\n"
    "as NAME=VALUE.\n"
    "\n"
    "Secrets are not printed: the values of KEY, PWD1, SUPERPWD and ACCESSPWD\n"
    "(passwords and keys) and of PWD (a code's plain text) show as\n"
    "\"NAME (hidden: --show-secrets prints it)\", also where a script prints\n"
    "them; --show-secrets prints them.\n"
    "\n"
    "A script has one command a line: set NAME=VALUE, param TEXT, call EXPORT,\n"
    "print NAME; blank lines and lines starting with # are skipped. Lines end\n"
    "in LF or CRLF; a CR alone, a NUL byte or a line over 1048576 bytes is an\n"
    "error. The whole script is read and checked before its first line runs\n"
    "(commands, exports, names and values, @FILE values, and prints: a print of\n"
    "a variable that no line before it sets is an error), and every export on\n"
    "the command line is found before the first call: a mistake runs nothing.\n"
    "\n"
    "A VALUE or TEXT starting with @ is read from a file, so that no secret\n"
    "needs the command line: @FILE is the first line of FILE, @- the next line\n"
    "of standard input (typed without echo on a console), @@TEXT is @TEXT.\n"
    "\n"
    "Text is UTF-8 (a byte-order mark dropped; UTF-16 after its mark) and is\n"
    "handed to the DLL in its code page, without best fit: a character the page\n"
    "lacks is an error. What qvhost prints is UTF-8 again.\n"
    "\n"
    "Limits: names and values must fit their slots; the names and the values\n"
    "are each at most 67108864 bytes (capacity x width).\n"
    "Exit status: 0 when every export was called, 2 on any error (one line on\n"
    "standard error), also when standard output cannot be written.\n";

void PrintHelp() {
    std::fputs(kSynopsis, stdout);
    std::fputs("\nOptions:\n", stdout);
    for (const OptionSpec& spec : kOptions) {
        std::string left = spec.key == kOptHelp ? "  -h, --" : "      --";
        left += spec.name;
        if (spec.valueName != nullptr) left = left + " " + spec.valueName;
        std::printf("%-24s%s\n", left.c_str(), spec.help);
    }
    std::fputs(kDescription, stdout);
}

struct Settings {
    const char* dll = nullptr;  // nullptr: the DLL beside qvhost.exe
    unsigned long capacity = 64;
    unsigned long nameWidth = 32;
    unsigned long valueWidth = 256;
    const char* param = nullptr;
    const char* script = nullptr;
    unsigned codePage = SystemAnsiCodePage();
    bool showSecrets = false;
};

bool ParseCount(const char* text, unsigned long max, unsigned long* value) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long parsed = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed > max) return false;
    *value = parsed;
    return true;
}

// The message for an option getopt_long refused: ARG is the argument it
// was reading.
std::string OptionError(const char* arg, int result) {
    if (std::strncmp(arg, "--", 2) != 0) {
        return std::string("unknown option '-") + static_cast<char>(optopt) + "'";
    }
    const char* equals = std::strchr(arg, '=');
    const std::size_t nameLength =
        equals == nullptr ? std::strlen(arg + 2) : static_cast<std::size_t>(equals - arg - 2);
    const std::string name(arg + 2, nameLength);
    int matches = 0;
    const OptionSpec* match = nullptr;
    for (const OptionSpec& spec : kOptions) {
        if (name == spec.name) {
            matches = 1;
            match = &spec;
            break;
        }
        if (std::strncmp(spec.name, name.c_str(), name.size()) == 0) {
            ++matches;
            match = &spec;
        }
    }
    if (matches == 0) return "unknown option '--" + name + "'";
    if (matches > 1) return "ambiguous option '--" + name + "'";
    if (match->valueName == nullptr) return std::string("option '--") + match->name + "' takes no value";
    if (result == ':') return std::string("option '--") + match->name + "' needs a value";
    return "bad option '--" + name + "'";
}

// Checks one array of the table: count x width bytes within the limit.
bool CheckArray(const char* what, unsigned long count, unsigned long width, std::string* error) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * width;
    if (bytes <= kMaxArrayBytes) return true;
    *error = "table too large: " + std::to_string(count) + " " + what + " slots of " + std::to_string(width) +
             " bytes are " + std::to_string(bytes) + " bytes, over the limit of " +
             std::to_string(kMaxArrayBytes);
    return false;
}

// Parses the options; returns -1 to go on (with *first the first operand),
// or the exit code.
int ParseOptions(int argc, char** argv, Settings* settings, int* first) {
    option longOptions[kOptionCount + 1] = {};
    for (int i = 0; i < kOptionCount; ++i) {
        longOptions[i].name = kOptions[i].name;
        longOptions[i].has_arg = kOptions[i].valueName != nullptr ? required_argument : no_argument;
        longOptions[i].val = kOptions[i].key;
    }
    bool seen[kOptVersion + 1] = {};
    // '+': stop at the first operand, so NAME=VALUE and #ordinal are never
    // options; ':': tell a missing value from an unknown option.
    opterr = 0;
    for (;;) {
        const int at = optind;
        const int key = getopt_long(argc, argv, "+:h", longOptions, nullptr);
        if (key == -1) break;
        if (key == '?' || key == ':') return Fail(OptionError(argv[at], key) + " (see qvhost --help)");
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& candidate : kOptions) {
            if (candidate.key == key) spec = &candidate;
        }
        if (seen[key]) return Fail(std::string("option '--") + spec->name + "' given twice");
        seen[key] = true;
        bool ok = true;
        switch (key) {
            case kOptHelp:
                PrintHelp();
                return kExitOk;
            case kOptVersion:
                std::printf("qvhost %s\n", VEZIVOD_VERSION);
                return kExitOk;
            case kOptDll:
                settings->dll = optarg;
                break;
            case kOptCapacity:
                ok = ParseCount(optarg, kMaxCapacity, &settings->capacity);
                break;
            case kOptNameWidth:
                ok = ParseCount(optarg, kMaxNameWidth, &settings->nameWidth);
                break;
            case kOptValueWidth:
                ok = ParseCount(optarg, kMaxValueWidth, &settings->valueWidth);
                break;
            case kOptParam:
                settings->param = optarg;
                break;
            case kOptScript:
                settings->script = optarg;
                break;
            case kOptCodepage:
                ok = ParseCodePage(optarg, &settings->codePage);
                break;
            case kOptShowSecrets:
                settings->showSecrets = true;
                break;
            default:
                ok = false;
                break;
        }
        if (!ok) return Fail(std::string("bad value '") + optarg + "' for --" + spec->name + ": " + spec->help);
    }
    *first = optind;
    if (settings->script == nullptr && *first >= argc) return Fail("no export to call (see qvhost --help)");
    if (settings->script != nullptr && *first < argc) return Fail("--script takes no operands");
    std::string error;
    if (!CheckArray("name", settings->capacity, settings->nameWidth, &error) ||
        !CheckArray("value", settings->capacity, settings->valueWidth, &error)) {
        return Fail(error);
    }
    return -1;
}

// --- Lines ------------------------------------------------------------------

enum class LineResult { kLine, kEnd, kLoneCr, kNul, kTooLong, kReadError, kNotUtf16 };

// A file, or standard input, read as text: its bytes as UTF-8, a byte-order
// mark at its start dropped, UTF-16 after a UTF-16 mark. A console is read
// through ReadConsoleW. Holds bytes of what it read: wiped after use.
struct TextInput {
    FILE* file = nullptr;
    HANDLE console = nullptr;
    TextDecoder decoder;
    char decoded[kTextDecoderOut] = {};
    std::size_t decodedCount = 0;
    std::size_t decodedAt = 0;
    long consoleCount = 0;
    long consoleAt = 0;
    bool ended = false;
    bool consoleError = false;
};

constexpr int kBroken = -2;  // UTF-16 that is not

void WipeInput(TextInput* input) {
    Wipe(input->decoded, sizeof(input->decoded));
    Wipe(&input->decoder, sizeof(input->decoder));
    if (input->console != nullptr) Wipe(g_consoleBuffer, sizeof(g_consoleBuffer));
}

// The next raw byte, or EOF.
int RawByte(TextInput* input) {
    if (input->console == nullptr) return std::getc(input->file);
    if (input->consoleAt == input->consoleCount) {
        Wipe(g_consoleBuffer, sizeof(g_consoleBuffer));
        input->consoleAt = 0;
        input->consoleCount = ReadConsoleUtf8(input->console, g_consoleBuffer, sizeof(g_consoleBuffer));
        if (input->consoleCount <= 0) {
            input->consoleError = input->consoleCount < 0;
            input->consoleCount = 0;
            return EOF;
        }
    }
    return static_cast<unsigned char>(g_consoleBuffer[input->consoleAt++]);
}

// The next byte of the text as UTF-8, EOF at its end, kBroken for UTF-16
// that is not.
int TextByte(TextInput* input) {
    while (input->decodedAt == input->decodedCount) {
        input->decodedAt = 0;
        if (input->ended) {
            input->decodedCount = 0;
            return input->decoder.failed ? kBroken : EOF;
        }
        const int raw = RawByte(input);
        if (raw == EOF) {
            input->ended = true;
            input->decodedCount = TextDecoderEnd(&input->decoder, input->decoded);
        } else {
            input->decodedCount = TextDecoderFeed(&input->decoder, static_cast<std::uint8_t>(raw), input->decoded);
        }
        if (input->decoder.failed) return kBroken;
    }
    return static_cast<unsigned char>(input->decoded[input->decodedAt++]);
}

bool InputError(const TextInput* input) {
    return input->console != nullptr ? input->consoleError : std::ferror(input->file) != 0;
}

// Reads one line into buffer (kMaxLine + 1 bytes), without its line end (LF
// or CRLF), and ends it with a zero byte. kEnd: no bytes were left.
LineResult ReadLine(TextInput* file, char* buffer, std::size_t* length) {
    std::size_t n = 0;
    LineResult result = LineResult::kLine;
    for (;;) {
        int c = TextByte(file);
        if (c == kBroken) {
            result = LineResult::kNotUtf16;
            break;
        }
        if (c == EOF) {
            if (InputError(file)) result = LineResult::kReadError;
            else if (n == 0) result = LineResult::kEnd;
            break;
        }
        if (c == '\n') break;
        if (c == '\r') {
            c = TextByte(file);
            if (c == kBroken) {
                result = LineResult::kNotUtf16;
            } else if (c != '\n') {
                result = InputError(file) ? LineResult::kReadError : LineResult::kLoneCr;
            }
            break;
        }
        if (c == '\0') {
            result = LineResult::kNul;
            break;
        }
        if (n == kMaxLine) {
            result = LineResult::kTooLong;
            break;
        }
        buffer[n++] = static_cast<char>(c);
    }
    buffer[n] = '\0';
    *length = n;
    return result;
}

const char* LineError(LineResult result) {
    switch (result) {
        case LineResult::kLoneCr: return "CR without LF (lines end in LF or CRLF)";
        case LineResult::kNul: return "NUL byte";
        case LineResult::kTooLong: return "line longer than 1048576 bytes";
        case LineResult::kReadError: return "cannot be read";
        case LineResult::kNotUtf16: return "not UTF-16 text: half a surrogate pair or half a unit";
        default: return "no line to read";
    }
}

// The console's mode while a secret is typed, given back on Ctrl+C too.
HANDLE g_console = nullptr;
DWORD g_consoleMode = 0;

BOOL WINAPI RestoreConsole(DWORD) {
    if (g_console != nullptr) SetConsoleMode(g_console, g_consoleMode);
    return FALSE;
}

int g_stdinLines = 0;
// Standard input is one text for all the @- that read it: its mark is at its
// start only.
TextInput g_stdin;

// The value TEXT stands for: TEXT itself, or, when it starts with '@', one
// line of a file (@FILE) or of standard input (@-); "@@..." is the text after
// the first '@'. PROMPT names the value on a console.
bool ResolveValue(const char* text, const std::string& prompt, std::string* value, std::string* error) {
    if (text[0] != '@' || text[1] == '@') {
        value->assign(text[0] == '@' ? text + 1 : text);
        return true;
    }
    const char* path = text + 1;
    if (*path == '\0') {
        *error = "'@' without a file name (@@ starts a value with @)";
        return false;
    }
    const bool fromStdin = std::strcmp(path, "-") == 0;
    TextInput fileInput;
    TextInput* input = &g_stdin;
    if (!fromStdin) {
        fileInput.file = _wfopen(WidePath(path).c_str(), L"rb");
        if (fileInput.file == nullptr) {
            *error = std::string("cannot open '") + path + "': " + std::strerror(errno);
            return false;
        }
        std::setvbuf(fileInput.file, g_fileBuffer, _IOFBF, sizeof(g_fileBuffer));
        input = &fileInput;
    } else {
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        DWORD mode = 0;
        g_stdin.file = stdin;
        if (GetConsoleMode(in, &mode)) {
            g_stdin.console = in;
            static const BOOL handlerSet = SetConsoleCtrlHandler(RestoreConsole, TRUE);
            (void)handlerSet;
            g_console = in;
            g_consoleMode = mode;
            SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
            const std::string asked = prompt + ": ";
            WriteUtf8(stderr, asked.data(), asked.size());
            std::fflush(stderr);
        }
    }
    std::size_t length = 0;
    const LineResult result = ReadLine(input, g_valueLine, &length);
    if (fromStdin) {
        ++g_stdinLines;
        if (g_console != nullptr) {
            SetConsoleMode(g_console, g_consoleMode);
            g_console = nullptr;
            std::fputc('\n', stderr);
        }
    } else {
        std::fclose(fileInput.file);
        Wipe(g_fileBuffer, sizeof(g_fileBuffer));
        WipeInput(&fileInput);
    }
    // An empty line read is a mistake far more often than an empty value,
    // which NAME= gives.
    const bool ok = result == LineResult::kLine && length != 0;
    if (ok) {
        value->assign(g_valueLine, length);
    } else {
        *error = std::string(fromStdin ? "standard input" : path) + ":" +
                 std::to_string(fromStdin ? g_stdinLines : 1) + ": " +
                 (result == LineResult::kLine
                      ? "empty line (an empty value is given as NAME= or --param '', not through @)"
                      : LineError(result));
    }
    Wipe(g_valueLine, length + 1);
    return ok;
}

// --- The host ---------------------------------------------------------------

bool CheckOutput(std::string* error) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    *error = std::string("cannot write standard output: ") + std::strerror(errno);
    return false;
}

// The host's block and the two arrays it hands the exports. One byte more
// than the slots take, so that an array of no slots is still an array.
struct HostArrays {
    HostArrays(std::size_t capacity, std::size_t nameWidth, std::size_t valueWidth)
        : names(capacity * nameWidth + 1, '\0'), values(capacity * valueWidth + 1, '\0') {
        block.varCapacity = static_cast<std::uint32_t>(capacity);
        block.nameSlotSize = static_cast<std::uint32_t>(nameWidth);
        block.valueSlotSize = static_cast<std::uint32_t>(valueWidth);
        block.nameSlots = names.data();
        block.valueSlots = values.data();
    }

    std::vector<char> names;
    std::vector<char> values;
    ScriptCallBlock block{};
};

class Host {
public:
    Host(HMODULE module, const Settings& settings)
        : module_(module),
          arrays_(settings.capacity, settings.nameWidth, settings.valueWidth),
          table_(&arrays_.block),
          showSecrets_(settings.showSecrets) {}

    // The table's slots and the parameter text held what the exports were
    // given: secrets among them.
    ~Host() {
        Wipe(arrays_.names.data(), arrays_.names.size());
        Wipe(arrays_.values.data(), arrays_.values.size());
        Wipe(param_);
    }

    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // "NAME=VALUE" or "NAME=@FILE": false with a message when it is malformed,
    // cannot be read or does not fit.
    bool Set(const char* assignment, std::string* error) {
        const char* equals = std::strchr(assignment, '=');
        if (equals == nullptr || equals == assignment) {
            *error = std::string("expected NAME=VALUE, got '") + assignment + "'";
            return false;
        }
        const std::string shownName(assignment, equals);
        std::string name = shownName;
        std::string value;
        bool ok = ToCodePage(&name, "the name '" + shownName + "'", error) &&
                  ResolveValue(equals + 1, shownName, &value, error) &&
                  ToCodePage(&value, "the value of '" + shownName + "'", error);
        if (ok && !table_.Set(name, value)) {
            *error = "variable '" + shownName + "' does not fit the table";
            ok = false;
        }
        Wipe(value);
        return ok;
    }

    // A value the script's check read already, in the code page: taken as it
    // is, never read again.
    bool SetChecked(const std::string& name, const std::string& value, const std::string& shownName,
                    std::string* error) {
        if (table_.Set(name, value)) return true;
        *error = "variable '" + shownName + "' does not fit the table";
        return false;
    }

    void SetParamChecked(std::string* value) {
        Wipe(param_);
        param_.swap(*value);
        table_.block()->paramText = param_.c_str();
    }

    bool SetParam(const char* text, std::string* error) {
        std::string value;
        if (!ResolveValue(text, "parameter text", &value, error) ||
            !ToCodePage(&value, "the parameter text", error)) {
            Wipe(value);
            return false;
        }
        Wipe(param_);
        param_.swap(value);
        table_.block()->paramText = param_.c_str();
        return true;
    }

    // The export a name or "#ordinal" stands for; null with a message when
    // the DLL has none. onCommandLine: the name is an operand, where a
    // NAME=VALUE after the first export is taken for one.
    FARPROC Find(const char* name, std::string* error, bool onCommandLine = false) const {
        FARPROC proc = nullptr;
        if (name[0] == '#') {
            unsigned long ordinal = 0;
            if (!ParseCount(name + 1, 0xFFFF, &ordinal) || ordinal == 0) {
                *error = std::string("bad ordinal '") + name + "' (an ordinal is # and a number from 1 to 65535)";
                return nullptr;
            }
            proc = GetProcAddress(module_, MAKEINTRESOURCEA(ordinal));
        } else if (name[0] != '\0') {
            proc = GetProcAddress(module_, name);
        }
        if (proc == nullptr) {
            *error = std::string("unknown export '") + name + "': the DLL has no export of that name" +
                     (name[0] == '#' ? " or ordinal" : " (names are case-sensitive, such as QV_DESEncrypt)");
            if (onCommandLine && std::strchr(name, '=') != nullptr) {
                *error += "; NAME=VALUE goes before the first export";
            }
        }
        return proc;
    }

    HMODULE module() const { return module_; }

    bool Call(const char* name, std::string* error) {
        const FARPROC proc = Find(name, error);
        if (proc == nullptr) return false;
        const auto fn = reinterpret_cast<ExportFn>(reinterpret_cast<void*>(proc));
        // What the call writes shows against the table as it was.
        std::vector<std::string> before(table_.count());
        for (std::uint32_t i = 0; i < table_.count(); ++i) before[i] = table_.ValueAt(i);
        const std::int32_t result = fn(table_.block());
        for (std::uint32_t i = 0; i < table_.count(); ++i) {
            if (i >= before.size() || table_.ValueAt(i) != before[i]) {
                if (i >= written_.size()) written_.resize(i + 1, false);
                written_[i] = true;
            }
        }
        for (std::string& value : before) Wipe(value);
        const std::string line = std::string(name) + " = " + std::to_string(result) + "\n";
        WriteUtf8(stdout, line.data(), line.size());
        return CheckOutput(error);
    }

    bool Print(const char* shownName, std::string* error) {
        std::string name = shownName;
        if (!ToCodePage(&name, std::string("the name '") + shownName + "'", error)) return false;
        bool found = false;
        std::string value = table_.Get(name, &found);
        if (!found) {
            *error = std::string("'") + shownName + "' is not set: no variable of that name is in the table";
            return false;
        }
        PrintVariable(shownName, value);
        Wipe(value);
        return CheckOutput(error);
    }

    // The variables the calls wrote.
    bool PrintAll(std::string* error) {
        for (std::uint32_t i = 0; i < table_.count(); ++i) {
            if (i >= written_.size() || !written_[i]) continue;
            std::string name = table_.NameAt(i);
            std::string value = table_.ValueAt(i);
            PrintVariable(Shown(name), value);
            Wipe(value);
        }
        return CheckOutput(error);
    }

private:
    // "NAME=VALUE", the value shown in UTF-8; every copy of it wiped. A
    // secret's value only when asked for.
    void PrintVariable(const std::string& shownName, const std::string& value) const {
        if (!showSecrets_ && IsSecretVariable(shownName)) {
            const std::string line = shownName + " (hidden: --show-secrets prints it)\n";
            WriteUtf8(stdout, line.data(), line.size());
            return;
        }
        std::string shown = Shown(value);
        std::string line;
        line.reserve(shownName.size() + shown.size() + 2);
        line.append(shownName).append("=").append(shown).append("\n");
        WriteUtf8(stdout, line.data(), line.size());
        Wipe(shown);
        Wipe(line);
    }

    // The variables the exports read as passwords and keys, and PWD, the
    // plain text of a code.
    static bool IsSecretVariable(const std::string& name) {
        static const char* const kSecrets[] = {"KEY", "PWD1", "SUPERPWD", "ACCESSPWD", "PWD"};
        for (const char* secret : kSecrets) {
            if (name == secret) return true;
        }
        return false;
    }

    HMODULE module_;
    HostArrays arrays_;
    HostTable table_;
    std::string param_;
    bool showSecrets_;
    std::vector<bool> written_;  // by slot: a call added or changed it
};

// The whole text of a script, its lines one after the other, each ended by
// a zero byte; read before anything runs, so that a line that cannot be read
// or is wrong stops the script before its first call. It may hold secrets:
// every buffer it had is wiped before it is freed.
class ScriptText {
public:
    ScriptText() = default;
    ScriptText(const ScriptText&) = delete;
    ScriptText& operator=(const ScriptText&) = delete;
    ~ScriptText() {
        Wipe(data_, capacity_);
        delete[] data_;
    }

    // The most a script may hold: lines and their ends.
    static constexpr std::size_t kMaxBytes = 64u << 20;

    bool Add(const char* line, std::size_t length, int number) {
        if (length + 1 > kMaxBytes - size_) return false;
        if (size_ + length + 1 > capacity_) {
            std::size_t capacity = capacity_ == 0 ? 4096 : capacity_;
            while (capacity < size_ + length + 1) capacity *= 2;
            char* grown = new char[capacity];
            if (size_ != 0) std::memcpy(grown, data_, size_);
            Wipe(data_, capacity_);
            delete[] data_;
            data_ = grown;
            capacity_ = capacity;
        }
        std::memcpy(data_ + size_, line, length);
        data_[size_ + length] = '\0';
        lines_.push_back({size_, number});
        size_ += length + 1;
        return true;
    }

    std::size_t count() const { return lines_.size(); }
    const char* line(std::size_t i) const { return data_ + lines_[i].offset; }
    int number(std::size_t i) const { return lines_[i].number; }

private:
    struct Line {
        std::size_t offset;
        int number;
    };
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::vector<Line> lines_;
};

// A script line split into its command and its argument (the text after the
// first space; empty when there is none).
struct ScriptCommand {
    std::string command;
    const char* argument = "";
};

ScriptCommand SplitLine(const char* line) {
    ScriptCommand split;
    const char* space = std::strchr(line, ' ');
    split.command.assign(line, space != nullptr ? static_cast<std::size_t>(space - line) : std::strlen(line));
    if (space != nullptr) split.argument = space + 1;
    return split;
}

// What a script does, checked before its first line runs: every command and
// its syntax, every export, every value and name (converted into the code
// page, fitting its slot), every @FILE and @- (read now, once: the run takes
// these bytes, so that a call cannot change what a later line reads), the
// variable table as the run will fill it (every variable set, and every
// result of the library's exports, within the capacity and the slots'
// widths), and every print of a variable that no line before it sets.
class ScriptCheck {
public:
    ScriptCheck(const Host& host, const Settings& settings) : host_(host), settings_(settings) {
        // The library's own exports (kOperations), known by address so that
        // an ordinal counts too.
        for (std::size_t i = 0; i < kOperationCount; ++i) {
            const char* name = kOperations[i].dllExport;
            own_[i] = name != nullptr ? GetProcAddress(host.module(), name) : nullptr;
        }
    }

    ScriptCheck(const ScriptCheck&) = delete;
    ScriptCheck& operator=(const ScriptCheck&) = delete;
    ~ScriptCheck() {
        for (Checked& checked : values_) Wipe(checked.value);
    }

    // What line index set, read by the check: the name in the code page and
    // the value (for param, the value alone). The run takes it over.
    struct Checked {
        std::string name;
        std::string value;
    };
    Checked& Value(std::size_t index) { return values_[index]; }

    // Room for every line's values at once: a vector that grew would free
    // the short strings it moved without wiping them.
    void Reserve(std::size_t lines) { values_.resize(lines); }

    // Line index of the script (from 0, in order).
    bool Line(std::size_t index, const char* line, std::string* error) {
        const ScriptCommand split = SplitLine(line);
        if (split.command == "set") return CheckSet(split.argument, &values_[index], error);
        if (split.command == "param") {
            return CheckValue(split.argument, "parameter text", "the parameter text", 0, &values_[index].value,
                              error);
        }
        if (split.command == "call") {
            if (*split.argument == '\0') {
                *error = "'call' needs an export: call EXPORT";
                return false;
            }
            const FARPROC proc = host_.Find(split.argument, error);
            if (proc == nullptr) return false;
            return NoteOutputs(proc, split.argument, error);
        }
        if (split.command == "print") return CheckPrint(split.argument, error);
        *error = "unknown command '" + split.command +
                 "' (a line is set NAME=VALUE, param TEXT, call EXPORT or print NAME)";
        return false;
    }

private:
    bool CheckSet(const char* assignment, Checked* checked, std::string* error) {
        const char* equals = std::strchr(assignment, '=');
        if (equals == nullptr || equals == assignment) {
            *error = std::string("expected set NAME=VALUE, got 'set ") + assignment + "'";
            return false;
        }
        const std::string shownName(assignment, equals);
        std::string name = shownName;
        if (!ToCodePage(&name, "the name '" + shownName + "'", error)) return false;
        if (name.size() + 3 > settings_.nameWidth) {
            *error = "the name '" + shownName + "' does not fit a name slot of " + std::to_string(settings_.nameWidth) +
                     " bytes (it takes its length + 3; --name-width sets it)";
            return false;
        }
        if (!CheckValue(equals + 1, shownName, "the value of '" + shownName + "'", settings_.valueWidth,
                        &checked->value, error)) {
            return false;
        }
        checked->name = name;
        if (!Known(name)) {
            if (set_.size() + outputs_.size() >= settings_.capacity) {
                *error = "variable '" + shownName + "' does not fit the table: it holds " +
                         std::to_string(settings_.capacity) + " variables (--capacity sets it)";
                return false;
            }
            set_.push_back(name);
        }
        return true;
    }

    // A value as it will be given: read (@FILE, @-), converted, and within
    // width bytes with its terminator (0: any width), into *value.
    bool CheckValue(const char* text, const std::string& prompt, const std::string& what, unsigned long width,
                    std::string* value, std::string* error) {
        bool ok = ResolveValue(text, prompt, value, error) && ToCodePage(value, what, error);
        if (ok && width != 0 && value->size() + 1 > width) {
            *error = what + " does not fit a value slot of " + std::to_string(width) +
                     " bytes (it takes its length + 1; --value-width sets it)";
            ok = false;
        }
        if (!ok) Wipe(*value);
        return ok;
    }

    bool CheckPrint(const char* shownName, std::string* error) {
        if (*shownName == '\0') {
            *error = "'print' needs a variable: print NAME";
            return false;
        }
        std::string name = shownName;
        if (!ToCodePage(&name, std::string("the name '") + shownName + "'", error)) return false;
        if (Known(name) || unknownOutputs_) return true;
        *error = std::string("'") + shownName + "' is not set: no line before this one sets it (set " + shownName +
                 "=VALUE, or a call that sets it); names are case-sensitive";
        return false;
    }

    // An export of the library sets what it leaves, which must find room in
    // the table as the run fills it: the DLL drops a result that does not
    // fit, and the script would go on without it. Another DLL's export may
    // set anything, so prints after it are checked when they run.
    bool NoteOutputs(FARPROC proc, const char* exportName, std::string* error) {
        for (std::size_t i = 0; i < kOperationCount; ++i) {
            if (own_[i] == nullptr || proc != own_[i]) continue;
            const OperationEntry& row = kOperations[i];
            if (row.dllResult == nullptr) return true;
            return AddOutput(row.dllResult, row.dllResultSize, row.dllResultWhat, exportName, error);
        }
        unknownOutputs_ = true;
        return true;
    }

    static_assert(OperationRow(OperationId::kEncrypt).dllResultSize == kPasswordCodeSize &&
                      OperationRow(OperationId::kEncryptData).dllResultSize == kPasswordCodeSize &&
                      OperationRow(OperationId::kDecrypt).dllResultSize == kPasswordBlockSize + 1,
                  "kOperations: a result's size differs from what the export writes");

    // size: the most bytes the result takes with its terminator.
    bool AddOutput(const char* name, std::size_t size, const char* what, const char* exportName,
                   std::string* error) {
        const std::string result = std::string("the result '") + name + "' of " + exportName;
        if (size > settings_.valueWidth) {
            *error = result + " may not fit a value slot of " + std::to_string(settings_.valueWidth) + " bytes (" +
                     what + " takes up to " + std::to_string(size) + "; --value-width sets it)";
            return false;
        }
        if (Known(name)) return true;
        if (std::strlen(name) + 3 > settings_.nameWidth) {
            *error = result + " does not fit a name slot of " + std::to_string(settings_.nameWidth) +
                     " bytes (--name-width sets it)";
            return false;
        }
        if (set_.size() + outputs_.size() >= settings_.capacity) {
            *error = result + " does not fit the table: it holds " + std::to_string(settings_.capacity) +
                     " variables (--capacity sets it)";
            return false;
        }
        outputs_.push_back(name);
        return true;
    }

    bool Known(const std::string& name) const {
        for (const std::string& known : set_) {
            if (known == name) return true;
        }
        for (const std::string& known : outputs_) {
            if (known == name) return true;
        }
        return false;
    }

    const Host& host_;
    const Settings& settings_;
    std::vector<std::string> set_;
    std::vector<std::string> outputs_;
    FARPROC own_[kOperationCount] = {};  // by row of kOperations; nullptr: no export
    bool unknownOutputs_ = false;
    std::vector<Checked> values_;
};

// Runs one script line (a zero-ended text) with what the check read for it;
// false with a message.
bool RunLine(Host& host, char* line, ScriptCheck::Checked* checked, std::string* error) {
    char* space = std::strchr(line, ' ');
    const char* argument = "";
    if (space != nullptr) {
        *space = '\0';
        argument = space + 1;
    }
    if (std::strcmp(line, "set") == 0) {
        const char* equals = std::strchr(argument, '=');
        const std::string shownName(argument, equals != nullptr ? equals : argument + std::strlen(argument));
        return host.SetChecked(checked->name, checked->value, shownName, error);
    }
    if (std::strcmp(line, "param") == 0) {
        host.SetParamChecked(&checked->value);
        return true;
    }
    if (std::strcmp(line, "call") == 0 && *argument != '\0') return host.Call(argument, error);
    if (std::strcmp(line, "print") == 0 && *argument != '\0') return host.Print(argument, error);
    if (space != nullptr) *space = ' ';
    *error = std::string("unknown command '") + line + "'";
    return false;
}

// Reads a whole script into text, its commands without their leading
// blanks; blank lines and comments are left out. Returns the exit code.
int ReadScript(const char* path, ScriptText* text) {
    TextInput script;
    script.file = _wfopen(WidePath(path).c_str(), L"rb");
    if (script.file == nullptr) {
        return Fail(std::string("cannot open the script '") + path + "': " + std::strerror(errno));
    }
    std::setvbuf(script.file, g_scriptBuffer, _IOFBF, sizeof(g_scriptBuffer));
    int lineNumber = 0;
    int status = kExitOk;
    while (status == kExitOk) {
        std::size_t length = 0;
        const LineResult result = ReadLine(&script, g_scriptLine, &length);
        if (result == LineResult::kEnd) break;
        ++lineNumber;
        std::string error;
        if (result != LineResult::kLine) {
            error = LineError(result);
        } else {
            const std::size_t blanks = std::strspn(g_scriptLine, " \t");
            const char* start = g_scriptLine + blanks;
            if (*start != '\0' && *start != '#' && !text->Add(start, length - blanks, lineNumber)) {
                error = "the script is longer than " + std::to_string(ScriptText::kMaxBytes) + " bytes";
            }
        }
        if (!error.empty()) status = Fail(std::string(path) + ":" + std::to_string(lineNumber) + ": " + error);
        Wipe(g_scriptLine, length + 1);
    }
    if (status == kExitOk && std::ferror(script.file) != 0) {
        status = Fail(std::string("cannot read the script '") + path + "'");
    }
    std::fclose(script.file);
    Wipe(g_scriptBuffer, sizeof(g_scriptBuffer));
    WipeInput(&script);
    return status;
}

// Runs a script file: read whole and checked line by line before its first
// line runs. Returns the exit code.
int RunScript(Host& host, const Settings& settings, const char* path) {
    ScriptText text;
    int status = ReadScript(path, &text);
    if (status != kExitOk) return status;
    ScriptCheck check(host, settings);
    check.Reserve(text.count());
    for (std::size_t i = 0; i < text.count(); ++i) {
        std::string error;
        if (!check.Line(i, text.line(i), &error)) {
            return Fail(std::string(path) + ":" + std::to_string(text.number(i)) + ": " + error +
                        " (nothing was run)");
        }
    }
    for (std::size_t i = 0; i < text.count() && status == kExitOk; ++i) {
        const char* line = text.line(i);
        const std::size_t length = std::strlen(line);
        std::memcpy(g_scriptLine, line, length + 1);
        std::string error;
        ScriptCheck::Checked& checked = check.Value(i);
        if (!RunLine(host, g_scriptLine, &checked, &error)) {
            status = Fail(std::string(path) + ":" + std::to_string(text.number(i)) + ": " + error);
        }
        Wipe(checked.value);
        Wipe(g_scriptLine, length + 1);
    }
    return status;
}

// The machine a PE file is built for (IMAGE_FILE_MACHINE_*), 0 when path is
// not a PE file or cannot be read.
WORD MachineOf(const std::string& path) {
    FILE* file = _wfopen(WidePath(path.c_str()).c_str(), L"rb");
    if (file == nullptr) return 0;
    unsigned char header[64] = {};
    WORD machine = 0;
    if (std::fread(header, 1, sizeof(header), file) == sizeof(header) && header[0] == 'M' && header[1] == 'Z') {
        const long offset = static_cast<long>(header[60] | (header[61] << 8) | (header[62] << 16)) |
                            static_cast<long>(static_cast<unsigned long>(header[63]) << 24);
        unsigned char pe[6] = {};
        if (offset > 0 && std::fseek(file, offset, SEEK_SET) == 0 &&
            std::fread(pe, 1, sizeof(pe), file) == sizeof(pe) && pe[0] == 'P' && pe[1] == 'E' && pe[2] == 0 && pe[3] == 0) {
            machine = static_cast<WORD>(pe[4] | (pe[5] << 8));
        }
    }
    std::fclose(file);
    return machine;
}

// Why a DLL did not load, in words, with what to do about it.
std::string LoadFailure(const std::string& dll, bool named, DWORD error) {
    char reason[256];
    SystemReason(error, reason, sizeof(reason));
    const std::string code = " (error " + std::to_string(error) + ": " + reason + ")";
    const std::string head = "cannot load '" + dll + "': ";
#ifdef _WIN64
    const WORD own = IMAGE_FILE_MACHINE_AMD64;
    const WORD other = IMAGE_FILE_MACHINE_I386;
    const char* ownWidth = "64-bit";
    const char* otherWidth = "32-bit";
#else
    const WORD own = IMAGE_FILE_MACHINE_I386;
    const WORD other = IMAGE_FILE_MACHINE_AMD64;
    const char* ownWidth = "32-bit";
    const char* otherWidth = "64-bit";
#endif
    if (error == ERROR_MOD_NOT_FOUND) {
        if (GetFileAttributesW(WidePath(dll.c_str()).c_str()) == INVALID_FILE_ATTRIBUTES) {
            return head + "there is no such file" + (named ? "" : " beside qvhost.exe (--dll names another)") + code;
        }
        return head + "a DLL that it needs is missing" + code;
    }
    if (error == ERROR_BAD_EXE_FORMAT) {
        const WORD machine = MachineOf(dll);
        if (machine == 0) return head + "it is not a Windows DLL" + code;
        if (machine == other) {
            return head + "it is a " + otherWidth + " DLL, and this qvhost.exe is " + ownWidth + ": load it with the " +
                   otherWidth + " qvhost.exe" + code;
        }
        if (machine != own) {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "0x%04x", static_cast<unsigned>(machine));
            return head + "it is a DLL for another processor (machine " + hex + "), not a " + ownWidth +
                   " Windows DLL" + code;
        }
        return head + "it is not a valid " + ownWidth + " Windows DLL" + code;
    }
    return head + reason + " (error " + std::to_string(error) + ")";
}

int Run(int argc, char** argv) {
    Settings settings;
    int first = 0;
    const int parsed = ParseOptions(argc, argv, &settings, &first);
    if (parsed >= 0) return parsed;
    g_codePage = settings.codePage;
    const std::string dll = settings.dll != nullptr ? settings.dll : DllBesideProgram();
    HMODULE module = settings.dll != nullptr ? LoadLibraryW(WidePath(dll.c_str()).c_str()) : LoadLibraryA(dll.c_str());
    if (module == nullptr) return Fail(LoadFailure(dll, settings.dll != nullptr, GetLastError()));
    int status = kExitOk;
    {
        Host host(module, settings);
        std::string error;
        if (settings.param != nullptr && !host.SetParam(settings.param, &error)) {
            status = Fail(error);
        } else if (settings.script != nullptr) {
            status = RunScript(host, settings, settings.script);
        } else {
            int i = first;
            while (i < argc && std::strchr(argv[i], '=') != nullptr) ++i;
            const int exports = i;
            bool ok = exports < argc;
            if (!ok) error = "no export to call (see qvhost --help)";
            // Every export is found before anything is set or called.
            for (int e = exports; ok && e < argc; ++e) ok = host.Find(argv[e], &error, true) != nullptr;
            for (i = first; ok && i < exports; ++i) ok = host.Set(argv[i], &error);
            for (; ok && i < argc; ++i) ok = host.Call(argv[i], &error);
            if (ok) ok = host.PrintAll(&error);
            if (!ok) status = Fail(error);
        }
    }
    FreeLibrary(module);
    return status;
}

// Allocation cannot fail within the limits above; should it all the same,
// the answer is one line and exit 2, never an exception out of main.
void OutOfMemory() {
    std::fputs("qvhost: out of memory\n", stderr);
    std::_Exit(kExitError);
}

}  // namespace

// The command line through its wide form, as UTF-8 (wmain, -municode): the
// narrow one is the ANSI code page's, best-fit mapped.
int wmain(int argc, wchar_t** wideArgv) {
    std::set_new_handler(OutOfMemory);
    char** argv = Utf8Arguments(argc, wideArgv);
    if (argv == nullptr) OutOfMemory();
    // Read and print bytes as they are (text is converted here), with LF
    // line ends.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    std::setvbuf(stdout, g_stdoutBuffer, _IOFBF, sizeof(g_stdoutBuffer));
    std::setvbuf(stdin, g_stdinBuffer, _IOFBF, sizeof(g_stdinBuffer));

    int status = Run(argc, argv);

    // A failure is never success: output that was not written is an error.
    const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
    const int savedErrno = errno;
    const bool closed = std::fclose(stdout) == 0;
    if (status == kExitOk && (!written || !closed)) {
        status = Fail(std::string("cannot write standard output: ") + std::strerror(written ? errno : savedErrno));
    }
    Wipe(g_stdoutBuffer, sizeof(g_stdoutBuffer));
    Wipe(g_stdinBuffer, sizeof(g_stdinBuffer));
    WipeInput(&g_stdin);
    WipeArguments(argc, argv);
    return status;
}
