#include "platform.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "tools/common/code_page.h"

namespace vezivod {
namespace {

// The terminal whose echo is off and how it was before; read by the signal
// handler, so plain globals.
int gEchoFd = -1;
termios gSavedTerminal;

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction gSavedActions[sizeof(kEndingSignals) / sizeof(kEndingSignals[0])];

void RestoreAndRaise(int number) {
    if (gEchoFd >= 0) tcsetattr(gEchoFd, TCSAFLUSH, &gSavedTerminal);
    signal(number, SIG_DFL);
    raise(number);
}

}  // namespace

void PrepareStandardStreams() {
    signal(SIGPIPE, SIG_IGN);
    // A closed 0, 1 or 2 gets /dev/null opened the other way round: reading
    // standard input or writing standard output then fails with EBADF,
    // which the tool reports, instead of reaching a file it opened later.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

int OpenForReading(const char* path) { return open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC); }

long ReadSome(int fd, void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t count = read(fd, buffer, size);
        if (count >= 0 || errno != EINTR) return static_cast<long>(count);
    }
}

void CloseFd(int fd) { close(fd); }

long WriteSome(int fd, const void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t count = write(fd, buffer, size);
        if (count >= 0 || errno != EINTR) return static_cast<long>(count);
    }
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

bool TurnEchoOff(int fd) {
    termios quiet;
    if (tcgetattr(fd, &gSavedTerminal) != 0) return false;
    quiet = gSavedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    gEchoFd = fd;
    struct sigaction action {};
    action.sa_handler = RestoreAndRaise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < sizeof(kEndingSignals) / sizeof(kEndingSignals[0]); ++i) {
        sigaction(kEndingSignals[i], &action, &gSavedActions[i]);
    }
    if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
        RestoreEcho();
        return false;
    }
    return true;
}

void RestoreEcho() {
    if (gEchoFd < 0) return;
    tcsetattr(gEchoFd, TCSAFLUSH, &gSavedTerminal);
    gEchoFd = -1;
    for (std::size_t i = 0; i < sizeof(kEndingSignals) / sizeof(kEndingSignals[0]); ++i) {
        sigaction(kEndingSignals[i], &gSavedActions[i], nullptr);
    }
}

unsigned DefaultCodePage() { return kNativeDefaultCodePage; }

bool WriteUtf8(std::FILE* stream, const char* text, std::size_t length) {
    return std::fwrite(text, 1, length, stream) == length;
}

}  // namespace vezivod
