// The offline tool agrees with the library, or refuses: each row runs the
// built tool on a hostile input and either compares its output with what the
// exports (or the core functions behind QV_CompPass and DES) give on the
// same input, or expects exit 2 with one line that says why.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/guarded_table.h"
#include "crypto/des.h"
#include "host/exports.h"
#include "password/password_format.h"
#include "password/scramble.h"
#include "tool_runner.h"

namespace {

using tooltest::RunTool;
using tooltest::TempFiles;
using tooltest::ToolRun;

// How a secret reaches the tool.
enum class Via { kArgv, kFile, kStdin };

struct Row {
    std::string label;
    std::vector<std::string> args;  // the command and its options
    std::string secret;             // the operand, or what "-" reads
    Via via;
    std::string expected;           // the exports' answer, when refusal is empty
    std::string refusal;            // the message of a refusal
};

std::string Repeat(char c, std::size_t count) { return std::string(count, c); }

// What the exports leave in the result variable, on a host table whose
// value slots are wider than any value here, as a setup program may have.
std::string ExportResult(const char* command, const std::string& key, const std::string& access,
                         const std::string& secret) {
    GuardedTable table(8, 32, 8192);
    table.Set("KEY", key);
    if (std::strcmp(command, "encrypt") == 0) {
        table.Set("PWD1", secret);
        QV_DESEncrypt(table.block());
        return table.Get("ENCPWD");
    }
    if (std::strcmp(command, "encrypt-data") == 0) {
        table.Set("ACCESSPWD", access);
        table.Set("SUPERPWD", secret);
        QV_DESEncryptData(table.block());
        return table.Get("ENCPWD");
    }
    table.Set("ENCPWD", secret);
    QV_DESDecrypt(table.block());
    return table.Get("PWD");
}

// warning: the start of the one line a success prints on stderr, or empty
// for none.
void Check(const Row& row, const ToolRun& run, const std::string& warning) {
    SCOPED_TRACE(row.label);
    if (row.refusal.empty()) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, row.expected + "\n");
        if (warning.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.ErrLines(), 1) << run.err;
            EXPECT_EQ(run.err.compare(0, warning.size(), warning), 0) << run.err;
        }
    } else {
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.ErrLines(), 1) << run.err;
        EXPECT_NE(run.err.find(row.refusal), std::string::npos) << run.err;
    }
}

// warnings: for each row, what Check takes; none when it is shorter.
void RunRows(const std::vector<Row>& rows, const std::vector<std::string>& warnings = {}) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        TempFiles files;
        std::vector<std::string> args = row.args;
        std::string input;
        switch (row.via) {
        case Via::kArgv:
            args.push_back("--");
            args.push_back(row.secret);
            break;
        case Via::kFile:
            // The operand from a file: standard input redirected from it.
            input = row.secret + "\n";
            args.push_back("-");
            break;
        case Via::kStdin:
            input = row.secret;
            args.push_back("-");
            break;
        }
        Check(row, RunTool(args, input), i < warnings.size() ? warnings[i] : std::string());
    }
}

// A key or access password given by its -file option.
std::vector<std::string> KeyArgs(TempFiles& files, const char* command, const std::string& key,
                                 const std::string* access = nullptr) {
    std::vector<std::string> args = {command, "--key-file", files.Write("key", key + "\n")};
    if (access != nullptr) {
        args.push_back("--access-file");
        args.push_back(files.Write("access", *access + "\n"));
    }
    return args;
}

TEST(ToolAgreement, PasswordCodes) {
    TempFiles files;
    struct Case {
        const char* label;
        const char* command;
        std::string key;
        std::string access;
        std::string secret;
        Via via;
        const char* refusal;  // null: agrees with the exports
    };
    const std::string code = ExportResult("encrypt", "k3y*", "", "hunter2");
    const std::string fullCode = ExportResult("encrypt", "k3y*", "", Repeat('p', 24));
    std::string spaced;
    for (char c : code) spaced += c == ',' ? std::string(", ") : std::string(1, c);
    // The same code with every number written from 0 to 255.
    std::string unsignedCode;
    {
        std::size_t start = 0;
        while (start <= code.size()) {
            const std::size_t comma = std::min(code.find(',', start), code.size());
            const int value = std::stoi(code.substr(start, comma - start));
            if (!unsignedCode.empty()) unsignedCode += ",";
            unsignedCode += std::to_string(value < 0 ? value + 256 : value);
            start = comma + 1;
        }
    }
    const std::string padded = code + " " + Repeat('z', 255 - code.size() - 1);
    const std::string numbers23 = code.substr(0, code.rfind(','));
    const Case cases[] = {
        {"plain", "encrypt", "k3y*", "", "hunter2", Via::kArgv, nullptr},
        {"key of 255 characters: the first 8 count", "encrypt", "k3y*" + Repeat('q', 251), "", "hunter2",
         Via::kArgv, nullptr},
        {"key of 256 characters", "encrypt", Repeat('q', 256), "", "hunter2", Via::kArgv,
         "key longer than the 255 characters a script variable holds"},
        {"key of 5000 characters", "encrypt", Repeat('q', 5000), "", "hunter2", Via::kArgv,
         "key longer than the 255 characters a script variable holds"},
        {"starred key", "encrypt", "*bcdefg*", "", "hunter2", Via::kArgv, nullptr},
        {"empty key", "encrypt", "", "", "hunter2", Via::kArgv, nullptr},
        {"key of 7 characters", "encrypt", "abcdefg", "", "hunter2", Via::kArgv, nullptr},
        {"key with a NUL byte", "encrypt", std::string("ab\0cd", 5), "", "hunter2", Via::kArgv,
         "NUL byte in the key"},
        {"password of 24 characters", "encrypt", "k", "", Repeat('p', 24), Via::kArgv, nullptr},
        {"password of 25 characters", "encrypt", "k", "", Repeat('p', 25), Via::kArgv,
         "password longer than 24 characters"},
        {"password of 5000 characters from stdin", "encrypt", "k", "", Repeat('p', 5000), Via::kStdin,
         "password longer than 24 characters"},
        {"empty password from stdin", "encrypt", "k", "", "", Via::kStdin, nullptr},
        {"password with a NUL byte", "encrypt", "k", "", std::string("ab\0cd\n", 6), Via::kStdin,
         "NUL byte in the password"},
        {"bytes above 127", "encrypt", "k\xff", "", "\xff\x80\x01 x", Via::kArgv, nullptr},
        {"24 characters and CR LF", "encrypt", "k", "", Repeat('p', 24) + "\r\n", Via::kStdin, nullptr},
        {"first line only", "encrypt", "k", "", "hunter2\nsecond line\n", Via::kStdin, nullptr},
        {"no line end", "encrypt", "k", "", "hunter2", Via::kStdin, nullptr},
        {"data code", "encrypt-data", "Setup*Key", "open sesame", "master of all", Via::kArgv, nullptr},
        {"access of one character", "encrypt-data", "*", "o", "pw", Via::kFile, nullptr},
        {"access of 255 characters", "encrypt-data", "Key", Repeat('a', 255), "pw", Via::kArgv, nullptr},
        {"access of 256 characters", "encrypt-data", "Key", Repeat('a', 256), "pw", Via::kArgv,
         "access password longer than the 255 characters a script variable holds"},
        {"access with a NUL byte", "encrypt-data", "Key", std::string("a\0b", 3), "pw", Via::kArgv,
         "NUL byte in the access password"},
        {"code", "decrypt", "k3y*", "", code, Via::kArgv, nullptr},
        {"code from a file", "decrypt", "k3y*", "", code, Via::kFile, nullptr},
        {"code with spaces", "decrypt", "k3y*", "", spaced, Via::kArgv, nullptr},
        {"code of numbers 0 to 255", "decrypt", "k3y*", "", unsignedCode, Via::kArgv, nullptr},
        {"code padded to 255 characters", "decrypt", "k3y*", "", padded, Via::kArgv, nullptr},
        {"code of 256 characters", "decrypt", "k3y*", "", padded + "z", Via::kArgv,
         "code longer than the 255 characters a script variable holds"},
        {"code of 5000 characters", "decrypt", "k3y*", "", code + Repeat(' ', 5000), Via::kStdin,
         "code longer than the 255 characters a script variable holds"},
        {"code under another key", "decrypt", "other", "", code, Via::kArgv, nullptr},
        {"code of a 24-character password", "decrypt", "k3y*", "", fullCode, Via::kArgv, nullptr},
        {"code of 23 numbers", "decrypt", "k3y*", "", numbers23, Via::kArgv,
         "a password code holds 24 numbers"},
        {"code with a NUL byte", "decrypt", "k3y*", "", code.substr(0, 5) + std::string(1, '\0') + code,
         Via::kStdin, "NUL byte in the code"},
    };
    std::vector<Row> rows;
    for (const Case& c : cases) {
        Row row;
        row.label = c.label;
        const bool data = std::strcmp(c.command, "encrypt-data") == 0;
        row.args = KeyArgs(files, c.command, c.key, data ? &c.access : nullptr);
        if (c.key.size() > 255 && c.via == Via::kArgv) row.args = {c.command, "--key", c.key};
        if (data && c.key.size() <= 255 && c.via == Via::kArgv && c.access.find('\0') == std::string::npos) {
            row.args = {c.command, "--key", c.key, "--access", c.access};
        }
        row.secret = c.secret;
        row.via = c.via;
        if (c.refusal != nullptr) {
            row.refusal = c.refusal;
        } else {
            std::string value = c.secret;
            if (c.via == Via::kStdin) value = value.substr(0, value.find('\n'));
            if (!value.empty() && value.back() == '\r') value.pop_back();
            row.expected = ExportResult(c.command, c.key, c.access, value);
        }
        rows.push_back(row);
    }
    RunRows(rows);
}

std::string ScrambledHex(const std::string& password) {
    std::uint8_t field[kScrambledPasswordSize];
    if (!ScramblePassword(password.c_str(), field)) return "";
    std::string hex;
    char digits[3];
    for (std::size_t i = 0; field[i] != 0; ++i) {
        std::snprintf(digits, sizeof(digits), "%02x", field[i]);
        hex += digits;
    }
    return hex;
}

std::vector<std::uint8_t> Bytes(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

TEST(ToolAgreement, ScrambleAndVerify) {
    struct Case {
        const char* label;
        std::string password;
        Via via;
        const char* refusal;
    };
    const Case scrambles[] = {
        {"18 characters", "abcdefghijklmnopqr", Via::kArgv, nullptr},
        {"250 characters", Repeat('k', 250), Via::kArgv, nullptr},
        {"248 characters: the letter x alone", Repeat('k', 248), Via::kFile, nullptr},
        {"251 characters", Repeat('k', 251), Via::kArgv, "password longer than 250 characters has no scrambled form"},
        {"5000 characters", Repeat('k', 5000), Via::kArgv, "password longer than 250 characters has no scrambled form"},
        {"5000 characters from stdin", Repeat('k', 5000), Via::kStdin,
         "password longer than 250 characters has no scrambled form"},
        {"empty", "", Via::kArgv, "empty password has no scrambled form"},
        {"NUL byte", std::string("ab\0c", 4), Via::kStdin, "NUL byte in the password"},
        {"at sign: a zero byte in its slot", "a@c", Via::kArgv, nullptr},
        {"bytes above 127", "\xc0\xff\x80", Via::kArgv, nullptr},
        {"11 characters", "Quorvane-77", Via::kArgv, nullptr},
        {"byte 192 first: nothing cut", "\xc0\xff\x81", Via::kStdin, nullptr},
    };
    std::vector<Row> rows;
    std::vector<std::string> warnings;
    for (const Case& c : scrambles) {
        Row row{std::string("scramble: ") + c.label, {"scramble"}, c.password, c.via, "", ""};
        if (c.refusal != nullptr) {
            row.refusal = c.refusal;
        } else {
            row.expected = ScrambledHex(c.password);
        }
        // A warning exactly when the check loses some of the characters.
        const bool warned =
            c.refusal == nullptr && !KeepsEveryCharacter(DescribeTypedPassword(c.password.c_str()));
        warnings.push_back(warned ? "vezivod: scramble: warning: " : "");
        rows.push_back(row);
    }

    // verify against stored values: each row's answer is what QV_CompPass's
    // check gives for the same bytes.
    const std::string master = ScrambledHex("Quorvane-7");
    const std::string access = ScrambledHex("abcdefghijklmnopqr");
    struct VerifyCase {
        const char* label;
        std::string password;
        std::string masterHex;
        std::string accessHex;
        Via via;
        const char* refusal;
    };
    const VerifyCase verifies[] = {
        {"master", "Quorvane-7", master, access, Via::kArgv, nullptr},
        {"access", "ABCDEFGHIJKLMNOPQR", "", access, Via::kArgv, nullptr},
        {"neither", "Xuorvane-7", master, access, Via::kStdin, nullptr},
        {"empty password", "", master, access, Via::kArgv, nullptr},
        {"stored value of 251 bytes reads as empty", "Quorvane-7", master + "00", "", Via::kArgv, nullptr},
        {"stored value of 4096 bytes reads as empty", "Quorvane-7", Repeat('7', 8192), "", Via::kArgv, nullptr},
        {"stored value of 4097 bytes", "Quorvane-7", Repeat('7', 8194), "", Via::kArgv,
         "stored master value longer than 4096 bytes"},
        {"odd hex", "Quorvane-7", "787", "", Via::kArgv, "a stored value is written as hex digits"},
        {"250 characters", Repeat('k', 250), ScrambledHex(Repeat('k', 250)), "", Via::kArgv, nullptr},
        {"5000 characters", Repeat('k', 5000), master, "", Via::kArgv,
         "password longer than 250 characters has no scrambled form"},
        {"NUL byte", std::string("Quorvane-7\0x", 12), master, "", Via::kStdin, "NUL byte in the password"},
    };
    TempFiles files;
    for (const VerifyCase& c : verifies) {
        Row row{std::string("verify: ") + c.label,
                {"verify", "--master-hex-file", files.Write("master", c.masterHex + "\n"), "--access-hex",
                 c.accessHex},
                c.password,
                c.via,
                "",
                ""};
        if (c.refusal != nullptr) {
            row.refusal = c.refusal;
        } else {
            const std::vector<std::uint8_t> m = Bytes(c.masterHex);
            const std::vector<std::uint8_t> a = Bytes(c.accessHex);
            row.expected = TypedPasswordMatches(c.password.c_str(), m.data(), m.size(), a.data(), a.size()) ? "1"
                                                                                                             : "0";
        }
        rows.push_back(row);
    }
    RunRows(rows, warnings);
}

TEST(ToolAgreement, Des) {
    const std::uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    auto hex = [](const std::vector<std::uint8_t>& bytes) {
        std::string text;
        char digits[3];
        for (std::uint8_t b : bytes) {
            std::snprintf(digits, sizeof(digits), "%02x", b);
            text += digits;
        }
        return text;
    };
    std::vector<std::uint8_t> most(0xFFFF * 8);
    for (std::size_t i = 0; i < most.size(); ++i) most[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    std::vector<std::uint8_t> encrypted(most.size());
    DesEncryptBlocks(key, most.data(), encrypted.data(), 0xFFFF);
    std::vector<std::uint8_t> one(most.begin(), most.begin() + 8);
    std::vector<std::uint8_t> oneEncrypted(encrypted.begin(), encrypted.begin() + 8);

    const std::vector<std::string> encrypt = {"des", "--encrypt", "--key=133457799bbcdff1"};
    const std::vector<std::string> decrypt = {"des", "--decrypt", "--key", "133457799BBCDFF1"};
    const std::vector<Row> rows = {
        {"one block", encrypt, hex(one), Via::kArgv, hex(oneEncrypted), ""},
        {"65535 blocks from stdin", encrypt, hex(most), Via::kFile, hex(encrypted), ""},
        {"65535 blocks back", decrypt, hex(encrypted), Via::kFile, hex(most), ""},
        {"65536 blocks", encrypt, hex(most) + hex(one), Via::kFile, "", "data longer than 65535 blocks"},
        {"empty", encrypt, "", Via::kArgv, "", "no data"},
        {"empty stdin", encrypt, "", Via::kStdin, "", "no data"},
        {"half a block", encrypt, "01234567", Via::kArgv, "", "whole 8-byte blocks"},
        {"not hex", encrypt, "0123456789abcdeg", Via::kArgv, "", "whole 8-byte blocks"},
        {"key of 15 digits", {"des", "--encrypt", "--key", "133457799bbcdff"}, hex(one), Via::kArgv, "",
         "the key must be 16 hex digits"},
        {"key of 17 digits", {"des", "--encrypt", "--key", "133457799bbcdff10"}, hex(one), Via::kArgv, "",
         "the key must be 16 hex digits"},
    };
    RunRows(rows);
}

}  // namespace
