// Replacing a user's file with POSIX calls (file_replace.h).
#ifndef _WIN32

#include "file_replace.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vezivod {
namespace {

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The new file while it is not yet in place, for the signal handler: set and
// cleared only with the signals blocked, so the handler never removes a name
// the tool did not create or has already renamed.
char gPendingPath[kReplacePathMax + 32];
volatile sig_atomic_t gPendingSet = 0;

// The mode the new file ends with.
mode_t gFinalMode = 0;

char gMessage[160];

extern "C" void RemovePendingAndDie(int number) {
    if (gPendingSet) unlink(gPendingPath);
    std::signal(number, SIG_DFL);
    raise(number);  // delivered with the default action once this returns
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

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

const char* Refusal(const char* role, mode_t mode) {
    std::snprintf(gMessage, sizeof gMessage, "%s is %s; only a regular file is read or replaced", role,
                  KindOf(mode));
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

void Record(const struct stat& status, ReplaceTarget* target) {
    target->exists = true;
    target->device = status.st_dev;
    target->inode = status.st_ino;
    target->owner = status.st_uid;
    target->group = status.st_gid;
    target->mode = status.st_mode & 07777;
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

// Removes the new file; with the signals held, so the handler cannot remove
// it a second time after someone else took the name.
void RemovePending() {
    SignalsHeld held;
    if (gPendingSet) unlink(gPendingPath);
    gPendingSet = 0;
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

// Puts the new file at target's name: over the same file that was checked,
// or, where there was none, only while there still is none. Null when done,
// else why not.
const char* RenamePending(const ReplaceTarget& target) {
    SignalsHeld held;
    struct stat now;
    if (target.exists) {
        if (lstat(target.path, &now) != 0 || now.st_dev != target.device || now.st_ino != target.inode) {
            return "the file to replace changed while the result was written; it is left as it is";
        }
        if (rename(gPendingPath, target.path) != 0) return "cannot put the result in place";
    } else if (!RenameNoReplace(gPendingPath, target.path)) {
        if (errno == EEXIST) return "OUT was made while the result was written; it is left as it is";
        // A system or file system without it: the check and the rename in two steps.
        if (errno != EINVAL && errno != ENOSYS) return "cannot put the result in place";
        if (lstat(target.path, &now) == 0 || errno != ENOENT) {
            return "OUT was made while the result was written; it is left as it is";
        }
        if (rename(gPendingPath, target.path) != 0) return "cannot put the result in place";
    }
    gPendingSet = 0;
    return nullptr;
}

}  // namespace

void PrepareFileWrites() {
    struct sigaction action {};
    action.sa_handler = RemovePendingAndDie;
    action.sa_mask = CleanupSignalSet();
    for (int number : kCleanupSignals) {
        struct sigaction previous {};
        // A signal that the caller ignores (nohup) stays ignored.
        if (sigaction(number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            sigaction(number, &action, nullptr);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

bool OpenRegularFile(const char* name, FILE** stream, ReplaceTarget* target, const char** message) {
    *message = "cannot open the file";
    struct stat status;
    if (!Resolve(name, target) || stat(target->path, &status) != 0) return false;
    // Checked before the open, which has effects of its own on a device; and
    // after it on the open file, which no rename can change. O_NONBLOCK:
    // a FIFO without a writer does not hold up the open.
    if (!S_ISREG(status.st_mode)) {
        *message = Refusal("FILE", status.st_mode);
        return false;
    }
    const int fd = open(target->path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    if (fstat(fd, &status) != 0) {
        close(fd);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *message = Refusal("FILE", status.st_mode);
        close(fd);
        return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    *stream = flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1 ? nullptr : fdopen(fd, "rb");
    if (*stream == nullptr) {
        close(fd);
        return false;
    }
    Record(status, target);
    return true;
}

bool ResolveOutput(const char* name, ReplaceTarget* target, const char** message) {
    *message = "cannot reach OUT";
    struct stat status;
    if (lstat(name, &status) != 0) {
        if (errno != ENOENT) return false;
        target->exists = false;
        return CopyName(name, target);
    }
    if (S_ISLNK(status.st_mode)) {
        if (!Resolve(name, target)) {
            if (errno == ENOENT) *message = "OUT is a symlink to nothing; it is left as it is";
            return false;
        }
        if (lstat(target->path, &status) != 0) return false;
    } else if (!CopyName(name, target)) {
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *message = Refusal("OUT", status.st_mode);
        return false;
    }
    Record(status, target);
    return true;
}

FILE* CreateReplacement(const ReplaceTarget& target, const char** message) {
    *message = "cannot create the new file beside the file it replaces";
    int fd = -1;
    {
        SignalsHeld held;
        for (int n = 0; n < kNewNameTries && fd < 0; ++n) {
            FormatNewName(target, n, gPendingPath, sizeof gPendingPath);
            fd = open(gPendingPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) return nullptr;
        gPendingSet = 1;
    }
    // The owner, then the mode, before any content: the new file is never
    // more open than the old one. A file whose owner cannot be given back
    // keeps no setuid or setgid.
    mode_t mode = 0;
    if (target.exists) {
        mode = static_cast<mode_t>(target.mode);
        if (fchown(fd, static_cast<uid_t>(target.owner), static_cast<gid_t>(target.group)) != 0) {
            mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
        }
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // setuid and setgid come last, once the content is written: a chown, and
    // a write by anyone but root, clears them.
    gFinalMode = mode;
    FILE* stream = fchmod(fd, mode & ~static_cast<mode_t>(S_ISUID | S_ISGID)) == 0 ? fdopen(fd, "wb") : nullptr;
    if (stream == nullptr) {
        *message = "cannot give the new file the old one's owner and mode";
        close(fd);
        RemovePending();
    }
    return stream;
}

bool CommitReplacement(FILE* stream, const ReplaceTarget& target, const char** message) {
    bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0 &&
                   ((gFinalMode & (S_ISUID | S_ISGID)) == 0 || fchmod(fileno(stream), gFinalMode) == 0) &&
                   fsync(fileno(stream)) == 0;
    written = std::fclose(stream) == 0 && written;
    if (!written) {
        *message = "cannot write the result";
        RemovePending();
        return false;
    }
    const char* notRenamed = RenamePending(target);
    if (notRenamed != nullptr) {
        *message = notRenamed;
        RemovePending();
        return false;
    }
    if (!SyncFolderOf(target.path)) {
        *message = "the result is in place, but its folder could not be synced to disk";
        return false;
    }
    return true;
}

void DiscardReplacement(FILE* stream) {
    std::fclose(stream);
    RemovePending();
}

}  // namespace vezivod

#endif  // _WIN32
