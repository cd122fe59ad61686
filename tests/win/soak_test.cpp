// Every DLL we ship, in every flavour this width builds, loaded and unloaded
// many times and its functions called many times in one load, from one
// thread and from several at once, as an installer's loop over items or a
// long uninstaller does: the process's thread-local storage slots, handles,
// GDI and USER objects, heap and private bytes afterwards are what they were
// before, within a small fixed slack. An installer loads the NSIS plugin for
// every call, so a slot kept by each load ended it after about a thousand
// calls.
//
// The short form runs in the Windows suites; VEZIVOD_SOAK=full runs the long
// one (10,000 loads, 100,000 calls of each function), and VEZIVOD_SOAK_LOADS
// and VEZIVOD_SOAK_CALLS set either count. The log-off request is never
// called: it would end the session the tests run in (reboot_test.cpp runs it
// in a prefix of its own).
#include <windows.h>

#include <msi.h>
#include <msiquery.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cleanup/startup_clean.h"
#include "common/guarded_table.h"
#include "password/password_code.h"
#include "password/scramble.h"
#include "tools/common/dll_beside_program.h"
#include "tools/nsis/nsis_api.h"
#include "win/msi_fixture.h"
#include "win/prefix_lock.h"
#include "win/startup_file_fixture.h"

namespace {

// --- How long -----------------------------------------------------------------

struct SoakSize {
    int loads;  // loads and unloads of the library
    int calls;  // calls of each function in one load
};

int CountFromEnvironment(const char* name, int otherwise) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return otherwise;
    const long value = std::strtol(text, nullptr, 10);
    return value > 0 && value <= 100000000 ? static_cast<int>(value) : otherwise;
}

// Under qemu-i386 every Windows call is emulated, many times slower: the
// short form there is smaller still.
SoakSize Size() {
    SoakSize size = {300, 300};
    const char* form = std::getenv("VEZIVOD_SOAK");
    const char* qemu = std::getenv("VEZIVOD_WINE_QEMU");
    if (form != nullptr && std::strcmp(form, "full") == 0) {
        size = {10000, 100000};
    } else if (qemu != nullptr && std::strcmp(qemu, "1") == 0) {
        size = {60, 40};
    }
    size.loads = CountFromEnvironment("VEZIVOD_SOAK_LOADS", size.loads);
    size.calls = CountFromEnvironment("VEZIVOD_SOAK_CALLS", size.calls);
    return size;
}

constexpr int kThreads = 4;

// --- What is measured -----------------------------------------------------------

// The thread-local storage slots still free: every one taken, counted, and
// given back.
std::size_t FreeTlsSlots() {
    std::vector<DWORD> taken;
    for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken.push_back(slot);
    for (DWORD slot : taken) TlsFree(slot);
    return taken.size();
}

// The bytes of every heap's blocks in use.
std::uint64_t HeapBytesInUse() {
    HANDLE heaps[256];
    const DWORD count = GetProcessHeaps(256, heaps);
    std::uint64_t total = 0;
    for (DWORD i = 0; i < count && i < 256; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry;
        std::memset(&entry, 0, sizeof(entry));
        while (HeapWalk(heaps[i], &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) total += entry.cbData;
        }
        HeapUnlock(heaps[i]);
    }
    return total;
}

struct Usage {
    std::int64_t values[6];
};

struct Resource {
    const char* name;
    std::int64_t slack;  // what a measurement may grow by
    bool downIsGrowth;   // free slots: fewer is more used
};

// Slots are counted exactly; the rest allow for what Windows itself keeps
// once (a cache, a page of a heap that grew), never for something per call.
constexpr Resource kResources[] = {
    {"free thread-local storage slots", 0, true},
    {"handles", 16, false},
    {"GDI objects", 8, false},
    {"USER objects", 8, false},
    {"heap bytes in use", 256 * 1024, false},
    {"private bytes", 4 * 1024 * 1024, false},
};

Usage Measure() {
    PROCESS_MEMORY_COUNTERS_EX memory;
    std::memset(&memory, 0, sizeof(memory));
    memory.cb = sizeof(memory);
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof(memory));
    DWORD handles = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handles);
    Usage usage = {{static_cast<std::int64_t>(FreeTlsSlots()), static_cast<std::int64_t>(handles),
                    static_cast<std::int64_t>(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS)),
                    static_cast<std::int64_t>(GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS)),
                    static_cast<std::int64_t>(HeapBytesInUse()), static_cast<std::int64_t>(memory.PrivateUsage)}};
    return usage;
}

void ExpectFlat(const Usage& before, const Usage& after, const std::string& what) {
    for (std::size_t i = 0; i < sizeof(kResources) / sizeof(kResources[0]); ++i) {
        const Resource& r = kResources[i];
        const std::int64_t growth =
            r.downIsGrowth ? before.values[i] - after.values[i] : after.values[i] - before.values[i];
        EXPECT_LE(growth, r.slack) << what << ": " << r.name << " went from " << before.values[i] << " to "
                                   << after.values[i];
    }
}

// --- The DLLs -------------------------------------------------------------------

enum class Kind { kScriptHost, kNsisPlugin, kCustomActions };

struct ShippedDll {
    const char* label;   // the test's name
    const char* folder;  // beside the test program, as the package lays it out
    const char* file;
    Kind kind;
    bool wide;  // an NSIS plugin's flavour: UTF-16 texts
};

#if defined(_WIN64)
constexpr ShippedDll kShippedDlls[] = {
    {"VEZIVOD", "", "VEZIVOD.dll", Kind::kScriptHost, false},
    {"nsVezivod_amd64_unicode", "nsis\\amd64-unicode\\", "nsVezivod.dll", Kind::kNsisPlugin, true},
    {"VezivodMsi_x64", "msi\\x64\\", "VezivodMsi.dll", Kind::kCustomActions, false},
};
#else
constexpr ShippedDll kShippedDlls[] = {
    {"VEZIVOD", "", "VEZIVOD.dll", Kind::kScriptHost, false},
    {"nsVezivod_x86_ansi", "nsis\\x86-ansi\\", "nsVezivod.dll", Kind::kNsisPlugin, false},
    {"nsVezivod_x86_unicode", "nsis\\x86-unicode\\", "nsVezivod.dll", Kind::kNsisPlugin, true},
    {"VezivodMsi_x86", "msi\\x86\\", "VezivodMsi.dll", Kind::kCustomActions, false},
};
#endif

void PrintTo(const ShippedDll& dll, std::ostream* out) { *out << dll.folder << dll.file; }

constexpr char kKey[] = "Soak*Key";
constexpr char kPassword[] = "Soak-pass-7Qx";
constexpr char kAccess[] = "open sesame";
constexpr char kTitle[] = "Vezivod soak: no such window";

std::string CodeOf(const char* key, const char* password) {
    std::uint8_t desKey[8];
    std::memset(desKey, 0, sizeof(desKey));
    std::memcpy(desKey, key, std::min<std::size_t>(std::strlen(key), 8));
    SubstituteKeyStars(desKey);
    char code[kPasswordCodeSize] = {};
    EXPECT_TRUE(EncryptPasswordCode(desKey, password, code));
    return code;
}

// One call of one of a library's functions, with a caller's own state (a
// variable table, a text stack, an installer session), answering a text
// that the same call must give every time.
class Caller {
public:
    virtual ~Caller() = default;
    virtual std::size_t Count() const = 0;
    virtual const char* Name(std::size_t function) const = 0;
    virtual std::string Call(std::size_t function) = 0;

    // False for the startup file's clean: on several threads at once one
    // call may find the file held by another and answer so.
    bool SameAnswerOnAnyThread(std::size_t function) const {
        const std::string name = Name(function);
        return name != "QV_AutoAppend" && name != "CleanStartup" && name != "VezivodCleanStartup";
    }
};

// VEZIVOD.dll as a setup program calls it: every export with a variable
// table's block (QV_Flush's message box refused, MessageBoxRefuser).
class ScriptHostCaller : public Caller {
public:
    explicit ScriptHostCaller(HMODULE module) : module_(module), table_(8, 16, 256) {
        for (std::size_t i = 0; i < kCount; ++i) {
            fns_[i] = reinterpret_cast<ExportFn>(reinterpret_cast<void*>(GetProcAddress(module, kNames[i])));
        }
        table_.Set("KEY", kKey);
        table_.Set("PWD1", kPassword);
        table_.Set("ACCESSPWD", kAccess);
        table_.Set("SUPERPWD", kPassword);
        code_ = CodeOf(kKey, kPassword);
    }
    std::size_t Count() const override { return kCount; }
    const char* Name(std::size_t function) const override { return kNames[function]; }
    std::string Call(std::size_t function) override {
        if (fns_[function] == nullptr) return "missing";
        const std::string name = kNames[function];
        if (name == "QV_DESDecrypt") table_.Set("ENCPWD", code_);
        if (name == "QV_CompPass") table_.SetParam(kPassword);
        if (name == "QV_BootKeys") table_.SetParam(kTitle);
        const std::int32_t result = fns_[function](table_.block());
        std::string answer = std::to_string(result);
        if (name == "QV_DESEncrypt" || name == "QV_DESEncryptData") answer += " " + table_.Get("ENCPWD");
        if (name == "QV_DESDecrypt") answer += " " + table_.Get("PWD");
        return answer;
    }

private:
    static constexpr std::size_t kCount = 9;
    static constexpr const char* kNames[kCount] = {"QV_DESEncrypt", "QV_DESDecrypt", "QV_DESEncryptData",
                                                   "QV_CompPass",   "QV_BootKeys",   "QV_CloseRegedit",
                                                   "QV_AutoAppend", "QV_ClearReg",   "QV_Flush"};
    HMODULE module_;
    ExportFn fns_[kCount] = {};
    GuardedTable table_;
    std::string code_;
};

// nsVezivod.dll as NSIS calls it: texts pushed on a stack of GlobalAlloc'd
// entries, one answer popped.
class NsisCaller : public Caller {
public:
    NsisCaller(HMODULE module, bool wide) : wide_(wide), variables_(kStringSize * 25 * sizeof(wchar_t)) {
        for (std::size_t i = 0; i < kCount; ++i) {
            fns_[i] = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, kFunctions[i].name)));
        }
        std::memset(&flags_, 0, sizeof(flags_));
        flags_.plugin_api_version = 0x00010000;
        std::memset(&extra_, 0, sizeof(extra_));
        extra_.exec_flags = &flags_;
    }
    ~NsisCaller() override {
        while (top_ != nullptr) GlobalFree(Pop());
    }
    std::size_t Count() const override { return kCount; }
    const char* Name(std::size_t function) const override { return kFunctions[function].name; }
    std::string Call(std::size_t function) override {
        if (fns_[function] == nullptr) return "missing";
        const Function fn = fns_[function];
        const std::string code = kFunctions[function].decryptsCode ? CodeOf(kKey, kPassword) : std::string();
        // Pushed last argument first: the first one is on top.
        for (int i = 2; i >= 0; --i) {
            const char* argument = kFunctions[function].arguments[i];
            if (argument == nullptr) continue;
            Push(kFunctions[function].decryptsCode && i == 1 ? code.c_str() : argument);
        }
        flags_.exec_error = 0;
        fn(nullptr, kStringSize, variables_.data(), &top_, &extra_);
        std::string answer = flags_.exec_error != 0 ? "error " : "";
        if (top_ == nullptr) return answer + "nothing pushed";
        void* entry = Pop();
        answer += Text(entry);
        GlobalFree(entry);
        if (top_ != nullptr) answer += " and more on the stack";
        return answer;
    }

private:
    using Function = void(__cdecl*)(HWND, int, void*, void**, NsisExtraParameters*);
    struct PluginFunction {
        const char* name;
        const char* arguments[3];  // in the order a script writes them
        bool decryptsCode;         // the second argument is the code of kPassword
    };
    static constexpr int kStringSize = 1024;
    static constexpr std::size_t kCount = 8;
    static constexpr PluginFunction kFunctions[kCount] = {
        {"Encrypt", {kKey, kPassword, nullptr}, false},
        {"EncryptData", {kKey, kAccess, kPassword}, false},
        {"Decrypt", {kKey, "", nullptr}, true},
        {"CheckPassword", {kPassword, nullptr, nullptr}, false},
        {"CleanStartup", {nullptr, nullptr, nullptr}, false},
        {"ClearRunKeys", {nullptr, nullptr, nullptr}, false},
        {"CloseProductWindow", {kTitle, nullptr, nullptr}, false},
        {"CloseRegedit", {nullptr, nullptr, nullptr}, false},
    };

    std::size_t CharSize() const { return wide_ ? sizeof(wchar_t) : 1; }
    void Push(const char* ascii) {
        void* entry = GlobalAlloc(GPTR, sizeof(void*) + kStringSize * CharSize());
        ASSERT_NE(entry, nullptr);
        char* text = static_cast<char*>(entry) + sizeof(void*);
        for (std::size_t i = 0; ascii[i] != '\0' && i + 1 < kStringSize; ++i) {
            if (wide_) {
                reinterpret_cast<wchar_t*>(text)[i] = static_cast<wchar_t>(static_cast<unsigned char>(ascii[i]));
            } else {
                text[i] = ascii[i];
            }
        }
        *static_cast<void**>(entry) = top_;
        top_ = entry;
    }
    void* Pop() {
        void* entry = top_;
        top_ = *static_cast<void**>(entry);
        return entry;
    }
    std::string Text(void* entry) const {
        const char* text = static_cast<const char*>(entry) + sizeof(void*);
        std::string ascii;
        for (std::size_t i = 0; i < kStringSize; ++i) {
            const unsigned c = wide_ ? static_cast<unsigned>(reinterpret_cast<const wchar_t*>(text)[i])
                                     : static_cast<unsigned char>(text[i]);
            if (c == 0) break;
            ascii += static_cast<char>(c < 0x80 ? c : '?');
        }
        return ascii;
    }

    bool wide_;
    Function fns_[kCount] = {};
    void* top_ = nullptr;
    std::vector<char> variables_;
    NsisExecFlags flags_;
    NsisExtraParameters extra_;
};

// VezivodMsi.dll as Windows Installer runs it: each entry with an
// installation session of this process, its properties set beforehand.
class CustomActionCaller : public Caller {
public:
    CustomActionCaller(HMODULE module, MsiSession* session) : session_(session) {
        for (std::size_t i = 0; i < kCount; ++i) {
            fns_[i] = reinterpret_cast<MsiEntry>(reinterpret_cast<void*>(GetProcAddress(module, kNames[i])));
        }
    }
    // Sets the session's properties that the entries read.
    static void Prepare(MsiSession* session) {
        session->Set("VEZIVOD_KEY", Wide(kKey));
        session->Set("VEZIVOD_PASSWORD", Wide(kPassword));
        session->Set("VEZIVOD_ACCESS_PASSWORD", Wide(kAccess));
        session->Set("VEZIVOD_SUPER_PASSWORD", Wide(kPassword));
        session->Set("VEZIVOD_TYPED_PASSWORD", Wide(kPassword));
        session->Set("VEZIVOD_WINDOW_TITLE", Wide(kTitle));
        session->Set("CustomActionData", Wide(kTitle));
    }
    std::size_t Count() const override { return kCount; }
    const char* Name(std::size_t function) const override { return kNames[function]; }
    std::string Call(std::size_t function) override {
        if (fns_[function] == nullptr) return "missing";
        const std::string name = kNames[function];
        // Decrypt reads the code that Encrypt wrote: set afresh, so that
        // every call decrypts the same.
        if (name == "VezivodDecrypt") session_->Set("VEZIVOD_CODE", Wide(CodeOf(kKey, kPassword)));
        return std::to_string(fns_[function](session_->handle()));
    }

private:
    static constexpr std::size_t kCount = 8;
    static constexpr const char* kNames[kCount] = {
        "VezivodEncrypt",      "VezivodEncryptData",  "VezivodDecrypt",      "VezivodCheckPassword",
        "VezivodCleanStartup", "VezivodClearRunKeys", "VezivodCloseRegedit", "VezivodCloseProductWindow"};
    MsiSession* session_;
    MsiEntry fns_[kCount] = {};
};

// QV_Flush's message box, refused as Windows is about to create it, on the
// thread that holds the object: QV_Flush runs all its own code and gets 0
// from MessageBoxA at once. A box shown and answered costs 2 s a call under
// Wine's X11 driver, which would make the long form take days; the box is
// Windows' own, and flush_test.cpp answers real ones.
class MessageBoxRefuser {
public:
    MessageBoxRefuser() : hook_(SetWindowsHookExA(WH_CBT, Refuse, nullptr, GetCurrentThreadId())) {}
    ~MessageBoxRefuser() {
        if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
    }
    MessageBoxRefuser(const MessageBoxRefuser&) = delete;
    MessageBoxRefuser& operator=(const MessageBoxRefuser&) = delete;

private:
    static LRESULT CALLBACK Refuse(int code, WPARAM wParam, LPARAM lParam) {
        if (code == HCBT_CREATEWND) {
            const auto* create = reinterpret_cast<const CBT_CREATEWNDA*>(lParam);
            // The dialog class, by its atom or its name.
            const LPCSTR name = create->lpcs->lpszClass;
            if (IS_INTRESOURCE(name) ? reinterpret_cast<ULONG_PTR>(name) == 32770 : std::strcmp(name, "#32770") == 0) {
                return 1;
            }
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    HHOOK hook_;
};

// The stored master password, the startup file and the Run keys, for the
// time of a test: held under the prefix's locks, put back at the end.
class MachineState {
public:
    MachineState() {
        EXPECT_TRUE(passwords_.held() && startup_.held() && desktop_.held());
        const DWORD attributes = GetFileAttributesA(kStartupFilePath);
        hadFile_ = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        if (hadFile_) {
            EXPECT_TRUE(ReadBytes(kStartupFilePath, &savedFile_));
        }
        // A startup file with the product's lines: the first clean removes
        // them, every later one reads and rewrites the rest.
        EXPECT_TRUE(WriteBytes(kStartupFilePath, "@ECHO OFF\r\nC:\\QUORVANE\\QRVDSK.EXE /boot\r\nSET TEMP=C:\\TEMP\r\n"));
        std::uint8_t field[kScrambledPasswordSize];
        EXPECT_TRUE(ScramblePassword(kPassword, field));
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPasswordsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        if (key != nullptr) {
            RegSetValueExA(key, "Master", 0, REG_BINARY, field,
                           static_cast<DWORD>(std::strlen(reinterpret_cast<const char*>(field))));
            RegCloseKey(key);
        }
    }
    ~MachineState() {
        for (const char* name : {kPasswordsKey, "Software\\Denholt\\Quorvane", "Software\\Denholt"}) {
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, name);
        }
        RemoveStartupFile();
        if (hadFile_) WriteBytes(kStartupFilePath, savedFile_);
    }
    MachineState(const MachineState&) = delete;
    MachineState& operator=(const MachineState&) = delete;

private:
    static constexpr const char* kPasswordsKey = "Software\\Denholt\\Quorvane\\Passwords";
    PrefixLock passwords_{kPasswordsKeyLock};
    PrefixLock startup_{kStartupFileLock};
    PrefixLock desktop_{kDesktopAndRunKeysLock};
    bool hadFile_ = false;
    std::string savedFile_;
};

// A copy of a shipped DLL under a name of its own beside the original, so
// that each load here attaches it afresh whatever else the process loaded.
class DllCopy {
public:
    explicit DllCopy(const ShippedDll& dll) {
        const std::string folder = ProgramFolder() + dll.folder;
        const std::string original = folder + dll.file;
        path_ = folder + "soak-" + std::to_string(GetCurrentProcessId()) + "-" + dll.file;
        copied_ = CopyFileA(original.c_str(), path_.c_str(), FALSE) != FALSE;
    }
    ~DllCopy() { DeleteFileA(path_.c_str()); }
    DllCopy(const DllCopy&) = delete;
    DllCopy& operator=(const DllCopy&) = delete;

    bool copied() const { return copied_; }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
    bool copied_ = false;
};

class SoakTest : public testing::TestWithParam<ShippedDll> {
protected:
    void SetUp() override {
        ASSERT_TRUE(copy_.copied()) << copy_.path();
        OpenSessions(1);
    }

    // The custom actions' installer sessions, one a thread that calls them.
    void OpenSessions(int count) {
        if (GetParam().kind != Kind::kCustomActions) return;
        for (int i = 0; i < count; ++i) {
            if (sessions_[i] != nullptr) continue;
            sessions_[i] = std::make_unique<MsiSession>();
            ASSERT_TRUE(sessions_[i]->Open());
            CustomActionCaller::Prepare(sessions_[i].get());
        }
        // The sessions' informational lines would pile up in the fixture's
        // log: nothing records them here.
        MsiSetExternalUIRecord(nullptr, 0, nullptr, nullptr);
    }

    // A caller of the loaded library; thread picks the installer session
    // of the custom actions.
    std::unique_ptr<Caller> CallerOf(HMODULE module, int thread = 0) {
        switch (GetParam().kind) {
            case Kind::kScriptHost:
                return std::make_unique<ScriptHostCaller>(module);
            case Kind::kNsisPlugin:
                return std::make_unique<NsisCaller>(module, GetParam().wide);
            case Kind::kCustomActions:
                return std::make_unique<CustomActionCaller>(module, sessions_[thread].get());
        }
        return nullptr;
    }

    // Every function once, each answer kept as the one all later calls of
    // it must give.
    void FirstAnswers(Caller* caller, std::vector<std::string>* answers) {
        answers->clear();
        for (std::size_t f = 0; f < caller->Count(); ++f) {
            answers->push_back(caller->Call(f));
            EXPECT_NE(answers->back(), "missing") << caller->Name(f);
        }
    }

    // One load, a call of the first function, the unload: false, with what
    // went wrong, when the load failed or the call answered otherwise.
    bool LoadCallUnload(int thread, const std::vector<std::string>& answers, std::string* failure) {
        const HMODULE module = LoadLibraryA(copy_.path());
        if (module == nullptr) {
            *failure = "LoadLibrary failed, error " + std::to_string(GetLastError());
            return false;
        }
        {
            const std::unique_ptr<Caller> caller = CallerOf(module, thread);
            const std::string answer = caller->Call(0);
            if (answer != answers[0]) *failure = std::string(caller->Name(0)) + " answered '" + answer + "'";
        }
        FreeLibrary(module);
        return failure->empty();
    }

    // Every function calls times; the first difference from the first
    // answers is reported (on several threads, only where each call's
    // answer depends on its inputs alone).
    static void CallEach(Caller* caller, const std::vector<std::string>& answers, int calls, std::string* failure,
                         bool severalThreads = false) {
        for (std::size_t f = 0; f < caller->Count(); ++f) {
            const bool compare = !severalThreads || caller->SameAnswerOnAnyThread(f);
            for (int i = 0; i < calls; ++i) {
                const std::string answer = caller->Call(f);
                if (compare && answer != answers[f]) {
                    *failure = std::string(caller->Name(f)) + " call " + std::to_string(i + 1) + " answered '" +
                               answer + "', the first '" + answers[f] + "'";
                    return;
                }
            }
        }
    }

    // A warm-up load with every function called: what Windows sets up once
    // for a process (window classes, registry caches, the installer's
    // tables) is there before the first measurement.
    void WarmUp(std::vector<std::string>* answers) {
        const HMODULE module = LoadLibraryA(copy_.path());
        ASSERT_NE(module, nullptr) << "error " << GetLastError();
        {
            const std::unique_ptr<Caller> caller = CallerOf(module);
            FirstAnswers(caller.get(), answers);
            std::string failure;
            CallEach(caller.get(), *answers, 2, &failure);
            EXPECT_EQ(failure, "");
        }
        EXPECT_TRUE(FreeLibrary(module));
    }

    const SoakSize size_ = Size();
    MachineState machine_;
    MessageBoxRefuser refuser_;
    DllCopy copy_{GetParam()};
    std::unique_ptr<MsiSession> sessions_[kThreads];
};

TEST_P(SoakTest, LoadsAndUnloadsKeepingNothing) {
    std::vector<std::string> answers;
    WarmUp(&answers);
    ASSERT_FALSE(HasFailure());
    const Usage before = Measure();
    for (int load = 0; load < size_.loads; ++load) {
        std::string failure;
        ASSERT_TRUE(LoadCallUnload(0, answers, &failure)) << "load " << load + 1 << ": " << failure;
    }
    ExpectFlat(before, Measure(), std::to_string(size_.loads) + " loads");
}

TEST_P(SoakTest, CallsEachFunctionKeepingNothing) {
    std::vector<std::string> answers;
    WarmUp(&answers);
    ASSERT_FALSE(HasFailure());
    const HMODULE module = LoadLibraryA(copy_.path());
    ASSERT_NE(module, nullptr) << "error " << GetLastError();
    {
        const std::unique_ptr<Caller> caller = CallerOf(module);
        std::string failure;
        CallEach(caller.get(), answers, 2, &failure);
        const Usage before = Measure();
        CallEach(caller.get(), answers, size_.calls, &failure);
        EXPECT_EQ(failure, "");
        ExpectFlat(before, Measure(), std::to_string(size_.calls) + " calls of each function");
    }
    EXPECT_TRUE(FreeLibrary(module));
}

// Several threads at once: each loads, calls and unloads, sharing the
// library's load count.
TEST_P(SoakTest, LoadsOnSeveralThreadsAtOnceKeepingNothing) {
    OpenSessions(kThreads);
    std::vector<std::string> answers;
    WarmUp(&answers);
    ASSERT_FALSE(HasFailure());
    const Usage before = Measure();
    std::string failures[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &answers, &failures] {
            MessageBoxRefuser refuser;
            for (int load = t; load < size_.loads; load += kThreads) {
                if (!LoadCallUnload(t, answers, &failures[t])) {
                    failures[t] = "load " + std::to_string(load + 1) + ": " + failures[t];
                    return;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    ExpectFlat(before, Measure(), std::to_string(size_.loads) + " loads on " + std::to_string(kThreads) + " threads");
}

// Several threads at once in one load, each with its own caller (its own
// variable table, stack or installer session), every function on each.
TEST_P(SoakTest, CallsOnSeveralThreadsAtOnceKeepingNothing) {
    OpenSessions(kThreads);
    std::vector<std::string> answers;
    WarmUp(&answers);
    ASSERT_FALSE(HasFailure());
    const HMODULE module = LoadLibraryA(copy_.path());
    ASSERT_NE(module, nullptr) << "error " << GetLastError();
    const Usage before = Measure();
    std::string failures[kThreads];
    std::vector<std::thread> threads;
    const int perThread = (size_.calls + kThreads - 1) / kThreads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, module, perThread, &answers, &failures] {
            MessageBoxRefuser refuser;
            const std::unique_ptr<Caller> caller = CallerOf(module, t);
            CallEach(caller.get(), answers, perThread, &failures[t], true);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    ExpectFlat(before, Measure(), std::to_string(perThread * kThreads) + " calls of each function on " +
                                      std::to_string(kThreads) + " threads");
    EXPECT_TRUE(FreeLibrary(module));
}

INSTANTIATE_TEST_SUITE_P(Dlls, SoakTest, testing::ValuesIn(kShippedDlls),
                         [](const testing::TestParamInfo<ShippedDll>& dll) { return std::string(dll.param.label); });

}  // namespace
