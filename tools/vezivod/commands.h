// The offline tool's commands. Each takes its parsed command line and
// returns the process exit code: 0 on success, 2 for bad usage, refused
// input or a failure (after one line on stderr); audit returns 1 when a
// stored password keeps fewer than all its characters, or may, and 3 when
// nothing is stored (no password is accepted).
#pragma once

#include <cstddef>
#include <cstdio>

#include "command_line.h"

namespace vezivod {

constexpr int kExitOk = 0;
constexpr int kExitWeak = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNothingStored = 3;  // audit: neither value accepts a password

// Prints "vezivod: COMMAND: MESSAGE" on one line to stderr and returns
// kExitUsage.
int Fail(const char* message);

// Writes text and a line end to standard output. A failed write shows at
// the end, when main checks and closes standard output.
void WriteLine(const char* text, std::size_t length);

// Decodes hex text into at most size bytes; false for an odd number of
// digits, a character that is not a hex digit, or too many bytes.
bool DecodeHex(const char* text, unsigned char* bytes, std::size_t size, std::size_t* length);
// Writes 2 * length lowercase hex digits and a terminator into text.
void EncodeHex(const unsigned char* bytes, std::size_t length, char* text);

constexpr int kExitNotText = 1;  // decrypt: the code is not a password's under the key

// The code page of the DLL's text for the command that runs: '--codepage',
// else the platform's default (DefaultCodePage).
void SetTextCodePage(unsigned codePage);
unsigned TextCodePage();

// The whole tool: argv as main gets it; the exit code. Standard output is
// left open (FinishOutput closes it).
int RunTool(int argc, char** argv);

// Flushes and closes standard output. A write or close that failed turns
// status into kExitUsage, with one line on stderr if none was written yet;
// otherwise the warnings kept are printed.
int FinishOutput(int status);

int CmdEncrypt(const Args& args);
int CmdEncryptData(const Args& args);
int CmdDecrypt(const Args& args);
int CmdDes(const Args& args);
int CmdCleanStartup(const Args& args);
int CmdScramble(const Args& args);
int CmdVerify(const Args& args);
int CmdAudit(const Args& args);

}  // namespace vezivod
