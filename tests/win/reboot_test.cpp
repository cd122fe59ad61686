// QV_Reboot through the DLL, the NSIS plugin's Logoff and the custom action
// VezivodLogoff: the log-off request, seen by a window of a prefix of its own.
#include <windows.h>

#include <tlhelp32.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "win/dll_fixture.h"
#include "win/msi_fixture.h"
#include "win/nsis_plugin.h"
#include "win/running_on_wine.h"
#include "win/test_window.h"

namespace {

// Under Wine a log-off ends the session of the whole prefix: wineboot asks
// every program's windows, and terminates each program that agrees. So the
// export runs in a child process, in a prefix of its own beside the shared
// one (made on first use, then kept), where a test window sees the query and
// refuses it. A window in the shared prefix must see nothing.

// Set for the child run; the same test then plays the child's part.
constexpr char kChildVariable[] = "VEZIVOD_REBOOT_CHILD";
constexpr DWORD kQueryWaitMs = 60000;
// A first run waits for the child's prefix to be made, minutes on a busy
// machine; the test's CTest limit is set above this.
constexpr ULONGLONG kChildDeadlineMs = 1000 * 1000;

#ifndef VEZIVOD_WINE_RUNNER
#define VEZIVOD_WINE_RUNNER ""
#endif

std::string Narrow(const wchar_t* text, int length) {
    if (length <= 0) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, &narrow[0], size, nullptr, nullptr);
    return narrow;
}

// Wine's own path of a Windows path (kernel32's wine_get_unix_file_name).
std::string UnixPath(const std::string& windowsPath) {
    using ToUnix = char*(CDECL*)(const WCHAR*);
    const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr) return std::string();
    std::wstring wide(windowsPath.size() + 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    char* unixName = toUnix(wide.c_str());
    if (unixName == nullptr) return std::string();
    std::string result(unixName);
    HeapFree(GetProcessHeap(), 0, unixName);
    return result;
}

// A process's command line, read from its parameter block (Wine has no
// query that returns it directly). Both processes have the same width.
std::string CommandLineOf(DWORD processId) {
    using QueryProcess = LONG(NTAPI*)(HANDLE, PROCESSINFOCLASS, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<QueryProcess>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
    const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
    if (process == nullptr || query == nullptr) return std::string();
    PROCESS_BASIC_INFORMATION basic = {};
    PEB peb = {};
    RTL_USER_PROCESS_PARAMETERS parameters = {};
    std::wstring line;
    if (query(process, ProcessBasicInformation, &basic, sizeof(basic), nullptr) == 0 &&
        ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof(peb), nullptr) &&
        ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof(parameters), nullptr)) {
        line.resize(parameters.CommandLine.Length / sizeof(wchar_t));
        if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, &line[0], parameters.CommandLine.Length,
                               nullptr)) {
            line.clear();
        }
    }
    CloseHandle(process);
    return Narrow(line.c_str(), static_cast<int>(line.size()));
}

// The command lines of the running wineboot processes: Wine carries out an
// end-session request by starting one, and its options tell what was asked.
std::vector<std::string> WinebootCommandLines() {
    std::vector<std::string> lines;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return lines;
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (lstrcmpiA(entry.szExeFile, "wineboot.exe") == 0) lines.push_back(CommandLineOf(entry.th32ProcessID));
    }
    CloseHandle(snapshot);
    return lines;
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

std::string ReadText(const std::string& path) {
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return text;
    char part[4096];
    std::size_t read = 0;
    while ((read = std::fread(part, 1, sizeof(part), file)) > 0) text.append(part, read);
    std::fclose(file);
    return text;
}

// The child: in its own prefix, a window sees the log-off query that
// request makes and refuses it.
void RefusedLogOff(const std::function<bool()>& request) {
    TestWindow window(kPlainClass, "Quorvane log-off witness", 0);
    ASSERT_NE(window.hwnd(), nullptr);
    std::vector<std::string> wineboot;
    window.AnswerEndSessionQuery(FALSE);
    window.OnMessage([&wineboot](const Received& r) {
        if (r.message == WM_QUERYENDSESSION) wineboot = WinebootCommandLines();
    });

    EXPECT_TRUE(request());

    ASSERT_TRUE(window.WaitFor(WM_QUERYENDSESSION, kQueryWaitMs));
    const Received query = window.Messages(WM_QUERYENDSESSION)[0];
    if (RunningOnWine()) {
        // Wine's wineboot sends WM_QUERYENDSESSION with 0, 0 for every kind
        // of request; the request shows in wineboot's own options: an end
        // of session (not --kill, which a forced request gives), ending in a
        // shut-down of the session (a restart would leave out --shutdown).
        ASSERT_EQ(wineboot.size(), 1u);
        EXPECT_TRUE(Contains(wineboot[0], "--end-session")) << wineboot[0];
        EXPECT_TRUE(Contains(wineboot[0], "--shutdown")) << wineboot[0];
        EXPECT_FALSE(Contains(wineboot[0], "--kill")) << wineboot[0];
        EXPECT_FALSE(Contains(wineboot[0], "--force")) << wineboot[0];
    } else {
        EXPECT_EQ(static_cast<ULONG_PTR>(query.lParam) & ENDSESSION_LOGOFF, ENDSESSION_LOGOFF);
    }
    // The refusal calls the log-off off; wait for that before leaving.
    window.WaitFor(WM_ENDSESSION, kQueryWaitMs);
}

// The export, then the NSIS plugin's Logoff in each flavour of this width,
// which must ask for the same log-off.
void LogOffInThisPrefix() {
    RefusedLogOff([] { return CallPlainExport("QV_Reboot") != 0; });
    for (const NsisFlavour& flavour : kNsisFlavours) {
        SCOPED_TRACE(flavour.name);
        NsisHost host(flavour);
        RefusedLogOff([&host] {
            return host.Call("Logoff") && host.Stack().size() == 1 && host.Stack()[0] != "0" &&
                   host.flags().exec_error == 0;
        });
    }
    // The custom action, called with a session of this process.
    MsiSession msi;
    ASSERT_TRUE(msi.Open());
    RefusedLogOff([&msi] { return msi.Call("VezivodLogoff") == ERROR_SUCCESS; });
}

TEST(SystemActionsReboot, LogOffQueryReachesWindowsOfItsOwnPrefixOnly) {
    TestWindow::RegisterClasses();
    if (GetEnvironmentVariableA(kChildVariable, nullptr, 0) != 0) {
        LogOffInThisPrefix();
        return;
    }
    if (!RunningOnWine() || VEZIVOD_WINE_RUNNER[0] == '\0') {
        GTEST_SKIP() << "asks for a log-off: runs only under Wine, in a prefix of its own";
    }

    char exe[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameA(nullptr, exe, MAX_PATH), 0u);
    std::string folder(exe);
    folder = folder.substr(0, folder.find_last_of('\\'));
    char parent[MAX_PATH] = {};
    ASSERT_NE(GetFullPathNameA((folder + "\\..").c_str(), MAX_PATH, parent, nullptr), 0u);
    const std::string prefix = std::string(parent) + "\\reboot-prefix";
    const std::string status = prefix + ".status";
    const std::string log = prefix + ".log";
    DeleteFileA(status.c_str());

    // Watches the shared prefix while the child logs off in its own.
    TestWindow watcher(kPlainClass, "Quorvane shared-prefix witness", 0);
    ASSERT_NE(watcher.hwnd(), nullptr);
    watcher.AnswerEndSessionQuery(FALSE);

    const std::pair<const char*, std::string> variables[] = {
        {kChildVariable, "1"},
        {"VEZIVOD_REBOOT_RUNNER", VEZIVOD_WINE_RUNNER},
        {"VEZIVOD_REBOOT_PREFIX", UnixPath(prefix)},
        {"VEZIVOD_REBOOT_EXE", UnixPath(exe)},
        {"VEZIVOD_REBOOT_LOG", UnixPath(log)},
        {"VEZIVOD_REBOOT_STATUS", UnixPath(status)},
    };
    for (const auto& v : variables) {
        ASSERT_FALSE(v.second.empty()) << v.first;
        SetEnvironmentVariableA(v.first, v.second.c_str());
    }
    // Wine starts a Unix program for a Unix path. The status file appears
    // once the child has finished and its prefix's Wine has stopped.
    char command[] =
        "/bin/sh -c \"export WINEPREFIX=\\\"$VEZIVOD_REBOOT_PREFIX\\\"; \\\"$VEZIVOD_REBOOT_RUNNER\\\" "
        "\\\"$VEZIVOD_REBOOT_EXE\\\" '--gtest_filter=SystemActionsReboot.*' >\\\"$VEZIVOD_REBOOT_LOG\\\" 2>&1; "
        "code=$?; timeout 60 wineserver -w; echo $code >\\\"$VEZIVOD_REBOOT_STATUS.part\\\"; "
        "mv \\\"$VEZIVOD_REBOOT_STATUS.part\\\" \\\"$VEZIVOD_REBOOT_STATUS\\\"\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started = {};
    const BOOL spawned =
        CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started);
    for (const auto& v : variables) SetEnvironmentVariableA(v.first, nullptr);
    ASSERT_TRUE(spawned) << GetLastError();
    if (started.hProcess != nullptr) CloseHandle(started.hProcess);
    if (started.hThread != nullptr) CloseHandle(started.hThread);

    const ULONGLONG deadline = GetTickCount64() + kChildDeadlineMs;
    while (GetFileAttributesA(status.c_str()) == INVALID_FILE_ATTRIBUTES && GetTickCount64() < deadline) Sleep(500);
    // A forced request terminates the child with exit code 0, so its own
    // report must show the test passed.
    const std::string childLog = ReadText(log);
    EXPECT_EQ(ReadText(status), "0\n") << "the child in " << prefix << ":\n" << childLog;
    EXPECT_NE(childLog.find("[  PASSED  ] 1 test."), std::string::npos) << childLog;
    EXPECT_TRUE(watcher.Messages(WM_QUERYENDSESSION).empty());
    EXPECT_TRUE(watcher.Messages(WM_ENDSESSION).empty());
}

}  // namespace
