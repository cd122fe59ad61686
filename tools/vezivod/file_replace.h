// Writing a result to OUT (clean-startup -o) whole or not at all. The file
// a command reads must be a regular file (a symlink is followed to its
// target); the result goes to a new file created exclusively beside OUT,
// private until it carries the old OUT's owner and mode, flushed to disk and
// then put in OUT's place in one rename. On any failure or interrupt the new
// file is removed and OUT is untouched; nothing the tool did not create or
// check is ever truncated or removed. (FILE itself is cleaned in place, by
// the engine in src/cleanup/startup_rewrite.h.)
//
// An existing OUT is held while the result is made, so that no other program
// can start writing it (POSIX: a read lease; Windows: a handle that shares no
// writing); one that another program has open for writing, or that changes
// between the look and the open, is refused. Just before the rename OUT must
// still be the one that was taken, with the same size and times.
// file_replace.cpp does this with POSIX calls, file_replace_win.cpp with
// Win32 ones.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace vezivod {

// Room for a resolved path and the suffix of the new file's name.
constexpr std::size_t kReplacePathMax = 4096;

// A file that a result replaces, or the name that a new one takes.
struct ReplaceTarget {
    char path[kReplacePathMax];  // symlinks resolved; the new file is made in its folder
    bool exists;
    // What the file is and what its replacement carries over. POSIX: device,
    // inode, owner, group, mode. Windows: volume serial number, file index,
    // attributes (owner and group unused).
    unsigned long long device;
    unsigned long long inode;
    unsigned long owner;
    unsigned long group;
    unsigned long mode;
    // The file as it was taken, compared again just before the rename.
    // POSIX: modification and status-change times in nanoseconds; Windows:
    // the last-write time (changed unused).
    unsigned long long size;
    long long modified;
    long long changed;
    // The descriptor that holds OUT while the result is made; -1 when none.
    int guard;
    // True when other programs cannot start writing the file while it is
    // held (a lease was given, or the handle shares no writing). Only then is
    // a file that changed anyway worth cleaning again.
    bool held;
};

// The new file is named after its target plus ".cleanN", N from 0. The
// create is exclusive and follows no link, so a name someone planted is
// skipped, never opened; after this many taken names the tool gives up.
constexpr int kNewNameTries = 100;
constexpr char kNewNameSuffix[] = ".clean";
// Room a name keeps for the suffix, two digits and the terminator.
constexpr std::size_t kNewNameRoom = sizeof kNewNameSuffix + 3;

// How long the tool waits for another program to stop writing the file it
// replaces before it gives up: kHoldTries tries, kHoldWaitMs apart.
constexpr int kHoldTries = 50;
constexpr int kHoldWaitMs = 20;

// Copies name into target->path with room left for the new file's suffix;
// false when it is too long.
inline bool CopyTargetName(const char* name, ReplaceTarget* target) {
    const std::size_t length = std::strlen(name);
    if (length + kNewNameRoom >= sizeof target->path) return false;
    std::memcpy(target->path, name, length + 1);
    return true;
}

// The n-th name tried for the new file beside target.
inline void FormatNewName(const ReplaceTarget& target, int n, char* out, std::size_t size) {
    std::snprintf(out, size, "%s%s%d", target.path, kNewNameSuffix, n);
}

// Sets up what every file command needs before it writes: an interrupt
// (Ctrl-C; on POSIX also SIGTERM, SIGHUP and SIGQUIT) removes a new file that
// is not yet in place, one that comes once the result is in place does not
// fail the run, and writes that cannot be done come back as errors (a closed
// pipe, a file-size limit) instead of ending the process silently.
void PrepareFileWrites();

// Opens name for reading into *fd. Only a regular file, or a symlink to one,
// is opened; anything else (folder, device, FIFO, socket) is refused without
// blocking and without side effects. target receives the file: its path with
// links followed, owner and mode. False with message set when refused.
bool OpenRegularFile(const char* name, int* fd, ReplaceTarget* target, const char** message);

// Resolves name as a place for a result: a missing name is taken as it is; a
// symlink is followed to its target; an existing target must be a regular
// file, the one looked at, and is held: the tool waits while another
// program has it open for writing and refuses after about a second.
// Natively, an OUT that gives no lease is refused unless noLease. Nothing is
// created. False with message set when refused.
bool ResolveOutput(const char* name, bool noLease, ReplaceTarget* target, const char** message);

// Around an in-place clean: the ending signals (Ctrl-C) wait while it runs;
// once the cleaned text is whole (inPlace) one that came does not fail the
// run, else it ends the run as it would have.
void HoldEndingSignals();
void ReleaseEndingSignals(bool inPlace);

// Removes the new files that runs killed before they finished left beside
// target (FILE.clean0 to .clean99 that still carry the unfinished mark and
// no run holds), as CreateReplacement does first.
void RemoveLeftoverNewFiles(const ReplaceTarget& target);

// Lets go of the file that target holds, if any.
void ReleaseTarget(ReplaceTarget* target);

// Around an in-place clean: the ending signals (Ctrl-C) wait while it runs;
// once the cleaned text is whole (inPlace) one that came does not fail the
// run, else it ends the run as it would have.
void HoldEndingSignals();
void ReleaseEndingSignals(bool inPlace);

// Removes the new files that runs killed before they finished left beside
// target, then creates the new file and returns a stream to write the
// result to; null with message set on failure. One new file at a time.
FILE* CreateReplacement(const ReplaceTarget& target, const char** message);

enum class Commit {
    kDone,     // the result is in place
    kChanged,  // the file changed since it was taken; nothing was replaced
    kFailed,   // nothing was replaced, or the result is in place but the run must fail; message says which
};

// Flushes and closes stream, lets go of target, checks that target's name
// still leads to the file as it was taken (or still to none), and puts the
// new file in its place. Unless kDone, the new file is removed (when it is
// not in place) and message says why.
Commit CommitReplacement(FILE* stream, ReplaceTarget* target, const char** message);

// Closes stream and removes the new file.
void DiscardReplacement(FILE* stream);

}  // namespace vezivod
