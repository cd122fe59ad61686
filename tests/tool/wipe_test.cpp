// Every buffer that held a secret is wiped: each command runs in-process on
// a thread whose stack is memory of the test's own, with its secrets read
// from files and standard input; afterwards that memory must hold none of
// them. The control leaves a secret on such a stack and the scan finds it.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "crypto/des.h"
#include "tool_runner.h"

namespace {

using tooltest::TempFiles;

constexpr std::size_t kStackSize = 1 << 20;

struct Job {
    std::vector<std::string> args;
    void (*run)(Job* job) = nullptr;
    int status = -1;
    const char* secret = nullptr;
};

void RunToolJob(Job* job) {
    std::vector<char*> argv;
    static char name[] = "vezivod";
    argv.push_back(name);
    for (std::string& arg : job->args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    job->status = vezivod::RunTool(static_cast<int>(argv.size() - 1), argv.data());
}

// The control: a copy of the secret left behind on the stack.
__attribute__((noinline)) void LeaveSecretJob(Job* job) {
    volatile char copy[64] = {};
    for (std::size_t i = 0; job->secret[i] != '\0' && i + 1 < sizeof(copy); ++i) copy[i] = job->secret[i];
    job->status = copy[0] != 0 ? 0 : 1;
}

// The job runs below a pad, out of reach of what the thread's own end
// writes on the stack after it returns.
__attribute__((noinline)) void RunBelowPad(Job* job) {
    char pad[32 * 1024];
    pad[0] = 0;
    // The pad's address escapes, so the compiler keeps its room.
    __asm__ __volatile__("" : : "r"(pad) : "memory");
    job->run(job);
    __asm__ __volatile__("" : : "r"(pad) : "memory");
}

void* ThreadMain(void* job) {
    RunBelowPad(static_cast<Job*>(job));
    return nullptr;
}

// Scans raw memory, also bytes the sanitizer may still count as a dead
// frame's.
__attribute__((no_sanitize_address)) bool Holds(const unsigned char* memory, std::size_t size,
                                                const std::string& needle) {
    if (needle.empty() || needle.size() > size) return false;
    for (std::size_t i = 0; i + needle.size() <= size; ++i) {
        std::size_t k = 0;
        while (k < needle.size() && memory[i + k] == static_cast<unsigned char>(needle[k])) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

// Runs job on a thread whose stack is fresh memory, with standard input
// from input and standard output thrown away; returns which needles that
// stack still holds afterwards.
std::vector<std::string> RunAndScan(Job* job, const std::string& input, const std::vector<std::string>& needles) {
    std::vector<std::string> found;
    void* stack = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) return {"(no memory for the stack)"};
    const int in = tooltest::FileWith(input);
    const int devNull = open("/dev/null", O_WRONLY);
    std::fflush(stdout);
    const int savedIn = dup(0);
    const int savedOut = dup(1);
    dup2(in, 0);
    dup2(devNull, 1);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, kStackSize);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, ThreadMain, job) == 0) {
        pthread_join(thread, nullptr);
    } else {
        found.push_back("(no thread)");
    }
    pthread_attr_destroy(&attributes);

    std::fflush(stdout);
    dup2(savedIn, 0);
    dup2(savedOut, 1);
    close(savedIn);
    close(savedOut);
    close(in);
    close(devNull);
    for (const std::string& needle : needles) {
        if (Holds(static_cast<const unsigned char*>(stack), kStackSize, needle)) found.push_back(needle);
    }
    munmap(stack, kStackSize);
    return found;
}

TEST(ToolWipe, ControlFindsALeftSecret) {
    Job job;
    job.run = LeaveSecretJob;
    job.secret = "Left-Behind-Secret-17";
    const std::vector<std::string> found = RunAndScan(&job, "", {job.secret});
    ASSERT_EQ(found.size(), 1u) << "the scan cannot see a secret left on the stack; it proves nothing here";
}

TEST(ToolWipe, NoCommandLeavesASecretOnTheStack) {
    TempFiles files;
    const std::string key = "Kq7-Lm2.Zx9!Wv";
    const std::string access = "Acc3ss-Pa55-Word";
    const std::string password = "Pw-Hunter2-Ok";
    const std::string master = "Master-Secret-9";
    const std::string keyFile = files.Write("key", key + "\n");
    const std::string accessFile = files.Write("access", access + "\r\n");
    const std::string masterFile = files.Write("master", master + "\n");

    // The code of the password and the stored form of the master password,
    // as the tool makes them; both are secrets too.
    std::string code = tooltest::RunTool({"encrypt", "--key", key, password}).out;
    std::string stored = tooltest::RunTool({"scramble", master}).out;
    std::string storedAccess = tooltest::RunTool({"scramble", access}).out;
    ASSERT_FALSE(code.empty());
    ASSERT_FALSE(stored.empty());
    ASSERT_FALSE(storedAccess.empty());
    code.pop_back();
    stored.pop_back();
    storedAccess.pop_back();
    const std::string storedFile = files.Write("stored", stored + "\n");
    const std::string storedAccessFile = files.Write("stored-access", storedAccess + "\n");
    // The first bytes of a stored form, as bytes.
    auto bytesOf = [](const std::string& hexText) {
        std::string bytes;
        for (std::size_t i = 0; i + 1 < 40 && i + 1 < hexText.size(); i += 2) {
            bytes += static_cast<char>(std::stoi(hexText.substr(i, 2), nullptr, 16));
        }
        return bytes;
    };
    const std::string storedBytes = bytesOf(stored);
    // The line scramble prints. Under AddressSanitizer a copy of this long
    // line stays in frames below the tool's output code (found there with
    // the C library's stdio as well as with the tool's own buffer), out of
    // the tool's reach; the plain build checks it, and the search of the
    // whole memory at exit (test-tool-memory) too.
#if defined(__SANITIZE_ADDRESS__)
    const std::string scrambleHex = master;
#else
    const std::string scrambleHex = stored.substr(0, 40);
#endif
    const std::string accessBytes = bytesOf(storedAccess);
    // The code's 24 numbers as the cipher bytes they stand for.
    std::string cipher;
    for (std::size_t at = 0; at < code.size();) {
        const std::size_t comma = code.find(',', at);
        cipher += static_cast<char>(std::stoi(code.substr(at, comma - at)) & 0xFF);
        at = comma == std::string::npos ? code.size() : comma + 1;
    }
    ASSERT_EQ(cipher.size(), 24u);
    // The registry file of the master password; its value as the file
    // writes it (hex and commas), and as UTF-16 text.
    const std::string regText = tooltest::RunTool({"scramble", "--reg", "--master", master}).out;
    const std::size_t hexAt = regText.find("=hex:");
    ASSERT_NE(hexAt, std::string::npos);
    const std::string regHex = regText.substr(hexAt + 5, 60);
    std::string regHexWide;
    for (char c : regHex) regHexWide += std::string{c, '\0'};
    const std::string desKey = "133457799bbcdff1";
    const std::string desData = "0123456789abcdeffedcba98765432100011223344556677";
    const std::string desKeyFile = files.Write("deskey", desKey + "\n");
    const std::string desKeyBytes("\x13\x34\x57\x79\x9b\xbc\xdf\xf1", 8);
    // Code-page text: a key file in UTF-16LE and a password in UTF-8, each
    // also looked for as the code page's bytes the DLL gets.
    const std::string wideKeyCp = "Schl\xfcssel-Gr\xfc\xdf" "e-42";
    std::string wideKeyFile = "\xff\xfe";
    for (char c : wideKeyCp) wideKeyFile += std::string{c, '\0'};
    const std::string wideKeyUtf16 = wideKeyFile.substr(2);
    const std::string wideKeyPath = files.Write("widekey", wideKeyFile + std::string("\n\0", 2));
    const std::string textPassword = "Pässwörter-Ölig";
    const std::string textPasswordCp = "P\xe4ssw\xf6rter-\xd6lig";
    std::string textCode = tooltest::RunTool({"encrypt", "--key-file", wideKeyPath, textPassword}).out;
    ASSERT_FALSE(textCode.empty());
    textCode.pop_back();
    const std::string textPasswordFile = files.Write("textpassword", "\xef\xbb\xbf" + textPassword + "\r\n");
    const std::string textCodeFile = files.Write("textcode", textCode + "\n");

    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> needles;
        int status;
    };
    const Case cases[] = {
        {"encrypt", {"encrypt", "--key-file", keyFile, "-"}, password + "\n", {key, password}, 0},
        {"encrypt-data",
         {"encrypt-data", "--key-file", keyFile, "--access-file", accessFile, "-"},
         password + "\n",
         {key, access, password},
         0},
        {"decrypt", {"decrypt", "--key-file", keyFile, "-"}, code + "\n", {key, code, password, cipher}, 0},
        {"des", {"des", "--decrypt", "--key-file", desKeyFile, "-"}, desData, {desKey, desData, desKeyBytes}, 0},
        {"scramble", {"scramble", "-"}, master + "\n", {master, storedBytes, scrambleHex}, 0},
        {"scramble --reg", {"scramble", "--reg", "--master-file", masterFile, "--access-file", "-"},
         access + "\n", {master, access, storedBytes}, 0},
        {"verify",
         {"verify", "--master-hex-file", storedFile, "--access-hex-file", storedAccessFile, "-"},
         master + "\n",
         {master, stored, storedBytes, storedAccess, accessBytes},
         0},
        {"audit", {"audit", "-"}, regText, {regHex, regHexWide, storedBytes}, 0},
        {"audit --master-hex-file",
         {"audit", "--master-hex-file", storedFile, "--access-hex-file", "-"},
         storedAccess + "\n",
         {stored, storedBytes, storedAccess, accessBytes},
         0},
        {"code-page text", {"encrypt", "--key-file", wideKeyPath, "-"}, textPassword + "\n",
         {wideKeyCp, wideKeyUtf16, textPassword, textPasswordCp}, 0},
        {"code-page text decrypted", {"decrypt", "--key-file", wideKeyPath, "-"}, textCode + "\n",
         {wideKeyCp, wideKeyUtf16, textCode, textPassword, textPasswordCp}, 0},
        {"key and password both from files",
         {"encrypt", "--key-file", wideKeyPath, "--password-file", textPasswordFile}, "",
         {wideKeyCp, wideKeyUtf16, textPassword, textPasswordCp}, 0},
        {"key and code both from files", {"decrypt", "--key-file", wideKeyPath, "--code-file", textCodeFile}, "",
         {wideKeyCp, wideKeyUtf16, textCode, textPassword, textPasswordCp}, 0},
        {"a password refused for a character the page lacks", {"encrypt", "--key-file", wideKeyPath, "-"},
         textPassword + "Ω\n", {wideKeyCp, wideKeyUtf16, textPassword, textPasswordCp}, 2},
        {"a password refused as too long", {"encrypt", "--key-file", keyFile, "-"},
         password + password + "\n", {key, password}, 2},
        {"a code refused for its NUL byte", {"decrypt", "--key-file", keyFile, "-"},
         code + std::string(1, '\0') + "\n", {key, code}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Job job;
        job.run = RunToolJob;
        job.args = c.args;
        const std::vector<std::string> found = RunAndScan(&job, c.input, c.needles);
        EXPECT_EQ(job.status, c.status);
        for (const std::string& needle : found) ADD_FAILURE() << "left on the stack: " << needle;
    }
}

}  // namespace
