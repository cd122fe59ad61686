// The custom actions of VezivodMsi.dll called as Windows Installer calls
// them, with the handle of a session of this process (win/msi_fixture.h):
// what they read, set and log, what they refuse, the system actions each
// doing its own, and no key or password left on the stack. msiexec runs them
// in msi_install_test.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/host_cases.h"
#include "common/password_vectors.h"
#include "common/stack_scan.h"
#include "crypto/des.h"
#include "password/password_code.h"
#include "service/service.h"
#include "win/msi_fixture.h"
#include "win/passwords_key_fixture.h"
#include "win/startup_file_fixture.h"
#include "win/system_actions_fixture.h"
#include "win/test_window.h"

namespace {

using Properties = std::vector<std::pair<const char*, std::wstring>>;

// The DLL's code page, as the entries take it: the machine's ANSI code page.
unsigned DllCodePage() { return GetACP(); }

std::wstring Line(const char* entry, const std::string& text) { return Wide(std::string(entry) + ": " + text); }

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

// The lines as one text for a failure message.
std::string Shown(const std::vector<std::wstring>& lines) {
    std::string shown;
    for (const std::wstring& line : lines) shown += "\n  " + Narrow(line);
    return shown.empty() ? " (none)" : shown;
}

// Whether any logged line holds value (compared as UTF-16).
bool Logged(const std::wstring& value) {
    for (const std::wstring& line : MsiLog::Lines()) {
        if (line.find(value) != std::wstring::npos) return true;
    }
    return false;
}

TEST(MsiExports, AreTheTablesEntriesUndecorated) {
    // Windows Installer looks an entry up by the name a package gives; a
    // 32-bit __stdcall name exported as the compiler decorates it
    // (_VezivodEncrypt@4) would not be found.
    const auto* base = reinterpret_cast<const unsigned char*>(VezivodMsiDll());
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(entry.VirtualAddress, 0u);
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    EXPECT_STREQ(reinterpret_cast<const char*>(base + exports->Name), "VezivodMsi.dll");
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    std::vector<std::string> found;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        found.emplace_back(reinterpret_cast<const char*>(base + names[i]));
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, MsiEntries());
}

// The DES key a code is made under, as a key text: a data key for
// VezivodEncryptData's codes.
std::string DecryptKey(const PasswordVector& v) {
    if (v.access == nullptr) return v.key;
    std::uint8_t dataKey[kDataKeySize];
    BuildDataKey(v.access, v.key, dataKey);
    return "*" + std::string(reinterpret_cast<const char*>(dataKey) + 1);
}

using MsiPasswords = MsiSessionTest;

TEST_F(MsiPasswords, GiveTheKnownCodesAndTheirPasswords) {
    const unsigned page = DllCodePage();
    for (const PasswordVector& v : kPasswordVectors) {
        SCOPED_TRACE(std::string(v.key) + " / " + v.password);
        const std::wstring key = WideFromCodePage(page, v.key);
        const std::wstring password = WideFromCodePage(page, v.password);
        if ((key.empty() && *v.key != '\0') || (password.empty() && *v.password != '\0')) continue;
        MsiLog::Start();
        msi_.Set("VEZIVOD_KEY", key);
        const char* entry = v.access == nullptr ? "VezivodEncrypt" : "VezivodEncryptData";
        if (v.access == nullptr) {
            msi_.Set("VEZIVOD_PASSWORD", password);
        } else {
            msi_.Set("VEZIVOD_ACCESS_PASSWORD", WideFromCodePage(page, v.access));
            msi_.Set("VEZIVOD_SUPER_PASSWORD", password);
        }
        if (*v.key == '\0' || *v.password == '\0') {
            // An unset property cannot be told from an empty one: refused.
            EXPECT_EQ(msi_.Call(entry), static_cast<UINT>(ERROR_INSTALL_FAILURE));
            EXPECT_EQ(msi_.Get("VEZIVOD_CODE"), L"");
            EXPECT_EQ(MsiLog::Lines().size(), 1u) << Shown(MsiLog::Lines());
            continue;
        }
        ASSERT_EQ(msi_.Call(entry), static_cast<UINT>(ERROR_SUCCESS)) << Shown(MsiLog::Lines());
        EXPECT_EQ(msi_.Get("VEZIVOD_CODE"), Wide(v.code));
        // A computation that succeeds says nothing: its answer is a secret.
        EXPECT_EQ(MsiLog::Lines(), std::vector<std::wstring>{});

        if (v.access != nullptr && (std::strlen(v.access) < 4 || std::strlen(v.key) < 3)) continue;
        msi_.Set("VEZIVOD_KEY", WideFromCodePage(page, DecryptKey(v)));
        msi_.Set("VEZIVOD_DECRYPTED", L"stale");
        // 24 characters leave nothing to check them by: taken when asked.
        const bool full = std::strlen(v.password) == kMaxPasswordLength;
        msi_.Set("VEZIVOD_ACCEPT_UNVERIFIED", full ? L"1" : L"");
        ASSERT_EQ(msi_.Call("VezivodDecrypt"), static_cast<UINT>(ERROR_SUCCESS)) << Shown(MsiLog::Lines());
        EXPECT_EQ(msi_.Get("VEZIVOD_DECRYPTED"), password);
        msi_.Set("VEZIVOD_ACCEPT_UNVERIFIED", L"");
    }
}

// Input an entry refuses: it fails with one line in the log that says why
// and holds no value, and its answer property is left empty, so that an
// earlier answer cannot pass for this one.
struct Refusal {
    const char* what;
    const char* entry;
    Properties properties;
    const char* output;
    std::string line;  // after "<entry>: "
};

const std::string kEmptyCode =
    "2,-69,-15,-65,-75,-41,-55,59,42,-50,-88,118,63,-120,-77,-53,42,-50,-88,118,63,-120,-77,-53";

// The code of "abcdefghijklmnopqrstuvwx" under "key": 24 characters, with no
// terminator or filler to check them by.
const std::string kFullCode = "-85,-74,-17,6,-11,84,-86,49,-11,2,82,28,46,52,-89,-92,-109,44,-3,-4,5,78,8,-41";

// "pw", its terminator and other filler than the DLL's "A", under "key".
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
const std::string kOtherFillerCode = OtherFillerCode();

TEST_F(MsiPasswords, RefuseWithOneLineAndNoAnswer) {
    const std::wstring key = L"Kq7#zW2p-vault";
    const std::wstring password = L"Tr0ub4dor&3-horse";
    const std::wstring access = L"acc9Ss-door";
    const std::wstring page = std::to_wstring(DllCodePage());
    // U+2603 is in none of the single-byte Windows code pages.
    const std::wstring unmapped = L"Tr\x2603ub4dor";
    const Refusal refusals[] = {
        {"key longer than a property read takes", "VezivodEncrypt",
         {{"VEZIVOD_KEY", std::wstring(1024, L'K')}, {"VEZIVOD_PASSWORD", password}}, "VEZIVOD_CODE",
         "VEZIVOD_KEY is longer than 1023 characters"},
        {"key of 1023 characters, read whole", "VezivodEncrypt",
         {{"VEZIVOD_KEY", std::wstring(1023, L'K')}, {"VEZIVOD_PASSWORD", password}}, "VEZIVOD_CODE",
         ServiceStatusText(ServiceStatus::kKeyTooLong)},
        {"password of 25 characters", "VezivodEncrypt",
         {{"VEZIVOD_KEY", key}, {"VEZIVOD_PASSWORD", std::wstring(25, L'p')}}, "VEZIVOD_CODE",
         ServiceStatusText(ServiceStatus::kPasswordTooLong)},
        {"no password", "VezivodEncrypt", {{"VEZIVOD_KEY", key}}, "VEZIVOD_CODE",
         "VEZIVOD_PASSWORD is empty or not set"},
        {"no key", "VezivodEncrypt", {{"VEZIVOD_PASSWORD", password}}, "VEZIVOD_CODE",
         "VEZIVOD_KEY is empty or not set"},
        {"a character the code page lacks", "VezivodEncrypt",
         {{"VEZIVOD_KEY", key}, {"VEZIVOD_PASSWORD", unmapped}}, "VEZIVOD_CODE",
         "character 3 of VEZIVOD_PASSWORD is not in code page " + Narrow(page) + ", the DLL's"},
        {"half a surrogate pair", "VezivodEncrypt",
         {{"VEZIVOD_KEY", key}, {"VEZIVOD_PASSWORD", std::wstring(L"Tr") + wchar_t(0xD800) + L"ub4dor"}},
         "VEZIVOD_CODE", "character 3 of VEZIVOD_PASSWORD is half a surrogate pair: not UTF-16 text"},
        {"data: no access password", "VezivodEncryptData",
         {{"VEZIVOD_KEY", key}, {"VEZIVOD_SUPER_PASSWORD", password}}, "VEZIVOD_CODE",
         "VEZIVOD_ACCESS_PASSWORD is empty or not set"},
        {"data: access password of 256 characters", "VezivodEncryptData",
         {{"VEZIVOD_KEY", key}, {"VEZIVOD_ACCESS_PASSWORD", std::wstring(256, L'a')},
          {"VEZIVOD_SUPER_PASSWORD", password}},
         "VEZIVOD_CODE", ServiceStatusText(ServiceStatus::kAccessTooLong)},
        {"data: password of 25 characters", "VezivodEncryptData",
         {{"VEZIVOD_KEY", key}, {"VEZIVOD_ACCESS_PASSWORD", access},
          {"VEZIVOD_SUPER_PASSWORD", std::wstring(25, L'p')}},
         "VEZIVOD_CODE", ServiceStatusText(ServiceStatus::kPasswordTooLong)},
        {"decrypt: 23 numbers", "VezivodDecrypt",
         {{"VEZIVOD_KEY", key}, {"VEZIVOD_CODE", Wide(kEmptyCode.substr(0, kEmptyCode.rfind(',')))}},
         "VEZIVOD_DECRYPTED", ServiceStatusText(ServiceStatus::kCodeNotWhole)},
        {"decrypt: a wrong key", "VezivodDecrypt",
         {{"VEZIVOD_KEY", L"wrong key"}, {"VEZIVOD_CODE", Wide(kEmptyCode)}}, "VEZIVOD_DECRYPTED",
         ServiceStatusText(ServiceStatus::kWrongKey)},
        {"decrypt: 24 characters, unasked", "VezivodDecrypt",
         {{"VEZIVOD_KEY", L"key"}, {"VEZIVOD_CODE", Wide(kFullCode)}}, "VEZIVOD_DECRYPTED",
         ServiceStatusText(ServiceStatus::kUnverified)},
        {"decrypt: a filler the DLL never writes", "VezivodDecrypt",
         {{"VEZIVOD_KEY", L"key"}, {"VEZIVOD_CODE", Wide(kOtherFillerCode)}}, "VEZIVOD_DECRYPTED",
         ServiceStatusText(ServiceStatus::kWrongKey)},
        {"a tab in the password", "VezivodEncrypt", {{"VEZIVOD_KEY", key}, {"VEZIVOD_PASSWORD", L"Tr0\tub"}},
         "VEZIVOD_CODE", "character 4 of the password is a control character or undefined in code page " + Narrow(page)},
        {"DEL in the key", "VezivodEncrypt", {{"VEZIVOD_KEY", L"k\x7f"}, {"VEZIVOD_PASSWORD", password}},
         "VEZIVOD_CODE", "character 2 of the key is a control character or undefined in code page " + Narrow(page)},
        {"data: a byte 1252 leaves undefined in the access password", "VezivodEncryptData",
         {{"VEZIVOD_KEY", key}, {"VEZIVOD_ACCESS_PASSWORD", L"a\x008d"}, {"VEZIVOD_SUPER_PASSWORD", password}},
         "VEZIVOD_CODE",
         "character 2 of the access password is a control character or undefined in code page " + Narrow(page)},
        {"check: a control character typed", "VezivodCheckPassword",
         {{"VEZIVOD_TYPED_PASSWORD", L"Tr0\x1b"}}, "VEZIVOD_PASSWORD_OK",
         "character 4 of the typed password is a control character or undefined in code page " + Narrow(page)},
        {"decrypt: no code", "VezivodDecrypt", {{"VEZIVOD_KEY", key}}, "VEZIVOD_DECRYPTED",
         "VEZIVOD_CODE is empty or not set"},
        {"check: typed password of 251 characters", "VezivodCheckPassword",
         {{"VEZIVOD_TYPED_PASSWORD", std::wstring(251, L't')}}, "VEZIVOD_PASSWORD_OK",
         ServiceStatusText(ServiceStatus::kTypedTooLong)},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        for (const char* name : {"VEZIVOD_KEY", "VEZIVOD_PASSWORD", "VEZIVOD_ACCESS_PASSWORD",
                                 "VEZIVOD_SUPER_PASSWORD", "VEZIVOD_CODE", "VEZIVOD_TYPED_PASSWORD"}) {
            msi_.Set(name, L"");
        }
        msi_.Set(r.output, L"stale");
        for (const auto& p : r.properties) msi_.Set(p.first, p.second);
        MsiLog::Start();
        EXPECT_EQ(msi_.Call(r.entry), static_cast<UINT>(ERROR_INSTALL_FAILURE));
        EXPECT_EQ(msi_.Get(r.output), L"");
        EXPECT_EQ(MsiLog::Lines(), std::vector<std::wstring>{Line(r.entry, r.line)}) << Shown(MsiLog::Lines());
        for (const std::wstring& secret : {key, password, access, unmapped}) EXPECT_FALSE(Logged(secret));
    }
}

// The table every host runs (common/host_cases.h), through the custom
// actions: the answer property set and success, or one line in the log,
// the property emptied and failure.
TEST_F(MsiPasswords, GiveTheHostsVerdicts) {
    using host_cases::Operation;
    const unsigned page = DllCodePage();
    for (const host_cases::Case& c : host_cases::Cases()) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"VEZIVOD_KEY", "VEZIVOD_PASSWORD", "VEZIVOD_ACCESS_PASSWORD", "VEZIVOD_SUPER_PASSWORD",
                                 "VEZIVOD_CODE", "VEZIVOD_ACCEPT_UNVERIFIED"}) {
            msi_.Set(name, L"");
        }
        msi_.Set("VEZIVOD_KEY", WideFromCodePage(page, c.key));
        const char* entry = "VezivodEncrypt";
        const char* output = "VEZIVOD_CODE";
        switch (c.operation) {
        case Operation::kEncrypt: msi_.Set("VEZIVOD_PASSWORD", WideFromCodePage(page, c.text)); break;
        case Operation::kEncryptData:
            entry = "VezivodEncryptData";
            msi_.Set("VEZIVOD_ACCESS_PASSWORD", WideFromCodePage(page, c.access));
            msi_.Set("VEZIVOD_SUPER_PASSWORD", WideFromCodePage(page, c.text));
            break;
        case Operation::kDecryptUnverified: msi_.Set("VEZIVOD_ACCEPT_UNVERIFIED", L"1"); [[fallthrough]];
        case Operation::kDecrypt:
            entry = "VezivodDecrypt";
            output = "VEZIVOD_DECRYPTED";
            msi_.Set("VEZIVOD_CODE", WideFromCodePage(page, c.text));
            break;
        }
        msi_.Set(output, L"stale");
        MsiLog::Start();
        const bool done = c.status == ServiceStatus::kDone;
        EXPECT_EQ(msi_.Call(entry), static_cast<UINT>(done ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE));
        EXPECT_EQ(msi_.Get(output), WideFromCodePage(page, c.answer));
        if (!done) {
            ASSERT_EQ(MsiLog::Lines().size(), 1u) << Shown(MsiLog::Lines());
            EXPECT_EQ(MsiLog::Lines()[0].rfind(Line(entry, ""), 0), 0u) << Shown(MsiLog::Lines());
        }
    }
    msi_.Set("VEZIVOD_ACCEPT_UNVERIFIED", L"");
}

// 24 characters decrypt only when the setup asks for them, with
// VEZIVOD_ACCEPT_UNVERIFIED set to "1"; the log then says they could not be
// checked.
TEST_F(MsiPasswords, UnverifiedOnlyWhenAskedFor) {
    const struct {
        const wchar_t* accept;
        UINT result;
        const wchar_t* decrypted;
    } cases[] = {
        {L"", ERROR_INSTALL_FAILURE, L""},
        {L"0", ERROR_INSTALL_FAILURE, L""},
        {L"yes", ERROR_INSTALL_FAILURE, L""},
        {L"11", ERROR_INSTALL_FAILURE, L""},
        {L"1", ERROR_SUCCESS, L"abcdefghijklmnopqrstuvwx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.accept));
        msi_.Set("VEZIVOD_ACCEPT_UNVERIFIED", c.accept);
        msi_.Set("VEZIVOD_KEY", L"key");
        msi_.Set("VEZIVOD_CODE", Wide(kFullCode));
        msi_.Set("VEZIVOD_DECRYPTED", L"stale");
        MsiLog::Start();
        EXPECT_EQ(msi_.Call("VezivodDecrypt"), c.result);
        EXPECT_EQ(msi_.Get("VEZIVOD_DECRYPTED"), c.decrypted);
        EXPECT_EQ(MsiLog::Lines().size(), 1u) << Shown(MsiLog::Lines());
        EXPECT_FALSE(Logged(L"abcdefghijklmnopqrstuvwx"));
    }
    // A verified password is taken as ever, without a line.
    msi_.Set("VEZIVOD_KEY", L"k3y");
    msi_.Set("VEZIVOD_CODE", Wide(kPasswordVectors[1].code));
    MsiLog::Start();
    EXPECT_EQ(msi_.Call("VezivodDecrypt"), static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_EQ(msi_.Get("VEZIVOD_DECRYPTED"), L"hello");
    EXPECT_EQ(MsiLog::Lines(), std::vector<std::wstring>{});
    msi_.Set("VEZIVOD_ACCEPT_UNVERIFIED", L"");
}

// Wrong keys through VezivodDecrypt: none gives an answer. A moderate
// number by default (each call goes through the installer's session);
// VEZIVOD_WRONG_KEYS=N tries N.
TEST_F(MsiPasswords, WrongKeysGiveNoAnswer) {
    std::size_t keys = 192;
    if (const char* env = std::getenv("VEZIVOD_WRONG_KEYS")) keys = std::strtoul(env, nullptr, 10);
    const std::string codes[] = {kOtherFillerCode, "41,76,57,19,112,121,65,55,9,-41,80,-113,-97,-17,96,-107,9,-41,80,-113,-97,-17,96,-107"};
    std::size_t answers = 0;
    for (const std::string& code : codes) {
        msi_.Set("VEZIVOD_CODE", Wide(code));
        for (std::size_t i = 0; i < keys; ++i) {
            msi_.Set("VEZIVOD_KEY", Wide("K" + std::to_string(i * 7919 % 100000) + "#x"));
            if (msi_.Call("VezivodDecrypt") == ERROR_SUCCESS) ++answers;
        }
    }
    EXPECT_EQ(answers, 0u) << "of " << 2 * keys;
    std::printf("VezivodDecrypt: %u wrong keys, %u answers\n", static_cast<unsigned>(2 * keys),
                static_cast<unsigned>(answers));
}

// VezivodCheckPassword against the stored passwords (win/passwords_key_fixture.h).
class MsiCheckPassword : public CompPassTest {
protected:
    void SetUp() override {
        CompPassTest::SetUp();
        ASSERT_TRUE(msi_.Open());
    }
    MsiSession msi_;
};

TEST_F(MsiCheckPassword, SetsOneOrZero) {
    StoreBinary("Master", "Mst-8vQz!north");
    StoreBinary("Access", "Acc-3kLw?south");
    const std::pair<const wchar_t*, const wchar_t*> rows[] = {
        {L"Mst-8vQz!north", L"1"},
        {L"Acc-3kLw?south", L"1"},
        {L"Mst-8vQz!nortH", L"0"},
        // An empty typed password matches nothing, as in the DLL: no refusal.
        {L"", L"0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.first));
        msi_.Set("VEZIVOD_TYPED_PASSWORD", row.first);
        msi_.Set("VEZIVOD_PASSWORD_OK", L"stale");
        MsiLog::Start();
        EXPECT_EQ(msi_.Call("VezivodCheckPassword"), static_cast<UINT>(ERROR_SUCCESS))
            << Shown(MsiLog::Lines());
        EXPECT_EQ(msi_.Get("VEZIVOD_PASSWORD_OK"), row.second);
        EXPECT_EQ(MsiLog::Lines(), std::vector<std::wstring>{});
    }
}

// VezivodCleanStartup on the prefix's startup file (win/startup_file_fixture.h):
// cleaned and created are success, a file it cannot clean a failure.
class MsiStartupFile : public StartupFile {
protected:
    void SetUp() override {
        StartupFile::SetUp();
        ASSERT_TRUE(msi_.Open());
    }
    MsiSession msi_;
};

const std::string kStartupText = "@ECHO OFF\r\nREM ** Quorvane boot protection\r\nPATH C:\\DOS\r\n";
const std::string kCleanedText = "@ECHO OFF\r\nPATH C:\\DOS\r\n";

TEST_F(MsiStartupFile, CleanedAndCreatedAreSuccess) {
    EXPECT_EQ(msi_.Call("VezivodCleanStartup"), static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_EQ(Bytes(), "");
    Create(kStartupText, FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(msi_.Call("VezivodCleanStartup"), static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_EQ(Bytes(), kCleanedText);
    EXPECT_EQ(StartupFileAttributes(), Observed(FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(MsiLog::Lines(), (std::vector<std::wstring>{Line("VezivodCleanStartup", "done (result 2)"),
                                                          Line("VezivodCleanStartup", "done (result 0)")}));
}

TEST_F(MsiStartupFile, FileItCannotCleanIsAFailure) {
    Create(kStartupText, FILE_ATTRIBUTE_ARCHIVE);
    const HANDLE held = CreateFileA(kStartupFilePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(msi_.Call("VezivodCleanStartup"), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    CloseHandle(held);
    EXPECT_EQ(Bytes(), kStartupText);
    const std::string failed = "the startup file could not be cleaned and is left as it was (result -1)";
    EXPECT_EQ(MsiLog::Lines(), std::vector<std::wstring>{Line("VezivodCleanStartup", failed)});
}

// The other system actions, each with a witness of its own: which window
// was asked to close, which values are gone.
class MsiSystemActions : public SystemActionsTest {
protected:
    void SetUp() override {
        SystemActionsTest::SetUp();
        TestWindow::RegisterClasses();
        ASSERT_TRUE(msi_.Open());
    }
    MsiSession msi_;
};

TEST_F(MsiSystemActions, CloseProductWindowAsksTheWindowTheTitleNames) {
    const std::string title = "Quorvane Guard " + std::to_string(GetCurrentProcessId());
    TestWindow product(kPlainClass, title, 77);
    TestWindow other(kPlainClass, title + " (other)", 0);
    TestWindow editor(kPlainClass, "Registry Editor", 0);
    ASSERT_NE(product.hwnd(), nullptr);
    msi_.Set("VEZIVOD_WINDOW_TITLE", Wide(title));
    EXPECT_EQ(msi_.Call("VezivodCloseProductWindow"), static_cast<UINT>(ERROR_SUCCESS));
    const std::vector<Received> closes = product.Messages(WM_CLOSE);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].wParam, 1u);
    EXPECT_EQ(closes[0].lParam, 2947);
    EXPECT_TRUE(other.Messages(WM_CLOSE).empty());
    EXPECT_TRUE(editor.Messages(WM_CLOSE).empty());
    // The result is the Control Panel's answer: there is none.
    EXPECT_EQ(MsiLog::Lines(), std::vector<std::wstring>{Line("VezivodCloseProductWindow", "done (result 0)")});
}

TEST_F(MsiSystemActions, CloseProductWindowTakesATitleWhole) {
    // The longest title a property read takes reaches the window search
    // whole; a longer one is refused, never cut to another window's title.
    const std::string title(1023, 'Q');
    TestWindow product(kPlainClass, title, 0);
    TestWindow cut(kPlainClass, title.substr(0, 255), 0);
    msi_.Set("VEZIVOD_WINDOW_TITLE", Wide(title));
    EXPECT_EQ(msi_.Call("VezivodCloseProductWindow"), static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_EQ(product.Messages(WM_CLOSE).size(), 1u);
    EXPECT_TRUE(cut.Messages(WM_CLOSE).empty());

    MsiLog::Start();
    msi_.Set("VEZIVOD_WINDOW_TITLE", Wide(title + "Q"));
    EXPECT_EQ(msi_.Call("VezivodCloseProductWindow"), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    EXPECT_EQ(product.Messages(WM_CLOSE).size(), 1u);
    EXPECT_EQ(MsiLog::Lines(), std::vector<std::wstring>{Line("VezivodCloseProductWindow",
                                                              "VEZIVOD_WINDOW_TITLE is longer than 1023 characters")});
}

TEST_F(MsiSystemActions, CloseRegeditAsksRegistryEditor) {
    TestWindow editor(kPlainClass, "Registry Editor", 5);
    TestWindow product(kPlainClass, "Quorvane Guard", 0);
    EXPECT_EQ(msi_.Call("VezivodCloseRegedit"), static_cast<UINT>(ERROR_SUCCESS));
    const std::vector<Received> closes = editor.Messages(WM_CLOSE);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].wParam, 0u);
    EXPECT_EQ(closes[0].lParam, 0);
    EXPECT_TRUE(product.Messages(WM_CLOSE).empty());
    EXPECT_EQ(MsiLog::Lines(), std::vector<std::wstring>{Line("VezivodCloseRegedit", "done (result 5)")});
}

constexpr char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

TEST_F(MsiSystemActions, ClearRunKeysDeletesTheProductsValues) {
    HKEY run = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &run, nullptr),
              ERROR_SUCCESS);
    const char kProgram[] = "C:\\Quorvane\\guard.exe";
    for (const char* name : {"QrvGuard", "QrvSentry", "QrvFirmwareLock", "VezivodMsiKeep"}) {
        RegSetValueExA(run, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(kProgram), sizeof(kProgram));
    }
    const UINT status = msi_.Call("VezivodClearRunKeys");
    std::vector<std::string> left;
    for (const char* name : {"QrvGuard", "QrvSentry", "QrvFirmwareLock", "VezivodMsiKeep"}) {
        if (RegQueryValueExA(run, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) left.push_back(name);
    }
    RegDeleteValueA(run, "VezivodMsiKeep");
    RegCloseKey(run);
    // Success whether or not the prefix has a RunServices key (a missing one
    // holds nothing to delete).
    EXPECT_EQ(status, static_cast<UINT>(ERROR_SUCCESS)) << Shown(MsiLog::Lines());
    EXPECT_EQ(left, std::vector<std::string>{"VezivodMsiKeep"});
}

// The entries' buffers, the UTF-16 ones included, are wiped before they
// return: the stack below the caller holds no key, password or code.
struct EntryCall {
    MsiSession* msi;
    const char* entry;
    UINT result;
};

void RunEntry(void* context) {
    auto* call = static_cast<EntryCall*>(context);
    call->result = call->msi->Call(call->entry);
}

// A UTF-16 text as the bytes it occupies in memory.
std::string Utf16Bytes(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// The positive control for the UTF-16 form: a wide secret left in a frame.
STACK_SCAN_NOINLINE void LeaveWideOnStack(void* secret) {
    const auto* text = static_cast<const std::wstring*>(secret);
    volatile wchar_t buffer[32];
    for (std::size_t i = 0; i < 32; ++i) buffer[i] = i < text->size() ? (*text)[i] : L'\0';
    static_cast<void>(buffer[0]);
}

using MsiWipe = MsiSessionTest;

TEST_F(MsiWipe, FindsAWideSecretLeftOnTheStack) {
    std::wstring secret = L"control-Wq8#vault";
    stack_scan::Secrets secrets;
    secrets.Add("left on the stack", Utf16Bytes(secret));
    EXPECT_NE(secrets.FoundIn(stack_scan::AfterCall(LeaveWideOnStack, &secret)), std::vector<std::string>{});
}

const char kWipeKey[] = "Kq7#zW2p-vault";
const char kWipePassword[] = "Tr0ub4dor&3-horse";
const char kWipeAccess[] = "acc9Ss-door";
const char kWipeShort[] = "Hx9!short";

struct WipeCase {
    const char* entry;
    Properties properties;
    bool succeeds;
};

// The call's properties, and the secrets to look for: in a function of its
// own, so that when the call starts no register of the test's frame holds a
// piece of a secret for the functions called to save on the stack scanned.
STACK_SCAN_NOINLINE void SetUpWipeCall(MsiSession* msi, const WipeCase& c, stack_scan::Secrets* secrets) {
    for (const auto& p : c.properties) msi->Set(p.first, p.second);
    for (const char* secret : {kWipeKey, kWipePassword, kWipeAccess, kWipeShort}) {
        secrets->Add(secret, secret);
        secrets->Add(std::string(secret) + " (UTF-16)", Utf16Bytes(Wide(secret)));
    }
}

TEST_F(MsiWipe, EntriesLeaveNoSecretOnTheStack) {
    ServiceAnswer code;
    ASSERT_EQ(ServiceEncrypt(DllCodePage(), kWipeKey, kWipeShort, &code), ServiceStatus::kDone);
    const WipeCase cases[] = {
        {"VezivodEncrypt", {{"VEZIVOD_KEY", Wide(kWipeKey)}, {"VEZIVOD_PASSWORD", Wide(kWipeShort)}}, true},
        {"VezivodEncryptData",
         {{"VEZIVOD_KEY", Wide(kWipeKey)},
          {"VEZIVOD_ACCESS_PASSWORD", Wide(kWipeAccess)},
          {"VEZIVOD_SUPER_PASSWORD", Wide(kWipeShort)}},
         true},
        {"VezivodDecrypt", {{"VEZIVOD_KEY", Wide(kWipeKey)}, {"VEZIVOD_CODE", Wide(code.text)}}, true},
        // Refused after the read: the buffers are wiped on that path too.
        {"VezivodEncrypt",
         {{"VEZIVOD_KEY", Wide(kWipeKey)}, {"VEZIVOD_PASSWORD", Wide(std::string(kWipePassword) + "-too-long!")}},
         false},
        {"VezivodCheckPassword", {{"VEZIVOD_TYPED_PASSWORD", Wide(kWipePassword)}}, true},
    };
    for (const WipeCase& c : cases) {
        SCOPED_TRACE(c.entry);
        stack_scan::Secrets secrets;
        SetUpWipeCall(&msi_, c, &secrets);
        EntryCall call{&msi_, c.entry, 0};
        EXPECT_EQ(secrets.FoundIn(stack_scan::AfterCall(RunEntry, &call)), std::vector<std::string>{});
        EXPECT_EQ(call.result, static_cast<UINT>(c.succeeds ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE));
    }
}

}  // namespace
