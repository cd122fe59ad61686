// Replacing a user's file whole or not at all. The file a command reads must
// be a regular file (a symlink is followed to its target); a result goes to a
// new file created exclusively beside its target, private until it carries
// the old file's owner and mode, flushed to disk and then put in the target's
// place in one rename. On any failure or interrupt the new file is removed
// and the old one is untouched; nothing the tool did not create or check is
// ever truncated or removed.
//
// Another program's writes are never lost to the rename: while the result is
// made, the file to replace is held so that no other program can start
// writing it (POSIX: a read lease, where the file system gives one; Windows:
// a handle that shares no writing), and just before the rename the file must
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
    // The descriptor that holds the file while the result is made (for a
    // file cleaned in place, the one it is read from); -1 when none.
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
// blocking and without side effects. target receives the file as the one the
// result may replace. With hold (the file is cleaned in place) the file is
// also held: the tool waits while another program has it open for writing
// and refuses after about a second; target->guard is then *fd. False with
// message set when refused.
bool OpenRegularFile(const char* name, bool hold, int* fd, ReplaceTarget* target, const char** message);

// Resolves name as a place for a result: a missing name is taken as it is; a
// symlink is followed to its target; an existing target must be a regular
// file, and is held as OpenRegularFile holds one. Nothing is created. False
// with message set when refused.
bool ResolveOutput(const char* name, ReplaceTarget* target, const char** message);

// Lets go of the file that target holds, if any.
void ReleaseTarget(ReplaceTarget* target);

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
