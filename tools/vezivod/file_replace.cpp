// Replacing a user's file with POSIX calls (file_replace.h).
#ifndef _WIN32

#include "file_replace.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "command_line.h"
#include "messages.h"

namespace vezivod {
namespace {

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The new file while it is not yet in place, for the signal handler: set and
// cleared only with the signals blocked, so the handler never removes a name
// the tool did not create or has already renamed.
char gPendingPath[kReplacePathMax + 32];
volatile sig_atomic_t gPendingSet = 0;
// Set once the result is in place: a signal after that does not fail the run.
volatile sig_atomic_t gCommitted = 0;
// A descriptor of the new file holding an exclusive flock on it until the
// run is done with it, so that another run never takes it for a leftover.
int gLockFd = -1;

// The descriptor that holds a read lease on the file to replace, and whether
// the lease has been broken: another process opened the file for writing.
// While the result is put in place (gPutting), a break is noted but the
// lease is kept, so that the opener waits until the tool has decided which
// file it gets.
volatile sig_atomic_t gLeaseFd = -1;
volatile sig_atomic_t gLeaseBroken = 0;
volatile sig_atomic_t gPutting = 0;

// The mode the new file ends with, and the one it has until then: private,
// with the sticky bit (which Linux ignores on a file) marking it as a new
// file of ours that is not finished.
mode_t gFinalMode = 0;
constexpr mode_t kUnfinishedMode = S_ISVTX | S_IRUSR | S_IWUSR;

char gMessage[kReplacePathMax + 512];

extern "C" void RemovePendingAndDie(int number) {
    // Once the result is in place the run has done its work: it ends as it
    // would have, not by the signal.
    if (gCommitted) return;
    if (gPendingSet) unlink(gPendingPath);
    std::signal(number, SIG_DFL);
    raise(number);  // delivered with the default action once this returns
}

// A lease break: another process is opening the file for writing and waits
// until the lease is given up. It is given up at once, so that the program
// is held up no longer, and the break is noted: the result must not replace
// the file it is about to write.
extern "C" void NoteLeaseBreak(int /*number*/) {
#ifdef F_SETLEASE
    const int saved = errno;
    if (gLeaseFd >= 0 && !gPutting) fcntl(gLeaseFd, F_SETLEASE, F_UNLCK);
    errno = saved;
#endif
    gLeaseBroken = 1;
}

sigset_t CleanupSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : kCleanupSignals) sigaddset(&set, number);
    return set;
}

// Blocks the cleanup signals for its lifetime.
class SignalsHeld {
public:
    SignalsHeld() {
        const sigset_t set = CleanupSignalSet();
        sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t saved_;
};

void SleepMs(int ms) {
    timespec wait{0, static_cast<long>(ms) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISFIFO(mode)) return "a FIFO (a named pipe)";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

const char* Refusal(const char* role, const char* name, mode_t mode) {
    std::snprintf(gMessage, sizeof gMessage, "%s '%s' is %s; only a regular file is read or replaced", role, name,
                  KindOf(mode));
    return gMessage;
}

const char* FolderAsOut(const char* name) {
    std::snprintf(gMessage, sizeof gMessage, "OUT '%s' is a folder: -o takes the name of the file to write", name);
    return gMessage;
}

const char* PutFailure(const char* path, int error) {
    std::snprintf(gMessage, sizeof gMessage, "cannot put the result in place of '%s': %s", path,
                  std::strerror(error));
    return gMessage;
}

const char* OutMadeMeanwhile(const char* path) {
    std::snprintf(gMessage, sizeof gMessage,
                  "OUT '%s' was made by another program while the result was written; it is left as it is", path);
    return gMessage;
}

// Why the new file beside path could not be made: a missing folder is named.
const char* CreateFailure(const char* path, int error) {
    char folder[kReplacePathMax];
    FolderOf(path, folder, sizeof folder);
    struct stat status;
    if (error == ENOENT && stat(folder, &status) != 0 && errno == ENOENT) {
        std::snprintf(gMessage, sizeof gMessage, "cannot write '%s': its folder '%s' does not exist", path, folder);
    } else {
        std::snprintf(gMessage, sizeof gMessage, "cannot create a new file in '%s' to replace '%s': %s", folder, path,
                      std::strerror(error));
    }
    return gMessage;
}

// "WHAT 'NAME': the system's reason", and what to write instead where the
// name is spelled for another system.
const char* SystemFailure(const char* what, const char* name, int error) {
    std::snprintf(gMessage, sizeof gMessage, "%s '%s': %s%s", what, name, std::strerror(error),
                  error == ENOENT && LooksLikeWindowsPath(name) ? WindowsPathHint() : "");
    return gMessage;
}

// name into target->path, with room left for the new file's suffix.
bool CopyName(const char* name, ReplaceTarget* target) {
    if (CopyTargetName(name, target)) return true;
    errno = ENAMETOOLONG;
    return false;
}

// realpath into target->path, the same way.
bool Resolve(const char* name, ReplaceTarget* target) {
    char* resolved = realpath(name, nullptr);
    if (resolved == nullptr) return false;
    const bool fits = CopyName(resolved, target);
    std::free(resolved);
    return fits;
}

long long Nanoseconds(const timespec& time) {
    return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

void Record(const struct stat& status, ReplaceTarget* target) {
    target->exists = true;
    target->device = status.st_dev;
    target->inode = status.st_ino;
    target->owner = status.st_uid;
    target->group = status.st_gid;
    target->mode = status.st_mode & 07777;
    target->size = static_cast<unsigned long long>(status.st_size);
    target->modified = Nanoseconds(status.st_mtim);
    target->changed = Nanoseconds(status.st_ctim);
}

// Takes a read lease on fd: from then on no other process can open the file
// for writing (or truncate it) without the lease breaking first. 1 when
// taken; 0 when this file gives none (another owner's file, a file system
// without leases); -1 when another process kept the file open for writing
// through the wait.
int TakeLease(int fd) {
#ifdef F_SETLEASE
    gLeaseBroken = 0;
    gLeaseFd = fd;
    for (int attempt = 1;; ++attempt) {
        if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return 1;
        if (errno != EAGAIN) break;
        if (attempt == kHoldTries) {
            gLeaseFd = -1;
            return -1;
        }
        SleepMs(kHoldWaitMs);
    }
    gLeaseFd = -1;
#else
    (void)fd;
#endif
    return 0;
}

// Holds the file open on fd as the one to replace: a lease, and what the
// file is now, to be compared before the rename. False with message set when
// another program keeps it open for writing, or when no lease is given and
// noLease does not let the run go on without one (a writer that keeps still
// could not be seen then).
bool Hold(int fd, const char* role, bool noLease, ReplaceTarget* target, const char** message) {
    const int lease = TakeLease(fd);
    if (lease < 0) {
        std::snprintf(gMessage, sizeof gMessage,
                      "%s '%s' is open for writing in another program; it is left as it is", role, target->path);
        *message = gMessage;
        return false;
    }
    if (lease == 0 && !noLease) {
        std::snprintf(gMessage, sizeof gMessage,
                      "%s '%s' gives no read lease (only its owner or root can take one, and not on every file "
                      "system), so a program writing it could not be held off; it is left as it is (--no-lease goes "
                      "on without one)",
                      role, target->path);
        *message = gMessage;
        return false;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        *message = SystemFailure("cannot look at", target->path, errno);
        return false;
    }
    Record(status, target);
    target->guard = fd;
    target->held = lease > 0;
    return true;
}

// Why the file at target's name is no longer the one that was taken, or
// null when it still is.
// Whether the lease on the held file has been broken.
bool LeaseBroken(const ReplaceTarget& target) {
#ifdef F_GETLEASE
    if (target.held && !gLeaseBroken && fcntl(target.guard, F_GETLEASE) != F_RDLCK) gLeaseBroken = 1;
#endif
    return target.held && gLeaseBroken;
}

const char* ChangedSince(const ReplaceTarget& target) {
    if (LeaseBroken(target)) return "another program opened it for writing";
    struct stat now;
    if (lstat(target.path, &now) != 0) return errno == ENOENT ? "it was removed" : "it cannot be looked at";
    if (now.st_dev != target.device || now.st_ino != target.inode) return "another file took its name";
    if (static_cast<unsigned long long>(now.st_size) != target.size) return "its size changed";
    if (Nanoseconds(now.st_mtim) != target.modified) return "it was written to";
    if (Nanoseconds(now.st_ctim) != target.changed) return "its owner, mode or links changed";
    return nullptr;
}

// Opens the folder that holds path and syncs it, so that a rename in it
// lasts a crash. A file system that cannot sync a folder says EINVAL.
bool SyncFolderOf(const char* path) {
    char folder[kReplacePathMax];
    std::snprintf(folder, sizeof folder, "%s", path);
    char* slash = std::strrchr(folder, '/');
    if (slash == nullptr) {
        std::snprintf(folder, sizeof folder, ".");
    } else {
        slash[slash == folder ? 1 : 0] = '\0';
    }
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0 || errno == EINVAL;
    return close(fd) == 0 && synced;
}

void CloseLock() {
    if (gLockFd >= 0) close(gLockFd);
    gLockFd = -1;
}

// Removes the new file; with the signals held, so the handler cannot remove
// it a second time after someone else took the name.
void RemovePending() {
    {
        SignalsHeld held;
        if (gPendingSet) unlink(gPendingPath);
        gPendingSet = 0;
    }
    CloseLock();
}

// rename that fails with EEXIST where to exists, in one step (Linux).
bool RenameNoReplace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0;
#else
    (void)from;
    (void)to;
    errno = ENOSYS;
    return false;
#endif
}

const char* Changed(const char* why) {
    std::snprintf(gMessage, sizeof gMessage,
                  "the file to replace changed while the result was written (%s); it is left as it is", why);
    return gMessage;
}

// Puts the new file at target's name: over the same file, as it was taken,
// or, where there was none, only while there still is none.
Commit PutInPlace(const ReplaceTarget& target, const char** message) {
    SignalsHeld held;
    struct stat now;
    if (target.exists) {
        gPutting = 1;
        if (const char* why = ChangedSince(target)) {
            *message = Changed(why);
            return Commit::kChanged;
        }
        if (rename(gPendingPath, target.path) != 0) {
            *message = PutFailure(target.path, errno);
            return Commit::kFailed;
        }
    } else if (!RenameNoReplace(gPendingPath, target.path)) {
        if (errno == EEXIST) {
            *message = OutMadeMeanwhile(target.path);
            return Commit::kFailed;
        }
        // A system or file system without it: the check and the rename in two steps.
        if (errno != EINVAL && errno != ENOSYS) {
            *message = PutFailure(target.path, errno);
            return Commit::kFailed;
        }
        if (lstat(target.path, &now) == 0 || errno != ENOENT) {
            *message = OutMadeMeanwhile(target.path);
            return Commit::kFailed;
        }
        if (rename(gPendingPath, target.path) != 0) {
            *message = PutFailure(target.path, errno);
            return Commit::kFailed;
        }
    }
    gPendingSet = 0;
    gCommitted = 1;
    return Commit::kDone;
}

// Whether the new file at name is one that a run of this tool made for
// target and left unfinished: a regular file of one link, marked as not
// finished, owned by the target's owner or by us.
bool LooksLeftOver(const struct stat& status, const ReplaceTarget& target) {
    const uid_t owner = target.exists ? static_cast<uid_t>(target.owner) : geteuid();
    return S_ISREG(status.st_mode) && (status.st_mode & S_ISVTX) != 0 && status.st_nlink == 1 &&
           (status.st_uid == owner || status.st_uid == geteuid());
}

// Removes the new files that killed runs left beside target. A name is
// removed only when it looks left over, and no run still holds its lock:
// a run that is writing its new file holds it until the file is in place.
void RemoveLeftovers(const ReplaceTarget& target) {
    char name[kReplacePathMax + 32];
    for (int n = 0; n < kNewNameTries; ++n) {
        FormatNewName(target, n, name, sizeof name);
        struct stat status;
        if (lstat(name, &status) != 0 || !LooksLeftOver(status, target)) continue;
        const int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened;
        struct stat again;
        if (fstat(fd, &opened) == 0 && opened.st_dev == status.st_dev && opened.st_ino == status.st_ino &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 && lstat(name, &again) == 0 && again.st_dev == opened.st_dev &&
            again.st_ino == opened.st_ino) {
            unlink(name);
        }
        close(fd);
    }
}

}  // namespace

sigset_t gHeldMask;

void HoldEndingSignals() {
    const sigset_t set = CleanupSignalSet();
    sigprocmask(SIG_BLOCK, &set, &gHeldMask);
}

void ReleaseEndingSignals(bool inPlace) {
    if (inPlace) gCommitted = 1;
    sigprocmask(SIG_SETMASK, &gHeldMask, nullptr);
}

void PrepareFileWrites() {
    struct sigaction action {};
    action.sa_handler = RemovePendingAndDie;
    action.sa_mask = CleanupSignalSet();
    action.sa_flags = SA_RESTART;
    for (int number : kCleanupSignals) {
        struct sigaction previous {};
        // A signal that the caller ignores (nohup) stays ignored.
        if (sigaction(number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            sigaction(number, &action, nullptr);
        }
    }
    struct sigaction leaseBreak {};
    leaseBreak.sa_handler = NoteLeaseBreak;
    sigemptyset(&leaseBreak.sa_mask);
    leaseBreak.sa_flags = SA_RESTART;
    sigaction(SIGIO, &leaseBreak, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

bool OpenRegularFile(const char* name, int* fd, ReplaceTarget* target, const char** message) {
    *message = nullptr;
    target->guard = -1;
    target->held = false;
    struct stat status;
    if (!Resolve(name, target) || stat(target->path, &status) != 0) {
        *message = SystemFailure("cannot open FILE", name, errno);
        return false;
    }
    // Checked before the open, which has effects of its own on a device; and
    // after it on the open file, which no rename can change. O_NONBLOCK:
    // a FIFO without a writer does not hold up the open.
    if (!S_ISREG(status.st_mode)) {
        *message = Refusal("FILE", name, status.st_mode);
        return false;
    }
    const int opened = open(target->path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) {
        *message = SystemFailure("cannot open FILE", name, errno);
        return false;
    }
    const int flags = fcntl(opened, F_GETFL);
    bool ok = fstat(opened, &status) == 0;
    if (ok && !S_ISREG(status.st_mode)) {
        *message = Refusal("FILE", name, status.st_mode);
        ok = false;
    }
    ok = ok && flags != -1 && fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) != -1;
    if (!ok && *message == nullptr) *message = SystemFailure("cannot open FILE", name, errno);
    if (ok) Record(status, target);
    if (!ok) {
        close(opened);
        target->guard = -1;
        return false;
    }
    *fd = opened;
    return true;
}

bool ResolveOutput(const char* name, bool noLease, ReplaceTarget* target, const char** message) {
    target->guard = -1;
    target->held = false;
    struct stat status;
    if (lstat(name, &status) != 0) {
        if (errno != ENOENT || !CopyName(name, target)) {
            *message = SystemFailure("cannot reach OUT", name, errno);
            return false;
        }
        target->exists = false;
        return true;
    }
    if (S_ISLNK(status.st_mode)) {
        if (!Resolve(name, target)) {
            if (errno == ENOENT) {
                std::snprintf(gMessage, sizeof gMessage, "OUT '%s' is a symlink to nothing; it is left as it is",
                              name);
                *message = gMessage;
            } else {
                *message = SystemFailure("cannot reach OUT", name, errno);
            }
            return false;
        }
        if (lstat(target->path, &status) != 0) {
            *message = SystemFailure("cannot reach OUT", name, errno);
            return false;
        }
    } else if (!CopyName(name, target)) {
        *message = SystemFailure("cannot reach OUT", name, errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *message = S_ISDIR(status.st_mode) ? FolderAsOut(name) : Refusal("OUT", name, status.st_mode);
        return false;
    }
    Record(status, target);
    // Held through a descriptor of its own, which must lead to the file
    // looked at: an OUT that cannot be opened, or that another file replaced
    // since the look, is left as it is.
    const int fd = open(target->path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT && errno != ELOOP) {
        *message = SystemFailure("cannot open OUT", name, errno);
        return false;
    }
    struct stat opened;
    if (fd < 0 || fstat(fd, &opened) != 0 || opened.st_dev != status.st_dev || opened.st_ino != status.st_ino ||
        !S_ISREG(opened.st_mode)) {
        if (fd >= 0) close(fd);
        std::snprintf(gMessage, sizeof gMessage, "OUT '%s' changed while it was looked at; it is left as it is", name);
        *message = gMessage;
        return false;
    }
    if (!Hold(fd, "OUT", noLease, target, message)) {
        close(fd);
        target->guard = -1;
        return false;
    }
    return true;
}

void ReleaseTarget(ReplaceTarget* target) {
    if (target->guard < 0) return;
    gLeaseFd = -1;
    close(target->guard);
    target->guard = -1;
}

void RemoveLeftoverNewFiles(const ReplaceTarget& target) { RemoveLeftovers(target); }

FILE* CreateReplacement(const ReplaceTarget& target, const char** message) {
    *message = nullptr;
    RemoveLeftovers(target);
    int fd = -1;
    {
        SignalsHeld held;
        for (int n = 0; n < kNewNameTries && fd < 0; ++n) {
            FormatNewName(target, n, gPendingPath, sizeof gPendingPath);
            fd = open(gPendingPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, kUnfinishedMode);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            *message = CreateFailure(target.path, errno);
            return nullptr;
        }
        gPendingSet = 1;
        gCommitted = 0;
    }
    // Locked for as long as this run needs it; a file system without locks
    // leaves it unlocked, and then no run takes it for a leftover either.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    }
    gLockFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);

    // The owner and group before any content: the new file is never more
    // open than the old one. A file whose owner cannot be given back keeps
    // no setuid or setgid; one whose group cannot be given back has no group
    // permissions, since its group is now another.
    mode_t mode = 0;
    if (target.exists) {
        mode = static_cast<mode_t>(target.mode);
        const auto group = static_cast<gid_t>(target.group);
        if (fchown(fd, static_cast<uid_t>(target.owner), group) != 0) {
            mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
            // The group alone, where it is one of ours; checked below.
            if (fchown(fd, static_cast<uid_t>(-1), group) != 0) {
            }
        }
        struct stat now;
        if (fstat(fd, &now) != 0 || now.st_gid != group) {
            mode &= ~static_cast<mode_t>(S_IRWXG | S_ISGID);
            const struct group* entry = getgrgid(group);
            if (entry != nullptr) {
                Warn("'%s' could not keep its group '%s': the new file has no group permissions", target.path,
                     entry->gr_name);
            } else {
                Warn("'%s' could not keep its group %lu: the new file has no group permissions", target.path,
                     target.group);
            }
        }
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // The final mode comes last, once the content is on disk; until then the
    // file is private and marked as unfinished.
    gFinalMode = mode;
    FILE* stream = fchmod(fd, kUnfinishedMode) == 0 ? fdopen(fd, "wb") : nullptr;
    if (stream == nullptr) {
        *message = SystemFailure("cannot give the old file's owner and mode to the new file", gPendingPath, errno);
        close(fd);
        RemovePending();
    }
    return stream;
}

Commit CommitReplacement(FILE* stream, ReplaceTarget* target, const char** message) {
    errno = EIO;  // a write error that fflush no longer reports
    bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0 && fsync(fileno(stream)) == 0 &&
                   fchmod(fileno(stream), gFinalMode) == 0;
    const int error = errno;
    const bool closed = std::fclose(stream) == 0;
    if (written && !closed) written = false;
    if (!written) {
        *message = SystemFailure("cannot write the result to", gPendingPath, closed ? error : errno);
        RemovePending();
        ReleaseTarget(target);
        return Commit::kFailed;
    }
    const Commit put = PutInPlace(*target, message);
    gPutting = 0;
    if (put != Commit::kDone) {
        RemovePending();
        ReleaseTarget(target);
        return put;
    }
    // A program that opened the file for writing as it was replaced, and
    // broke the lease only now, has the old file: what it writes does not
    // reach the result.
    const bool brokenMeanwhile = LeaseBroken(*target);
    ReleaseTarget(target);
    CloseLock();
    if (brokenMeanwhile) {
        *message =
            "the result is in place, but another program opened the file for writing as it was replaced: what it "
            "writes goes to the old file";
        SyncFolderOf(target->path);
        return Commit::kFailed;
    }
    if (!SyncFolderOf(target->path)) {
        std::snprintf(gMessage, sizeof gMessage,
                      "the result '%s' is in place, but its folder could not be synced to disk: %s", target->path,
                      std::strerror(errno));
        *message = gMessage;
        return Commit::kFailed;
    }
    return Commit::kDone;
}

void DiscardReplacement(FILE* stream) {
    std::fclose(stream);
    RemovePending();
}

}  // namespace vezivod

#endif  // _WIN32
