// clean-startup: the startup file cleaning of the library applied to any
// file. The file is read and written in parts, so memory stays small however
// large the file is.
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "cleanup/startup_clean.h"
#include "commands.h"
#include "file_replace.h"

namespace vezivod {
namespace {

constexpr std::size_t kReadPart = 256 * 1024;

struct CleanOptions {
    const char* file = nullptr;
    const char* out = nullptr;
    bool dryRun = false;
};

// The command line is checked against the command's table before this runs
// (one FILE; -o and --dry-run exclude each other, since a dry run writes
// nothing).
CleanOptions ParseCleanOptions(const Args& args) {
    CleanOptions options;
    options.file = args.operands[0];
    options.out = args.Value(kOptOut);
    options.dryRun = args.Has(kOptDryRun);
    return options;
}

// One line per dropped piece: its line in the file, the keyword, its text.
void PrintDropped(const DroppedPiece& piece, void* /*context*/) {
    std::printf("%zu\t%s\t", piece.line, kDropKeywords[piece.keyword]);
    std::fwrite(piece.text, 1, piece.length, stdout);
    std::putchar('\n');
}

// Reads in to its end, cleaning as it goes, writes the result to out
// (nothing when out is null) and closes in. False on a read or write error,
// or when memory runs out; message says which.
bool CleanStream(FILE* in, FILE* out, bool listDropped, const char** message) {
    StartupCleaner cleaner{listDropped ? PrintDropped : nullptr, nullptr, 0, false};
    StartupBuffer part{};
    StartupBuffer cleaned{};
    bool done = ReserveStartupBuffer(&part, kReadPart + kStartupPieceMax + 1);
    *message = "out of memory";
    while (done && !cleaner.ended) {
        const std::size_t read = std::fread(part.bytes + part.size, 1, part.capacity - part.size, in);
        part.size += read;
        if (std::ferror(in)) {
            *message = "cannot read the file";
            done = false;
            break;
        }
        const bool atEnd = std::feof(in) != 0;
        std::size_t used = 0;
        if (!CleanStartupPart(&cleaner, part.bytes, part.size, atEnd, &cleaned, &used)) {
            done = false;
            break;
        }
        if (out != nullptr && cleaned.size != 0 && std::fwrite(cleaned.bytes, 1, cleaned.size, out) != cleaned.size) {
            *message = "cannot write the result";
            done = false;
            break;
        }
        cleaned.size = 0;
        // A listing nobody reads any more (a pipe closed early) ends the run.
        if (listDropped && std::ferror(stdout) != 0) {
            *message = "cannot write the list";
            done = false;
            break;
        }
        // A last piece that the next part may lengthen is passed again.
        std::memmove(part.bytes, part.bytes + used, part.size - used);
        part.size -= used;
        if (atEnd) break;
    }
    ReleaseStartupBuffer(&part);
    ReleaseStartupBuffer(&cleaned);
    std::fclose(in);
    return done;
}

// Writes the cleaned text of in (which it closes) to a new file that then
// replaces target: target holds either its old or the whole new content,
// never a part. The input is closed before the replace, as Windows replaces
// no file that is open.
int ReplaceCleaned(FILE* in, const ReplaceTarget& target) {
    const char* message = nullptr;
    FILE* out = CreateReplacement(target, &message);
    if (out == nullptr) {
        std::fclose(in);
        return Fail(message);
    }
    if (!CleanStream(in, out, false, &message)) {
        DiscardReplacement(out);
        return Fail(message);
    }
    return CommitReplacement(out, target, &message) ? kExitOk : Fail(message);
}

// Standard output after the last write: what did not get out is an error.
int CheckStdout(const char* message) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return Fail(message);
    return kExitOk;
}

int WriteCleanedToStdout(FILE* in) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const char* message = nullptr;
    if (!CleanStream(in, stdout, false, &message)) return Fail(message);
    return CheckStdout("cannot write the result");
}

int ListDropped(FILE* in) {
    const char* message = nullptr;
    if (!CleanStream(in, nullptr, true, &message)) return Fail(message);
    return CheckStdout("cannot write the list");
}

}  // namespace

int CmdCleanStartup(const Args& args) {
    const CleanOptions options = ParseCleanOptions(args);
    PrepareFileWrites();
    // FILE is checked before anything is created: a refused FILE leaves no
    // empty OUT behind.
    FILE* in = nullptr;
    ReplaceTarget input{};
    const char* message = nullptr;
    if (!OpenRegularFile(options.file, &in, &input, &message)) return Fail(message);

    // Each way on closes in.
    if (options.dryRun) return ListDropped(in);
    if (options.out == nullptr) return ReplaceCleaned(in, input);
    if (std::strcmp(options.out, "-") == 0) return WriteCleanedToStdout(in);
    // OUT is always replaced through a new file beside it, so an OUT that is
    // FILE itself (by another name or link) is safe: OUT's name gets the result.
    ReplaceTarget output{};
    if (!ResolveOutput(options.out, &output, &message)) {
        std::fclose(in);
        return Fail(message);
    }
    return ReplaceCleaned(in, output);
}

}  // namespace vezivod
