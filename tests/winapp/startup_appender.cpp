// A program that appends to a file while others clean it, as a program that
// writes the startup file would: it opens the file for appending (sharing
// reading, writing and deleting), writes a burst of numbered lines a
// millisecond apart, closes it, pauses, and so on until its time is up (a
// burst longer than that holds the file open all the time).
// While the file cannot be opened (a cleaning holds it), it tries again
// every millisecond. It prints how many lines it appended.
//
// startup_appender FILE MILLISECONDS LINES-A-BURST PAUSE-MS
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: startup_appender FILE MILLISECONDS LINES-A-BURST PAUSE-MS\n");
        return 2;
    }
    const char* path = argv[1];
    const DWORD lasting = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
    const unsigned long burst = std::strtoul(argv[3], nullptr, 10);
    const DWORD pause = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10));
    const DWORD start = GetTickCount();
    unsigned long appended = 0;
    while (GetTickCount() - start < lasting) {
        const HANDLE file = CreateFileA(path, FILE_APPEND_DATA | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED && error != ERROR_FILE_NOT_FOUND) {
                std::fprintf(stderr, "startup_appender: cannot open %s: error %lu\n", path, error);
                return 1;
            }
            Sleep(1);
            continue;
        }
        for (unsigned long i = 0; i < burst && GetTickCount() - start < lasting; ++i) {
            char line[64];
            const int length = std::snprintf(line, sizeof line, "ECHO appended %06lu\r\n", appended);
            DWORD written = 0;
            if (!WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr) ||
                written != static_cast<DWORD>(length)) {
                std::fprintf(stderr, "startup_appender: write failed: error %lu\n", GetLastError());
                return 1;
            }
            ++appended;
            Sleep(1);
        }
        CloseHandle(file);
        Sleep(pause);
    }
    std::printf("%lu\n", appended);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
