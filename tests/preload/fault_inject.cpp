// Preloaded (LD_PRELOAD) into a program under test, this library makes chosen
// calls of the C library fail as they fail on a real system: a disk that
// reports an error on fsync, a rename that is refused, a read error in the
// middle of a file, an allocation refused, a close that reports a lost
// write. The program itself is the one users run; nothing in it changes.
//
// VEZIVOD_FAULTS holds items separated by spaces, each CALL:N:WHAT:
//   CALL  fsync, rename (renameat2 too), read, realloc, fclose, pread,
//         pwrite or lstat
//   N     which call of CALL it is, counting from 1 at the start
//   WHAT  an errno name (EIO, ENOSPC, EACCES, EPERM, ENOMEM): the call fails
//         with it and does nothing (fclose closes the stream all the same);
//         or a signal name (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL): the
//         call is made, then the signal is raised; or RUN: the call is made,
//         then the shell command in VEZIVOD_FAULTS_RUN runs (another program
//         acting at that very moment).
// VEZIVOD_FAULTS_LOG names a file to which each fault taken adds one line,
// "CALL N WHAT", so that a test can tell that its fault was reached.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum Call { kFsync, kRename, kRead, kRealloc, kFclose, kPread, kPwrite, kLstat, kCallCount };
const char* const kCallNames[kCallCount] = {"fsync", "rename", "read", "realloc", "fclose", "pread", "pwrite", "lstat"};

struct Fault {
    Call call;
    unsigned long n;
    int error;   // the errno to fail with, or 0
    int signal;  // the signal to raise after the call, or 0
    bool run;    // VEZIVOD_FAULTS_RUN runs after the call
    const char* what;
};

constexpr int kMaxFaults = 8;
Fault gFaults[kMaxFaults];
int gFaultCount = 0;
unsigned long gCalls[kCallCount] = {};
bool gParsed = false;

struct Named {
    const char* name;
    int value;
};
const Named kErrors[] = {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EPERM", EPERM}, {"ENOMEM", ENOMEM}};
const Named kSignals[] = {{"SIGINT", SIGINT},   {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},
                          {"SIGQUIT", SIGQUIT}, {"SIGKILL", SIGKILL}};

int Lookup(const Named* table, std::size_t count, const char* name) {
    for (std::size_t i = 0; i < count; ++i) {
        if (std::strcmp(table[i].name, name) == 0) return table[i].value;
    }
    return 0;
}

// Read when the library starts, once the C library's environment is there:
// calls made before (the dynamic loader's, a sanitizer's start-up) are
// counted against no fault.
__attribute__((constructor)) void Parse() {
    gParsed = true;
    const char* items = std::getenv("VEZIVOD_FAULTS");
    if (items == nullptr) return;
    static char copy[512];
    std::snprintf(copy, sizeof copy, "%s", items);
    char* save = nullptr;
    for (char* item = strtok_r(copy, " ", &save); item != nullptr && gFaultCount < kMaxFaults;
         item = strtok_r(nullptr, " ", &save)) {
        char* first = std::strchr(item, ':');
        char* second = first != nullptr ? std::strchr(first + 1, ':') : nullptr;
        if (second == nullptr) continue;
        *first = '\0';
        *second = '\0';
        Fault fault{};
        fault.call = kCallCount;
        for (int c = 0; c < kCallCount; ++c) {
            if (std::strcmp(item, kCallNames[c]) == 0) fault.call = static_cast<Call>(c);
        }
        fault.n = std::strtoul(first + 1, nullptr, 10);
        fault.what = second + 1;
        fault.error = Lookup(kErrors, sizeof kErrors / sizeof kErrors[0], fault.what);
        fault.signal = Lookup(kSignals, sizeof kSignals / sizeof kSignals[0], fault.what);
        fault.run = std::strcmp(fault.what, "RUN") == 0;
        if (fault.call == kCallCount || fault.n == 0 || (fault.error == 0 && fault.signal == 0 && !fault.run)) {
            std::fprintf(stderr, "fault_inject: bad item in VEZIVOD_FAULTS: %s\n", item);
            std::abort();
        }
        gFaults[gFaultCount++] = fault;
    }
}

void Log(const Fault& fault) {
    const char* path = std::getenv("VEZIVOD_FAULTS_LOG");
    if (path == nullptr) return;
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%s %lu %s\n", kCallNames[fault.call], fault.n, fault.what);
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (length > 0 && write(fd, line, static_cast<std::size_t>(length)) < 0) {
    }
    close(fd);
}

// Counts this call of call; the fault it meets, if any.
const Fault* Count(Call call) {
    if (!gParsed) return nullptr;
    const unsigned long n = ++gCalls[call];
    for (int i = 0; i < gFaultCount; ++i) {
        if (gFaults[i].call == call && gFaults[i].n == n) {
            Log(gFaults[i]);
            return &gFaults[i];
        }
    }
    return nullptr;
}

template <typename Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// After a call that was made: the signal or the command the fault asks for.
void After(const Fault* fault) {
    if (fault == nullptr) return;
    if (fault->run) {
        const int saved = errno;
        const char* command = std::getenv("VEZIVOD_FAULTS_RUN");
        if (command != nullptr && std::system(command) != 0) {
        }
        errno = saved;
    }
    if (fault->signal != 0) raise(fault->signal);
}

// A call of the form int CALL(args...) counted as call: failed with the
// fault's errno, or made and followed by After.
template <typename Result, typename Fn, typename... Args>
Result Faulted(Call call, Fn real, Result failed, Args... args) {
    const Fault* fault = Count(call);
    if (fault != nullptr && fault->error != 0) {
        errno = fault->error;
        return failed;
    }
    const Result result = real(args...);
    After(fault);
    return result;
}

}  // namespace

extern "C" {

int fsync(int fd) {
    static const auto real = Next<int (*)(int)>("fsync");
    const Fault* fault = Count(kFsync);
    if (fault != nullptr && fault->error != 0) {
        errno = fault->error;
        return -1;
    }
    const int result = real(fd);
    After(fault);
    return result;
}

// The rename that puts a file in place may be an exchange of two names:
// renameat2 counts as rename.
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    static const auto real = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    const Fault* fault = Count(kRename);
    if (fault != nullptr && fault->error != 0) {
        errno = fault->error;
        return -1;
    }
    const int result = real(fromDir, from, toDir, to, flags);
    After(fault);
    return result;
}

int rename(const char* from, const char* to) {
    static const auto real = Next<int (*)(const char*, const char*)>("rename");
    const Fault* fault = Count(kRename);
    if (fault != nullptr && fault->error != 0) {
        errno = fault->error;
        return -1;
    }
    const int result = real(from, to);
    After(fault);
    return result;
}

ssize_t read(int fd, void* buffer, size_t size) {
    static const auto real = Next<ssize_t (*)(int, void*, size_t)>("read");
    const Fault* fault = Count(kRead);
    if (fault != nullptr && fault->error != 0) {
        errno = fault->error;
        return -1;
    }
    const ssize_t result = real(fd, buffer, size);
    After(fault);
    return result;
}

void* realloc(void* block, size_t size) {
    static const auto real = Next<void* (*)(void*, size_t)>("realloc");
    const Fault* fault = Count(kRealloc);
    if (fault != nullptr && fault->error != 0) {
        errno = fault->error;
        return nullptr;
    }
    void* result = real(block, size);
    After(fault);
    return result;
}

int fclose(FILE* stream) {
    static const auto real = Next<int (*)(FILE*)>("fclose");
    const Fault* fault = Count(kFclose);
    const int result = real(stream);
    if (fault != nullptr && fault->error != 0) {
        errno = fault->error;
        return EOF;
    }
    After(fault);
    return result;
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    static const auto real = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    return Faulted<ssize_t>(kPread, real, -1, fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
    static const auto real = Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    return Faulted<ssize_t>(kPread, real, -1, fd, buffer, size, offset);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
    static const auto real = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return Faulted<ssize_t>(kPwrite, real, -1, fd, buffer, size, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset) {
    static const auto real = Next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    return Faulted<ssize_t>(kPwrite, real, -1, fd, buffer, size, offset);
}

int lstat(const char* path, struct stat* status) {
    static const auto real = Next<int (*)(const char*, struct stat*)>("lstat");
    return Faulted<int>(kLstat, real, -1, path, status);
}

int lstat64(const char* path, struct stat64* status) {
    static const auto real = Next<int (*)(const char*, struct stat64*)>("lstat64");
    return Faulted<int>(kLstat, real, -1, path, status);
}

}  // extern "C"
