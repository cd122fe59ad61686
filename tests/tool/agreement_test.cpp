// The offline tool agrees with the library, or refuses: each row runs the
// built tool on a hostile input and either compares its output with what the
// exports (or the core functions behind QV_CompPass and DES) give on the
// same input, or expects exit 2 with one line that says why.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/guarded_table.h"
#include "common/host_cases.h"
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

// One run of the tool and what it must give. `args` holds the command and its options but not the
// operand, which RunRows appends according to `via`. A non-empty `refusal` makes Check expect exit
// 2 and ignore `expected`; an empty one makes `expected` the exact standard output, less its
// newline.
struct Row {
    std::string label;
    std::vector<std::string> args;  // the command and its options
    std::string secret;             // the operand, or what "-" reads
    Via via;
    std::string expected;           // the exports' answer, when refusal is empty
    std::string refusal;            // the message of a refusal
};

// Builds strings that sit exactly on or just past a length limit, such as 255 and 256 characters
// for a script variable.
std::string Repeat(char c, std::size_t count) { return std::string(count, c); }

// What the exports leave in the result variable, on a host table whose
// value slots are wider than any value here, as a setup program may have.
std::string ExportResult(const char* command, const std::string& key, const std::string& access,
                         const std::string& secret) {
    // A new table for each call, so a variable one command writes can never reach the answer of
    // the next.
    GuardedTable table(8, 32, 8192);
    table.Set("KEY", key);
    // Each command fills different variables. "encrypt" reads PWD1, "encrypt-data" reads ACCESSPWD
    // and SUPERPWD, and both write ENCPWD.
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
    // Every other command, "decrypt" included, takes this path: the secret is the code in ENCPWD,
    // and the answer is what the export leaves in PWD.
    table.Set("ENCPWD", secret);
    QV_DESDecrypt(table.block());
    return table.Get("PWD");
}

// warning: the start of the one line a success prints on stderr, or empty
// for none.
void Check(const Row& row, const ToolRun& run, const std::string& warning) {
    // Many rows run inside one test, so every failure is labelled with its row.
    SCOPED_TRACE(row.label);
    // Agreement: exit 0 and standard output byte for byte the exports' answer plus one newline.
    // Any extra or missing line end fails.
    if (row.refusal.empty()) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, row.expected + "\n");
        if (warning.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            // compare(0, n, warning) == 0 is a prefix test. Only the start of the warning is
            // fixed, and the rest of its one line may say anything.
            EXPECT_EQ(run.ErrLines(), 1) << run.err;
            EXPECT_EQ(run.err.compare(0, warning.size(), warning), 0) << run.err;
        }
    } else {
        // Refusal: exit 2, nothing on standard output, and exactly one line on standard error.
        // That line must contain the refusal text somewhere (find, not a prefix), so a row may
        // give a fragment such as "is not UTF-8 text".
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.ErrLines(), 1) << run.err;
        EXPECT_NE(run.err.find(row.refusal), std::string::npos) << run.err;
    }
}

// warnings: for each row, what Check takes; none when it is shorter.
void RunRows(const std::vector<Row>& rows, const std::vector<std::string>& warnings = {}) {
    // An index rather than a range loop, so that warnings[i] stays paired with rows[i].
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        TempFiles files;
        std::vector<std::string> args = row.args;
        std::string input;
        switch (row.via) {
        // "--" ends option parsing, so a secret that is empty or starts with '-' still reaches the
        // tool as the operand, not as an option.
        case Via::kArgv:
            args.push_back("--");
            args.push_back(row.secret);
            break;
        // The added newline makes the input a one-line file. An empty secret therefore becomes a
        // single empty line, which the tool must refuse just as it refuses empty input.
        case Via::kFile:
            // The operand from a file: standard input redirected from it.
            input = row.secret + "\n";
            args.push_back("-");
            break;
        // The bytes go in as they are, with no newline added. An empty secret means standard input
        // closes with nothing on it.
        case Via::kStdin:
            input = row.secret;
            args.push_back("-");
            break;
        }
        // When warnings has no entry for this row, the empty string makes Check demand a silent
        // standard error.
        Check(row, RunTool(args, input), i < warnings.size() ? warnings[i] : std::string());
    }
}

// A key or access password given by its -file option.
std::vector<std::string> KeyArgs(TempFiles& files, const char* command, const std::string& key,
                                 const std::string* access = nullptr) {
    // An empty key is given as the argument it has to be.
    std::vector<std::string> args = {command, "--key-file", files.Write("key", key + "\n")};
    // An empty key file is refused (see EmptyValuesOnlyAsArguments), so an empty key replaces the
    // file option with an empty --key argument. The file written above is simply not used.
    if (key.empty()) args = {command, "--key", ""};
    // Only encrypt-data passes an access password, and it goes in a file with a trailing newline,
    // just as the key does.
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
    // The reference code for the decrypt rows. It is the exports' answer for key "k3y*" and
    // password "hunter2", so every decrypt row below should get "hunter2" back or agree with the
    // export on a variant of this code.
    const std::string code = ExportResult("encrypt", "k3y*", "", "hunter2");
    std::string spaced;
    // Writes ", " for each ',' and copies every other character unchanged. The result is the same
    // numbers with a space after each comma.
    for (char c : code) spaced += c == ',' ? std::string(", ") : std::string(1, c);
    // The same code with every number written from 0 to 255.
    std::string unsignedCode;
    {
        // The loop runs while start <= size so that the number after the last comma is read too.
        // find returns npos there, min clamps it to size, and start becomes size + 1, which ends
        // the loop. For "1,-2" this reads 1 and then -2.
        std::size_t start = 0;
        while (start <= code.size()) {
            const std::size_t comma = std::min(code.find(',', start), code.size());
            const int value = std::stoi(code.substr(start, comma - start));
            if (!unsignedCode.empty()) unsignedCode += ",";
            // Signed byte values are rewritten in 0..255 by adding 256 to negatives: -40 becomes
            // 216, and the "1,-2" example becomes "1,254".
            unsignedCode += std::to_string(value < 0 ? value + 256 : value);
            start = comma + 1;
        }
    }
    // The length is code.size() + 1 + (255 - code.size() - 1) = 255 exactly, which is the largest
    // script variable. The row expects whatever the export does with the trailing text, not a
    // refusal.
    const std::string padded = code + " " + Repeat('z', 255 - code.size() - 1);
    // Cuts everything from the last comma on, leaving 23 numbers.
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
        {"empty password from stdin", "encrypt", "k", "", "", Via::kStdin, "empty password from standard input"},
        {"empty password from a file", "encrypt", "k", "", "", Via::kFile, "empty password from standard input"},
        {"empty password as an argument", "encrypt", "k", "", "", Via::kArgv, nullptr},
        {"password with a NUL byte", "encrypt", "k", "", std::string("ab\0cd\n", 6), Via::kStdin,
         "NUL byte in the password"},
        {"bytes that are not UTF-8", "encrypt", "k", "", "\xff\x80\x01 x", Via::kArgv,
         "the password is not UTF-8 text: byte 1 begins"},
        {"a key that is not UTF-8", "encrypt", "k\xe4y", "", "pw", Via::kArgv, "is not UTF-8 text: byte 2 begins"},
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
        {"code of 23 numbers", "decrypt", "k3y*", "", numbers23, Via::kArgv,
         "a password code holds 24 numbers"},
        {"code with a NUL byte", "decrypt", "k3y*", "", code.substr(0, 5) + std::string(1, '\0') + code,
         Via::kStdin, "NUL byte in the code"},
    };
    std::vector<Row> rows;
    for (const Case& c : cases) {
        Row row;
        row.label = c.label;
        // Only encrypt-data takes an access password.
        const bool data = std::strcmp(c.command, "encrypt-data") == 0;
        // The default layout passes the key through --key-file (or --key "" when empty) and, for
        // encrypt-data, the access password through --access-file.
        row.args = KeyArgs(files, c.command, c.key, data ? &c.access : nullptr);
        // A key over 255 characters is passed as an argument, so its refusal comes from the length
        // check on the argument. The other rows with such keys would be refused anyway.
        if (c.key.size() > 255 && c.via == Via::kArgv) row.args = {c.command, "--key", c.key};
        // For encrypt-data rows whose secret is an argument, the key and the access password
        // become arguments as well. An access password with a NUL byte cannot survive as a
        // C-string argument, so that row keeps its file. Keys over 255 keep the layout set on the
        // previous line.
        if (data && c.key.size() <= 255 && c.via == Via::kArgv && c.access.find('\0') == std::string::npos) {
            row.args = {c.command, "--key", c.key, "--access", c.access};
        }
        row.secret = c.secret;
        row.via = c.via;
        // A refusal row needs no export answer.
        if (c.refusal != nullptr) {
            row.refusal = c.refusal;
        } else {
            // The export is given the value the tool should actually use. From standard input that
            // is the first line only, with a final CR dropped, so "hunter2\nsecond line\n" gives
            // "hunter2" and 24 p's plus "\r\n" give 24 p's. kFile secrets carry no newline here,
            // because RunRows adds it.
            std::string value = c.secret;
            if (c.via == Via::kStdin) value = value.substr(0, value.find('\n'));
            if (!value.empty() && value.back() == '\r') value.pop_back();
            // The export gets the raw key even when the tool read it from a file. The file holds
            // the key plus "\n", and the tool drops that line end.
            row.expected = ExportResult(c.command, c.key, c.access, value);
        }
        rows.push_back(row);
    }
    RunRows(rows);
}

// Lower-case hex of a password's scrambled form, or "" when ScramblePassword refuses it.
std::string ScrambledHex(const std::string& password) {
    std::uint8_t field[kScrambledPasswordSize];
    if (!ScramblePassword(password.c_str(), field)) return "";
    std::string hex;
    char digits[3];
    // The hex stops at the first zero byte of the field. Any bytes after such a zero are not
    // written, which is what a row like "a@c" relies on.
    for (std::size_t i = 0; field[i] != 0; ++i) {
        // Three chars hold two hex digits and the terminator. "%02x" keeps a leading zero, so 0x05
        // gives "05".
        std::snprintf(digits, sizeof(digits), "%02x", field[i]);
        hex += digits;
    }
    return hex;
}

// Reads hex digits two at a time, base 16. A trailing single digit is dropped by the i + 1 < size
// test, so "787" gives {0x78}, and "" gives an empty vector.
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
        // When set, these bytes, not the UTF-8 text given to the tool, are what the reference
        // functions get.
        const char* dll = nullptr;  // the code page's bytes of a password that is not ASCII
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
        {"code-page characters", "Àÿ€", Via::kArgv, nullptr, "\xc0\xff\x80"},
        {"bytes that are not UTF-8", "\xc0\xff\x80", Via::kArgv, "is not UTF-8 text"},
        {"11 characters", "Quorvane-77", Via::kArgv, nullptr},
        {"byte 192 first: nothing cut", "Àÿz", Via::kStdin, nullptr, "\xc0\xffz"},
        {"a C1 control character", "Àÿ\u0081", Via::kStdin,
         "character 3 of the password is a control character or undefined in code page 1252"},
        {"a character code page 1252 lacks", "Ωmega", Via::kFile, "character 1 of the password from standard input is not in code page 1252"},
    };
    std::vector<Row> rows;
    std::vector<std::string> warnings;
    for (const Case& c : scrambles) {
        // Label, args with the bare "scramble" command, operand and route. expected and refusal
        // are filled in below.
        Row row{std::string("scramble: ") + c.label, {"scramble"}, c.password, c.via, "", ""};
        // A non-ASCII password reaches the reference as its code-page bytes, and any other as its
        // own bytes.
        const std::string dll = c.dll != nullptr ? c.dll : c.password;
        if (c.refusal != nullptr) {
            row.refusal = c.refusal;
        } else {
            // The tool's hex output must match the scramble of the same bytes.
            row.expected = ScrambledHex(dll);
        }
        // A warning exactly when the check loses some of the characters.
        const bool warned = c.refusal == nullptr && !KeepsEveryCharacter(DescribeTypedPassword(dll.c_str()));
        // One entry per scramble row, empty or a prefix, keeps warnings aligned with rows.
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
        // The master value goes in through --master-hex-file (with a newline) and the access value
        // as the --access-hex argument, which may be empty.
        Row row{std::string("verify: ") + c.label,
                {"verify", "--master-hex-file", files.Write("master", c.masterHex + "\n"), "--access-hex",
                 c.accessHex},
                c.password,
                c.via,
                "",
                ""};
        // No stored master value is given as the empty argument.
        if (c.masterHex.empty()) row.args = {"verify", "--master-hex", "", "--access-hex", c.accessHex};
        if (c.refusal != nullptr) {
            row.refusal = c.refusal;
        } else {
            // The expectation comes from TypedPasswordMatches on the same password bytes and the
            // decoded stored bytes. The tool must print "1" when it matches and "0" otherwise.
            const std::vector<std::uint8_t> m = Bytes(c.masterHex);
            const std::vector<std::uint8_t> a = Bytes(c.accessHex);
            const bool matches = TypedPasswordMatches(c.password.c_str(), m.data(), m.size(), a.data(), a.size());
            row.expected = matches ? "1" : "0";
            // An accepted password gets one note: how many the value accepts.
            while (warnings.size() < rows.size()) warnings.push_back("");
            // The prefix of the one note line, checked only on a match.
            warnings.push_back(matches ? "vezivod: verify: note: the stored " : "");
        }
        rows.push_back(row);
    }
    RunRows(rows, warnings);
}

TEST(ToolAgreement, Des) {
    // The same 8 bytes that the --key hex strings below spell.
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
    // 0xFFFF blocks of 8 bytes (524,280 bytes): the most the tool accepts, since the 65536-block
    // row is refused. The fill makes the bytes vary from block to block.
    std::vector<std::uint8_t> most(0xFFFF * 8);
    for (std::size_t i = 0; i < most.size(); ++i) most[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    std::vector<std::uint8_t> encrypted(most.size());
    // The reference ciphertext for all 65535 blocks, from the core function rather than through
    // the tool.
    DesEncryptBlocks(key, most.data(), encrypted.data(), 0xFFFF);
    // The one-block rows expect the first 8 bytes of the long run, so the tool's output for one
    // block must equal the start of the 65535-block output.
    std::vector<std::uint8_t> one(most.begin(), most.begin() + 8);
    std::vector<std::uint8_t> oneEncrypted(encrypted.begin(), encrypted.begin() + 8);

    // The two lists cover both option spellings, "--key=" and a separate argument, as well as
    // lower- and upper-case hex.
    const std::vector<std::string> encrypt = {"des", "--encrypt", "--key=133457799bbcdff1"};
    const std::vector<std::string> decrypt = {"des", "--decrypt", "--key", "133457799BBCDFF1"};
    // Rows give the data in hex. The big inputs use kFile, so RunRows feeds them through standard
    // input with one trailing newline.
    const std::vector<Row> rows = {
        {"one block", encrypt, hex(one), Via::kArgv, hex(oneEncrypted), ""},
        {"65535 blocks from stdin", encrypt, hex(most), Via::kFile, hex(encrypted), ""},
        {"65535 blocks back", decrypt, hex(encrypted), Via::kFile, hex(most), ""},
        {"65536 blocks", encrypt, hex(most) + hex(one), Via::kFile, "", "data longer than 65535 blocks"},
        {"empty", encrypt, "", Via::kArgv, "", "no data"},
        {"empty stdin", encrypt, "", Via::kStdin, "", "empty data from standard input"},
        {"half a block", encrypt, "01234567", Via::kArgv, "", "whole 8-byte blocks"},
        {"not hex", encrypt, "0123456789abcdeg", Via::kArgv, "", "whole 8-byte blocks"},
        {"key of 15 digits", {"des", "--encrypt", "--key", "133457799bbcdff"}, hex(one), Via::kArgv, "",
         "the key must be 16 hex digits"},
        {"key of 17 digits", {"des", "--encrypt", "--key", "133457799bbcdff10"}, hex(one), Via::kArgv, "",
         "the key must be 16 hex digits"},
    };
    RunRows(rows);
}

// An outcome a row expects: exit status, standard output, and a part of the
// one line on standard error (none when empty and the status is 0).
void Expect(const std::string& label, const ToolRun& run, int status, const std::string& out,
            const std::string& err = "") {
    // Many rows run in one test, so every failure is labelled with its row.
    SCOPED_TRACE(label);
    EXPECT_EQ(run.status, status) << run.err;
    EXPECT_EQ(run.out, out);
    // An empty err means standard error must be empty whatever the status. Otherwise it must be
    // one line containing err.
    if (err.empty()) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_EQ(run.ErrLines(), 1) << run.err;
        EXPECT_NE(run.err.find(err), std::string::npos) << run.err;
    }
}

// A little-endian byte-order mark, then each 16-bit unit low byte first, so 'k' (0x006B) gives 6B
// 00. Units are copied as they are, so a lone surrogate such as 0xD800 stays lone.
std::string Utf16Le(const std::u16string& text) {
    std::string bytes = "\xff\xfe";
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// A big-endian byte-order mark, then each unit high byte first, so 'k' gives 00 6B.
std::string Utf16Be(const std::u16string& text) {
    std::string bytes = "\xfe\xff";
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit >> 8);
        bytes += static_cast<char>(unit & 0xFF);
    }
    return bytes;
}

TEST(ToolAgreement, TextIsConvertedToTheCodePage) {
    // The DLL works on the bytes of the setup's code page: whatever way a
    // key or password comes in (argument, file, standard input; UTF-8 with
    // or without a mark, UTF-16 with one), the code is the exports' code of
    // those bytes, written out here; a character the page lacks, or text
    // that is not UTF-8, is refused, never mapped to another.
    struct Case {
        const char* label;
        std::vector<std::string> options;
        std::string key;        // as given: an argument's text, or a key file's bytes
        bool keyFile;
        std::string password;   // an argument's text, or what standard input holds
        bool passwordStdin;
        const char* dllKey;     // the bytes the DLL gets; null for a refusal
        const char* dllPassword;
        const char* refusal;
    };
    // The 24 single bytes the reference gets for the 24 two-byte UTF-8 characters of the row
    // below.
    const std::string fc24(24, '\xfc');
    const Case cases[] = {
        {"code-page text", {}, "Schlüssel", false, "Pässwörd", false, "Schl\xfcssel", "P\xe4ssw\xf6rd", nullptr},
        {"key file in UTF-8, password on standard input", {}, "Schlüssel\n", true, "Pässwörd\n", true,
         "Schl\xfcssel", "P\xe4ssw\xf6rd", nullptr},
        {"key file with a byte-order mark and CR LF", {}, "\xef\xbb\xbfSchlüssel\r\nnext\r\n", true, "Pässwörd",
         false, "Schl\xfcssel", "P\xe4ssw\xf6rd", nullptr},
        {"password on standard input with a byte-order mark", {}, "k3y*", false, "\xef\xbb\xbfPässwörd\r\n", true,
         "k3y*", "P\xe4ssw\xf6rd", nullptr},
        {"key file in UTF-16LE", {}, Utf16Le(u"Schlüssel\r\nnext"), true, "Pässwörd", false, "Schl\xfcssel",
         "P\xe4ssw\xf6rd", nullptr},
        {"key file in UTF-16BE", {}, Utf16Be(u"Schlüssel"), true, "Pässwörd", false, "Schl\xfcssel",
         "P\xe4ssw\xf6rd", nullptr},
        {"password on standard input in UTF-16LE", {}, "k", false, Utf16Le(u"Pässwörd\n"), true, "k",
         "P\xe4ssw\xf6rd", nullptr},
        {"the euro sign and ÿ in 1252", {}, "k", false, "€ÿ", false, "k", "\x80\xff", nullptr},
        {"a C1 byte of 1252", {}, "k", false, "€ÿ\u0081", false, nullptr, nullptr,
         "character 3 of the password is a control character or undefined in code page 1252"},
        {"a tab in the password", {}, "k", false, "a\tb", false, nullptr, nullptr,
         "character 2 of the password is a control character"},
        {"DEL in the key", {}, "k\x7f", false, "pw", false, nullptr, nullptr,
         "character 2 of the key is a control character"},
        {"a CR inside a password file", {}, "k", false, "pw\rx\n", true, nullptr, nullptr,
         "character 3 of the password from standard input is a CR that does not end the line"},
        {"a lone CR ending a password file", {}, "k", false, "pw\r", true, nullptr, nullptr,
         "character 3 of the password from standard input is a CR that does not end the line"},
        {"CR CR LF", {}, "k", false, "pw\r\r\n", true, nullptr, nullptr, "is a CR that does not end the line"},
        {"the euro sign in 1251", {"--codepage", "1251"}, "k", false, "€uro", false, "k", "\x88uro", nullptr},
        {"Greek in 1253", {"--codepage", "1253"}, "k", false, "Ωmega", false, "k", "\xd9mega", nullptr},
        {"Polish in 1250", {"--codepage=1250"}, "Łódź", false, "źle", true, "\xa3\xf3\x64\x9f", "\x9fle", nullptr},
        {"24 characters of two bytes each", {}, "k", false, [] {
             // 24 copies of a two-byte character make 48 UTF-8 bytes. The row is accepted, so the
             // limit of 24 counts characters after conversion, not input bytes.
             std::string u;
             for (int i = 0; i < 24; ++i) u += "ü";
             return u;
         }(), false, "k", fc24.c_str(), nullptr},
        {"25 of them", {}, "k", false, [] {
             // 25 of them, from standard input, go over the limit of 24 and are refused.
             std::string u;
             for (int i = 0; i < 25; ++i) u += "ü";
             return u;
         }(), true, nullptr, nullptr, "password longer than 24 characters"},
        {"a character 1252 lacks", {}, "k", false, "Ωmega", false, nullptr, nullptr,
         "character 1 of the password is not in code page 1252"},
        {"a character 1252 lacks, in a key file", {}, "k\xce\xa9y\n", true, "pw", false, nullptr, nullptr,
         "character 2 of the key in '"},
        {"no best fit: a fullwidth A", {}, "k", false, "\xef\xbc\xa1", false, nullptr, nullptr, "character 1 of the password is not in code page 1252"},
        {"no best fit: Ł in 1252", {}, "k", false, "Łódź", true, nullptr, nullptr, "character 1 of the password from standard input is not in code page 1252"},
        {"outside the BMP", {}, "k", false, "pw\xf0\x9f\x98\x80", false, nullptr, nullptr, "character 3 of the password is not in code page 1252"},
        {"a byte-order mark inside an argument", {}, "\xef\xbb\xbfk", false, "pw", false, nullptr, nullptr,
         "character 1 of the key is not in code page 1252"},
        {"Latin-1 on standard input", {}, "k", false, "P\xe4ssw\xf6rd\n", true, nullptr, nullptr,
         "the password from standard input is not UTF-8 text: byte 2 begins no valid character"},
        {"Latin-1 in a key file", {}, "Schl\xfcssel\n", true, "pw", false, nullptr, nullptr, "is not UTF-8 text"},
        {"UTF-16 with half a pair", {}, Utf16Le(u"k\xd800y"), true, "pw", false, nullptr, nullptr,
         "is not UTF-16 text"},
        {"a page that is not single-byte", {"--codepage", "65001"}, "k", false, "pw", false, nullptr, nullptr,
         "option '--codepage' takes 874 or 1250 to 1258, not '65001'"},
    };
    TempFiles files;
    for (const Case& c : cases) {
        // The command comes first, then the row's code-page options, then the key as a file or an
        // argument.
        std::vector<std::string> args = {"encrypt"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        if (c.keyFile) {
            args.insert(args.end(), {"--key-file", files.Write("key", c.key)});
        } else {
            args.insert(args.end(), {"--key", c.key});
        }
        // "--" and then either the password or "-", which makes the tool read it from standard
        // input.
        args.insert(args.end(), {"--", c.passwordStdin ? "-" : c.password});
        // Standard input carries the password only for stdin rows and is empty otherwise.
        const ToolRun run = RunTool(args, c.passwordStdin ? c.password : "");
        if (c.refusal != nullptr) {
            Expect(c.label, run, 2, "", c.refusal);
        } else {
            // Agreement is with the exports run on the code-page bytes the row names, not on the
            // UTF-8 text the tool was given.
            Expect(c.label, run, 0, ExportResult("encrypt", c.dllKey, "", c.dllPassword) + "\n");
        }
    }
    // The code the issue names, made by the DLL, Windows and qvhost alike.
    EXPECT_EQ(RunTool({"encrypt", "--key", "Schlüssel", "--", "Pässwörd"}).out.rfind("103,-40,47,", 0), 0u);
}

TEST(ToolAgreement, EmptyValuesOnlyAsArguments) {
    // An empty file, an empty first line, Enter at the prompt or nothing on
    // standard input is a mistake far more often than an empty key: refused,
    // with one line. An empty argument is asked for and taken.
    TempFiles files;
    // Four files that each hold no value: empty, a UTF-8 byte-order mark alone, an empty first
    // line before a key, and a UTF-16LE mark followed by CR LF.
    const std::string empty = files.Write("empty", "");
    const std::string markOnly = files.Write("mark", "\xef\xbb\xbf");
    const std::string blankFirst = files.Write("blank", "\r\nk3y*\n");
    // The explicit length keeps the NUL bytes of the UTF-16 units. Without it the string would end
    // at the first NUL.
    const std::string utf16Mark = files.Write("utf16", std::string("\xff\xfe\r\0\n\0", 6));
    const struct {
        const char* label;
        std::vector<std::string> args;
        const char* refusal;  // null: taken
    } cases[] = {
        {"empty key file", {"encrypt", "--key-file", empty, "pw"}, "empty key in '"},
        {"key file of a byte-order mark alone", {"encrypt", "--key-file", markOnly, "pw"}, "empty key in '"},
        {"key file whose first line is empty", {"encrypt", "--key-file", blankFirst, "pw"}, "empty key in '"},
        {"UTF-16 key file of an empty line", {"encrypt", "--key-file", utf16Mark, "pw"}, "empty key in '"},
        {"empty password from standard input", {"encrypt", "--key", "k", "-"}, "empty password from standard input"},
        {"empty access password file", {"encrypt-data", "--key", "k", "--access-file", empty, "pw"},
         "empty access password in '"},
        {"empty code from standard input", {"decrypt", "--key", "k", "-"}, "empty code from standard input"},
        {"empty stored value file", {"verify", "--master-hex-file", empty, "pw"}, "empty stored master value in '"},
        {"empty master password file", {"scramble", "--reg", "--master-file", empty}, "empty master password in '"},
        {"empty key argument", {"encrypt", "--key", "", "pw"}, nullptr},
        {"empty password argument", {"encrypt", "--key", "k", ""}, nullptr},
    };
    // Every run gets empty standard input, so "-" reads nothing.
    for (const auto& c : cases) {
        const ToolRun run = RunTool(c.args, "");
        if (c.refusal != nullptr) {
            Expect(c.label, run, 2, "", c.refusal);
        } else {
            // The accepted rows have the shape {"encrypt", "--key", key, password}, so args[2] is
            // the key and args[3] the password.
            const std::string key = c.args[2];
            Expect(c.label, run, 0, ExportResult("encrypt", key, "", c.args[3]) + "\n");
        }
    }
}

// The code of bytes as the DLL writes one: 24 signed numbers.
std::string CodeOf(const std::vector<std::uint8_t>& cipher) {
    std::string code;
    for (std::uint8_t b : cipher) {
        if (!code.empty()) code += ",";
        code += std::to_string(static_cast<int>(static_cast<std::int8_t>(b)));
    }
    return code;
}

TEST(ToolAgreement, DecryptTellsAWrongKey) {
    // A code decrypts to its password, in UTF-8, only under its key; under
    // another the 24 bytes are noise, which is never written raw: one line
    // says so, exit 1, and --hex shows what the DLL leaves in PWD.
    const std::string code = ExportResult("encrypt", "Schl\xfcssel", "", "P\xe4ssw\xf6rd");
    const std::string greek = ExportResult("encrypt", "k", "", "\xd9mega");
    // The code of an empty password, which decrypts to an empty line.
    const std::string empty = ExportResult("encrypt", "k", "", "");
    const std::string tab = ExportResult("encrypt", "k", "", "a\tb");  // the export takes it; the tool would not
    // 24 characters fill every byte, leaving no terminator. That is why the tool says such a
    // plaintext cannot be checked.
    const std::string full = ExportResult("encrypt", "k", "", Repeat('p', 24));
    // "pw", its terminator and other filler than the DLL's: text, but not a
    // code the DLL made.
    const std::uint8_t desKey[8] = {'k', 0, 0, 0, 0, 0, 0, 0};
    // "pw" and its zero byte, then 'B' up to 24 bytes, encrypted as 3 blocks. The result is text
    // with filler the exports do not produce.
    std::vector<std::uint8_t> block = {'p', 'w', 0};
    block.resize(24, 'B');
    std::vector<std::uint8_t> cipher(24);
    DesEncryptBlocks(desKey, block.data(), cipher.data(), 3);
    const std::string otherFiller = CodeOf(cipher);
    // Each byte goes through unsigned char, so a byte such as 0xE4 prints as "e4" rather than a
    // sign-extended value cut short by the 3-char buffer.
    auto hex = [](const std::string& bytes) {
        std::string text;
        char digits[3];
        for (char b : bytes) {
            std::snprintf(digits, sizeof(digits), "%02x", static_cast<unsigned char>(b));
            text += digits;
        }
        return text;
    };
    // What the export leaves in PWD under the wrong key. The "--hex" wrong-key row must print
    // exactly these bytes.
    const std::string wrongKeyBytes = ExportResult("decrypt", "Schlussel", "", code);
    const char* const wrong = "the code does not decrypt to a password under this key ('--hex' shows the bytes)";
    const char* const unchecked = "the code decrypts to 24 characters, which cannot be checked";
    const struct {
        const char* label;
        std::vector<std::string> args;
        int status;
        std::string out;
        const char* err;
    } cases[] = {
        {"the right key", {"decrypt", "--key", "Schlüssel", "--", code}, 0, "Pässwörd\n", ""},
        {"the right key and page", {"decrypt", "--codepage", "1253", "--key", "k", "--", greek}, 0, "Ωmega\n", ""},
        {"the same bytes under 1252", {"decrypt", "--key", "k", "--", greek}, 0, "Ùmega\n", ""},
        {"an empty password", {"decrypt", "--key", "k", "--", empty}, 0, "\n", ""},
        {"24 characters, no terminator", {"decrypt", "--key", "k", "--", full}, 1, "", unchecked},
        {"24 characters, --unverified", {"decrypt", "--unverified", "--key", "k", "--", full}, 0,
         Repeat('p', 24) + "\n", "vezivod: decrypt: warning: the password could not be checked"},
        {"a verified password, --unverified", {"decrypt", "--unverified", "--key", "k", "--", empty}, 0, "\n", ""},
        {"--hex and --unverified", {"decrypt", "--hex", "--unverified", "--key", "k", "--", full}, 2, "",
         "--hex and --unverified do not go together"},
        {"a wrong key", {"decrypt", "--key", "Schlussel", "--", code}, 1, "", wrong},
        {"a wrong key, --hex", {"decrypt", "--hex", "--key", "Schlussel", "--", code}, 0, hex(wrongKeyBytes) + "\n",
         ""},
        {"the right key, --hex", {"decrypt", "--key", "Schlüssel", "--hex", "--", code}, 0,
         hex("P\xe4ssw\xf6rd") + "\n", ""},
        {"a control character", {"decrypt", "--key", "k", "--", tab}, 1, "", wrong},
        {"filler the DLL never writes", {"decrypt", "--key", "k", "--", otherFiller}, 1, "", wrong},
    };
    // Each row runs with empty standard input and is checked for status, exact output and one
    // error line.
    for (const auto& c : cases) Expect(c.label, RunTool(c.args), c.status, c.out, c.err);
}

// Wrong keys through the tool as a process: none decrypts to a password it
// prints as verified. Without --unverified nothing at all is printed; with
// it, only 24 characters, with the line that says they were not checked.
// 1,536 keys; VEZIVOD_WRONG_KEYS=N tries N.
TEST(ToolAgreement, WrongKeysPrintNoVerifiedPassword) {
    // The default count can be overridden through the environment. A value strtoul cannot read
    // gives 0, and then no key is tried.
    std::size_t keys = 1536;
    if (const char* env = std::getenv("VEZIVOD_WRONG_KEYS")) keys = std::strtoul(env, nullptr, 10);
    // One fixed code, made under the key "right".
    const std::string code = ExportResult("encrypt", "right", "", "Secret1");
    std::size_t printed = 0;
    std::size_t unverified = 0;
    for (std::size_t i = 0; i < keys; ++i) {
        // Keys built from i * 7919 % 100000: i = 1 gives "K7919#x", and i = 13 gives 102947 %
        // 100000, that is "K2947#x".
        const std::string key = "K" + std::to_string(i * 7919 % 100000) + "#x";
        SCOPED_TRACE(key);
        const ToolRun plain = RunTool({"decrypt", "--key", key, "--", code});
        // Every wrong key must exit 1 and print nothing on standard output.
        EXPECT_EQ(plain.status, 1) << plain.err;
        EXPECT_EQ(plain.out, "");
        // Counts any output for the summary, alongside the per-key expectation above.
        if (!plain.out.empty()) ++printed;
        // Only a refusal that says the 24 characters cannot be checked leads to a second run with
        // --unverified.
        if (plain.err.find("cannot be checked") == std::string::npos) continue;
        // Only a key whose noise is 24 characters of text is worth a second run.
        const ToolRun asked = RunTool({"decrypt", "--unverified", "--key", key, "--", code});
        // With --unverified such a key exits 0, and its standard error must carry the not-checked
        // warning.
        EXPECT_EQ(asked.status, 0) << asked.err;
        EXPECT_NE(asked.err.find("warning: the password could not be checked"), std::string::npos) << asked.err;
        ++unverified;
    }
    EXPECT_EQ(printed, 0u) << "of " << keys;
    // A summary on the test binary's standard output, printed whether or not the expectations
    // held.
    std::printf("decrypt: %zu wrong keys, %zu printed, %zu unverified (printed only with --unverified)\n", keys,
                printed, unverified);
}

// The table every host runs (common/host_cases.h), through the tool: an
// answer with exit 0, a refusal with no output and one line on stderr.
TEST(ToolAgreement, GivesTheHostsVerdicts) {
    using host_cases::Operation;
    // Each shared host case is mapped to a tool command, with its key and access password given as
    // arguments.
    for (const host_cases::Case& c : host_cases::Cases()) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args;
        switch (c.operation) {
        case Operation::kEncrypt: args = {"encrypt", "--key", c.key}; break;
        case Operation::kEncryptData: args = {"encrypt-data", "--key", c.key, "--access", c.access}; break;
        case Operation::kDecrypt: args = {"decrypt", "--key", c.key}; break;
        case Operation::kDecryptUnverified: args = {"decrypt", "--unverified", "--key", c.key}; break;
        }
        // The case's text is the operand, after "--" so that a leading '-' is not read as an
        // option.
        args.push_back("--");
        args.push_back(c.text);
        const ToolRun run = RunTool(args);
        // kDone requires exit 0 and the exact answer. Any other status requires a non-zero exit
        // (not only 2), no standard output and one error line, whose text is not compared.
        if (c.status == ServiceStatus::kDone) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, c.answer + "\n");
        } else {
            EXPECT_NE(run.status, 0);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.ErrLines(), 1) << run.err;
        }
    }
}

}  // namespace
