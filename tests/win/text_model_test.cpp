// What a person types reaches the DLL as a setup program hands it: the
// bytes of its code page. vezivod.exe and qvhost.exe, started here with wide
// command lines as Windows starts them, must give the code that this DLL
// gives for those bytes (written out below), whichever way the text comes
// (argument, file, standard input, script), refuse a character the page
// lacks, and store passwords with scramble --reg that QV_CompPass accepts
// once Registry Editor has imported the file. The pages are named with
// --codepage, but for the test of the default, which is GetACP's.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "common/guarded_table.h"
#include "common/host_cases.h"
#include "tools/common/code_page.h"
#include "tools/common/dll_beside_program.h"
#include "win/dll_fixture.h"
#include "win/passwords_key_fixture.h"

namespace {

struct ProgramRun {
    DWORD status = 0xFFFFFFFF;
    std::string out;
    std::string err;
};

std::wstring Wide(const std::string& ansi) {
    std::wstring wide(ansi.size(), L'\0');
    const int count = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &wide[0],
                                          static_cast<int>(wide.size()));
    wide.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return wide;
}

std::wstring Beside(const wchar_t* program) { return Wide(ProgramFolder()) + program; }

// An argument as the C runtime splits a command line: quoted, backslashes
// before a quote doubled.
std::wstring Quoted(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

// A temporary file holding bytes; its name, removed by the caller.
std::wstring TempFileWith(const std::string& bytes) {
    wchar_t folder[MAX_PATH];
    wchar_t path[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    GetTempFileNameW(folder, L"txt", 0, path);
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE) {
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
    }
    EXPECT_EQ(written, bytes.size());
    return path;
}

std::string ReadBack(HANDLE file) {
    std::string text;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char part[4096];
    DWORD read = 0;
    while (ReadFile(file, part, sizeof(part), &read, nullptr) && read > 0) text.append(part, read);
    return text;
}

// Runs program with arguments and standard input, output and errors in
// files; CR LF in them read as LF unless raw.
ProgramRun RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                      const std::string& input = "", bool raw = false) {
    ProgramRun run;
    std::wstring line = Quoted(program);
    for (const std::wstring& argument : arguments) line += L" " + Quoted(argument);
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    const std::wstring inPath = TempFileWith(input);
    const std::wstring outPath = TempFileWith("");
    const std::wstring errPath = TempFileWith("");
    HANDLE in = CreateFileW(inPath.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE out = CreateFileW(outPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                             0, nullptr);
    HANDLE err = CreateFileW(errPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                             0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        WaitForSingleObject(process.hProcess, 100000);
        GetExitCodeProcess(process.hProcess, &run.status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        ADD_FAILURE() << "cannot start the program: error " << GetLastError();
    }
    for (auto* text : {&run.out, &run.err}) {
        *text = ReadBack(text == &run.out ? out : err);
        if (raw) continue;
        std::string plain;
        for (std::size_t i = 0; i < text->size(); ++i) {
            if ((*text)[i] != '\r' || i + 1 == text->size() || (*text)[i + 1] != '\n') plain += (*text)[i];
        }
        *text = plain;
    }
    for (HANDLE handle : {in, out, err}) CloseHandle(handle);
    for (const std::wstring& path : {inPath, outPath, errPath}) DeleteFileW(path.c_str());
    return run;
}

std::wstring Number(unsigned page) { return std::to_wstring(page); }

// The DLL's own code for a key and password in its code page.
std::string DllCode(const std::string& key, const std::string& password) {
    GuardedTable table(4, 16, 256);
    table.Set("KEY", key);
    table.Set("PWD1", password);
    BlockFn("QV_DESEncrypt")(table.block());
    return table.Get("ENCPWD");
}

std::string Utf8(const std::wstring& text) {
    std::string utf8;
    for (wchar_t unit : text) {
        char bytes[4];
        utf8.append(bytes, EncodeUtf8(static_cast<std::uint16_t>(unit), bytes));
    }
    return utf8;
}

std::string Utf16Le(const std::wstring& text) {
    std::string bytes = "\xff\xfe";
    for (wchar_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(static_cast<std::uint16_t>(unit) >> 8);
    }
    return bytes;
}

// The value of NAME in qvhost's output ("NAME=VALUE" lines).
std::string Variable(const std::string& output, const std::string& name) {
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        if (output.compare(start, name.size() + 1, name + "=") == 0) {
            return output.substr(start + name.size() + 1, end - start - name.size() - 1);
        }
        start = end + 1;
    }
    return "(none)";
}

struct TextCase {
    const char* name;         // the test's name
    unsigned page;
    std::wstring key;
    std::wstring password;
    const char* dllKey;       // the page's bytes; null: refused
    const char* dllPassword;
    const char* refusal;      // in the one line of a refusal
};

const TextCase kTextCases[] = {
    {"GermanIn1252", 1252, L"Schl\u00fcssel", L"P\u00e4ssw\u00f6rd", "Schl\xfcssel", "P\xe4ssw\xf6rd", nullptr},
    {"EuroSignIn1252", 1252, L"k3y*", L"\u20ac\u00ff", "k3y*", "\x80\xff", nullptr},
    {"GreekIn1253", 1253, L"\u03ba\u03bb\u03b5\u03b9\u03b4\u03af", L"\u03a9mega",
     "\xea\xeb\xe5\xe9\xe4\xdf", "\xd9mega", nullptr},
    {"PolishIn1250", 1250, L"\u0141\u00f3d\u017a", L"\u017ale", "\xa3\xf3\x64\x9f", "\x9f" "le", nullptr},
    {"GreekRefusedIn1252", 1252, L"k", L"\u03a9mega", nullptr, nullptr, "is not in code page 1252"},
};

// A case shows as its name (CTest names the test after it).
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

// Each case is a test of its own: under qemu-i386 a Wine process takes
// seconds to start.
class TextCaseTest : public ::testing::TestWithParam<TextCase> {
protected:
    // A run that gives the DLL's code expected, or refuses as the case says.
    static void ExpectCode(const TextCase& c, const ProgramRun& run, const std::string& code) {
        if (c.refusal != nullptr) {
            EXPECT_EQ(run.status, 2u);
            EXPECT_NE(run.err.find(c.refusal), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        } else {
            EXPECT_EQ(run.status, 0u) << run.err;
            EXPECT_EQ(code, DllCode(c.dllKey, c.dllPassword));
            EXPECT_EQ(run.err, "");
        }
    }
};

using VezivodText = TextCaseTest;
using QvhostText = TextCaseTest;

TEST_P(VezivodText, GivesTheDllsCodeEveryWay) {
    const TextCase& c = GetParam();
    const std::wstring vezivod = Beside(L"vezivod.exe");
    const std::wstring keyFile = TempFileWith(Utf16Le(c.key + L"\r\n"));
    const struct {
        const char* via;
        std::vector<std::wstring> arguments;
        std::string input;
    } ways[] = {
        {"arguments", {L"encrypt", L"--codepage", Number(c.page), L"--key", c.key, L"--", c.password}, ""},
        {"a UTF-16 key file, the password on standard input",
         {L"encrypt", L"--codepage", Number(c.page), L"--key-file", keyFile, L"-"},
         Utf8(c.password) + "\n"},
        {"the key on standard input after a UTF-8 mark",
         {L"encrypt", L"--codepage", Number(c.page), L"--key-file", L"-", c.password},
         "\xef\xbb\xbf" + Utf8(c.key) + "\r\n"},
    };
    std::string code;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.via);
        const ProgramRun run = RunProgram(vezivod, way.arguments, way.input);
        code = run.out.empty() ? "" : run.out.substr(0, run.out.size() - 1);
        ExpectCode(c, run, code);
        if (c.refusal != nullptr) {
            EXPECT_EQ(run.out, "");
        }
    }
    DeleteFileW(keyFile.c_str());
    if (c.refusal != nullptr) return;
    // And back: the password in UTF-8.
    const ProgramRun back =
        RunProgram(vezivod, {L"decrypt", L"--codepage", Number(c.page), L"--key", c.key, L"--", Wide(code)});
    EXPECT_EQ(back.status, 0u) << back.err;
    EXPECT_EQ(back.out, Utf8(c.password) + "\n");
}

TEST_P(QvhostText, GivesTheDllsCodeEveryWay) {
    const TextCase& c = GetParam();
    const std::wstring qvhost = Beside(L"qvhost.exe");
    const std::wstring keyFile = TempFileWith(Utf16Le(c.key + L"\r\n"));
    const std::wstring script = TempFileWith("\xef\xbb\xbf" "set KEY=" + Utf8(c.key) + "\r\nset PWD1=" +
                                             Utf8(c.password) + "\r\ncall QV_DESEncrypt\r\nprint ENCPWD\r\n"
                                             "call QV_DESDecrypt\r\nprint PWD\r\n");
    const struct {
        const char* via;
        std::vector<std::wstring> arguments;
        std::string input;
    } ways[] = {
        // PWD, the code's plain text, is printed only when asked for.
        {"arguments",
         {L"--show-secrets", L"--codepage", Number(c.page), L"KEY=" + c.key, L"PWD1=" + c.password, L"QV_DESEncrypt",
          L"#9"},
         ""},
        {"@FILE in UTF-16, @- in UTF-8",
         {L"--show-secrets", L"--codepage", Number(c.page), L"KEY=@" + keyFile, L"PWD1=@-", L"QV_DESEncrypt", L"#9"},
         Utf8(c.password) + "\n"},
        {"a script with a byte-order mark", {L"--show-secrets", L"--codepage", Number(c.page), L"--script", script},
         ""},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.via);
        const ProgramRun run = RunProgram(qvhost, way.arguments, way.input);
        ExpectCode(c, run, Variable(run.out, "ENCPWD"));
        if (c.refusal == nullptr) {
            EXPECT_EQ(Variable(run.out, "PWD"), Utf8(c.password)) << run.out;
        }
    }
    DeleteFileW(keyFile.c_str());
    DeleteFileW(script.c_str());
}

INSTANTIATE_TEST_SUITE_P(Pages, VezivodText, ::testing::ValuesIn(kTextCases));
INSTANTIATE_TEST_SUITE_P(Pages, QvhostText, ::testing::ValuesIn(kTextCases));

TEST(TextModel, TheDefaultIsTheAnsiCodePage) {
    // Whatever page this Wine runs in (the runner's locale), the programs
    // convert as Windows converts into GetACP's page: the same code as the
    // DLL's for those bytes, or a refusal where the page lacks a character.
    // Western and Greek text: one of them at least is refused in any page.
    for (const std::wstring& password : {std::wstring(L"P\u00e4ssw\u00f6rd"), std::wstring(L"\u03a9mega")}) {
        SCOPED_TRACE(Utf8(password));
        char bytes[64];
        const CodePageResult windows =
            SystemWideToCodePage(GetACP(), password.data(), password.size(), bytes, sizeof(bytes));
        const ProgramRun vezivod = RunProgram(Beside(L"vezivod.exe"), {L"encrypt", L"--key", L"k", password});
        const ProgramRun qvhost =
            RunProgram(Beside(L"qvhost.exe"), {L"KEY=k", L"PWD1=" + password, L"QV_DESEncrypt"});
        if (windows.status == CodePageStatus::kOk) {
            const std::string code = DllCode("k", std::string(bytes, windows.length));
            EXPECT_EQ(vezivod.out, code + "\n") << vezivod.err;
            EXPECT_EQ(Variable(qvhost.out, "ENCPWD"), code) << qvhost.err;
        } else {
            const std::string page = "code page " + std::to_string(GetACP());
            EXPECT_EQ(vezivod.status, 2u);
            EXPECT_NE(vezivod.err.find(page), std::string::npos) << vezivod.err;
            EXPECT_EQ(qvhost.status, 2u);
            EXPECT_NE(qvhost.err.find(page), std::string::npos) << qvhost.err;
        }
    }
}

// The table every host runs (common/host_cases.h), through vezivod.exe: an
// answer with exit 0, a refusal with no output and one line on stderr.
TEST(TextModel, VezivodExeGivesTheHostsVerdicts) {
    using host_cases::Operation;
    for (const host_cases::Case& c : host_cases::Cases()) {
        SCOPED_TRACE(c.what);
        std::vector<std::wstring> arguments;
        switch (c.operation) {
        case Operation::kEncrypt: arguments = {L"encrypt", L"--key", Wide(c.key)}; break;
        case Operation::kEncryptData:
            arguments = {L"encrypt-data", L"--key", Wide(c.key), L"--access", Wide(c.access)};
            break;
        case Operation::kDecrypt: arguments = {L"decrypt", L"--key", Wide(c.key)}; break;
        case Operation::kDecryptUnverified: arguments = {L"decrypt", L"--unverified", L"--key", Wide(c.key)}; break;
        }
        arguments.push_back(L"--");
        arguments.push_back(Wide(c.text));
        const ProgramRun run = RunProgram(Beside(L"vezivod.exe"), arguments);
        if (c.status == ServiceStatus::kDone) {
            EXPECT_EQ(run.status, 0u) << run.err;
            EXPECT_EQ(run.out, c.answer + "\n");
        } else {
            EXPECT_NE(run.status, 0u);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
    }
}

// The passwords key is the fixture's while a test runs; QV_CompPass is at
// hand.
class StoredTextTest : public CompPassTest {
protected:
    // Writes scramble --reg's file for these arguments and imports it as a
    // setup script does, with regedit /S.
    void ImportScrambled(const std::vector<std::wstring>& arguments) {
        std::vector<std::wstring> all = {L"scramble", L"--reg"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const ProgramRun run = RunProgram(Beside(L"vezivod.exe"), all, "", true);
        ASSERT_EQ(run.status, 0u) << run.err;
        const std::wstring file = TempFileWith(run.out);
        std::wstring command = L"regedit.exe /S " + Quoted(file);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        const BOOL started =
            CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
        if (started) {
            WaitForSingleObject(process.hProcess, 100000);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
        DeleteFileW(file.c_str());
        ASSERT_TRUE(started) << "regedit.exe did not start: error " << GetLastError();
    }
};

TEST_F(StoredTextTest, QvCompPassAcceptsWhatWasTyped) {
    // Passwords of 11 characters, every one of which the check keeps; typed
    // as the setup program hands them over, in the page's bytes.
    const struct {
        unsigned page;
        std::wstring master;
        std::wstring access;
        const char* dllMaster;
        const char* dllAccess;
    } cases[] = {
        {1252, L"P\u00e4ssw\u00f6rter1", L"Schl\u00fcssel-9", "P\xe4ssw\xf6rter1", "Schl\xfcssel-9"},
        {1253, L"\u039a\u03c9\u03b4\u03b9\u03ba\u03cc\u03c2-123", L"\u03a9mega-Alpha",
         "\xca\xf9\xe4\xe9\xea\xfc\xf2-123", "\xd9mega-Alpha"},
        {1251, L"\u041f\u0430\u0440\u043e\u043b\u044c-\u041e\u0434\u0438\u043d", L"k3y*-\u20ac-Euro",
         "\xcf\xe0\xf0\xee\xeb\xfc-\xce\xe4\xe8\xed", "k3y*-\x88-Euro"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        RemoveKeys();
        ASSERT_NO_FATAL_FAILURE(ImportScrambled(
            {L"--codepage", Number(c.page), L"--master", c.master, L"--access", c.access}));
        EXPECT_EQ(Check(c.dllMaster), 1);
        EXPECT_EQ(Check(c.dllAccess), 1);
        // The UTF-8 bytes of the same text, what the tool once stored, and a
        // password one character off are refused.
        EXPECT_EQ(Check(Utf8(c.master)), 0);
        std::string off = c.dllMaster;
        off[1] = static_cast<char>(off[1] ^ 0x01);
        EXPECT_EQ(Check(off), 0);
    }
}

TEST_F(StoredTextTest, AFileOfTheMasterAloneEndsTheOldAccessPassword) {
    // Imported over an older file, a file without Access leaves the old
    // access password working unless it deletes it; --keep-access asks for
    // that.
    const struct {
        const char* label;
        std::vector<std::wstring> second;
        std::int32_t oldAccess;
    } cases[] = {
        {"deleted", {L"--master", L"Quorvane-88"}, 0},
        {"kept", {L"--master", L"Quorvane-88", L"--keep-access"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RemoveKeys();
        ASSERT_NO_FATAL_FAILURE(ImportScrambled({L"--master", L"Quorvane-77", L"--access", L"open sesame"}));
        ASSERT_EQ(Check("open sesame"), 1);
        ASSERT_NO_FATAL_FAILURE(ImportScrambled(c.second));
        EXPECT_EQ(Check("Quorvane-88"), 1);
        EXPECT_EQ(Check("Quorvane-77"), 0);
        EXPECT_EQ(Check("open sesame"), c.oldAccess);
    }
}

}  // namespace
