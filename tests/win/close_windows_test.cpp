// QV_BootKeys and QV_CloseRegedit through the DLL, against real windows on
// threads of their own (win/test_window.h): which windows are asked to close,
// with what, in what order, and that a hung window holds no call for long.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/guarded_table.h"
#include "system/close_request.h"
#include "win/dll_fixture.h"
#include "win/system_actions_fixture.h"
#include "win/test_window.h"

namespace {

constexpr char kControlPanelTitle[] = "Control Panel";
constexpr char kRegistryEditorTitle[] = "Registry Editor";

constexpr LRESULT kControlPanelAnswer = 1234;
constexpr LRESULT kProductAnswer = 77;
// The close request that the product's window takes as its own: wParam 1,
// lParam 2947. The library's constants must say the same.
constexpr WPARAM kProductWindowFlag = 1;
constexpr LPARAM kProductWindowCode = 2947;
static_assert(kProductCloseFlag == kProductWindowFlag && kProductCloseCode == kProductWindowCode,
              "the close request is the one the product's window knows");

// A title like the product's, of this process alone.
std::string ProductTitle() {
    return "Quorvane Guard " + std::to_string(GetCurrentProcessId());
}

class WindowsTest : public SystemActionsTest {
protected:
    void SetUp() override {
        SystemActionsTest::SetUp();
        TestWindow::RegisterClasses();
        // The tests decide which of these windows exist; none may be left
        // over from elsewhere (Wine's own explorer opens neither).
        ASSERT_EQ(FindWindowExA(nullptr, nullptr, kControlPanelClass, kControlPanelTitle), nullptr);
        ASSERT_EQ(FindWindowA(nullptr, kRegistryEditorTitle), nullptr);
    }

    static std::int32_t BootKeys(const char* title) {
        GuardedTable table(4, 16, 64);
        if (title != nullptr) table.SetParam(title);
        const ExportFn fn = BlockFn("QV_BootKeys");
        EXPECT_NE(fn, nullptr);
        return fn != nullptr ? fn(table.block()) : -1;
    }

    static void ExpectOnly(const TestWindow& window, WPARAM wParam, LPARAM lParam) {
        const std::vector<Received> closes = window.Messages(WM_CLOSE);
        ASSERT_EQ(closes.size(), 1u);
        EXPECT_EQ(closes[0].wParam, wParam);
        EXPECT_EQ(closes[0].lParam, lParam);
    }
};

TEST_F(WindowsTest, BootKeysAsksTheProductThenTheControlPanel) {
    TestWindow product(kPlainClass, ProductTitle(), kProductAnswer);
    TestWindow controlPanel(kControlPanelClass, kControlPanelTitle, kControlPanelAnswer);
    ASSERT_NE(product.hwnd(), nullptr);
    ASSERT_NE(controlPanel.hwnd(), nullptr);

    EXPECT_EQ(BootKeys(ProductTitle().c_str()), kControlPanelAnswer);

    ExpectOnly(product, kProductWindowFlag, kProductWindowCode);
    ExpectOnly(controlPanel, 0, 0);
    const std::vector<Received> first = product.Messages(WM_CLOSE);
    const std::vector<Received> second = controlPanel.Messages(WM_CLOSE);
    if (!first.empty() && !second.empty()) {
        EXPECT_LT(first[0].order, second[0].order);
    }
}

TEST_F(WindowsTest, BootKeysResultSaysNothingOfTheProductsWindow) {
    TestWindow product(kPlainClass, ProductTitle(), kProductAnswer);
    ASSERT_NE(product.hwnd(), nullptr);
    EXPECT_EQ(BootKeys(ProductTitle().c_str()), 0);
    ExpectOnly(product, kProductWindowFlag, kProductWindowCode);
}

TEST_F(WindowsTest, BootKeysWithNeitherWindow) {
    ASSERT_EQ(FindWindowA(nullptr, ProductTitle().c_str()), nullptr);
    EXPECT_EQ(BootKeys(ProductTitle().c_str()), 0);
}

TEST_F(WindowsTest, BootKeysAsksOnlyTheFirstWindowOfTheTitle) {
    TestWindow one(kPlainClass, ProductTitle(), kProductAnswer);
    TestWindow two(kPlainClass, ProductTitle(), kProductAnswer);
    ASSERT_NE(one.hwnd(), nullptr);
    ASSERT_NE(two.hwnd(), nullptr);
    const HWND first = FindWindowA(nullptr, ProductTitle().c_str());
    ASSERT_TRUE(first == one.hwnd() || first == two.hwnd());

    BootKeys(ProductTitle().c_str());

    const TestWindow& asked = first == one.hwnd() ? one : two;
    const TestWindow& other = first == one.hwnd() ? two : one;
    ExpectOnly(asked, kProductWindowFlag, kProductWindowCode);
    EXPECT_TRUE(other.Messages(WM_CLOSE).empty());
}

TEST_F(WindowsTest, ControlPanelNeedsItsClassAndItsTitle) {
    TestWindow wrongClass(kPlainClass, kControlPanelTitle, kControlPanelAnswer);
    TestWindow wrongTitle(kControlPanelClass, "Control Panel - Fonts", kControlPanelAnswer);
    ASSERT_NE(wrongClass.hwnd(), nullptr);
    ASSERT_NE(wrongTitle.hwnd(), nullptr);
    EXPECT_EQ(BootKeys(ProductTitle().c_str()), 0);
    EXPECT_TRUE(wrongClass.Messages(WM_CLOSE).empty());
    EXPECT_TRUE(wrongTitle.Messages(WM_CLOSE).empty());
}

// FindWindowA with an empty or no title matches other programs' windows: an
// untitled window on top of all others is the one such a search finds.
TEST_F(WindowsTest, BootKeysAsksNoWindowForAnEmptyTitle) {
    TestWindow untitled(kPlainClass, "", kProductAnswer, true);
    TestWindow controlPanel(kControlPanelClass, kControlPanelTitle, kControlPanelAnswer);
    ASSERT_NE(untitled.hwnd(), nullptr);
    ASSERT_NE(controlPanel.hwnd(), nullptr);
    ASSERT_EQ(FindWindowA(nullptr, ""), untitled.hwnd());
    ASSERT_EQ(FindWindowA(nullptr, nullptr), untitled.hwnd());

    GuardedTable noText(4, 16, 64);
    const ExportFn bootKeys = BlockFn("QV_BootKeys");
    ASSERT_NE(bootKeys, nullptr);
    EXPECT_EQ(BootKeys(""), kControlPanelAnswer);
    EXPECT_EQ(bootKeys(noText.block()), kControlPanelAnswer);  // paramText left null
    EXPECT_EQ(bootKeys(nullptr), kControlPanelAnswer);

    EXPECT_TRUE(untitled.Messages(WM_CLOSE).empty());
    EXPECT_EQ(controlPanel.Messages(WM_CLOSE).size(), 3u);
}

// The limit is 5 s a window; a hung window must not hold the export much
// longer, and the Control Panel is still asked after it.
constexpr ULONGLONG kHungWindowBoundMs = 10000;

TEST_F(WindowsTest, BootKeysIsNotHeldByAHungProductWindow) {
    TestWindow product(kPlainClass, ProductTitle(), kProductAnswer);
    TestWindow controlPanel(kControlPanelClass, kControlPanelTitle, kControlPanelAnswer);
    ASSERT_NE(product.hwnd(), nullptr);
    ASSERT_NE(controlPanel.hwnd(), nullptr);
    product.HangOnClose();

    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(BootKeys(ProductTitle().c_str()), kControlPanelAnswer);
    EXPECT_LT(GetTickCount64() - start, kHungWindowBoundMs);
    // The product's handler was entered and is still blocked now.
    ExpectOnly(product, kProductWindowFlag, kProductWindowCode);
    ExpectOnly(controlPanel, 0, 0);
    product.Release();
}

TEST_F(WindowsTest, BootKeysCountsAHungControlPanelAsZero) {
    TestWindow controlPanel(kControlPanelClass, kControlPanelTitle, kControlPanelAnswer);
    ASSERT_NE(controlPanel.hwnd(), nullptr);
    controlPanel.HangOnClose();
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(BootKeys(ProductTitle().c_str()), 0);
    EXPECT_LT(GetTickCount64() - start, kHungWindowBoundMs);
    ExpectOnly(controlPanel, 0, 0);
    controlPanel.Release();
}

TEST_F(WindowsTest, CloseRegeditAsksTheRegistryEditor) {
    // Any class: the title alone finds it.
    TestWindow editor(kControlPanelClass, kRegistryEditorTitle, kControlPanelAnswer);
    TestWindow product(kPlainClass, ProductTitle(), kProductAnswer);
    ASSERT_NE(editor.hwnd(), nullptr);
    ASSERT_NE(product.hwnd(), nullptr);
    EXPECT_EQ(CallPlainExport("QV_CloseRegedit"), kControlPanelAnswer);
    ExpectOnly(editor, 0, 0);
    EXPECT_TRUE(product.Messages(WM_CLOSE).empty());
}

TEST_F(WindowsTest, CloseRegeditWithoutTheEditor) {
    TestWindow controlPanel(kControlPanelClass, kControlPanelTitle, kControlPanelAnswer);
    ASSERT_NE(controlPanel.hwnd(), nullptr);
    EXPECT_EQ(CallPlainExport("QV_CloseRegedit"), 0);
    EXPECT_TRUE(controlPanel.Messages(WM_CLOSE).empty());
}

TEST_F(WindowsTest, CloseRegeditIsNotHeldByAHungEditor) {
    TestWindow editor(kPlainClass, kRegistryEditorTitle, kControlPanelAnswer);
    ASSERT_NE(editor.hwnd(), nullptr);
    editor.HangOnClose();
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(CallPlainExport("QV_CloseRegedit"), 0);
    EXPECT_LT(GetTickCount64() - start, kHungWindowBoundMs);
    ExpectOnly(editor, 0, 0);
    editor.Release();
}

}  // namespace
