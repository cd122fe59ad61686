// nsVezivod.dll, the NSIS plugin, called as an installer calls it: the order
// it pops its texts in, the one text it pushes, the error flag, string_size,
// an installer that passes too little, the conversion of each flavour's
// texts, and no key or password left in memory it frees or on its stack.
// The installers that makensis builds run it in tests/nsis.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/host_cases.h"
#include "common/password_vectors.h"
#include "common/stack_scan.h"
#include "crypto/des.h"
#include "password/password_code.h"
#include "win/nsis_plugin.h"

namespace {

const char kSentinel[] = "pushed before the call";

std::string CodeOf(const char* key, const char* access, const char* password) {
    for (const PasswordVector& v : kPasswordVectors) {
        const bool sameAccess = access == nullptr ? v.access == nullptr : v.access != nullptr && !std::strcmp(access, v.access);
        if (!std::strcmp(v.key, key) && sameAccess && !std::strcmp(v.password, password)) return v.code;
    }
    ADD_FAILURE() << "no known code for " << key << " / " << password;
    return std::string();
}

// "pw", its terminator and other filler than the DLL's "A", under "key":
// text, but no code the DLL made.
std::string OtherFillerCode() {
    const std::uint8_t desKey[8] = {'k', 'e', 'y'};
    std::uint8_t plain[kPasswordBlockSize] = {'p', 'w', 0};
    for (std::size_t i = 3; i < kPasswordBlockSize; ++i) plain[i] = 'B';
    std::uint8_t cipher[kPasswordBlockSize];
    DesEncryptBlocks(desKey, plain, cipher, 3);
    char code[kPasswordCodeSize];
    FormatPasswordCode(cipher, code);
    return code;
}

// The code page's bytes of the UTF-8 texts below; the codes are known for
// them.
bool AnsiCodePageIs1252() { return GetACP() == 1252; }

struct Row {
    const char* what;
    const char* function;
    std::vector<std::string> arguments;  // UTF-8, in the order a script writes them
    std::string answer;                  // pushed; empty for a refusal
    bool error;
    bool codePageText;                   // needs code page 1252
    bool wideOnly;                       // only a Unicode installer can pass it
};

std::vector<Row> Rows() {
    const std::string hello = CodeOf("k3y", nullptr, "hello");
    const std::string cafe = CodeOf("\xe9t\xe9", nullptr, "caf\xe9 \xff");
    const std::string data = CodeOf("Setup*Key", "open sesame", "master of all");
    std::string shortCode = hello.substr(0, hello.rfind(','));
    // Byte 0x81 is no character of code page 1252 (Windows shows it as a
    // control character): such a password comes from a wrong key.
    char undefined[kPasswordCodeSize];
    const std::uint8_t key[8] = {'k'};
    EXPECT_TRUE(EncryptPasswordCode(key, "x\x81", undefined));
    const std::string full = CodeOf("key", nullptr, "abcdefghijklmnopqrstuvwx");
    const std::string otherFiller = OtherFillerCode();
    return {
        {"encrypt", "Encrypt", {"k3y", "hello"}, hello, false, false, false},
        {"encrypt data", "EncryptData", {"Setup*Key", "open sesame", "master of all"}, data, false, false, false},
        {"decrypt", "Decrypt", {"k3y", hello}, "hello", false, false, false},
        {"decrypt a data code", "Decrypt", {"*openSet", data}, "master of all", false, false, false},
        {"encrypt code-page text", "Encrypt", {"\xc3\xa9t\xc3\xa9", "caf\xc3\xa9 \xc3\xbf"}, cafe, false, true, false},
        {"decrypt to code-page text", "Decrypt", {"\xc3\xa9t\xc3\xa9", cafe}, "caf\xc3\xa9 \xc3\xbf", false, true,
         false},
        {"password of 25", "Encrypt", {"k", std::string(25, 'p')}, "", true, false, false},
        {"key of 256", "Encrypt", {std::string(256, 'k'), "pw"}, "", true, false, false},
        {"access of 256", "EncryptData", {"k", std::string(256, 'a'), "pw"}, "", true, false, false},
        {"code of 23 numbers", "Decrypt", {"k3y", shortCode}, "", true, false, false},
        {"code under a wrong key", "Decrypt", {"wrong key", hello}, "", true, false, false},
        {"24 characters", "Decrypt", {"key", full}, "", true, false, false},
        {"24 characters, asked for", "DecryptUnverified", {"key", full}, "abcdefghijklmnopqrstuvwx", false, false,
         false},
        {"a verified password, unverified asked for", "DecryptUnverified", {"k3y", hello}, "hello", false, false,
         false},
        {"under a wrong key, unverified asked for", "DecryptUnverified", {"wrong key", hello}, "", true, false, false},
        {"a filler the DLL never writes", "Decrypt", {"key", otherFiller}, "", true, false, false},
        {"the same, unverified asked for", "DecryptUnverified", {"key", otherFiller}, "", true, false, false},
        {"a control character in the password", "Encrypt", {"k", "pa\tss"}, "", true, false, false},
        {"a control character in the key", "EncryptData", {"k\x1b", "acc", "pw"}, "", true, false, false},
        {"a control character typed", "CheckPassword", {"pa\x7fss"}, "", true, false, false},
        {"decrypt to a byte the page leaves undefined", "Decrypt", {"k", undefined}, "", true, true, false},
        {"typed password of 251", "CheckPassword", {std::string(251, 't')}, "", true, false, false},
        {"a text over 1023 characters", "CloseProductWindow", {std::string(1024, 'w')}, "", true, false, false},
        {"a character code page 1252 lacks", "Encrypt", {"k", "\xce\xa9mega"}, "", true, true, true},
        {"one the key lacks", "Decrypt", {"\xe2\x82\xac\xce\xa9", hello}, "", true, true, true},
    };
}

TEST(NsisPlugin, PopsItsTextsInOrderAndPushesOneAnswer) {
    for (const NsisFlavour& flavour : kNsisFlavours) {
        for (const Row& row : Rows()) {
            SCOPED_TRACE(std::string(flavour.name) + ": " + row.what);
            if (row.wideOnly && !flavour.wide) continue;
            if (row.codePageText && !AnsiCodePageIs1252()) {
                ADD_FAILURE() << "the code-page rows are written for code page 1252, not " << GetACP();
                continue;
            }
            NsisHost host(flavour, 2048);
            ASSERT_NE(host.module(), nullptr);
            host.Push(kSentinel);
            host.PushArguments(row.arguments);
            ASSERT_TRUE(host.Call(row.function));
            EXPECT_EQ(host.Stack(), (std::vector<std::string>{row.answer, kSentinel}));
            EXPECT_EQ(host.flags().exec_error, row.error ? 1 : 0);
        }
    }
}

// Wrong keys through Decrypt and DecryptUnverified: Decrypt gives no
// answer at all, DecryptUnverified none that passes for verified (it may
// give 24 characters, which the script asked to take unchecked). A
// moderate number by default; VEZIVOD_WRONG_KEYS=N tries N.
TEST(NsisPlugin, WrongKeysGiveNoVerifiedAnswer) {
    std::size_t keys = 384;
    if (const char* env = std::getenv("VEZIVOD_WRONG_KEYS")) keys = std::strtoul(env, nullptr, 10);
    const std::string codes[] = {CodeOf("k3y", nullptr, "hello"), CodeOf("", nullptr, ""), OtherFillerCode()};
    for (const NsisFlavour& flavour : kNsisFlavours) {
        SCOPED_TRACE(flavour.name);
        NsisHost host(flavour);
        ASSERT_NE(host.module(), nullptr);
        std::size_t answers = 0;
        std::size_t shortAnswers = 0;
        for (const std::string& code : codes) {
            for (std::size_t i = 0; i < keys; ++i) {
                const std::string key = "K" + std::to_string(i * 7919 % 100000) + "#x";
                for (const char* function : {"Decrypt", "DecryptUnverified"}) {
                    host.flags().exec_error = 0;
                    host.PushArguments({key, code});
                    ASSERT_TRUE(host.Call(function));
                    const std::vector<std::string> stack = host.Stack();
                    ASSERT_EQ(stack.size(), 1u);
                    host.Pop();
                    if (host.flags().exec_error != 0) continue;
                    if (std::strcmp(function, "Decrypt") == 0) ++answers;
                    // An unverified answer is all 24 characters of the block.
                    if (stack[0].size() < kPasswordBlockSize) ++shortAnswers;
                }
            }
        }
        EXPECT_EQ(answers, 0u) << "of " << keys * 3;
        EXPECT_EQ(shortAnswers, 0u) << "of " << keys * 3;
        std::printf("%s: %u wrong keys, %u answers from Decrypt\n", flavour.name, static_cast<unsigned>(keys * 3),
                    static_cast<unsigned>(answers));
    }
}

// The table every host runs (common/host_cases.h), through the plugin: the
// answer with the error flag clear, or the empty text with it raised.
TEST(NsisPlugin, GivesTheHostsVerdicts) {
    using host_cases::Operation;
    for (const NsisFlavour& flavour : kNsisFlavours) {
        for (const host_cases::Case& c : host_cases::Cases()) {
            SCOPED_TRACE(std::string(flavour.name) + ": " + c.what);
            NsisHost host(flavour, 2048);
            ASSERT_NE(host.module(), nullptr);
            const char* function = "Encrypt";
            std::vector<std::string> arguments = {c.key, c.text};
            switch (c.operation) {
            case Operation::kEncrypt: break;
            case Operation::kEncryptData:
                function = "EncryptData";
                arguments = {c.key, c.access, c.text};
                break;
            case Operation::kDecrypt: function = "Decrypt"; break;
            case Operation::kDecryptUnverified: function = "DecryptUnverified"; break;
            }
            host.PushArguments(arguments);
            ASSERT_TRUE(host.Call(function));
            EXPECT_EQ(host.Stack(), std::vector<std::string>{c.answer});
            EXPECT_EQ(host.flags().exec_error, c.status == ServiceStatus::kDone ? 0 : 1);
        }
    }
}

TEST(NsisPlugin, NeverClearsTheErrorFlag) {
    for (const NsisFlavour& flavour : kNsisFlavours) {
        SCOPED_TRACE(flavour.name);
        NsisHost host(flavour);
        host.flags().exec_error = 1;
        host.PushArguments({"k3y", "hello"});
        ASSERT_TRUE(host.Call("Encrypt"));
        EXPECT_EQ(host.Stack(), std::vector<std::string>{CodeOf("k3y", nullptr, "hello")});
        EXPECT_EQ(host.flags().exec_error, 1);
    }
}

TEST(NsisPlugin, AnInstallerThatPassesTooLittleGetsOneEmptyText) {
    for (const NsisFlavour& flavour : kNsisFlavours) {
        SCOPED_TRACE(flavour.name);
        {
            // Two texts wanted, one there: it is taken, and the empty text
            // is the only one left.
            NsisHost host(flavour);
            host.Push("k3y");
            ASSERT_TRUE(host.Call("Encrypt"));
            EXPECT_EQ(host.Stack(), std::vector<std::string>{""});
            EXPECT_EQ(host.flags().exec_error, 1);
        }
        {
            NsisHost host(flavour);
            ASSERT_TRUE(host.Call("EncryptData"));
            EXPECT_EQ(host.Stack(), std::vector<std::string>{""});
            EXPECT_EQ(host.flags().exec_error, 1);
        }
        {
            // No extra parameters (NSIS before 2.0): no flag to raise, the
            // answer all the same.
            NsisHost host(flavour);
            host.PushArguments({"k3y", "hello"});
            ASSERT_TRUE(host.Call("Encrypt", false));
            EXPECT_EQ(host.Stack(), std::vector<std::string>{CodeOf("k3y", nullptr, "hello")});
            host.PushArguments({"k", std::string(30, 'p')});
            ASSERT_TRUE(host.Call("Encrypt", false));
            EXPECT_EQ(host.Stack(), (std::vector<std::string>{"", CodeOf("k3y", nullptr, "hello")}));
            EXPECT_EQ(host.flags().exec_error, 0);
        }
    }
}

TEST(NsisPlugin, KeepsToTheInstallersStringSize) {
    for (const NsisFlavour& flavour : kNsisFlavours) {
        SCOPED_TRACE(flavour.name);
        const std::string code = CodeOf("k3y", nullptr, "hello");
        {
            // A code does not fit 64 characters: cut, it would pass for a
            // whole one.
            NsisHost host(flavour, 64);
            host.Push(kSentinel);
            host.PushArguments({"k3y", "hello"});
            ASSERT_TRUE(host.Call("Encrypt"));
            EXPECT_EQ(host.Stack(), (std::vector<std::string>{"", kSentinel}));
            EXPECT_EQ(host.flags().exec_error, 1);
        }
        {
            // It fits exactly: its length and the terminator.
            NsisHost host(flavour, static_cast<int>(code.size()) + 1);
            host.PushArguments({"k3y", "hello"});
            ASSERT_TRUE(host.Call("Encrypt"));
            EXPECT_EQ(host.Stack(), std::vector<std::string>{code});
            EXPECT_EQ(host.flags().exec_error, 0);
        }
        {
            // A text that fills its buffer without a terminator is the text
            // of the whole buffer, never more: a key of 255 characters.
            NsisHost filled(flavour, 255);
            filled.Push("hello");
            filled.PushRaw(filled.Encode(std::string(255, 'k')));
            ASSERT_TRUE(filled.Call("Encrypt"));
            NsisHost terminated(flavour, 256);
            terminated.PushArguments({std::string(255, 'k'), "hello"});
            ASSERT_TRUE(terminated.Call("Encrypt"));
            EXPECT_EQ(filled.Stack(), terminated.Stack());
            EXPECT_NE(filled.Stack().front(), "");
            EXPECT_EQ(filled.flags().exec_error, 0);
        }
    }
}

// --- No secret left in freed entries or on the stack ---------------------------

// Every entry the plugin frees, as it was when freed: the import of
// GlobalFree in the plugin is pointed at a function that copies the entry's
// text first.
struct FreedEntries {
    std::size_t textBytes = 0;
    std::vector<void*> entries;
    std::vector<std::string> texts;
};
FreedEntries* g_freed = nullptr;
using GlobalFreeFn = HGLOBAL(WINAPI*)(HGLOBAL);
GlobalFreeFn g_realGlobalFree = nullptr;

HGLOBAL WINAPI RecordingGlobalFree(HGLOBAL memory) {
    if (g_freed != nullptr && memory != nullptr) {
        g_freed->entries.push_back(memory);
        g_freed->texts.emplace_back(EntryText(memory), g_freed->textBytes);
    }
    return g_realGlobalFree(memory);
}

// Points the module's import of KERNEL32!GlobalFree at replacement and
// returns the address it held; nullptr when there is no such import.
void* PatchGlobalFree(HMODULE module, void* replacement) {
    auto* base = reinterpret_cast<std::uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* desc = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); desc->Name != 0;
         ++desc) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + desc->Name), "KERNEL32.dll") != 0) continue;
        auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + desc->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "GlobalFree") != 0) continue;
            DWORD old = 0;
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &old);
            void* previous = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<decltype(slots->u1.Function)>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), old, &old);
            return previous;
        }
    }
    return nullptr;
}

const char kKeyText[] = "Kq7#zW2p-vault";
const char kPassword[] = "Tr0ub4dor&3-horse";
const char kAccess[] = "acc9Ss-door";

// The secrets of a call in every form they take: the code page's bytes and
// UTF-16.
void AddBothForms(stack_scan::Secrets* secrets, const std::string& name, const std::string& ascii) {
    secrets->Add(name, ascii);
    const std::wstring wide = WideFromUtf8(ascii);
    secrets->Add(name + " (UTF-16)", std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2));
}

struct PluginCall {
    NsisHost* host;
    const char* function;
};

STACK_SCAN_NOINLINE void RunPlugin(void* context) {
    auto* call = static_cast<PluginCall*>(context);
    call->host->Call(call->function);
}

struct WipeRow {
    const char* function;
    std::vector<std::string> arguments;
    std::string answer;
};

// The call's texts on the installer's stack, and the secrets to look for.
// In a function of its own: when the call starts, no register of the test's
// frame holds a piece of a secret for the functions called to save on the
// stack that is scanned (64-bit Windows has many registers a callee saves).
STACK_SCAN_NOINLINE void SetUpWipeCall(NsisHost* host, const WipeRow& row, const std::string& code,
                                       stack_scan::Secrets* secrets) {
    host->Push(kSentinel);
    host->PushArguments(row.arguments);
    std::uint8_t block[kPasswordBlockSize + 1];
    BuildPasswordBlock(kPassword, block);
    AddBothForms(secrets, "key", kKeyText);
    AddBothForms(secrets, "password", kPassword);
    AddBothForms(secrets, "access password", kAccess);
    secrets->Add("password block", block, kPasswordBlockSize);
    // The code, unless it is this call's answer, which the installer gets in
    // its own entry. In UTF-16 a window of it is four characters of digits
    // and commas, which other numbers on the stack match by chance: its
    // code-page form is searched. (The scrambled form of a typed password is
    // the core's, and the DLL's own scan looks for it.)
    if (row.answer != code) secrets->Add("code", code);
}

TEST(NsisPluginWipe, NoKeyOrPasswordInFreedEntriesOrOnTheStack) {
    if (STACK_SCAN_UNDER_ASAN) GTEST_SKIP() << "the Windows tests run without AddressSanitizer";
    const std::string code = [] {
        std::uint8_t key[8] = {};
        std::memcpy(key, kKeyText, 8);
        char text[kPasswordCodeSize];
        EXPECT_TRUE(EncryptPasswordCode(key, kPassword, text));
        return std::string(text);
    }();
    const WipeRow rows[] = {
        {"Encrypt", {kKeyText, kPassword}, code},
        {"EncryptData", {kKeyText, kAccess, kPassword}, ""},
        {"Decrypt", {kKeyText, code}, kPassword},
        // Refused after the texts were taken: they are wiped all the same.
        {"Encrypt", {kKeyText, std::string(kPassword) + "-too-long-for-a-code"}, ""},
        {"CheckPassword", {kPassword}, ""},
    };
    for (const NsisFlavour& flavour : kNsisFlavours) {
        for (const WipeRow& row : rows) {
            SCOPED_TRACE(std::string(flavour.name) + ": " + row.function);
            NsisHost host(flavour);
            ASSERT_NE(host.module(), nullptr);
            FreedEntries freed;
            freed.textBytes = host.EntryBytes() - sizeof(void*);
            g_realGlobalFree = reinterpret_cast<GlobalFreeFn>(
                PatchGlobalFree(host.module(), reinterpret_cast<void*>(&RecordingGlobalFree)));
            ASSERT_NE(g_realGlobalFree, nullptr) << "the plugin imports no GlobalFree";
            stack_scan::Secrets secrets;
            SetUpWipeCall(&host, row, code, &secrets);

            g_freed = &freed;
            PluginCall call{&host, row.function};
            const std::vector<std::string> onStack = secrets.FoundIn(stack_scan::AfterCall(RunPlugin, &call));
            g_freed = nullptr;
            PatchGlobalFree(host.module(), reinterpret_cast<void*>(g_realGlobalFree));

            EXPECT_EQ(onStack, std::vector<std::string>{});
            // Each popped entry was freed, and wiped before.
            EXPECT_EQ(freed.entries.size(), row.arguments.size());
            for (const std::string& text : freed.texts) EXPECT_EQ(text, std::string(text.size(), '\0'));
            if (!row.answer.empty()) {
                EXPECT_EQ(host.Stack().front(), row.answer);
            }
            EXPECT_EQ(host.Stack().back(), kSentinel);
        }
    }
}

}  // namespace
