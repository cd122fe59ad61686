// QV_Flush through the DLL: the message box it shows, read and answered the
// way a user would, and the host's own streams, which it must leave alone.
#include <windows.h>

#include <io.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "win/dll_fixture.h"
#include "win/system_actions_fixture.h"

namespace {

constexpr char kFlushCaption[] = "number of flushed buffers";

// What the test saw of the flush count's message box before pressing OK.
struct SeenBox {
    bool found = false;
    HWND owner = nullptr;
    std::vector<std::string> texts;  // the texts of its static controls
};

BOOL CALLBACK CollectStaticText(HWND child, LPARAM param) {
    char className[32] = {};
    GetClassNameA(child, className, sizeof(className));
    char text[256] = {};
    GetWindowTextA(child, text, sizeof(text));
    if (lstrcmpiA(className, "Static") == 0 && text[0] != '\0') {
        reinterpret_cast<std::vector<std::string>*>(param)->push_back(text);
    }
    return TRUE;
}

// Waits for the box on a thread of its own, reads it and presses OK, the way
// a user would.
SeenBox PressOkOnFlushBox() {
    SeenBox seen;
    const ULONGLONG deadline = GetTickCount64() + 60000;
    HWND box = nullptr;
    while ((box = FindWindowA("#32770", kFlushCaption)) == nullptr && GetTickCount64() < deadline) Sleep(50);
    if (box == nullptr) return seen;
    seen.found = true;
    seen.owner = GetWindow(box, GW_OWNER);
    EnumChildWindows(box, CollectStaticText, reinterpret_cast<LPARAM>(&seen.texts));
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
    return seen;
}

std::int32_t FlushPressingOk(SeenBox* seen) {
    std::thread user([seen] { *seen = PressOkOnFlushBox(); });
    const std::int32_t result = CallPlainExport("QV_Flush");
    user.join();
    return result;
}

LONGLONG FileSizeOnDisk(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return -1;
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

using FlushTest = SystemActionsTest;

TEST_F(FlushTest, ShowsTheThreeStandardStreams) {
    SeenBox seen;
    EXPECT_EQ(FlushPressingOk(&seen), IDOK);
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.texts, std::vector<std::string>{"3"});
    EXPECT_EQ(seen.owner, nullptr);
}

// A host that reads its script through the shared runtime's stdio, and
// writes a log through it: the flush leaves both streams as they were. A
// flush of the reading stream would throw away its read-ahead, and the host
// would read on from wherever the runtime's buffer had ended.
TEST_F(FlushTest, LeavesTheHostsStreamsAlone) {
    char folder[MAX_PATH];
    char script[MAX_PATH];
    char log[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
    ASSERT_NE(GetTempFileNameA(folder, "qvs", 0, script), 0u);
    ASSERT_NE(GetTempFileNameA(folder, "qvl", 0, log), 0u);
    std::string text;
    for (int line = 0; text.size() < 20000; ++line) text += "line " + std::to_string(line) + "\n";
    FILE* writing = std::fopen(script, "wb");
    ASSERT_NE(writing, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), writing), text.size());
    ASSERT_EQ(std::fclose(writing), 0);

    FILE* reading = std::fopen(script, "rb");
    ASSERT_NE(reading, nullptr);
    char head[10];
    ASSERT_EQ(std::fread(head, 1, sizeof(head), reading), sizeof(head));
    // The runtime has read ahead: the file's position is past what the host
    // has taken.
    ASSERT_GT(_lseek(_fileno(reading), 0, SEEK_CUR), static_cast<long>(sizeof(head)));
    FILE* logging = std::fopen(log, "wb");
    ASSERT_NE(logging, nullptr);
    std::fputs("pending", logging);
    EXPECT_EQ(FileSizeOnDisk(log), 0);

    SeenBox seen;
    EXPECT_EQ(FlushPressingOk(&seen), IDOK);
    EXPECT_EQ(FileSizeOnDisk(log), 0) << "the host's log was flushed for it";
    std::string rest(text.size(), '\0');
    rest.resize(std::fread(&rest[0], 1, rest.size(), reading));
    const std::string read = std::string(head, sizeof(head)) + rest;
    const std::size_t same = static_cast<std::size_t>(
        std::mismatch(read.begin(), read.end(), text.begin(), text.end()).first - read.begin());
    EXPECT_EQ(same, text.size()) << "the host lost what its stream had read ahead: it read on at byte "
                                 << text.find(read.substr(same, 12)) << " after byte " << same;

    EXPECT_EQ(std::fclose(reading), 0);
    EXPECT_EQ(std::fclose(logging), 0);
    EXPECT_EQ(FileSizeOnDisk(log), 7);
    DeleteFileA(script);
    DeleteFileA(log);
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.texts, std::vector<std::string>{"3"});
}

}  // namespace
