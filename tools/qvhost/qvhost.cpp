// qvhost: loads VEZIVOD.dll the way a setup program does and runs its exports
// on one ScriptCallBlock, from the command line or from a small script.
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
#include "tools/common/dll_beside_program.h"
#include "tools/common/host_table.h"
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

void Wipe(void* data, std::size_t size) {
    if (size != 0) SecureZeroMemory(data, size);
}

// Wipes the whole of a string's storage, not only its current text.
void Wipe(std::string& text) {
    text.resize(text.capacity());
    Wipe(&text[0], text.size());
    text.clear();
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "qvhost: %s\n", message.c_str());
    return kExitError;
}

// --- Options ----------------------------------------------------------------

enum OptionKey : int {
    kOptDll = 256,
    kOptCapacity,
    kOptNameWidth,
    kOptValueWidth,
    kOptParam,
    kOptScript,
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
    "call and every variable as NAME=VALUE after the last.\n"
    "\n"
    "A script has one command a line: set NAME=VALUE, param TEXT, call EXPORT,\n"
    "print NAME; blank lines and lines starting with # are skipped. Lines end\n"
    "in LF or CRLF; a CR alone, a NUL byte or a line over 1048576 bytes is an\n"
    "error.\n"
    "\n"
    "A VALUE or TEXT starting with @ is read from a file, so that no secret\n"
    "needs the command line: @FILE is the first line of FILE, @- the next line\n"
    "of standard input (typed without echo on a console), @@TEXT is @TEXT.\n"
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

enum class LineResult { kLine, kEnd, kLoneCr, kNul, kTooLong, kReadError };

// Reads one line into buffer (kMaxLine + 1 bytes), without its line end (LF
// or CRLF), and ends it with a zero byte. kEnd: no bytes were left.
LineResult ReadLine(FILE* file, char* buffer, std::size_t* length) {
    std::size_t n = 0;
    LineResult result = LineResult::kLine;
    for (;;) {
        int c = std::getc(file);
        if (c == EOF) {
            if (std::ferror(file)) result = LineResult::kReadError;
            else if (n == 0) result = LineResult::kEnd;
            break;
        }
        if (c == '\n') break;
        if (c == '\r') {
            c = std::getc(file);
            if (c != '\n') result = std::ferror(file) ? LineResult::kReadError : LineResult::kLoneCr;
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
    FILE* file = stdin;
    if (!fromStdin) {
        file = std::fopen(path, "rb");
        if (file == nullptr) {
            *error = std::string("cannot open '") + path + "': " + std::strerror(errno);
            return false;
        }
        std::setvbuf(file, g_fileBuffer, _IOFBF, sizeof(g_fileBuffer));
    } else {
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        DWORD mode = 0;
        if (GetConsoleMode(in, &mode)) {
            static const BOOL handlerSet = SetConsoleCtrlHandler(RestoreConsole, TRUE);
            (void)handlerSet;
            g_console = in;
            g_consoleMode = mode;
            SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
            std::fprintf(stderr, "%s: ", prompt.c_str());
            std::fflush(stderr);
        }
    }
    std::size_t length = 0;
    const LineResult result = ReadLine(file, g_valueLine, &length);
    if (fromStdin) {
        ++g_stdinLines;
        if (g_console != nullptr) {
            SetConsoleMode(g_console, g_consoleMode);
            g_console = nullptr;
            std::fputc('\n', stderr);
        }
    } else {
        std::fclose(file);
        Wipe(g_fileBuffer, sizeof(g_fileBuffer));
    }
    const bool ok = result == LineResult::kLine;
    if (ok) {
        value->assign(g_valueLine, length);
    } else {
        *error = std::string(fromStdin ? "standard input" : path) + ":" +
                 std::to_string(fromStdin ? g_stdinLines : 1) + ": " + LineError(result);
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
          table_(&arrays_.block) {}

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
        const std::string name(assignment, equals);
        std::string value;
        bool ok = ResolveValue(equals + 1, name, &value, error);
        if (ok && !table_.Set(name, value)) {
            *error = "variable '" + name + "' does not fit the table";
            ok = false;
        }
        Wipe(value);
        return ok;
    }

    bool SetParam(const char* text, std::string* error) {
        std::string value;
        if (!ResolveValue(text, "parameter text", &value, error)) return false;
        Wipe(param_);
        param_.swap(value);
        table_.block()->paramText = param_.c_str();
        return true;
    }

    bool Call(const char* name, std::string* error) {
        FARPROC proc = nullptr;
        if (name[0] == '#') {
            unsigned long ordinal = 0;
            if (!ParseCount(name + 1, 0xFFFF, &ordinal) || ordinal == 0) {
                *error = std::string("bad ordinal '") + name + "'";
                return false;
            }
            proc = GetProcAddress(module_, MAKEINTRESOURCEA(ordinal));
        } else if (name[0] != '\0') {
            proc = GetProcAddress(module_, name);
        }
        if (proc == nullptr) {
            *error = std::string("unknown export '") + name + "'";
            return false;
        }
        const auto fn = reinterpret_cast<ExportFn>(reinterpret_cast<void*>(proc));
        const std::int32_t result = fn(table_.block());
        std::printf("%s = %ld\n", name, static_cast<long>(result));
        return CheckOutput(error);
    }

    bool Print(const char* name, std::string* error) {
        std::string value = table_.Get(name);
        std::printf("%s=%s\n", name, value.c_str());
        Wipe(value);
        return CheckOutput(error);
    }

    bool PrintAll(std::string* error) {
        for (std::uint32_t i = 0; i < table_.count(); ++i) {
            std::string name = table_.NameAt(i);
            std::string value = table_.ValueAt(i);
            std::printf("%s=%s\n", name.c_str(), value.c_str());
            Wipe(value);
        }
        return CheckOutput(error);
    }

private:
    HMODULE module_;
    HostArrays arrays_;
    HostTable table_;
    std::string param_;
};

// Runs one script line (a zero-ended text); false with a message.
bool RunLine(Host& host, char* line, std::string* error) {
    char* space = std::strchr(line, ' ');
    const char* argument = "";
    if (space != nullptr) {
        *space = '\0';
        argument = space + 1;
    }
    if (std::strcmp(line, "set") == 0) return host.Set(argument, error);
    if (std::strcmp(line, "param") == 0) return host.SetParam(argument, error);
    if (std::strcmp(line, "call") == 0 && *argument != '\0') return host.Call(argument, error);
    if (std::strcmp(line, "print") == 0 && *argument != '\0') return host.Print(argument, error);
    if (space != nullptr) *space = ' ';
    *error = std::string("unknown command '") + line + "'";
    return false;
}

// Runs a script file; returns the exit code.
int RunScript(Host& host, const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return Fail(std::string("cannot open script '") + path + "': " + std::strerror(errno));
    std::setvbuf(file, g_scriptBuffer, _IOFBF, sizeof(g_scriptBuffer));
    int lineNumber = 0;
    int status = kExitOk;
    while (status == kExitOk) {
        std::size_t length = 0;
        const LineResult result = ReadLine(file, g_scriptLine, &length);
        if (result == LineResult::kEnd) break;
        ++lineNumber;
        std::string error;
        if (result != LineResult::kLine) {
            error = LineError(result);
        } else {
            char* start = g_scriptLine + std::strspn(g_scriptLine, " \t");
            if (*start != '\0' && *start != '#') RunLine(host, start, &error);
        }
        if (!error.empty()) status = Fail(std::string(path) + ":" + std::to_string(lineNumber) + ": " + error);
        Wipe(g_scriptLine, length + 1);
    }
    std::fclose(file);
    Wipe(g_scriptBuffer, sizeof(g_scriptBuffer));
    return status;
}

int Run(int argc, char** argv) {
    Settings settings;
    int first = 0;
    const int parsed = ParseOptions(argc, argv, &settings, &first);
    if (parsed >= 0) return parsed;
    const std::string dll = settings.dll != nullptr ? settings.dll : DllBesideProgram();
    HMODULE module = LoadLibraryA(dll.c_str());
    if (module == nullptr) {
        return Fail("cannot load '" + dll + "' (error " + std::to_string(GetLastError()) + ")");
    }
    int status = kExitOk;
    {
        Host host(module, settings);
        std::string error;
        if (settings.param != nullptr && !host.SetParam(settings.param, &error)) {
            status = Fail(error);
        } else if (settings.script != nullptr) {
            status = RunScript(host, settings.script);
        } else {
            int i = first;
            bool ok = true;
            for (; ok && i < argc && std::strchr(argv[i], '=') != nullptr; ++i) ok = host.Set(argv[i], &error);
            if (ok && i >= argc) {
                ok = false;
                error = "no export to call (see qvhost --help)";
            }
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

int main(int argc, char** argv) {
    std::set_new_handler(OutOfMemory);
    // Values are bytes: read and print them as they are, with LF line ends.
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
    return status;
}
