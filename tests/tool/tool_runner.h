// Runs the built vezivod as a user runs it: its own process, standard input
// from a file, standard output and standard error captured.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tooltest {

struct ToolRun {
    int status = -1;  // exit code; 128 + signal when a signal ended it
    std::string out;
    std::string err;
    int ErrLines() const {
        int lines = 0;
        for (char c : err) lines += c == '\n' ? 1 : 0;
        return lines;
    }
};

inline std::string ReadAll(int fd) {
    std::string text;
    char part[4096];
    lseek(fd, 0, SEEK_SET);
    for (;;) {
        const ssize_t count = read(fd, part, sizeof(part));
        if (count <= 0) break;
        text.append(part, static_cast<std::size_t>(count));
    }
    return text;
}

// A file holding text, open for reading from its start; closed by the caller.
inline int FileWith(const std::string& text) {
    FILE* file = std::tmpfile();
    if (file == nullptr) return -1;
    const int fd = dup(fileno(file));
    std::fclose(file);
    if (!text.empty() && write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return -1;
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// For RunTool's stdoutFd: the tool starts with descriptor 1 closed.
constexpr int kClosedStdout = -2;

// Runs the tool with args and input on standard input. Standard output goes
// to stdoutFd when it is given (the result's out stays empty).
inline ToolRun RunTool(const std::vector<std::string>& args, const std::string& input = "", int stdoutFd = -1) {
    ToolRun run;
    const int in = FileWith(input);
    const int out = stdoutFd != -1 ? -1 : FileWith("");
    const int err = FileWith("");
    std::vector<char*> argv;
    std::string path = VEZIVOD_TOOL_PATH;
    argv.push_back(&path[0]);
    std::vector<std::string> copies(args);
    for (std::string& arg : copies) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(in, 0);
        if (stdoutFd == kClosedStdout) {
            close(1);
        } else {
            dup2(stdoutFd >= 0 ? stdoutFd : out, 1);
        }
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (out >= 0) run.out = ReadAll(out);
    run.err = ReadAll(err);
    close(in);
    if (out >= 0) close(out);
    close(err);
    return run;
}

// A file in a fresh temporary folder, removed with the folder.
class TempFiles {
public:
    TempFiles() {
        char pattern[] = "/tmp/vezivod-test-XXXXXX";
        if (mkdtemp(pattern) != nullptr) dir_ = pattern;
    }
    ~TempFiles() {
        for (const std::string& file : files_) unlink(file.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    TempFiles(const TempFiles&) = delete;
    TempFiles& operator=(const TempFiles&) = delete;

    // A new file each time: the name gets a number of its own.
    std::string Write(const std::string& name, const std::string& content) {
        const std::string path = dir_ + "/" + std::to_string(files_.size()) + "-" + name;
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file != nullptr) {
            std::fwrite(content.data(), 1, content.size(), file);
            std::fclose(file);
        }
        files_.push_back(path);
        return path;
    }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

}  // namespace tooltest
