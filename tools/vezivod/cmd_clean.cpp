// clean-startup: the startup file cleaning of the library applied to any
// file: in place through the library's own engine (startup_rewrite.h), or to
// OUT through a new file. The file is read and written in parts, so memory
// stays small however large the file is.
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "cleanup/startup_clean.h"
#include "cleanup/startup_rewrite.h"
#include "commands.h"
#include "file_replace.h"
#include "platform.h"

namespace vezivod {
namespace {

constexpr std::size_t kReadPart = 256 * 1024;

struct CleanOptions {
    const char* file = nullptr;
    const char* out = nullptr;
    bool dryRun = false;
    bool noLease = false;
};

// The command line is checked against the command's table before this runs
// (one FILE; -o and --dry-run exclude each other, since a dry run writes
// nothing).
CleanOptions ParseCleanOptions(const Args& args) {
    CleanOptions options;
    options.file = args.operands[0];
    options.out = args.Value(kOptOut);
    options.dryRun = args.Has(kOptDryRun);
    options.noLease = args.Has(kOptNoLease);
    return options;
}

// One line per dropped piece: its line in the file, the keyword, its text,
// and for a PATH or SET line with entries besides the product's, how many
// go with it (the whole line is dropped).
void PrintDropped(const DroppedPiece& piece, void* /*context*/) {
    std::printf("%zu\t%s\t", piece.line, kDropKeywords[piece.keyword]);
    std::fwrite(piece.text, 1, piece.length, stdout);
    const std::size_t others = OtherEntriesOfDroppedPiece(piece);
    if (others != 0) std::printf("\talso drops %zu other %s", others, others == 1 ? "entry" : "entries");
    std::putchar('\n');
}

char gCleanMessage[1024];

// "cannot WHAT 'NAME': the system's reason"; standard output is named
// without quotes.
const char* StreamFailure(const char* what, const char* name, int error) {
    if (name == nullptr) {
        std::snprintf(gCleanMessage, sizeof gCleanMessage, "%s standard output: %s", what, std::strerror(error));
    } else {
        std::snprintf(gCleanMessage, sizeof gCleanMessage, "%s '%s': %s", what, name, std::strerror(error));
    }
    return gCleanMessage;
}

// Reads in (the file name) to its end, cleaning as it goes, and writes the
// result to out (nothing when out is null), the new file for target or
// standard output when target is null. False on a read or write error,
// or when memory runs out; message says which. *unchanged tells whether the
// result is the input itself, byte for byte.
bool CleanStream(int in, const char* name, FILE* out, const char* target, bool listDropped, bool* unchanged,
                 const char** message) {
    StartupCleaner cleaner{listDropped ? PrintDropped : nullptr, nullptr, 0, false};
    StartupBuffer part{};
    StartupBuffer cleaned{};
    bool done = ReserveStartupBuffer(&part, kReadPart + kStartupPieceMax + 1);
    *message = "out of memory";
    *unchanged = true;
    bool atEnd = false;
    while (done && !cleaner.ended) {
        // Reads until the part is full or the file ends, so that a short read
        // is never taken for the end.
        while (!atEnd && part.size < part.capacity) {
            const long read = ReadSome(in, part.bytes + part.size, part.capacity - part.size);
            if (read < 0) {
                *message = StreamFailure("cannot read the file", name, errno);
                done = false;
                break;
            }
            atEnd = read == 0;
            part.size += static_cast<std::size_t>(read);
        }
        if (!done) break;
        std::size_t used = 0;
        if (!CleanStartupPart(&cleaner, part.bytes, part.size, atEnd, &cleaned, &used)) {
            done = false;
            break;
        }
        *unchanged = *unchanged && cleaned.size == used && std::memcmp(cleaned.bytes, part.bytes, used) == 0;
        if (out != nullptr && cleaned.size != 0 && std::fwrite(cleaned.bytes, 1, cleaned.size, out) != cleaned.size) {
            *message = target != nullptr ? StreamFailure("cannot write the new file for", target, errno)
                                        : StreamFailure("cannot write the result to", nullptr, errno);
            done = false;
            break;
        }
        cleaned.size = 0;
        // A listing nobody reads any more (a pipe closed early) ends the run.
        if (listDropped && std::ferror(stdout) != 0) {
            *message = StreamFailure("cannot write the list to", nullptr, errno);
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
    return done;
}

// The most times a result is made again because OUT changed while it was
// made (another run of the tool, or a program that wrote it and is done).
constexpr int kCleanAttempts = 4;

// Writes the cleaned text of FILE to a new file that then replaces OUT: OUT
// holds either its old or the whole new content, never a part. While the
// result is made, an existing OUT is held so that no other program can start
// writing it; if it changes anyway, the result is made again.
int CleanToOut(const char* file, const char* outName, bool noLease) {
    const char* message = nullptr;
    for (int attempt = 0; attempt < kCleanAttempts; ++attempt) {
        int in = -1;
        ReplaceTarget input{};
        ReplaceTarget output{};
        // FILE is checked before anything is created: a refused FILE leaves
        // no empty OUT behind.
        if (!OpenRegularFile(file, &in, &input, &message)) return Fail(message);
        if (!ResolveOutput(outName, noLease, &output, &message)) {
            CloseFd(in);
            return Fail(message);
        }
        FILE* out = CreateReplacement(output, &message);
        bool unchanged = false;
        const bool cleaned = out != nullptr && CleanStream(in, file, out, output.path, false, &unchanged, &message);
        CloseFd(in);
        if (!cleaned) {
            if (out != nullptr) DiscardReplacement(out);
            ReleaseTarget(&output);
            return Fail(message);
        }
        switch (CommitReplacement(out, &output, &message)) {
        case Commit::kDone:
            return kExitOk;
        case Commit::kChanged:
            // Only an OUT that was held is worth another try: one that was
            // not may still be written to.
            if (output.held) continue;
            return Fail(message);
        case Commit::kFailed:
            return Fail(message);
        }
    }
    return Fail(message);
}

// Cleans FILE in place with the library's engine. The new files that older
// versions of the tool left beside it when they were killed (FILE.cleanN)
// are removed under their own rules.
int CleanInPlace(const char* file, bool noLease) {
    int in = -1;
    ReplaceTarget input{};
    const char* message = nullptr;
    if (!OpenRegularFile(file, &in, &input, &message)) return Fail(message);
    CloseFd(in);
    const RewriteOptions options{noLease, kReadPart};
    RewriteReport report;
    HoldEndingSignals();
    const bool cleaned = RewriteStartupFile(input.path, options, &report) == RewriteResult::kCleaned;
    ReleaseEndingSignals(cleaned);
    if (!cleaned) return Fail(report.message);
    RemoveLeftoverNewFiles(input);
    if (report.warning) Warn("%s", report.message);
    return kExitOk;
}

// Standard output after the last write: what did not get out is an error.
int CheckStdout(const char* what) {
    errno = EIO;  // a write error that fflush no longer reports
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return Fail(StreamFailure(what, nullptr, errno));
    return kExitOk;
}

int WriteCleanedToStdout(int in, const char* name) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const char* message = nullptr;
    bool unchanged = false;
    const bool cleaned = CleanStream(in, name, stdout, nullptr, false, &unchanged, &message);
    CloseFd(in);
    if (!cleaned) return Fail(message);
    return CheckStdout("cannot write the result to");
}

int ListDropped(int in, const char* name) {
    const char* message = nullptr;
    bool unchanged = false;
    const bool cleaned = CleanStream(in, name, nullptr, nullptr, true, &unchanged, &message);
    CloseFd(in);
    if (!cleaned) return Fail(message);
    return CheckStdout("cannot write the list to");
}

}  // namespace

int CmdCleanStartup(const Args& args) {
    const CleanOptions options = ParseCleanOptions(args);
    PrepareFileWrites();
    if (options.dryRun || (options.out != nullptr && std::strcmp(options.out, "-") == 0)) {
        int in = -1;
        ReplaceTarget input{};
        const char* message = nullptr;
        if (!OpenRegularFile(options.file, &in, &input, &message)) return Fail(message);
        return options.dryRun ? ListDropped(in, options.file) : WriteCleanedToStdout(in, options.file);
    }
    // OUT is always replaced through a new file beside it, so an OUT that is
    // FILE itself (by another name or link) is safe: OUT's name gets the
    // result.
    if (options.out != nullptr) return CleanToOut(options.file, options.out, options.noLease);
    return CleanInPlace(options.file, options.noLease);
}

}  // namespace vezivod
