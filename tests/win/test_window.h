// Windows that receive the library's requests: a top-level window on a
// thread of its own, as another program's window would be. Used by the
// tests of the window exports and of the log-off (close_windows_test.cpp,
// reboot_test.cpp).
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Two window classes: a plain one, and the Control Panel's, which the
// library looks for by name.
constexpr char kPlainClass[] = "VezivodTestWindow";
constexpr char kControlPanelClass[] = "CabinetWClass";

// Asks the window's own thread to destroy the window and leave its loop.
constexpr UINT kQuitMessage = WM_APP + 1;

// One message as a window received it; order counts across all windows.
struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    int order;
};

// A top-level window on a thread of its own with a message loop, as another
// program's window would be. It records the close and end-session messages
// it receives and answers WM_CLOSE with a fixed result; it can be made to
// hang in its close handler until released.
class TestWindow {
public:
    TestWindow(const char* className, const std::string& title, LRESULT closeAnswer = 0, bool topmost = false)
        : title_(title), closeAnswer_(closeAnswer), topmost_(topmost) {
        release_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this, className] { Run(className); });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return started_; });
    }

    ~TestWindow() {
        Release();
        if (window_ != nullptr) PostMessageA(window_, kQuitMessage, 0, 0);
        thread_.join();
        CloseHandle(release_);
    }

    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND hwnd() const { return window_; }

    // From now on the close handler blocks until Release.
    void HangOnClose() { hangs_ = true; }
    void Release() { SetEvent(release_); }

    // Called on the window's thread for every recorded message, before the
    // handler answers.
    void OnMessage(std::function<void(const Received&)> hook) { hook_ = std::move(hook); }
    // The answer to WM_QUERYENDSESSION.
    void AnswerEndSessionQuery(LRESULT answer) { queryAnswer_ = answer; }

    std::vector<Received> Messages(UINT message) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Received> found;
        for (const Received& r : received_) {
            if (r.message == message) found.push_back(r);
        }
        return found;
    }

    // Waits until the window has received message, at most timeoutMs.
    bool WaitFor(UINT message, DWORD timeoutMs) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return std::any_of(received_.begin(), received_.end(),
                               [&](const Received& r) { return r.message == message; });
        });
    }

    static void RegisterClasses() {
        for (const char* name : {kPlainClass, kControlPanelClass}) {
            WNDCLASSA windowClass = {};
            windowClass.lpfnWndProc = &TestWindow::Procedure;
            windowClass.hInstance = GetModuleHandleA(nullptr);
            windowClass.lpszClassName = name;
            RegisterClassA(&windowClass);
        }
    }

private:
    void Run(const char* className) {
        const DWORD exStyle = topmost_ ? WS_EX_TOPMOST : 0;
        const HWND window = CreateWindowExA(exStyle, className, title_.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                           nullptr, nullptr, GetModuleHandleA(nullptr), this);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            window_ = window;
            started_ = true;
        }
        changed_.notify_all();
        if (window == nullptr) return;
        MSG message;
        while (GetMessageA(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }

    void Record(UINT message, WPARAM wParam, LPARAM lParam) {
        static std::atomic<int> nextOrder{0};
        const Received r{message, wParam, lParam, nextOrder++};
        if (hook_) hook_(r);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back(r);
        }
        changed_.notify_all();
    }

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (self == nullptr) return DefWindowProcA(window, message, wParam, lParam);
        switch (message) {
        case WM_CLOSE:
            self->Record(message, wParam, lParam);
            if (self->hangs_) WaitForSingleObject(self->release_, INFINITE);
            return self->closeAnswer_;  // never destroyed by a close request
        case WM_QUERYENDSESSION:
            self->Record(message, wParam, lParam);
            return self->queryAnswer_;
        case WM_ENDSESSION:
            self->Record(message, wParam, lParam);
            return 0;
        case kQuitMessage:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
        }
    }

    const std::string title_;
    const LRESULT closeAnswer_;
    const bool topmost_;
    std::atomic<bool> hangs_{false};
    LRESULT queryAnswer_ = TRUE;
    std::function<void(const Received&)> hook_;
    HANDLE release_ = nullptr;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool started_ = false;
    HWND window_ = nullptr;
    std::vector<Received> received_;
};
