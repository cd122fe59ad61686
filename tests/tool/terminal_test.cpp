// A secret typed on a terminal: the tool prompts on stderr and reads with the
// echo off, then turns it back on, also when a signal ends it mid-prompt.
// Run on a pseudo-terminal, whose other end shows what the terminal echoes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tool_runner.h"

namespace {

using tooltest::FileWith;
using tooltest::ReadAll;

// What the terminal sends back within timeoutMs.
std::string Drain(int master, int timeoutMs) {
    std::string text;
    pollfd ready{master, POLLIN, 0};
    char part[256];
    while (poll(&ready, 1, timeoutMs) > 0) {
        const ssize_t count = read(master, part, sizeof(part));
        if (count <= 0) break;
        text.append(part, static_cast<std::size_t>(count));
        timeoutMs = 100;
    }
    return text;
}

bool EchoIsOn(int terminal) {
    termios state;
    return tcgetattr(terminal, &state) == 0 && (state.c_lflag & ECHO) != 0;
}

class ToolTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0) << "this machine gives no pseudo-terminal";
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave_, 0);
        // The control: with the echo on, typed text comes back.
        ASSERT_TRUE(EchoIsOn(slave_));
        ASSERT_EQ(write(master_, "probe\n", 6), 6);
        ASSERT_NE(Drain(master_, 2000).find("probe"), std::string::npos);
        tcflush(slave_, TCIFLUSH);
    }
    void TearDown() override {
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }

    // Starts the tool with the terminal as its standard input and files as
    // its output and errors.
    void Start(std::vector<const char*> args) {
        out_ = FileWith("");
        err_ = FileWith("");
        std::string path = VEZIVOD_TOOL_PATH;
        args.insert(args.begin(), path.c_str());
        args.push_back(nullptr);
        std::fflush(nullptr);
        child_ = fork();
        if (child_ == 0) {
            dup2(slave_, 0);
            dup2(out_, 1);
            dup2(err_, 2);
            close(master_);
            execv(path.c_str(), const_cast<char* const*>(args.data()));
            _exit(127);
        }
    }

    // Starts a command that reads its password from the terminal; false when
    // no prompt came within 10 s.
    bool StartPrompted(const char* command, const char* option) {
        Start({command, "--key", "k3y*", option, "-"});
        for (int waited = 0; waited < 1000; ++waited) {
            if (ReadAll(err_).find("password: ") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    int Wait() {
        int status = 0;
        waitpid(child_, &status, 0);
        return status;
    }

    int master_ = -1;
    int slave_ = -1;
    int out_ = -1;
    int err_ = -1;
    pid_t child_ = -1;
};

TEST_F(ToolTerminal, PasswordIsNotEchoed) {
    ASSERT_TRUE(StartPrompted("encrypt", "--")) << ReadAll(err_);
    EXPECT_FALSE(EchoIsOn(slave_));
    ASSERT_EQ(write(master_, "hunter2\n", 8), 8);
    const int status = Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(err_);
    EXPECT_EQ(Drain(master_, 300).find("hunter2"), std::string::npos);
    EXPECT_TRUE(EchoIsOn(slave_));
    EXPECT_EQ(ReadAll(out_), tooltest::RunTool({"encrypt", "--key", "k3y*", "hunter2"}).out);
    EXPECT_EQ(ReadAll(err_), "password: \n");
    close(out_);
    close(err_);
}

TEST_F(ToolTerminal, TypedTextIsUtf8AndNeverEmpty) {
    // What a terminal hands over is UTF-8, converted to the code page as an
    // argument is; Enter or Ctrl-D alone is no password.
    const struct {
        const char* label;
        std::string typed;
        int status;
        std::string out;   // for status 0
        std::string err;   // what the line after the prompt holds, for status 2
    } cases[] = {
        {"code-page text", "Pässwörd\n", 0, tooltest::RunTool({"encrypt", "--key", "k3y*", "Pässwörd"}).out, ""},
        {"Enter alone", "\n", 2, "", "no password typed"},
        {"Ctrl-D alone", "\x04", 2, "", "no password typed"},
        {"a character code page 1252 lacks", "Ωmega\n", 2, "", "character 1 of the password from standard input is not in code page 1252"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(StartPrompted("encrypt", "--")) << ReadAll(err_);
        ASSERT_EQ(write(master_, c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));
        const int status = Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << ReadAll(err_);
        EXPECT_EQ(ReadAll(out_), c.out);
        const std::string err = ReadAll(err_);
        if (c.status == 0) {
            EXPECT_EQ(err, "password: \n");
        } else {
            EXPECT_EQ(err.rfind("password: \nvezivod: encrypt: ", 0), 0u) << err;
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
        }
        EXPECT_TRUE(EchoIsOn(slave_));
        close(out_);
        close(err_);
        Drain(master_, 100);
    }
}

TEST_F(ToolTerminal, AuditRefusesATerminalForItsFile) {
    // Nobody types a registry file: audit - on a terminal ends at once, with
    // one line, rather than wait for one.
    Start({"audit", "-"});
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; waited < 1000 && ended == 0; ++waited) {
        ended = waitpid(child_, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        kill(child_, SIGKILL);
        Wait();
        FAIL() << "audit still waits for the terminal after 10 s";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
    EXPECT_EQ(ReadAll(err_),
              "vezivod: audit: standard input is a terminal: give the registry file as FILE, or redirect it\n");
    EXPECT_EQ(ReadAll(out_), "");
    close(out_);
    close(err_);
}

TEST_F(ToolTerminal, SignalRestoresEcho) {
    ASSERT_TRUE(StartPrompted("encrypt", "--")) << ReadAll(err_);
    EXPECT_FALSE(EchoIsOn(slave_));
    kill(child_, SIGTERM);
    const int status = Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_TRUE(EchoIsOn(slave_));
    close(out_);
    close(err_);
}

}  // namespace
