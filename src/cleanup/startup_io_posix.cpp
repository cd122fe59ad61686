// The in-place rewrite's system calls, natively (startup_io.h).
#include "cleanup/startup_io.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Another program that has the file open is waited for this many times,
// this far apart: about a second.
constexpr int kHoldTries = 50;
constexpr long kHoldWaitNs = 20L * 1000000L;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A lease break (SIGIO): another process is opening the file and waits in
// the kernel until we let go, which we do when the text is whole. Noted with
// its time only; the lease is kept until then. While a break is pending the
// lease reads as the one it breaks to, as it does once the kernel has taken
// it away after lease-break-time: the time since the break tells which.
volatile sig_atomic_t gBreakNoted = 0;
timespec gBreakAt;
long gBreakSeconds = 45;
struct sigaction gSavedBreak;
sigset_t gSavedMask;

extern "C" void NoteBreak(int /*number*/) {
    if (gBreakNoted == 0) clock_gettime(CLOCK_MONOTONIC, &gBreakAt);
    gBreakNoted = 1;
}

// The kernel's lease-break-time, in seconds.
long LeaseBreakSeconds() {
    long seconds = 45;
    if (FILE* tunable = std::fopen("/proc/sys/fs/lease-break-time", "re")) {
        if (std::fscanf(tunable, "%ld", &seconds) != 1) seconds = 45;
        std::fclose(tunable);
    }
    return seconds;
}

void Pause() {
    timespec wait{0, kHoldWaitNs};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

sigset_t EndingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : kEndingSignals) sigaddset(&set, number);
    return set;
}

// Takes the write lease, waiting while another process has the file open.
// 0 when taken; else the errno of the last refusal.
int TakeLease(int fd) {
#ifdef F_SETLEASE
    for (int attempt = 1;; ++attempt) {
        if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return 0;
        const int error = errno;
        if (error != EAGAIN || attempt == kHoldTries) return error;
        Pause();
    }
#else
    (void)fd;
    return EINVAL;
#endif
}

// What a refused lease means, for the one line a run gives.
const char* LeaseRefusal(int error) {
    switch (error) {
    case EAGAIN:
        return "it is open in another program, so no write lease can be taken";
    case EACCES:
    case EPERM:
        return "only its owner (or root) can take a write lease on it";
    default:
        return "its file system gives no write leases";
    }
}

}  // namespace

bool IoHold(const char* path, const RewriteOptions& options, HeldFile* held, char* message, std::size_t size,
            bool* warning) {
    *warning = false;
    char* resolved = realpath(path, nullptr);
    if (resolved == nullptr) {
        std::snprintf(message, size, "cannot open FILE '%s': %s", path, std::strerror(errno));
        return false;
    }
    const int fits = std::snprintf(held->path, sizeof held->path, "%s", resolved);
    std::free(resolved);
    if (fits < 0 || static_cast<std::size_t>(fits) >= sizeof held->path) {
        std::snprintf(message, size, "cannot open FILE '%s': %s", path, std::strerror(ENAMETOOLONG));
        return false;
    }
    // Checked before the open, which has effects of its own on a device, and
    // after it on the open file. O_NONBLOCK: a FIFO does not hold it up.
    struct stat status;
    if (stat(held->path, &status) != 0 || !S_ISREG(status.st_mode)) {
        std::snprintf(message, size, "FILE '%s' is not a regular file; only a regular file is cleaned in place", path);
        return false;
    }
    const int fd = open(held->path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::snprintf(message, size, "cannot open FILE '%s' for writing: %s", path, std::strerror(errno));
        return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags == -1 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        std::snprintf(message, size, "FILE '%s' is not a regular file; only a regular file is cleaned in place", path);
        close(fd);
        return false;
    }
    // Our own runs take turns by the flock, whatever the lease does.
    int locked = -1;
    for (int attempt = 1; attempt <= kHoldTries && locked != 0; ++attempt) {
        locked = flock(fd, LOCK_EX | LOCK_NB);
        if (locked != 0 && (errno != EWOULDBLOCK || attempt == kHoldTries)) break;
        if (locked != 0) Pause();
    }
    if (locked != 0) {
        std::snprintf(message, size, "FILE '%s' is locked by another run or program (flock); it is left as it is", path);
        close(fd);
        return false;
    }
    // The break signal is caught before the lease can break.
    struct sigaction action {};
    action.sa_handler = NoteBreak;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGIO, &action, &gSavedBreak);
    gBreakNoted = 0;
    gBreakSeconds = LeaseBreakSeconds();
    const int refused = options.noLease ? (fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 0 : errno) : TakeLease(fd);
    if (refused != 0 && !options.noLease) {
        sigaction(SIGIO, &gSavedBreak, nullptr);
        std::snprintf(message, size, "FILE '%s': %s; it is left as it is (--no-lease goes on without one)", path,
                      LeaseRefusal(refused));
        close(fd);
        return false;
    }
    if (refused != 0) {
        *warning = true;
        std::snprintf(message, size,
                      "'%s' was cleaned without a write lease (%s): a program that wrote to it meanwhile was not "
                      "held off, and what it wrote may be lost",
                      path, LeaseRefusal(refused));
    }
    held->file.handle = fd;
    held->owner = status.st_uid;
    held->mode = status.st_mode & 07777;
    held->leased = refused == 0;
    return true;
}

// Whether /proc/locks still lists our lease on the file (active, or
// breaking while an opener waits): 1 yes, 0 no, -1 when it cannot be read.
int LeaseListed(int fd) {
    struct stat status;
    FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr || fstat(fd, &status) != 0) {
        if (locks != nullptr) std::fclose(locks);
        return -1;
    }
    // "1: LEASE  ACTIVE    WRITE 1234 fd:01:567 0 EOF": the pid, then
    // major:minor:inode.
    char line[256];
    char inode[32];
    std::snprintf(inode, sizeof inode, ":%llu ", static_cast<unsigned long long>(status.st_ino));
    char pid[32];
    std::snprintf(pid, sizeof pid, " %ld ", static_cast<long>(getpid()));
    int listed = 0;
    while (listed == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
        listed = std::strstr(line, " LEASE ") != nullptr && std::strstr(line, " BREAKER ") == nullptr &&
                 std::strstr(line, pid) != nullptr && std::strstr(line, inode) != nullptr;
    }
    std::fclose(locks);
    return listed;
}

bool IoStillHeld(const HeldFile& held) {
    if (!held.leased) return true;
#ifdef F_GETLEASE
    const int fd = static_cast<int>(held.file.handle);
    if (gBreakNoted == 0 && fcntl(fd, F_GETLEASE) == F_WRLCK) return true;
    // While a break is pending the lease reads as the type it breaks to, as
    // it does once the kernel has taken it away: /proc/locks tells which.
    const int listed = LeaseListed(fd);
    if (listed >= 0) return listed == 1;
    // Without /proc: the kernel takes the lease away lease-break-time after
    // the break (a second short of it counts already).
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return gBreakNoted != 0 && now.tv_sec - gBreakAt.tv_sec < gBreakSeconds - 1;
#else
    return true;
#endif
}

void IoRelease(HeldFile* held) {
    if (held->file.handle == kNoIoFile) return;
    const int fd = static_cast<int>(held->file.handle);
    // A write by anyone but root clears setuid (and setgid): the file gets
    // its mode back while it is still held.
    struct stat status;
    if (fstat(fd, &status) == 0 && (status.st_mode & 07777) != held->mode &&
        fchmod(fd, static_cast<mode_t>(held->mode)) != 0) {
    }
#ifdef F_SETLEASE
    if (held->leased) fcntl(fd, F_SETLEASE, F_UNLCK);
#endif
    close(fd);  // lets go of the flock too
    held->file.handle = kNoIoFile;
    sigaction(SIGIO, &gSavedBreak, nullptr);
}

bool IoStillNamed(const HeldFile& held) {
    struct stat named;
    struct stat opened;
    return fstat(static_cast<int>(held.file.handle), &opened) == 0 && lstat(held.path, &named) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

bool IoRead(IoFile file, std::uint64_t offset, void* bytes, std::size_t size, std::size_t* got) {
    *got = 0;
    auto* at = static_cast<unsigned char*>(bytes);
    while (*got < size) {
        const ssize_t read =
            pread(static_cast<int>(file.handle), at + *got, size - *got, static_cast<off_t>(offset + *got));
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) return false;
        if (read == 0) break;
        *got += static_cast<std::size_t>(read);
    }
    return true;
}

bool IoWrite(IoFile file, std::uint64_t offset, const void* bytes, std::size_t size) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written =
            pwrite(static_cast<int>(file.handle), at + done, size - done, static_cast<off_t>(offset + done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool IoSetLength(IoFile file, std::uint64_t length) {
    return ftruncate(static_cast<int>(file.handle), static_cast<off_t>(length)) == 0;
}

bool IoFlush(IoFile file) { return fsync(static_cast<int>(file.handle)) == 0; }

bool IoLength(IoFile file, std::uint64_t* length) {
    struct stat status;
    if (fstat(static_cast<int>(file.handle), &status) != 0) return false;
    *length = static_cast<std::uint64_t>(status.st_size);
    return true;
}

void IoClose(IoFile file) {
    if (file.handle != kNoIoFile) close(static_cast<int>(file.handle));
}

JournalFound IoOpenJournal(const char* journalPath, const HeldFile& held, IoFile* journal) {
    struct stat status;
    if (lstat(journalPath, &status) != 0) return errno == ENOENT ? JournalFound::kNone : JournalFound::kError;
    if (!S_ISREG(status.st_mode)) return JournalFound::kNotOurs;
    const int fd = open(journalPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? JournalFound::kNotOurs : JournalFound::kError;
    struct stat opened;
    const bool ours = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_nlink == 1 &&
                      opened.st_dev == status.st_dev && opened.st_ino == status.st_ino &&
                      (opened.st_uid == held.owner || opened.st_uid == geteuid());
    if (!ours) {
        close(fd);
        return JournalFound::kNotOurs;
    }
    journal->handle = fd;
    return JournalFound::kFile;
}

bool IoCreateJournal(const char* journalPath, IoFile* journal) {
    const int fd = open(journalPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    journal->handle = fd;
    return true;
}

bool IoRemove(const char* path) { return unlink(path) == 0; }

bool IoFlushFolder(const char* path) {
    char folder[sizeof HeldFile{}.path + 16];
    std::snprintf(folder, sizeof folder, "%s", path);
    char* slash = std::strrchr(folder, '/');
    if (slash == nullptr) {
        std::snprintf(folder, sizeof folder, ".");
    } else {
        slash[slash == folder ? 1 : 0] = '\0';
    }
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    const int error = errno;
    close(fd);
    errno = error;
    return synced;
}

bool IoNameTaken(const char* path) {
    struct stat status;
    return lstat(path, &status) == 0 || errno != ENOENT;
}

void IoBlockSignals() {
    const sigset_t set = EndingSignals();
    sigprocmask(SIG_BLOCK, &set, &gSavedMask);
}

bool IoSignalPending() {
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    for (int number : kEndingSignals) {
        if (sigismember(&pending, number) == 1) return true;
    }
    return false;
}

void IoUnblockSignals(bool dropPending) {
    if (dropPending) {
        const sigset_t set = EndingSignals();
        const timespec now{0, 0};
        while (IoSignalPending() && sigtimedwait(&set, nullptr, &now) > 0) {
        }
    }
    sigprocmask(SIG_SETMASK, &gSavedMask, nullptr);
}

void IoReason(char* text, std::size_t size) { std::snprintf(text, size, "%s", std::strerror(errno)); }
