// Runs a program on this console and these standard handles, waits for it,
// and writes its exit code (decimal, then a line break) to a new file, which
// it creates before it exits with the same code.
//
// Under qemu-i386 Wine may end a program that is slow to exit with SIGKILL
// once it has reported its exit code to the server, so the status that the
// Unix side sees (137) says nothing about how the program ended. The code
// that Windows gives this program's parent is exact; the file carries it to
// the test whatever happens to this program after writing it.
//
// record_exit STATUS-FILE PROGRAM [ARGS...]   (Windows paths)
// Exits with 125 and writes no file when it cannot run PROGRAM or record
// its code.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// Appends argument so that the C runtime's rules (and CommandLineToArgvW's)
// give it back unchanged.
void AppendArgument(std::wstring& line, const wchar_t* argument) {
    if (!line.empty()) line += L' ';
    if (*argument != L'\0' && std::wcspbrk(argument, L" \t\n\v\"") == nullptr) {
        line += argument;
        return;
    }
    line += L'"';
    for (const wchar_t* p = argument;; ++p) {
        size_t backslashes = 0;
        while (*p == L'\\') {
            ++p;
            ++backslashes;
        }
        if (*p == L'\0') {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*p == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += *p;
    }
    line += L'"';
}

int Fail(const char* what) {
    std::fprintf(stderr, "record_exit: %s: error %lu\n", what, static_cast<unsigned long>(GetLastError()));
    return 125;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 3) {
        std::fprintf(stderr, "usage: record_exit STATUS-FILE PROGRAM [ARGS...]\n");
        return 125;
    }
    std::wstring line;
    for (int i = 2; i < argc; ++i) AppendArgument(line, argv[i]);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        return Fail("starting the program");
    }
    CloseHandle(process.hThread);
    DWORD code = 0;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &code)) {
        return Fail("waiting for the program");
    }
    CloseHandle(process.hProcess);
    char text[16];
    const int length = std::snprintf(text, sizeof(text), "%lu\n", static_cast<unsigned long>(code));
    const HANDLE file = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail("creating the status file");
    DWORD written = 0;
    const bool wrote = WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr) &&
                       written == static_cast<DWORD>(length);
    if (!CloseHandle(file) || !wrote) {
        DeleteFileW(argv[1]);
        return Fail("writing the status file");
    }
    return static_cast<int>(code);
}
