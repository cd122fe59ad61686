// The tool's command lines: one table entry per command (its synopsis, its
// options with their help, what it takes as operands), read both by the
// parser (getopt_long) and by --help, so the usage text is written once.
#pragma once

#include <cstddef>
#include <cstdio>

namespace vezivod {

// Every option of every command; an entry's id is where its value lands in
// Args::values.
enum OptionId {
    kOptKey,
    kOptKeyFile,
    kOptAccess,
    kOptAccessFile,
    kOptEncrypt,
    kOptDecrypt,
    kOptReg,
    kOptMaster,
    kOptMasterFile,
    kOptMasterHex,
    kOptMasterHexFile,
    kOptAccessHex,
    kOptAccessHexFile,
    kOptOut,
    kOptDryRun,
    kOptAllowWeak,
    kOptCodepage,
    kOptHex,
    kOptUnverified,
    kOptKeepAccess,
    kOptRegistry,
    kOptPasswordFile,
    kOptCodeFile,
    kOptDataFile,
    kOptNoLease,
    kOptWriteRegistry,
    kOptView,
    kOptHelp,
    kOptionCount
};

// One option of a command: long name (null for a letter alone), short letter
// (0 for none), the name of its value in the help (null for an option without
// one) and its help line.
struct OptionSpec {
    OptionId id;
    const char* name;
    char letter;
    const char* value;
    const char* help;
};

// Two options of which at most one may be given (and exactly one when
// required): a value and the file it may be read from, or two directions.
struct OptionChoice {
    OptionId first;
    OptionId second;
    bool required;
};

constexpr std::size_t kMaxOperands = 2;
// Options of one command, --help not counted.
constexpr std::size_t kMaxCommandOptions = 16;

struct Args;

struct CommandSpec {
    const char* name;
    int (*run)(const Args& args);
    const char* summary;     // one line, in the list of commands
    const char* synopsis;    // one or more lines after "vezivod "
    const OptionSpec* options;
    std::size_t optionCount;
    const OptionChoice* choices;
    std::size_t choiceCount;
    const char* operand;     // the operand's name in messages ("PASSWORD")
    std::size_t minOperands;
    std::size_t maxOperands;
    const char* notes;       // text after the options in --help, or null
    // The option that reads the operand from a file instead ("--password-file
    // FILE" for PASSWORD), or kOptionCount when there is none; it and the
    // operand exclude each other.
    OptionId operandFile;
};

// A parsed command line. A value is null when its option was not given; an
// option without a value holds the argument that named it.
struct Args {
    const CommandSpec* command = nullptr;
    const char* values[kOptionCount] = {};
    const char* operands[kMaxOperands] = {};
    std::size_t operandCount = 0;

    bool Has(OptionId id) const { return values[id] != nullptr; }
    const char* Value(OptionId id) const { return values[id]; }
};

// Parses the arguments after the command's name. Returns true when the
// command should run; false when it should not, with *status 0 after --help
// was printed, or 2 after one line on stderr naming what is wrong.
bool ParseCommandLine(const CommandSpec& command, int argc, char** argv, Args* args, int* status);

void PrintCommandHelp(const CommandSpec& command, FILE* out);

// The command whose name starts every message on stderr; null before a
// command is chosen.
void SetMessageCommand(const char* name);

// "vezivod: COMMAND: MESSAGE (see 'vezivod COMMAND --help')" on one line,
// for bad usage. Returns 2.
int UsageError(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// "vezivod: COMMAND: MESSAGE" on one line, for refused input or a failure.
// Returns 2.
int Refuse(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// "vezivod: COMMAND: warning: MESSAGE" on one line, kept until the command
// has succeeded and its output is written (FinishOutput prints it then), so
// that a run that fails shows its one error line alone.
void Warn(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// "vezivod: COMMAND: note: MESSAGE", kept and printed as a warning is.
void Note(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// Prints the warnings kept, or drops them.
void PrintWarnings();
void DropWarnings();

// The options among argv (count arguments), spelled for command with the
// names of their values ("--key-file FILE"), never the values themselves;
// each after a space. For messages that show a different spelling.
void SpellOptions(const CommandSpec& command, int argc, char** argv, char* text, std::size_t size);

// One of command's options as the user writes it ("--key", "-o"), for
// messages; the text lasts until the next call.
const char* OptionName(const CommandSpec& command, OptionId id);

}  // namespace vezivod
