// Command lines parsed with getopt_long, the C library's own parser (glibc
// natively, MinGW-w64's on Windows), so both builds read them alike:
// "--name value" and "--name=value", "--" ends the options, options may
// stand before or after the operands.
#include "command_line.h"

#include <getopt.h>

#include <cstdarg>
#include <cstring>

#include "commands.h"
#include "platform.h"

namespace vezivod {
namespace {

// getopt_long hands back a long option as id + kIdBase, above every letter.
constexpr int kIdBase = 0x100;

const char* gCommand = nullptr;

// Room for a few warning lines; one that does not fit is cut, never lost
// whole.
char gWarnings[1024];
std::size_t gWarningsLength = 0;

// Every command takes -h and --help.
const OptionSpec kHelpOption = {kOptHelp, "help", 'h', nullptr, "print this help and exit"};

std::size_t OptionCount(const CommandSpec& command) { return command.optionCount + 1; }

const OptionSpec& OptionAt(const CommandSpec& command, std::size_t i) {
    return i < command.optionCount ? command.options[i] : kHelpOption;
}

const OptionSpec* FindById(const CommandSpec& command, int id) {
    for (std::size_t i = 0; i < OptionCount(command); ++i) {
        if (OptionAt(command, i).id == id) return &OptionAt(command, i);
    }
    return nullptr;
}

const OptionSpec* FindByLetter(const CommandSpec& command, int letter) {
    for (std::size_t i = 0; i < OptionCount(command); ++i) {
        if (letter != 0 && OptionAt(command, i).letter == letter) return &OptionAt(command, i);
    }
    return nullptr;
}

// Exact names only: getopt_long also takes an unambiguous prefix ("--ke"),
// which would change meaning the day another option starts the same way.
const OptionSpec* FindByName(const CommandSpec& command, const char* name, std::size_t length) {
    for (std::size_t i = 0; i < OptionCount(command); ++i) {
        const OptionSpec& spec = OptionAt(command, i);
        if (spec.name != nullptr && std::strlen(spec.name) == length && std::strncmp(spec.name, name, length) == 0) {
            return &spec;
        }
    }
    return nullptr;
}

// An option as the user writes it: "--key", or "-o" when it has no long name
// or was given by its letter.
struct Spelling {
    char text[40];
};

Spelling Spell(const OptionSpec& spec, bool byLetter = false) {
    Spelling spelling{};
    if (spec.name == nullptr || (byLetter && spec.letter != 0)) {
        std::snprintf(spelling.text, sizeof(spelling.text), "-%c", spec.letter);
    } else {
        std::snprintf(spelling.text, sizeof(spelling.text), "--%s", spec.name);
    }
    return spelling;
}

// The name in an argument "--name" or "--name=value", and whether it has "=".
std::size_t LongNameLength(const char* argument, bool* hasValue) {
    const char* name = argument + 2;
    const char* equals = std::strchr(name, '=');
    *hasValue = equals != nullptr;
    return equals != nullptr ? static_cast<std::size_t>(equals - name) : std::strlen(name);
}

// One line for what getopt_long refused: an unknown option, a value missing
// or one given to an option that takes none. A long option's argument is
// the last one getopt_long stepped over; the message never repeats an
// option's value. An unknown letter in an argument that could be the
// operand ("-secret" as a password) is most likely that operand: the message
// shows the spelling that passes it, "--" before it, by the operand's name,
// never its text (a password would end up in a log).
int OptionError(const CommandSpec& command, char** argv, const char* current, const Args& args) {
    if (optopt != 0 && optopt < kIdBase) {
        const auto letter = static_cast<unsigned char>(optopt);
        const OptionSpec* spec = FindByLetter(command, letter);
        if (spec != nullptr && spec->value != nullptr) {
            return UsageError("option '%s' needs a value", Spell(*spec, true).text);
        }
        if (letter < 0x20 || letter >= 0x7F) return UsageError("unknown option (byte 0x%02x)", letter);
        if (current != nullptr && current[0] == '-' && current[1] != '-' && command.maxOperands > 0 &&
            args.operandCount < command.maxOperands) {
            return UsageError("unknown option '-%c'; to pass a %s that starts with '-', put '--' before it: "
                              "'vezivod %s ... -- %s'",
                              letter, command.operand, command.name, command.operand);
        }
        return UsageError("unknown option '-%c'", letter);
    }
    const char* argument = argv[optind - 1];
    bool hasValue = false;
    const std::size_t length = LongNameLength(argument, &hasValue);
    const OptionSpec* spec = FindByName(command, argument + 2, length);
    if (spec == nullptr) return UsageError("unknown option '--%.*s'", static_cast<int>(length), argument + 2);
    if (hasValue && spec->value == nullptr) return UsageError("option '%s' takes no value", Spell(*spec).text);
    return UsageError("option '%s' needs a value", Spell(*spec).text);
}

bool AddOperand(const CommandSpec& command, const char* text, Args* args) {
    if (args->operandCount == command.maxOperands) {
        UsageError("too many operands (one %s)", command.operand);
        return false;
    }
    args->operands[args->operandCount++] = text;
    return true;
}

// The option getopt_long just returned, checked and stored.
bool TakeOption(const CommandSpec& command, int c, int argc, char** argv, Args* args, int* status) {
    *status = kExitUsage;
    const OptionSpec* spec = c >= kIdBase ? FindById(command, c - kIdBase) : FindByLetter(command, c);
    if (spec == nullptr) {
        UsageError("unknown option");
        return false;
    }
    // A value in the next argument (not after "=" or glued to a letter).
    const bool separateValue = spec->value != nullptr && optind <= argc && optarg == argv[optind - 1];
    if (c >= kIdBase) {
        const char* argument = argv[optind - (separateValue ? 2 : 1)];
        bool hasValue = false;
        const std::size_t length = LongNameLength(argument, &hasValue);
        if (FindByName(command, argument + 2, length) != spec) {
            UsageError("unknown option '--%.*s'", static_cast<int>(length), argument + 2);
            return false;
        }
    }
    if (spec->id == kOptHelp) {
        PrintCommandHelp(command, stdout);
        *status = kExitOk;
        return false;
    }
    const bool byLetter = c < kIdBase;
    if (args->values[spec->id] != nullptr) {
        UsageError("option '%s' given twice", Spell(*spec, byLetter).text);
        return false;
    }
    // "--key --access X" is a forgotten value far more often than a key that
    // starts with "--"; such a value can still be given as --key=--VALUE.
    if (separateValue && std::strncmp(optarg, "--", 2) == 0) {
        if (byLetter) {
            UsageError("option '%s' needs a value", Spell(*spec, true).text);
        } else {
            UsageError("option '--%s' needs a value (one that starts with '--' is written --%s=VALUE)",
                       spec->name, spec->name);
        }
        return false;
    }
    args->values[spec->id] = spec->value != nullptr ? optarg : argv[optind - 1];
    return true;
}

bool CheckChoices(const CommandSpec& command, const Args& args) {
    for (std::size_t i = 0; i < command.choiceCount; ++i) {
        const OptionChoice& choice = command.choices[i];
        const Spelling first = Spell(*FindById(command, choice.first));
        const Spelling second = Spell(*FindById(command, choice.second));
        if (args.Has(choice.first) && args.Has(choice.second)) {
            UsageError("options '%s' and '%s' exclude each other", first.text, second.text);
            return false;
        }
        if (choice.required && !args.Has(choice.first) && !args.Has(choice.second)) {
            UsageError("option '%s' or '%s' is required", first.text, second.text);
            return false;
        }
    }
    return true;
}

}  // namespace

void SpellOptions(const CommandSpec& command, int argc, char** argv, char* text, std::size_t size) {
    std::size_t used = 0;
    text[0] = '\0';
    auto add = [&](const char* piece) {
        const int wrote = std::snprintf(text + used, size - used, " %s", piece);
        if (wrote > 0) used += static_cast<std::size_t>(wrote) < size - used ? static_cast<std::size_t>(wrote)
                                                                                : size - used - 1;
    };
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument[0] != '-' || argument[1] == '\0') continue;
        const OptionSpec* spec = nullptr;
        bool glued = false;
        if (argument[1] == '-') {
            bool hasValue = false;
            const std::size_t length = LongNameLength(argument, &hasValue);
            spec = FindByName(command, argument + 2, length);
            glued = hasValue;
            if (spec == nullptr) {
                char name[64];
                std::snprintf(name, sizeof name, "--%.*s", static_cast<int>(length < 40 ? length : 40), argument + 2);
                add(name);
                continue;
            }
        } else {
            spec = FindByLetter(command, static_cast<unsigned char>(argument[1]));
            glued = argument[2] != '\0';
            if (spec == nullptr) continue;
        }
        char piece[96];
        std::snprintf(piece, sizeof piece, "%s%s%s", Spell(*spec, argument[1] != '-').text,
                      spec->value != nullptr ? " " : "", spec->value != nullptr ? spec->value : "");
        add(piece);
        if (spec->value != nullptr && !glued) ++i;
    }
}

const char* OptionName(const CommandSpec& command, OptionId id) {
    static Spelling spelling;
    const OptionSpec* spec = FindById(command, id);
    spelling = spec != nullptr ? Spell(*spec) : Spelling{"?"};
    return spelling.text;
}

void SetMessageCommand(const char* name) { gCommand = name; }

namespace {

// "vezivod: COMMAND: " and the message, without the line end.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 0)))
#endif
void PrintMessage(const char* format, va_list args) {
    // One write, in UTF-8: a message may name a character of the user's
    // text, which a Windows console gets through its wide form.
    char line[1024];
    int length = std::snprintf(line, sizeof(line), "vezivod: %s%s", gCommand != nullptr ? gCommand : "",
                               gCommand != nullptr ? ": " : "");
    if (length < 0) length = 0;
    const int more = std::vsnprintf(line + length, sizeof(line) - static_cast<std::size_t>(length), format, args);
    std::size_t used = static_cast<std::size_t>(length) + (more > 0 ? static_cast<std::size_t>(more) : 0);
    if (used >= sizeof(line)) used = sizeof(line) - 1;
    WriteUtf8(stderr, line, used);
}

}  // namespace

int UsageError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    PrintMessage(format, args);
    va_end(args);
    if (gCommand != nullptr) {
        std::fprintf(stderr, " (see 'vezivod %s --help')\n", gCommand);
    } else {
        std::fputs(" (see 'vezivod --help')\n", stderr);
    }
    return kExitUsage;
}

int Refuse(const char* format, ...) {
    va_list args;
    va_start(args, format);
    PrintMessage(format, args);
    va_end(args);
    std::fputc('\n', stderr);
    return kExitUsage;
}

int Fail(const char* message) { return Refuse("%s", message); }

namespace {

// Keeps "vezivod: COMMAND: TAG: MESSAGE" for FinishOutput.
void KeepMessage(const char* tag, const char* format, va_list args) {
    // A line end must fit after whatever the message leaves.
    const std::size_t room = sizeof(gWarnings) - 1 - gWarningsLength;
    if (room < 2) return;
    int length = std::snprintf(gWarnings + gWarningsLength, room, "vezivod: %s%s%s: ",
                               gCommand != nullptr ? gCommand : "", gCommand != nullptr ? ": " : "", tag);
    if (length > 0 && static_cast<std::size_t>(length) < room) {
        const int more = std::vsnprintf(gWarnings + gWarningsLength + length, room - static_cast<std::size_t>(length),
                                        format, args);
        if (more > 0) length += more;
    }
    std::size_t used = length > 0 ? static_cast<std::size_t>(length) : 0;
    if (used >= room) used = room - 1;
    gWarningsLength += used;
    gWarnings[gWarningsLength++] = '\n';
    gWarnings[gWarningsLength] = '\0';
}

}  // namespace

void Warn(const char* format, ...) {
    va_list args;
    va_start(args, format);
    KeepMessage("warning", format, args);
    va_end(args);
}

void Note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    KeepMessage("note", format, args);
    va_end(args);
}

void PrintWarnings() {
    WriteUtf8(stderr, gWarnings, gWarningsLength);
    DropWarnings();
}

void DropWarnings() {
    gWarningsLength = 0;
    gWarnings[0] = '\0';
}

bool ParseCommandLine(const CommandSpec& command, int argc, char** argv, Args* args, int* status) {
    *args = Args{};
    args->command = &command;
    *status = kExitUsage;

    // The long options and the letters, from the command's table. A leading
    // "-" returns operands in order, as option 1, whatever POSIXLY_CORRECT
    // says; ":" reports a missing value apart from an unknown option.
    option longOptions[kMaxCommandOptions + 2] = {};
    char letters[3 + 2 * (kMaxCommandOptions + 1)] = "-:";
    std::size_t letterCount = 2;
    std::size_t longCount = 0;
    for (std::size_t i = 0; i < OptionCount(command); ++i) {
        const OptionSpec& spec = OptionAt(command, i);
        if (spec.name != nullptr) {
            longOptions[longCount++] = {spec.name, spec.value != nullptr ? required_argument : no_argument,
                                        nullptr, kIdBase + spec.id};
        }
        if (spec.letter != 0) {
            letters[letterCount++] = spec.letter;
            if (spec.value != nullptr) letters[letterCount++] = ':';
        }
    }
    letters[letterCount] = '\0';

    // optind 0 starts getopt afresh, in glibc and in MinGW-w64 alike; run on
    // an empty list, that sets it up and leaves optind at 1, so the loop can
    // look at each argument before getopt_long does. opterr 0 keeps its own
    // messages off stderr, which gets one line of ours.
    optind = 0;
    opterr = 0;
    char* noArguments[] = {argv[0], nullptr};
    getopt_long(1, noArguments, letters, longOptions, nullptr);
    bool inCluster = false;  // within "-hx": letters after a letter without value
    for (;;) {
        // A password code's first number may be negative: "-34,5,...". No
        // option is a digit, so such an argument is an operand.
        if (!inCluster && optind < argc && argv[optind][0] == '-' && argv[optind][1] >= '0' &&
            argv[optind][1] <= '9') {
            if (!AddOperand(command, argv[optind++], args)) return false;
            continue;
        }
        const int before = optind;
        const char* argument = before < argc ? argv[before] : nullptr;
        const int c = getopt_long(argc, argv, letters, longOptions, nullptr);
        if (c == -1) break;
        inCluster = c != 1 && c < kIdBase && optind == before;
        if (c == 1) {
            if (!AddOperand(command, optarg, args)) return false;
        } else if (c == '?' || c == ':') {
            OptionError(command, argv, argument, *args);
            return false;
        } else if (!TakeOption(command, c, argc, argv, args, status)) {
            return false;
        }
    }
    // After "--" everything is an operand.
    for (int i = optind; i < argc; ++i) {
        if (!AddOperand(command, argv[i], args)) return false;
    }
    if (!CheckChoices(command, *args)) return false;
    const bool fromFile = command.operandFile != kOptionCount && args->Has(command.operandFile);
    if (fromFile && args->operandCount != 0) {
        UsageError("the %s operand and '%s' exclude each other", command.operand,
                   OptionName(command, command.operandFile));
        return false;
    }
    if (!fromFile && args->operandCount < command.minOperands) {
        if (command.operandFile != kOptionCount) {
            UsageError("missing %s (or '%s FILE')", command.operand, OptionName(command, command.operandFile));
        } else {
            UsageError("missing %s", command.operand);
        }
        return false;
    }
    *status = kExitOk;
    return true;
}

void PrintCommandHelp(const CommandSpec& command, FILE* out) {
    const char* line = command.synopsis;
    bool first = true;
    while (*line != '\0') {
        const char* end = std::strchr(line, '\n');
        const int length = static_cast<int>(end != nullptr ? static_cast<std::size_t>(end - line) : std::strlen(line));
        std::fprintf(out, "%s vezivod %.*s\n", first ? "usage:" : "      ", length, line);
        first = false;
        line += length;
        if (*line == '\n') ++line;
    }
    std::fprintf(out, "\n%s.\n\noptions:\n", command.summary);

    char left[kMaxCommandOptions + 2][48];
    int width = 0;
    for (std::size_t i = 0; i < OptionCount(command); ++i) {
        const OptionSpec& spec = OptionAt(command, i);
        int length = 0;
        if (spec.name == nullptr) {
            length = std::snprintf(left[i], sizeof(left[i]), "-%c%s%s", spec.letter,
                                   spec.value != nullptr ? " " : "", spec.value != nullptr ? spec.value : "");
        } else if (spec.letter != 0) {
            length = std::snprintf(left[i], sizeof(left[i]), "-%c, --%s%s%s", spec.letter, spec.name,
                                   spec.value != nullptr ? " " : "", spec.value != nullptr ? spec.value : "");
        } else {
            length = std::snprintf(left[i], sizeof(left[i]), "--%s%s%s", spec.name,
                                   spec.value != nullptr ? " " : "", spec.value != nullptr ? spec.value : "");
        }
        if (length > width) width = length;
    }
    for (std::size_t i = 0; i < OptionCount(command); ++i) {
        std::fprintf(out, "  %-*s  %s\n", width, left[i], OptionAt(command, i).help);
    }
    if (command.notes != nullptr) std::fprintf(out, "\n%s\n", command.notes);
}

}  // namespace vezivod
